#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What the user must see of the window, kept by rules of its own: the model never asks the
// program. The test applies the same actions to the model and to the real window and compares
// the two views after each one.
namespace model {

// Stands in a box's text for what the model can't know (the system's reason, a time).
inline const QString kAnyText = QStringLiteral("\u0001");

// A recovery copy as the views show it.
QString describeCopy(const QStringList &entries, const QString &fileName);

// One thing a person does. Names are the control names of the window definition.
struct Action
{
    enum class Op {
        Type,       // click into box, End, type text
        Paste,      // click into box, End, Ctrl+V of text
        Enter,      // click into box, Return
        Erase,      // click into box, Ctrl+A, Backspace
        ComboDown,  // click into box, Down arrow (the next item of its drop-down list)
        Click,      // a left click on button
        Menu,       // the menu item
        SelectRow,  // a click on row n of Lst1
        ListKey,    // key (Up, Down, Home, End) in the focused list
        Tab,        // Tab in the focused control
        Press,      // key (Return, Space) in the focused control
        Close,      // the window's close control
        Crash,      // the program dies; a new one starts from what is on the disk
        Answer,     // how the open box is answered: ok, cancel, yes, no, esc, return, close
        Input,      // text typed into the input box, then how
        FileName,   // text (a name in the test folder) put into the file dialog, then how
    };
    Op op = Op::Menu;
    QString target = {};   // the control, the menu item, or the key
    QString text = {};
    int row = 0;
    QString how = {};

    QString describe() const;
};

// Everything compared; each field as a person sees it.
struct View
{
    bool frm1 = false, frm3 = false, rtb = false;
    QString message;
    QString subject, topic, term;   // the texts of Cbo1, Cbo2, Txt2
    QStringList subjects, topics;   // their drop-down lists
    QStringList entries;            // Lst1
    int selected = -1;
    bool addEnabled = false;        // Cmd1
    QString focus;                  // the control that has the window's focus
    QString fileName;               // the name saves go to, relative to the test folder
    QMap<QString, QByteArray> disk; // every file in the test folder
    QString box;                    // the open box: title | text | buttons
    QStringList recovery;           // the recovery copies on the disk, each as its lines
    bool ended = false;

    bool operator==(const View &other) const = default;
    QStringList differences(const View &other) const;   // names of the fields that differ
    QString describe() const;
};

class WindowModel
{
public:
    // folder: where the test's files go, so the model can name them as the program does.
    explicit WindowModel(QString folder = QString());

    // A new program started, with the files on the disk as they are.
    void start();

    bool applicable(const Action &action) const;
    void apply(const Action &action);

    View view() const;
    bool ended() const { return m_ended; }
    bool boxOpen() const { return m_pending != Pending::None; }
    QString boxKind() const;   // "message", "input", "file", or "" when none is open
    QStringList boxAnswers() const;
    bool clickable(const QString &control) const;
    bool focusIs(const QString &control) const { return m_focus == control; }
    int entryCount() const { return int(m_entries.size()); }
    QStringList diskNames() const { return m_disk.keys(); }

    // The bytes the program writes for these entries, and how many characters became "?".
    static QByteArray encode(const QStringList &entries, int &replaced);
    // Russian dictionary order, case-insensitive: negative, zero or positive.
    static int compareRussian(const QString &a, const QString &b);

    static const QStringList &tabOrder();

private:
    enum class Pending { None, Clear, ExitQuestion, FileDialog, Overwrite, SaveFailed, Replaced, WordLength, Restore };

    // One recovery copy: what the list held and the name saves went to.
    struct Copy
    {
        QStringList entries;
        QString fileName;
    };

    bool able(const QString &control) const;
    bool visible(const QString &control) const;
    QString nextFocusable(const QString &from) const;
    void moveFocusFrom(const QString &control);
    void activate();
    void listFocusIn(bool byMouse);
    void openBox(Pending box);
    void comboFocusOut(const QString &control);
    void focusInto(const QString &control, bool byMouse);
    void setPanel(const QString &panel, bool visible);
    void setTopic(const QString &text);
    void setTerm(const QString &text);
    void enablingRule();
    void typeInto(const QString &box, const QString &text);
    void enter(const QString &box);
    void add();
    void remove();
    void clickButton(const QString &button);
    void pushButton(const QString &button);
    void menu(const QString &item);
    void listKey(const QString &key);
    void press(const QString &key);
    void askToEnd();
    void startSave(bool forEnd);
    void writeTo(const QString &name);   // for the end when m_saveForEnd
    void answer(const Action &action);
    void listChanged();
    void end();
    bool holdsSaved() const;
    QString absolute(const QString &name) const;

    QString m_folder;

    bool m_frm1 = true, m_frm3 = true, m_rtb = true;
    QStringList m_stack;   // the panels from the bottom up
    QString m_message;
    QString m_subject, m_topic, m_term;
    QStringList m_subjects, m_topics;
    int m_subjectIndex = -1, m_topicIndex = -1;   // the item each combo box shows, -1 for none
    QStringList m_entries;
    int m_selected = -1;
    int m_current = -1;          // the list's cursor row, which need not be selected
    bool m_cursorMoved = false;  // the user has moved the list's cursor since it was last emptied
    bool m_addEnabled = true;
    QString m_focus;
    QString m_fileName;
    bool m_hadEntries = false;          // the list held entries after its last change
    bool m_nameOfAnotherList = false;   // the list has become empty since m_fileName was chosen
    std::optional<QByteArray> m_savedBytes;
    QMap<QString, QByteArray> m_disk;
    bool m_ended = false;

    Pending m_pending = Pending::None;
    bool m_saveForEnd = false;   // the running save was asked for by the question before the end
    QString m_pendingName;       // the file named in the open box
    QString m_dialogName;        // the name in the file dialog's name box

    std::vector<Copy> m_copies;   // on the disk, the oldest first; this program's own is m_ownCopy
    std::optional<Copy> m_ownCopy;
};

} // namespace model
