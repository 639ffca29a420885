/*
 * Drives a form with simulated keys, mouse clicks, menu commands and clipboard pastes, then
 * compares its list, drop-down histories, buttons, focus, message boxes and saved file with what
 * is expected. Each test, and each row of a table, builds its own Form1Fixture, so form state
 * doesn't carry over, while the clipboard belongs to the whole application. The mnu_f1 command has
 * to come first, as it shows the panel that holds the boxes. The table of sequences is written as
 * short text steps that run() turns into events; the other tests call the fixture directly where
 * they need finer control. Message boxes are answered from a queue filled beforehand, except in
 * the last test, which runs a real QMessageBox and answers it from a timer.
 */
#include "form1fixture.h"

#include <controls/qtcontrols.h>
#include <controls/qtruntime.h>
#include <termlist/termlisteditor.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The text a view draws for its row: what its delegate hands the style, which cuts it to the width.
QString drawnText(QAbstractItemView *view, int row)
{
    // Starts as a blank option: the delegate fills in the text, so nothing has to be painted to
    // learn what would be drawn.
    QStyleOptionViewItem option;
    const QModelIndex index = view->model()->index(row, 0);
    auto *delegate = dynamic_cast<controls::ShortTextDelegate *>(view->itemDelegateForIndex(index));
    // A view with another delegate gives a marker text, so the caller's comparison fails with a
    // readable message and not on a null pointer.
    if (!delegate)
        return u"<not the short-text delegate>"_s;
    delegate->initStyleOption(&option, index);
    return option.text;
}

// Blocks of 8, 16 or 32 characters leave 3 over (16 * 6250 = 100,000), so the last character lies
// in the remainder that a block-wise search has to treat apart.
constexpr qsizetype kLongText = 100'003;   // fills no whole block of characters of any width
const QString kClearPrompt = u"ОЧИСТИТЬ СПИСОК?"_s;
const QString kFullPrompt = u"Список заполнен: в нём не может быть больше 32767 записей."_s;

// What a sequence of steps leaves behind. Entries, histories, Cmd1, the selection and the boxes
// asked are always checked; the box texts and the focus only where a row gives them.
struct Expected
{
    // Each field has a default, so a row names just those that differ, in the order declared here,
    // as designated initializers demand. A field left out is still checked against its default: a
    // row without entries expects an empty list.
    QStringList entries = {};
    QStringList subjects = {};   // the drop-down list of Cbo1
    QStringList topics = {};     // the drop-down list of Cbo2
    bool cmd1 = false;
    std::optional<QStringList> texts = {};   // Cbo1, Cbo2, Txt2
    // Without a value the focus isn't checked; an empty string would instead demand that nothing
    // has it.
    std::optional<QString> focus = {};
    // The row selected in the list, from 0; -1 expects no selection at all.
    int selected = -1;
    // In the order asked. The empty default means that no box may have come up.
    QStringList prompts = {};
};

// Looks up a control that has to exist. A wrong name is a mistake in the test itself, so it ends
// the program and doesn't just fail one row.
QWidget *named(const Form1Fixture &f, const QString &name)
{
    QWidget *w = f.widget(name.toLatin1().constData());
    if (!w)
        qFatal("no control %s", qPrintable(name));
    return w;
}

// The field that takes the typing of a box: the box itself, or the line edit of a combo box.
QLineEdit *editOf(QWidget *box)
{
    if (auto *edit = qobject_cast<QLineEdit *>(box))
        return edit;
    // The second cast isn't checked: box has to be a line edit or an editable combo box, as Cbo1,
    // Cbo2 and Txt2 are.
    return qobject_cast<QComboBox *>(box)->lineEdit();
}

// Runs steps of the form "verb target argument", the argument being the rest of the line:
//   menu mnu_f1 | type Cbo2 text | enter Txt2 | click Cmd1 | select 2 | answer ok / cancel
//   down Cbo2 (Down arrow) | paste Txt2 text (Ctrl+V) | erase Txt2 (select all, Backspace)
void run(Form1Fixture &f, const QStringList &steps)
{
    for (const QString &step : steps) {
        const QString verb = step.section(u' ', 0, 0);
        const QString target = step.section(u' ', 1, 1);
        // Cut by length and not by section, so spaces in the argument survive: "type Cbo2  A " has
        // verb and target of 4 characters each, and mid(10) gives " A ". A step without an
        // argument gives an empty string.
        const QString argument = step.mid(verb.size() + target.size() + 2);
        // Looked up for every verb, though the target of "select 2" or "answer ok" is no control;
        // a null is refused below only where keys need a box.
        QWidget *box = f.widget(target.toLatin1().constData());
        const bool keys = verb == u"type" || verb == u"enter" || verb == u"down" || verb == u"paste" || verb == u"erase";
        if (keys) {
            if (!box)
                qFatal("no control %s", qPrintable(target));
            // With this reason a line edit doesn't select its text, as it would on Tab, so typing
            // adds to what is there and doesn't replace it.
            box->setFocus(Qt::MouseFocusReason);   // the user puts the cursor into the box first
        }
        if (verb == u"menu") {
            f.trigger(target.toLatin1().constData());
        } else if (verb == u"type") {
            f.type(box, argument);
        } else if (verb == u"enter") {
            f.pressEnter(box);
        } else if (verb == u"click") {
            f.click(target.toLatin1().constData());
        } else if (verb == u"select") {
            // Rows count from 0 and the row has to exist. visualItemRect is in the viewport's
            // coordinates, so the click goes to the viewport and not to the list widget.
            QListWidgetItem *item = f.Lst1()->item(target.toInt());
            QTest::mouseClick(f.Lst1()->viewport(), Qt::LeftButton, {}, f.Lst1()->visualItemRect(item).center());
        } else if (verb == u"answer") {
            // Only queued here, so this step has to stand before the click that opens the box. Any
            // target but "ok" counts as Cancel.
            f.runtime.msgBoxAnswers.append(target == u"ok" ? controls::MsgResult::Ok : controls::MsgResult::Cancel);
        } else if (verb == u"down") {
            QTest::keyClick(box, Qt::Key_Down);
        } else if (verb == u"paste") {
            // Going through the clipboard and Ctrl+V takes the box's own paste path, which setting
            // its text would bypass. The clipboard keeps the text after the step.
            QGuiApplication::clipboard()->setText(argument);
            QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        } else if (verb == u"erase") {
            QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(box, Qt::Key_Backspace);
        } else {
            // A misspelt verb stops the program; skipped silently, it could let a row pass without
            // doing what it says.
            qFatal("unknown step %s", qPrintable(step));
        }
    }
}

// Collects the boxes' texts in the order they were asked, so one comparison checks their number,
// order and wording.
QStringList prompts(const ScriptedRuntime &runtime)
{
    QStringList all;
    for (const auto &box : runtime.boxes)
        all.append(box.prompt);
    return all;
}

QString focusName(const Form1Fixture &f)
{
    // The window's own focus widget, which is known even while the window isn't active;
    // QApplication::focusWidget() would be null then.
    const QWidget *focus = f.window()->focusWidget();
    return focus ? focus->objectName() : QString();
}

} // namespace

// Lets a table column and QFETCH carry the struct in a QVariant. It has to stand outside any
// namespace and before the first such column.
Q_DECLARE_METATYPE(Expected)

class tst_TermListEditor : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds a table by its name: the slot with _data runs first, then the slot without it
    // once for each row. topicChosenFromPopup has no table and runs once.
    void sequences_data();
    void sequences();
    void keysGoOnToTheBox_data();
    void keysGoOnToTheBox();
    void pastedLineBreaks_data();
    void pastedLineBreaks();
    void lineBreakAloneInLongText_data();
    void lineBreakAloneInLongText();
    void pastedMegabyte_data();
    void pastedMegabyte();
    void topicChosenFromPopup();
    void fullList_data();
    void fullList();
    void clearWithRealMessageBox_data();
    void clearWithRealMessageBox();
};

void tst_TermListEditor::sequences_data()
{
    // The column names have to match the variable names given to QFETCH in sequences().
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<Expected>("expected");

    const QString start = u"menu mnu_f1"_s;

    QTest::newRow("panel shown: boxes emptied, add disabled")
        << QStringList{start} << Expected{.texts = QStringList{"", "", ""}, .focus = {}};
    // The first add puts the topic in front of the term (A, B), the second only the term (C). The
    // topic stays in its box and the term box is emptied.
    QTest::newRow("topic and two terms, by click and by Enter")
        << QStringList{start, "type Cbo2 A", "type Txt2 B", "click Cmd1", "type Txt2 C", "enter Txt2"}
        << Expected{.entries = {"A", "B", "C"}, .texts = QStringList{"", "A", ""}, .focus = u"Txt2"_s};
    // The new entry goes to the end, while the selection stays on row 0.
    QTest::newRow("term box focused after a click, wherever the focus was")
        << QStringList{start, "type Cbo2 A", "type Txt2 B", "enter Txt2", "type Txt2 C", "select 0", "click Cmd1"}
        << Expected{.entries = {"A", "B", "C"}, .focus = u"Txt2"_s, .selected = 0};
    QTest::newRow("cyrillic typed as it is")
        << QStringList{start, u"type Cbo2 Тема"_s, u"type Txt2 Ёлка"_s, "enter Txt2"}
        << Expected{.entries = {u"Тема"_s, u"Ёлка"_s}, .focus = u"Txt2"_s};
    // The new topic D stays in its box and gets no line: a topic goes into the list only while the
    // list is empty, so E follows C directly.
    QTest::newRow("topic changed after the first term")
        << QStringList{start, "type Cbo2 A", "type Txt2 B", "enter Txt2", "type Txt2 C", "enter Txt2",
                       "erase Cbo2", "type Cbo2 D", "type Txt2 E", "click Cmd1"}
        << Expected{.entries = {"A", "B", "C", "E"}, .texts = QStringList{"", "D", ""}, .focus = u"Txt2"_s};
    // The topic line isn't put back while other entries remain.
    QTest::newRow("removing the topic line")
        << QStringList{start, "type Cbo2 A", "type Txt2 B", "enter Txt2", "type Txt2 C", "enter Txt2",
                       "select 0", "click Cmd2", "type Txt2 E", "enter Txt2"}
        << Expected{.entries = {"B", "C", "E"}};
    // C moves up to row 1 but doesn't become selected, which is why a second click, in the next
    // row, has nothing to remove.
    QTest::newRow("removal: list focused, nothing selected")
        << QStringList{start, "type Cbo2 A", "type Txt2 B", "enter Txt2", "type Txt2 C", "enter Txt2",
                       "select 1", "click Cmd2"}
        << Expected{.entries = {"A", "C"}, .focus = u"Lst1"_s, .selected = -1};
    QTest::newRow("second click after a removal removes nothing")
        << QStringList{start, "type Cbo2 A", "type Txt2 B", "enter Txt2", "type Txt2 C", "enter Txt2",
                       "select 1", "click Cmd2", "click Cmd2"}
        << Expected{.entries = {"A", "C"}};
    // With nothing to remove the focus stays on the button and doesn't go to the list as after a
    // removal.
    QTest::newRow("removing with nothing selected")
        << QStringList{start, "type Cbo2 A", "type Txt2 B", "enter Txt2", "click Cmd2"}
        << Expected{.entries = {"A", "B"}, .focus = u"Cmd2"_s};
    // Each removal drops the selection, so each needs a select of its own. With the list empty
    // again, the next add starts with its topic, D.
    QTest::newRow("removing every entry, then adding")
        << QStringList{start, "type Cbo2 A", "type Txt2 B", "enter Txt2", "select 1", "click Cmd2",
                       "select 0", "click Cmd2", "erase Cbo2", "type Cbo2 D", "type Txt2 E", "enter Txt2"}
        << Expected{.entries = {"D", "E"}};
    // The menu command empties the boxes (typing D gives "D", not "AD") but keeps the list, so E
    // is added without a topic line.
    QTest::newRow("Создать термин with entries in the list")
        << QStringList{start, "type Cbo2 A", "type Txt2 B", "enter Txt2", start, "type Cbo2 D",
                       "type Txt2 E", "click Cmd1"}
        << Expected{.entries = {"A", "B", "E"}, .texts = QStringList{"", "D", ""}, .focus = u"Txt2"_s};

    // One space separates target and argument, so three typed here are two spaces in the box.
    QTest::newRow("topic of spaces only counts as text")
        << QStringList{start, "type Cbo2   ", "type Txt2 B"}
        << Expected{.cmd1 = true, .texts = QStringList{"", "  ", "B"}};
    QTest::newRow("term of spaces only counts as text and is kept")
        << QStringList{start, "type Cbo2 A", "type Txt2  ", "click Cmd1"}
        << Expected{.entries = {"A", " "}};
    QTest::newRow("texts go into the list untrimmed")
        << QStringList{start, "type Cbo2  A ", "type Txt2  B  ", "enter Txt2"}
        << Expected{.entries = {" A ", " B  "}};
    // The term is typed first here, so a change of either box has to bring the button up to date.
    QTest::newRow("add enabled while both boxes hold text")
        << QStringList{start, "type Txt2 B", "type Cbo2 A"} << Expected{.cmd1 = true};
    QTest::newRow("add disabled again when the term is erased")
        << QStringList{start, "type Cbo2 A", "type Txt2 B", "erase Txt2"} << Expected{.cmd1 = false};
    QTest::newRow("add disabled again when the topic is erased")
        << QStringList{start, "type Cbo2 A", "type Txt2 B", "erase Cbo2"} << Expected{.cmd1 = false};
    QTest::newRow("subject plays no part in the rule")
        << QStringList{start, "type Cbo1 S", "type Txt2 B"}
        << Expected{.cmd1 = false, .texts = QStringList{"S", "", "B"}};
    QTest::newRow("click on the disabled button adds nothing")
        << QStringList{start, "type Txt2 B", "click Cmd1"} << Expected{.texts = QStringList{"", "", "B"}};

    // An empty box stores nothing, while one that holds only spaces stores an empty item (see the
    // row on spaces below): emptiness is judged before trimming.
    QTest::newRow("Enter in empty boxes does nothing")
        << QStringList{start, "enter Cbo1", "enter Cbo2", "enter Txt2"}
        << Expected{.texts = QStringList{"", "", ""}};
    // Enter adds even where Cmd1 is disabled for want of a topic. The first add writes an empty
    // topic line; that line makes the list non-empty, so C comes without another.
    QTest::newRow("Enter in the term box with an empty topic")
        << QStringList{start, "type Txt2 B", "enter Txt2", "type Txt2 C", "enter Txt2"}
        << Expected{.entries = {"", "B", "C"}, .focus = u"Txt2"_s};
    // Storing the topic empties its box, so Cmd1 is disabled again although both boxes had text.
    QTest::newRow("Enter in the topic box stores it, list unchanged")
        << QStringList{start, "type Cbo2 A", "type Txt2 B", "enter Cbo2"}
        << Expected{.topics = {"A"}, .cmd1 = false, .texts = QStringList{"", "", "B"}, .focus = u"Cbo2"_s};
    // Histories take the text trimmed, unlike the list: " Физика " is stored as "Физика".
    QTest::newRow("Enter in the subject box stores it, nothing else")
        << QStringList{start, "type Cbo2 A", "type Txt2 B", "type Cbo1  Физика ", "enter Cbo1"}
        << Expected{.subjects = {u"Физика"_s}, .cmd1 = true, .texts = QStringList{"", "A", "B"}};
    QTest::newRow("spaces only stored as an empty item")
        << QStringList{start, "type Cbo1   ", "enter Cbo1", "type Cbo2  ", "enter Cbo2"}
        << Expected{.subjects = {""}, .topics = {""}, .texts = QStringList{"", "", ""}};
    // The last text typed is " b" with a leading space; trimmed, it is one more "b", which is kept
    // like the others.
    QTest::newRow("topics kept in entry order with duplicates")
        << QStringList{start, "type Cbo2 b", "enter Cbo2", "type Cbo2 a", "enter Cbo2", "type Cbo2 b",
                       "enter Cbo2", "type Cbo2  b", "enter Cbo2"}
        << Expected{.topics = {"b", "a", "b", "b"}};
    // Case is ignored and ё sorts as е: еда, ёж, ель follow д, ж, л in their second letters. By
    // character code Ё would come before А and ё after я. Equal words keep their order of entry,
    // as ель, Ель, ель show.
    QTest::newRow("subjects in Russian order, equal ones in entry order")
        << QStringList{start, u"type Cbo1 ель"_s, "enter Cbo1", u"type Cbo1 Ёж"_s, "enter Cbo1",
                       u"type Cbo1 Яма"_s, "enter Cbo1", u"type Cbo1 еда"_s, "enter Cbo1",
                       u"type Cbo1 Ель"_s, "enter Cbo1", u"type Cbo1 Жук"_s, "enter Cbo1",
                       u"type Cbo1 азбука"_s, "enter Cbo1", u"type Cbo1 ёж"_s, "enter Cbo1",
                       u"type Cbo1 ель"_s, "enter Cbo1"}
        << Expected{.subjects = {u"азбука"_s, u"еда"_s, u"Ёж"_s, u"ёж"_s, u"ель"_s, u"Ель"_s, u"ель"_s,
                                 u"Жук"_s, u"Яма"_s}};
    QTest::newRow("histories outlive a clear and Создать термин")
        << QStringList{start, "type Cbo1 S", "enter Cbo1", "type Cbo2 T", "enter Cbo2", "type Cbo2 A",
                       "type Txt2 B", "enter Txt2", "answer ok", "click Cmd3", start}
        << Expected{.subjects = {"S"}, .topics = {"T"}, .prompts = {kClearPrompt}};

    // A clear empties the list and the topic box but leaves subject and term, so Cmd1 is disabled
    // until a topic is typed again.
    QTest::newRow("clear confirmed, then adding again")
        << QStringList{start, "type Cbo1 S", "type Cbo2 A", "type Txt2 B", "enter Txt2", "type Txt2 C",
                       "answer ok", "click Cmd3"}
        << Expected{.cmd1 = false, .texts = QStringList{"S", "", "C"}, .prompts = {kClearPrompt}};
    QTest::newRow("after a clear the next add starts with a topic line")
        << QStringList{start, "type Cbo2 A", "type Txt2 B", "enter Txt2", "type Txt2 C", "answer ok",
                       "click Cmd3", "type Cbo2 D"}
        << Expected{.cmd1 = true, .texts = QStringList{"", "D", "C"}, .prompts = {kClearPrompt}};
    QTest::newRow("after a clear, the add")
        << QStringList{start, "type Cbo2 A", "type Txt2 B", "enter Txt2", "type Txt2 C", "answer ok",
                       "click Cmd3", "type Cbo2 D", "click Cmd1"}
        << Expected{.entries = {"D", "C"}, .prompts = {kClearPrompt}};
    // Cancel leaves list, boxes and button as they were.
    QTest::newRow("clear cancelled")
        << QStringList{start, "type Cbo2 A", "type Txt2 B", "enter Txt2", "type Txt2 C", "answer cancel",
                       "click Cmd3"}
        << Expected{.entries = {"A", "B"}, .cmd1 = true, .texts = QStringList{"", "A", "C"},
                    .prompts = {kClearPrompt}};
    QTest::newRow("clear of an empty list asks too")
        << QStringList{start, "type Cbo2 A", "answer ok", "click Cmd3"}
        << Expected{.texts = QStringList{"", "", ""}, .prompts = {kClearPrompt}};

    // Enter emptied the topic box, so Down picks the first item, A. A choice by key counts as a
    // change: with B in the term box, Cmd1 is enabled.
    QTest::newRow("topic from the drop-down list by Down arrow")
        << QStringList{start, "type Cbo2 A", "enter Cbo2", "type Txt2 B", "down Cbo2"}
        << Expected{.topics = {"A"}, .cmd1 = true, .texts = QStringList{"", "A", "B"}};
    // The first Down gives A, the second Z, and the add takes Z as its topic line.
    QTest::newRow("topic from the drop-down list, then the add")
        << QStringList{start, "type Cbo2 A", "enter Cbo2", "type Cbo2 Z", "enter Cbo2", "type Txt2 B",
                       "down Cbo2", "down Cbo2", "enter Txt2"}
        << Expected{.entries = {"Z", "B"}, .topics = {"A", "Z"}};
    // CR LF gives one space, each other break a space of its own. The last break of the term stays
    // as a trailing space, since the list takes texts untrimmed.
    QTest::newRow("pasted line breaks become spaces")
        << QStringList{start, "paste Cbo1 a\nb", "enter Cbo1", "paste Cbo2 c\r\nd", "enter Cbo2",
                       "paste Cbo2 t\rt", "paste Txt2 x\u2028y\u2029z\n", "enter Txt2"}
        << Expected{.entries = {"t t", "x y z "}, .subjects = {"a b"}, .topics = {"c d"}};
}

void tst_TermListEditor::sequences()
{
    QFETCH(QStringList, steps);
    QFETCH(Expected, expected);
    Form1Fixture f;
    run(f, steps);

    QCOMPARE(f.entries(), expected.entries);
    QCOMPARE(Form1Fixture::items(f.Cbo1()), expected.subjects);
    QCOMPARE(Form1Fixture::items(f.Cbo2()), expected.topics);
    QCOMPARE(f.button("Cmd1")->isEnabled(), expected.cmd1);
    QCOMPARE(f.form().Lst1.listIndex(), expected.selected);
    // The form's index and the widget's selection are checked apart, as a current row can exist
    // without being selected.
    QCOMPARE(f.Lst1()->selectedItems().size(), expected.selected < 0 ? 0 : 1);
    QCOMPARE(prompts(f.runtime), expected.prompts);
    if (expected.texts)
        QCOMPARE((QStringList{f.Cbo1()->currentText(), f.Cbo2()->currentText(), f.Txt2()->text()}), *expected.texts);
    if (expected.focus)
        QCOMPARE(focusName(f), *expected.focus);
    QVERIFY(f.runtime.fatals.isEmpty());
    QVERIFY(f.widget("Frm1")->isVisible());   // the panel stays shown throughout
}

// The handlers see every key first; the box then handles it as usual (Enter included).
void tst_TermListEditor::keysGoOnToTheBox_data()
{
    QTest::addColumn<QString>("box");
    QTest::newRow("subject") << u"Cbo1"_s;
    QTest::newRow("topic") << u"Cbo2"_s;
    QTest::newRow("term") << u"Txt2"_s;
}

void tst_TermListEditor::keysGoOnToTheBox()
{
    QFETCH(QString, box);
    Form1Fixture f;
    f.trigger("mnu_f1");
    QWidget *w = named(f, box);
    QLineEdit *edit = editOf(w);
    // Counts the Enters that reach the line edit itself; a handler that swallowed the key would
    // leave this at 0.
    QSignalSpy returns(edit, &QLineEdit::returnPressed);

    f.type(w, u"аб в"_s);
    QCOMPARE(edit->text(), u"аб в"_s);
    // From "аб в" Backspace leaves "аб ", and я typed after Home gives "яаб ".
    QTest::keyClick(w, Qt::Key_Backspace);
    QTest::keyClick(w, Qt::Key_Home);
    f.type(w, u"я"_s);
    QCOMPARE(edit->text(), u"яаб "_s);
    f.pressEnter(w);
    QCOMPARE(returns.size(), 1);
    // Enter on the keypad is another key code than Return, so it is tried too. The count runs on
    // from the first press.
    QTest::keyClick(w, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(returns.size(), 2);
}

void tst_TermListEditor::pastedLineBreaks_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("expected");
    for (const QString &box : {u"Cbo1"_s, u"Cbo2"_s, u"Txt2"_s}) {
        // Kept in a variable because constData() points into it while the four row names are
        // formatted.
        const QByteArray name = box.toLatin1();
        QTest::addRow("%s: LF", name.constData()) << box << u"a\nb"_s << u"xa by"_s;
        QTest::addRow("%s: CR LF is one space", name.constData()) << box << u"a\r\nb"_s << u"xa by"_s;
        // Three separate breaks give three spaces: one before a and two after it, set between the
        // x and y typed beforehand.
        QTest::addRow("%s: CR, U+2028, U+2029", name.constData()) << box << u"\ra\u2028\u2029"_s << u"x a  y"_s;
        QTest::addRow("%s: tab kept", name.constData()) << box << u"a\tb"_s << u"xa\tby"_s;
    }
}

// The pasted text lands at the cursor, each break turned into a space, as a single change.
void tst_TermListEditor::pastedLineBreaks()
{
    QFETCH(QString, box);
    QFETCH(QString, pasted);
    QFETCH(QString, expected);
    Form1Fixture f;
    f.trigger("mnu_f1");
    QWidget *w = named(f, box);
    QLineEdit *edit = editOf(w);
    f.type(w, u"xy"_s);
    // Puts the cursor between x and y, so the paste has text on both sides.
    QTest::keyClick(w, Qt::Key_Left);
    // Made after the typing, so it counts the paste alone. Turning the breaks into spaces after
    // inserting the text would show as a second change.
    QSignalSpy changes(edit, &QLineEdit::textChanged);
    QGuiApplication::clipboard()->setText(pasted);
    QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(edit->text(), expected);
    QCOMPARE(changes.size(), 1);
    // For "xa by", 5 characters long, this is position 4.
    QCOMPARE(edit->cursorPosition(), expected.size() - 1);   // just before "y"
}

void tst_TermListEditor::lineBreakAloneInLongText_data()
{
    QTest::addColumn<QChar>("lineBreak");
    QTest::addColumn<qsizetype>("position");
    const std::pair<const char *, QChar> breaks[] = {
        {"LF", u'\n'}, {"CR", u'\r'}, {"U+2028", QChar(0x2028)}, {"U+2029", QChar(0x2029)}};
    for (const auto &[name, lineBreak] : breaks) {
        // The cast matters: a plain 0 is an int and wouldn't match the column's type. The three
        // positions are 0, 50,001 and 100,002.
        QTest::addRow("%s first", name) << lineBreak << qsizetype(0);
        QTest::addRow("%s in the middle", name) << lineBreak << kLongText / 2;
        QTest::addRow("%s last", name) << lineBreak << kLongText - 1;
    }
}

// A long text is searched for breaks a block of characters at a time: a single break of each
// kind, wherever it stands, still becomes a space.
void tst_TermListEditor::lineBreakAloneInLongText()
{
    QFETCH(QChar, lineBreak);
    QFETCH(qsizetype, position);
    QString pasted(kLongText, u'я');
    pasted[position] = lineBreak;
    QString expected = pasted;
    expected[position] = u' ';
    Form1Fixture f;
    f.trigger("mnu_f1");
    QGuiApplication::clipboard()->setText(pasted);
    // The text is also longer than the 32,767 characters a line edit takes by default, so the
    // comparison fails if the paste is cut short.
    QTest::keyClick(f.Txt2(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(f.Txt2()->text(), expected);
}

void tst_TermListEditor::pastedMegabyte_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("lineBreaks");
    for (const QString &box : {u"Cbo1"_s, u"Cbo2"_s, u"Txt2"_s}) {
        const QByteArray name = box.toLatin1();
        QTest::addRow("%s: one line", name.constData()) << box << false;
        QTest::addRow("%s: a line break every 1000 characters", name.constData()) << box << true;
    }
}

// A megabyte pasted into a box reaches its history, the list and the file whole; the views draw
// only its start, as laying out the whole text for each paint would freeze the window.
void tst_TermListEditor::pastedMegabyte()
{
    QFETCH(QString, box);
    QFETCH(bool, lineBreaks);
    constexpr qsizetype kSize = 1 << 20;   // far past a line edit's usual 32,767
    QString pasted;
    QString expected;
    QByteArray expectedBytes;
    // Builds what is pasted, what the box should hold and what the file should hold side by side,
    // one character of each per turn.
    for (qsizetype i = 0; i < kSize; ++i) {
        // The first break falls at index 999, the next at 1999; the last character is no break, so
        // trimming for a history takes nothing off.
        const bool lineBreak = lineBreaks && i % 1000 == 999;
        const QChar c = lineBreak ? QChar(u'\n') : i % 2 ? QChar(u'я') : QChar(u'a');
        pasted += c;
        expected += lineBreak ? QChar(u' ') : c;
        // The file has one byte per character, in windows-1251, where я is FF.
        expectedBytes += lineBreak ? ' ' : i % 2 ? '\xFF' : 'a';
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Form1Fixture f;
    f.trigger("mnu_f1");
    QWidget *w = named(f, box);
    QGuiApplication::clipboard()->setText(pasted);
    QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier);
    // The sizes are compared first, so a cut text fails with two numbers and not with two long
    // strings.
    QCOMPARE(editOf(w)->text().size(), expected.size());
    QCOMPARE(editOf(w)->text(), expected);

    const QString drawn = expected.left(controls::ShortTextDelegate::kShownCharacters) + u'…';
    // A subject goes only into its history, not into the list or the file, so the test ends here
    // for this box.
    if (box == u"Cbo1"_s) {
        f.pressEnter(w);
        QCOMPARE(Form1Fixture::items(f.Cbo1()), QStringList{expected});
        QCOMPARE(drawnText(f.Cbo1()->view(), 0), drawn);
        return;
    }
    // The box not under test gets a single letter, so the add has both a topic and a term.
    if (box != u"Cbo2"_s)
        f.type(f.Cbo2(), u"Т"_s);
    if (box != u"Txt2"_s)
        f.type(f.Txt2(), u"т"_s);
    // Read before the Enter in the topic box, which empties it. The term's Enter has to come first
    // too: with the topic box already emptied, the add would write an empty topic line.
    const QString topic = f.Cbo2()->currentText();
    f.pressEnter(f.Txt2());
    f.pressEnter(f.Cbo2());
    QCOMPARE(Form1Fixture::items(f.Cbo2()), QStringList{topic});
    QCOMPARE(f.entries(), (QStringList{topic, box == u"Txt2"_s ? expected : u"т"_s}));
    // The topic is row 0 and the term row 1, so 1 - longRow is the short entry, which has to be
    // drawn whole and without an ellipsis.
    const int longRow = box == u"Cbo2"_s ? 0 : 1;
    QCOMPARE(drawnText(f.Lst1(), longRow), drawn);
    QCOMPARE(drawnText(f.Lst1(), 1 - longRow), f.entries().at(1 - longRow));
    if (box == u"Cbo2"_s)
        QCOMPARE(drawnText(f.Cbo2()->view(), 0), drawn);
    // The save by Cmd4 goes to this name, so it has to be set before the click.
    f.form().Cmdg.setFileName(dir.filePath(u"list.txt"_s));
    f.click("Cmd4");
    QFile file(dir.filePath(u"list.txt"_s));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The other entry takes one byte and each of the two lines ends in CR LF: 1 + 2 + 2 = 5.
    QCOMPARE(bytes.size(), expectedBytes.size() + 5);
    QCOMPARE(bytes, box == u"Cbo2"_s ? expectedBytes + "\r\n\xF2\r\n" : "\xD2\r\n" + expectedBytes + "\r\n");
    QCOMPARE(f.runtime.boxes.size(), 0);
}

// Choosing from the open drop-down list (mouse on the popup) is a Change too.
void tst_TermListEditor::topicChosenFromPopup()
{
    Form1Fixture f;
    f.trigger("mnu_f1");
    f.type(f.Cbo2(), u"A"_s);
    f.pressEnter(f.Cbo2());
    f.type(f.Cbo2(), u"B"_s);
    f.pressEnter(f.Cbo2());
    f.type(f.Txt2(), u"t"_s);
    // Enter moved both topics into the history and left the topic box empty, so the term alone
    // doesn't enable the button.
    QVERIFY(!f.button("Cmd1")->isEnabled());

    // Opens the list, waits until it is shown and clicks the row. The position is in the
    // viewport's coordinates, so both mouse events go to the viewport.
    auto choose = [&](int row) {
        f.Cbo2()->showPopup();
        QAbstractItemView *view = f.Cbo2()->view();
        QTRY_VERIFY(view->isVisible());
        const QPoint at = view->visualRect(view->model()->index(row, 0)).center();
        QTest::mouseMove(view->viewport(), at);
        // The popup ignores a release that comes right after it opened; click until it closes.
        QTRY_VERIFY((QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at), !view->isVisible()));
    };
    choose(1);
    QCOMPARE(f.Cbo2()->currentText(), u"B"_s);
    QVERIFY(f.button("Cmd1")->isEnabled());

    // The chosen item again, after its text was erased: the text comes back, and so does Cmd1.
    QTest::keyClick(f.Cbo2(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(f.Cbo2(), Qt::Key_Backspace);
    QVERIFY(!f.button("Cmd1")->isEnabled());
    // The same row as before: the current index may not change, so a handler that listened to
    // index changes alone could miss this choice.
    choose(1);
    QCOMPARE(f.Cbo2()->currentText(), u"B"_s);
    QVERIFY(f.button("Cmd1")->isEnabled());

    f.click("Cmd1");
    QCOMPARE(f.entries(), (QStringList{"B", "t"}));
    // Adding a term doesn't store its topic in the history: B is there once, from its own Enter.
    QCOMPARE(Form1Fixture::items(f.Cbo2()), (QStringList{"A", "B"}));
}

void tst_TermListEditor::fullList_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("added");
    // The entry brings the list to exactly 32,767, the most it may hold.
    QTest::newRow("one short of full, by Enter") << 32766 << u"enter"_s << true;
    QTest::newRow("full, by Enter") << 32767 << u"enter"_s << false;
    QTest::newRow("full, by click") << 32767 << u"click"_s << false;
}

void tst_TermListEditor::fullList()
{
    QFETCH(int, before);
    QFETCH(QString, how);
    QFETCH(bool, added);
    Form1Fixture f;
    f.trigger("mnu_f1");
    f.type(f.Cbo2(), u"A"_s);
    QStringList filler;
    filler.reserve(before);
    for (int i = 0; i < before; ++i)
        filler.append(QString::number(i));
    // Put straight into the widget, past the editor, as typing this many terms would take far too
    // long. It also makes the list non-empty, so the add brings no topic line and the count grows
    // by one.
    f.Lst1()->addItems(filler);
    f.type(f.Txt2(), u"последний"_s);
    if (how == u"enter")
        f.pressEnter(f.Txt2());
    else
        f.click("Cmd1");

    QCOMPARE(f.Lst1()->count(), added ? before + 1 : before);
    // With 32,767 entries numbered from 0 a refused add leaves "32766" as the last one.
    QCOMPARE(f.Lst1()->item(f.Lst1()->count() - 1)->text(), added ? u"последний"_s : QString::number(before - 1));
    // A refused term stays in its box, so the user doesn't lose what was typed.
    QCOMPARE(f.Txt2()->text(), added ? QString() : u"последний"_s);
    QCOMPARE(prompts(f.runtime), added ? QStringList() : QStringList{kFullPrompt});
    QVERIFY(f.runtime.fatals.isEmpty());
}

void tst_TermListEditor::clearWithRealMessageBox_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("cleared");
    QTest::newRow("OK button") << u"ok"_s << true;
    QTest::newRow("Return takes the default") << u"return"_s << true;
    QTest::newRow("Отмена button") << u"cancel"_s << false;
    QTest::newRow("Esc") << u"escape"_s << false;
    QTest::newRow("closing the box") << u"close"_s << false;
}

// The real QMessageBox, answered while it runs; the panel survives the box and the window's
// activation after it.
void tst_TermListEditor::clearWithRealMessageBox()
{
    QFETCH(QString, answer);
    QFETCH(bool, cleared);
    // Built before the fixture, which takes it in its constructor, and so destroyed after it. The
    // window can be set only once the fixture has made it.
    controls::QtRuntime runtime;
    Form1Fixture f(runtime);
    runtime.setWindow(f.window());
    f.trigger("mnu_f1");
    f.type(f.Cbo2(), u"A"_s);
    f.type(f.Txt2(), u"B"_s);
    f.pressEnter(f.Txt2());
    // With A and C in the boxes Cmd1 is enabled before the clear, so its state afterwards shows
    // whether the topic was emptied.
    f.type(f.Txt2(), u"C"_s);

    // Filled in while the box is open and checked after it has closed: a failed check inside the
    // lambda would leave only the lambda, with the box still waiting.
    QString title, text, defaultText, escapeText, cancelText;
    // Starts with another value than the one expected, so the later check passes only if the icon
    // was really read.
    QMessageBox::Icon icon = QMessageBox::Warning;
    int buttons = 0;
    bool seen = false;
    // Has to be set before the click on Cmd3, which doesn't return until the box is answered; the
    // box's own event loop runs the timer.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen = true;
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->buttons().size();
        // A missing button gives an empty text, so the check below fails without touching a null
        // pointer.
        defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
        escapeText = box->escapeButton() ? box->escapeButton()->text() : QString();
        cancelText = box->button(QMessageBox::Cancel) ? box->button(QMessageBox::Cancel)->text() : QString();
        if (answer == u"ok")
            box->button(QMessageBox::Ok)->click();
        else if (answer == u"cancel")
            box->button(QMessageBox::Cancel)->click();
        else if (answer == u"return")
            QTest::keyClick(box, Qt::Key_Return);
        else if (answer == u"escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->close();
    });
    f.click("Cmd3");
    // If the timer found no QMessageBox, the values above still have their initial state and
    // comparing them would only mislead, so the test stops here.
    if (!seen) {
        if (auto *stray = QApplication::activeModalWidget())
            stray->close();
        QFAIL("no message box was open");
    }

    QCOMPARE(title, u"Сарвалон"_s);
    QCOMPARE(text, kClearPrompt);
    QCOMPARE(icon, QMessageBox::NoIcon);
    QCOMPARE(buttons, 2);
    QCOMPARE(defaultText, u"OK"_s);
    // Return presses the default button and Esc the escape button, which has to be the same one as
    // Cancel.
    QCOMPARE(escapeText, u"Отмена"_s);
    QCOMPARE(cancelText, u"Отмена"_s);

    // The outer parentheses are needed: the preprocessor doesn't see braces as grouping and would
    // split the macro's arguments at the comma.
    QCOMPARE(f.entries(), (cleared ? QStringList() : QStringList{"A", "B"}));
    QCOMPARE(f.Cbo2()->currentText(), cleared ? QString() : u"A"_s);
    QCOMPARE(f.Txt2()->text(), u"C"_s);
    QCOMPARE(f.button("Cmd1")->isEnabled(), !cleared);

    // Offscreen nothing is active after the box; activating the window again starts nothing anew.
    f.window()->activateWindow();
    // Waits for the activation to take effect, so the checks below see the form after anything it
    // sets off.
    QVERIFY(QTest::qWaitForWindowActive(f.window()));
    QVERIFY(f.widget("Frm1")->isVisible());
    QVERIFY(!f.RTB()->isVisible());
    QCOMPARE(f.entries(), (cleared ? QStringList() : QStringList{"A", "B"}));
    QCOMPARE(f.Txt2()->text(), u"C"_s);
}

// Makes a full QApplication, which the widgets and the clipboard need.
QTEST_MAIN(tst_TermListEditor)
#include "tst_termlisteditor.moc"
