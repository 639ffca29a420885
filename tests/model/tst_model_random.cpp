// Seeded random user actions, applied both to the real window (real keys and clicks, real
// modal boxes) and to the model; after every action the two views must be the same. On a
// difference the sequence is shrunk to the fewest actions that still show it.
//
// SARVALON_RANDOM_SEED=n runs that seed alone; SARVALON_RANDOM_STEPS=n sets the actions per seed.

#include "form1fixture.h"
#include "windowmodel.h"

#include <controls/qtruntime.h>
#include <recovery.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>
#include <random>
#include <vector>

using namespace Qt::StringLiterals;
using model::Action;
using model::kAnyText;
using model::View;
using model::WindowModel;
using Op = Action::Op;

namespace {

// The real boxes, with the end of the program and a fatal error only recorded.
class TestRuntime : public controls::QtRuntime
{
public:
    // Recorded instead of leaving the process. realView() takes it, or a window no longer visible,
    // as the end of the program.
    bool endCalled = false;
    // compare() adds these to the differing fields, so a fatal error fails the run even when both
    // views agree.
    QStringList fatals;
    void end() override { endCalled = true; }
    void fatal(const QString &message) override { fatals.append(message); }
};

// ---- Reading the recovery copies -------------------------------------------------------------

quint32 crc32(QByteArrayView bytes)
{
    // The usual reflected CRC-32: it starts from all ones and is inverted at the end, so the text
    // "123456789" gives 0xCBF43926.
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        // The mask 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial goes in without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Turns the escapes for LF, CR and the backslash back into those bytes, and gives null for any
// other escape. It works on bytes and decodes UTF-8 last, since no byte of a multi-byte UTF-8
// character can be taken for a backslash.
std::optional<QString> unescaped(const QByteArray &text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != '\\') {
            out += text.at(i);
            continue;
        }
        // Steps onto the escaped character, so that two backslashes and an n give one backslash
        // and a plain n, not a line feed. A backslash at the very end has nothing to escape and
        // makes the text invalid.
        if (++i == text.size())
            return std::nullopt;
        const char c = text.at(i);
        if (c != '\\' && c != 'n' && c != 'r')
            return std::nullopt;
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : '\\';
    }
    return QString::fromUtf8(out);
}

// A copy as the next start would read it: the records in order, up to the first that is cut,
// damaged or out of range. "unreadable" when even the header is missing. Names in folder are
// given relative to it.
QString readCopy(const QByteArray &bytes, const QString &folder)
{
    const QList<QByteArray> lines = bytes.split('\n');
    if (lines.size() < 2 || (lines.first() != "sarvalon-recovery 1" && lines.first() != "sarvalon-recovery 2"))
        return u"unreadable"_s;
    QStringList entries;
    QString name;
    for (qsizetype n = 1; n + 1 < lines.size(); ++n) {   // the part after the last LF is cut short
        const QByteArray &line = lines.at(n);
        if (line.size() < 10 || line.at(8) != ' ')
            break;
        const QByteArray body = line.mid(9);
        bool ok = false;
        if (line.left(8).toUInt(&ok, 16) != crc32(body) || !ok)
            break;
        if (body.startsWith("n ")) {
            const auto text = unescaped(body.mid(2));
            if (!text)
                break;
            name = *text;
        } else if (body.startsWith("+ ") || body.startsWith("- ")) {
            const QByteArray rest = body.mid(2);
            const qsizetype space = body.at(0) == '+' ? rest.indexOf(' ') : rest.size();
            const int index = rest.left(space).toInt(&ok);
            if (!ok || space < 0 || index < 0)
                break;
            if (body.at(0) == '+') {
                const auto text = unescaped(rest.mid(space + 1));
                if (!text || index > entries.size())
                    break;
                entries.insert(index, *text);
            } else {
                if (index >= entries.size())
                    break;
                entries.removeAt(index);
            }
        } else if (body.startsWith("= ")) {   // the end of the whole part: the count read so far
            if (body.mid(2).toInt(&ok) != entries.size() || !ok)
                break;
        } else if (body.startsWith("s ")) {   // a save began: the list does not change
        } else {
            break;
        }
    }
    if (name.startsWith(folder + u'/'))
        name = name.mid(folder.size() + 1);
    return model::describeCopy(entries, name);
}

// ---- Generating actions ---------------------------------------------------------------------

class Generator
{
public:
    // The same seed and step count give the same sequence, which is what lets a failing seed be
    // run again alone.
    explicit Generator(std::uint64_t seed) : m_rng(seed) {}

    // Plays the sequence on a model of its own to know what fits at each point; the real window is
    // not touched. The result can be longer than steps: a box still open then is closed first, and
    // closing it may open another.
    std::vector<Action> actions(int steps)
    {
        WindowModel m(u"/folder"_s);
        std::vector<Action> out;
        while (int(out.size()) < steps || m.boxOpen()) {
            Action a = next(m, int(out.size()) >= steps);
            if (!m.applicable(a))
                continue;   // e.g. a click on a panel that is hidden; a menu item always fits
            m.apply(a);
            out.push_back(a);
            // Run starts a new window and model at this same point, so the actions that follow
            // meet the same state there.
            if (m.ended())
                m.start();
        }
        return out;
    }

private:
    // Taken straight from the engine, whose numbers the C++ standard fixes; the standard
    // distributions may differ from one library to another and would change what a seed means. n
    // must be above 0.
    int below(int n) { return int(m_rng() % std::uint64_t(n)); }
    template <typename T> const T &pick(const std::vector<T> &items) { return items.at(below(int(items.size()))); }
    bool chance(int percent) { return below(100) < percent; }

    QString text(bool sorted)
    {
        // Latin, Cyrillic with ё and Ё, spaces, and characters Windows-1251 lacks.
        static const std::vector<QString> any = {u"a"_s, u"b"_s, u"Z"_s, u"а"_s, u"б"_s, u"Я"_s, u"е"_s, u"ё"_s,
                                                 u"Ё"_s, u" "_s, u"№"_s, u"ā"_s, u"中"_s, u"😀"_s};
        // The set for Cbo1, which lacks № and the emoji of the other set.
        static const std::vector<QString> subject = {u"a"_s, u"b"_s, u"Z"_s, u"а"_s, u"б"_s, u"Я"_s,
                                                     u"е"_s, u"ё"_s, u"Ё"_s, u" "_s, u"ā"_s, u"中"_s};
        QString out;
        // One to three characters, so the text is never empty, though it may be spaces alone.
        const int length = 1 + below(3);
        for (int i = 0; i < length; ++i)
            out += pick(sorted ? subject : any);
        return out;
    }

    // Chooses an answer for the kind of box the model has open. It must be called only while one
    // is open.
    Action answer(const WindowModel &m)
    {
        const QString kind = m.boxKind();
        if (kind == u"input") {
            // Numbers with spaces around them, zero, a negative and a large one, letters and
            // nothing at all, so that the refusals are tried as well as the accepted values.
            static const std::vector<QString> answers = {u"12"_s, u" 7 "_s, u"0"_s, u"-7"_s, u"40000"_s, u"abc"_s,
                                                         QString(), u"9"_s, u"20"_s, u"21"_s};
            static const std::vector<QString> hows = {u"ok"_s, u"cancel"_s, u"esc"_s, u"return"_s};
            return {.op = Op::Input, .text = pick(answers), .how = pick(hows)};
        }
        if (kind == u"file") {
            // About one file box in seven is dismissed without a name.
            if (chance(15))
                return {.op = Op::FileName, .how = chance(50) ? u"esc"_s : u"cancel"_s};
            const QStringList existing = m.diskNames();
            QString name;
            // Past a couple of dozen files only existing names: the folder is read after every action.
            const int which = existing.size() >= 24 ? below(5) : below(10);
            // Below 24 files, of ten draws three take an existing name, two a name in nodir, a
            // folder nothing here creates, two a new name without an extension and three a new
            // .txt name. With 24 or more only the first two kinds remain. In an empty folder the
            // draws for an existing name fall through to nodir.
            if (which < 3 && !existing.isEmpty())
                name = existing.at(below(int(existing.size())));
            else if (which < 5)
                name = u"nodir/n%1.txt"_s.arg(m_names++);
            else
                name = which < 7 ? u"f%1"_s.arg(m_names++) : u"f%1.txt"_s.arg(m_names++);
            return {.op = Op::FileName, .text = name, .how = u"return"_s};
        }
        const QStringList hows = m.boxAnswers();
        return {.op = Op::Answer, .how = hows.at(below(int(hows.size())))};
    }

    Action next(const WindowModel &m, bool closing)
    {
        if (m.boxOpen() && closing) {
            // The sequence ends: the box is closed the quickest way.
            const QString kind = m.boxKind();
            // One Escape is enough for an input or file box; a message box gets the last of the
            // answers the model allows for it.
            const Op op = kind == u"input" ? Op::Input : kind == u"file" ? Op::FileName : Op::Answer;
            return {.op = op, .how = kind == u"message" ? m.boxAnswers().constLast() : u"esc"_s};
        }
        if (m.boxOpen())
            return answer(m);
        // Names that stand twice are drawn twice as often: Txt2 and Cbo2 two times in five each,
        // Cbo1 once.
        static const std::vector<QString> boxes = {u"Cbo1"_s, u"Cbo2"_s, u"Txt2"_s, u"Txt2"_s, u"Cbo2"_s};
        // These items share 20 of the 1000 draws below, so each of the eighteen comes about once
        // in 900.
        static const std::vector<QString> idle = {u"mnu_f2"_s, u"mnu_f4"_s, u"mnu_f6"_s, u"mnu_v1"_s,
                                                  u"mnu_v2_1"_s, u"mnu_v2_2"_s, u"mnu_v3_1"_s, u"mnu_v3_2"_s,
                                                  u"mnu_v3_3"_s, u"mnu_n1_1"_s, u"mnu_n1_2"_s, u"mnu_n2"_s,
                                                  u"mnu_n3_1_1"_s, u"mnu_n3_2_1"_s, u"mnu_n3_2_2"_s, u"mnu_i2"_s,
                                                  u"mnu_hlp1"_s, u"mnu_hlp2"_s};
        // Each kind of line break, at the start, in the middle or at the end of the pasted text:
        // LF, CR LF, CR, and Unicode's line and paragraph separators.
        static const std::vector<QString> pastes = {u"a\nb"_s, u"x\r\nу"_s, u"\rт"_s, u"п\u2028"_s, u"\u2029ё\n"_s};
        const bool full = m.entryCount() >= 15;   // more rows would scroll the list
        // The bounds below are running sums in thousandths: typing takes 0 to 249, a quarter of
        // the draws, pasting 250 to 269, and a crash the last five. A new kind of action has to
        // take its share from its neighbours. These are shares of the draws, not of the result, as
        // actions() throws away those that don't fit.
        const int r = below(1000);
        if (r < 250) {
            const QString box = pick(boxes);
            return {.op = Op::Type, .target = box, .text = text(box == u"Cbo1")};
        }
        if (r < 270)
            return {.op = Op::Paste, .target = pick(boxes), .text = pick(pastes)};
        if (r < 400) {
            const QString box = full ? u"Cbo2"_s : pick(boxes);
            return {.op = Op::Enter, .target = box};
        }
        if (r < 420)
            return {.op = Op::Erase, .target = pick(boxes)};
        if (r < 440)
            return {.op = Op::ComboDown, .target = chance(50) ? u"Cbo1"_s : u"Cbo2"_s};
        // In a full list this band falls to Cmd2 as well, which then has 130 draws in 1000 instead
        // of 50.
        if (r < 520)
            return {.op = Op::Click, .target = full ? u"Cmd2"_s : u"Cmd1"_s};
        if (r < 570)
            return {.op = Op::Click, .target = u"Cmd2"_s};
        if (r < 600)
            return {.op = Op::Click, .target = u"Cmd3"_s};
        if (r < 625)
            return {.op = Op::Click, .target = u"Cmd4"_s};
        if (r < 635)
            return {.op = Op::Click, .target = u"Command1"_s};
        // One of the first five rows. The inner bound is raised to 1 because below(0) would divide
        // by zero; with an empty list row 0 is proposed, and applicable() judges it.
        if (r < 695)
            return {.op = Op::SelectRow, .row = below(std::max(1, std::min(5, m.entryCount())))};
        if (r < 735) {
            static const std::vector<QString> keys = {u"Up"_s, u"Down"_s, u"Home"_s, u"End"_s};
            return {.op = Op::ListKey, .target = pick(keys)};
        }
        if (r < 790)
            return {.op = Op::Tab};
        if (r < 820) {
            // Return or Space acts on whatever has the focus, so in a full list the key is
            // withheld on these two controls and Tab moves on instead.
            if (full && (m.focusIs(u"Cmd1"_s) || m.focusIs(u"Txt2"_s)))
                return {.op = Op::Tab};
            return {.op = Op::Press, .target = chance(50) ? u"Return"_s : u"Space"_s};
        }
        if (r < 880)
            return {.op = Op::Menu, .target = u"mnu_f1"_s};
        if (r < 900)
            return {.op = Op::Menu, .target = u"mnu_i1"_s};
        if (r < 920)
            return {.op = Op::Menu, .target = u"mnu_i3"_s};
        if (r < 940)
            return {.op = Op::Menu, .target = u"mnu_f3"_s};
        if (r < 950)
            return {.op = Op::Menu, .target = u"mnu_n3_1_2"_s};
        if (r < 970)
            return {.op = Op::Menu, .target = pick(idle)};
        if (r < 985)
            return {.op = Op::Menu, .target = u"mnu_f8"_s};
        if (r < 995)
            return {.op = Op::Close};
        return {.op = Op::Crash};
    }

    std::mt19937_64 m_rng;
    // Never reset, not even when the model starts again, so a new name is not used twice in a
    // sequence.
    int m_names = 1;
};

// ---- Running actions against the window and the model -------------------------------------

struct Outcome
{
    bool failed = false;
    // Counted over the sequence as given, including actions that were skipped because they did not
    // fit, so step + 1 is the length of the part needed to get here. It stays -1 when the first
    // window already differs.
    int step = -1;          // index of the action after which the views differed
    QStringList fields;     // what differed
    QString report;         // both views, and the action
    int applied = 0;        // actions that were applied
    int crashes = 0;
    int restoresOffered = 0;
};

class Run : public QObject
{
public:
    explicit Run(const std::vector<Action> &actions) : m_actions(actions) {}

    Outcome go()
    {
        QTemporaryDir folder;
        // Symbolic links are resolved, so that relative() can cut this folder from paths the
        // window gives in resolved form.
        m_folder = QDir(folder.path()).canonicalPath();
        // The copies are synced after every change: in memory that costs nothing.
        const QString shm = u"/dev/shm"_s;
        QTemporaryDir state(QDir(shm).exists() ? shm + u"/sarvalon-model-XXXXXX"_s : QString());
        m_stateFolder = state.path() + u"/sarvalon"_s;
        m_model = WindowModel(m_folder);
        // On the application object the filter sees the events of every widget. It has to be there
        // before the first window, since that start may already show a box.
        qApp->installEventFilter(this);
        startWindow();
        compare(u"start"_s);
        while (!m_stop) {
            const Action *next = nextAction();
            if (!next)
                break;
            const Action &a = *next;
            if (a.op == Op::Crash) {
                ++m_outcome.crashes;
                restart();   // dropped without ending: the copy stays as the last change left it
                if (!m_stop)
                    compare(u"new window after a crash"_s);
                continue;
            }
            // By the time this returns, boxes may have taken further actions, so m_step can be
            // well past a.
            applyToWindow(a);
            if (m_stop)
                break;
            settle();
            compare(m_actions.at(m_step).describe());   // the last action applied, maybe an answer inside a box
            // The comparison has just passed, so the real window has ended too.
            if (!m_stop && m_model.ended()) {
                restart();
                compare(u"new window"_s);
            }
        }
        // The window goes while both temporary folders still exist; they are removed only when
        // this function returns.
        stopWindow();
        qApp->removeEventFilter(this);
        return m_outcome;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A modal box was shown: answer it from inside its own event loop.
        if (event->type() == QEvent::Show) {
            // Only dialogs that are windows of their own count; one embedded in another widget
            // needs no answer.
            auto *dialog = qobject_cast<QDialog *>(watched);
            if (dialog && dialog->isWindow()) {
                QPointer<QDialog> guarded(dialog);
                // Queued, because the Show event comes before the dialog has finished opening:
                // answering here would hold it up halfway. By the time the call runs the dialog
                // may be gone, and the guarded pointer is then null.
                QMetaObject::invokeMethod(this, [this, guarded] { boxOpened(guarded); }, Qt::QueuedConnection);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *window() const { return m_fixture->window(); }

    // The order matters: the fixture is built on the runtime, and the recovery on the fixture's
    // form and window. A box shown by the last step is answered inside this function, so it can
    // use up actions and even set m_stop before it returns.
    void startWindow()
    {
        m_runtime = std::make_unique<TestRuntime>();
        m_fixture = std::make_unique<Form1Fixture>(*m_runtime, false);
        m_runtime->setWindow(window());
        m_recovery = std::make_unique<app::Recovery>(m_fixture->form(), window(), m_stateFolder);
        m_fixture->start();
        QCoreApplication::processEvents();   // a left-over copy is offered once the welcome shows
    }

    void stopWindow()
    {
        // The reverse of startWindow(), so that nothing outlives an object it was given.
        m_recovery.reset();
        m_fixture.reset();
        m_runtime.reset();
    }

    // The program ends; a new one starts from what is on the disk.
    void restart()
    {
        stopWindow();
        // Before startWindow(), which may open a box and compare it with the model at once.
        m_model.start();
        startWindow();
    }

    // The next action that fits the model, applied to the model; null when the sequence is used up.
    const Action *nextAction()
    {
        // The model has already moved on when this returns, so the caller must do the action on
        // the window before the next comparison. The pointer stays valid, as the sequence is not
        // changed during a run.
        while (m_pos < m_actions.size()) {
            const Action &a = m_actions.at(m_pos++);
            if (!m_model.applicable(a))
                continue;   // a shrunk sequence may hold actions that no longer fit
            m_step = int(m_pos - 1);
            m_model.apply(a);
            ++m_outcome.applied;
            return &a;
        }
        return nullptr;
    }

    // What a save tells comes once its disk work has returned; as on a desktop, the window is
    // active again once a box has closed.
    void settle()
    {
        if (!m_fixture->waitForSave())
            m_hitError = u"the save does not end"_s;
        if (!m_model.ended() && !window()->isActiveWindow() && !QApplication::activeModalWidget()) {
            window()->activateWindow();
            if (!QTest::qWaitForWindowActive(window()))
                m_hitError = u"the window does not become active"_s;
        }
    }

    // Answers one box until it closes. If an answer opens a second box over it, that one gets its
    // own call, nested inside answerBox(), and takes the next actions before this loop goes on.
    void boxOpened(QPointer<QDialog> dialog)
    {
        if (!dialog || !dialog->isVisible())
            return;
        if (!m_stop)
            compare(u"box opened"_s);
        if (m_model.view().box.startsWith(u"Сарвалон | Восстановить"_s))
            ++m_outcome.restoresOffered;
        while (!m_stop && dialog && dialog->isVisible()) {
            const Action *next = nextAction();
            // Not a failure: a sequence cut short by shrinking may well end here.
            if (!next) {
                m_stop = true;   // the sequence ends with a box open
                break;
            }
            const Action &a = *next;
            answerBox(dialog, a);
            // After an answer that closes the box nothing is compared yet, since the code that
            // opened it has still to finish. The comparison follows once control is back in go()
            // or in the box below.
            if (!m_stop && dialog && dialog->isVisible())
                compare(a.describe());
        }
        // Without this a box left open after a stop would keep its event loop running, and go()
        // would never get control back.
        if (dialog && dialog->isVisible())
            dialog->reject();
    }

    // ---- the real window's view ----

    static QString buttonTexts(const QList<QAbstractButton *> &buttons)
    {
        // Sorted, because the order of a box's buttons depends on the platform's style, and
        // without the & that marks a shortcut letter.
        QStringList texts;
        for (const QAbstractButton *b : buttons) {
            if (!b->isHidden())
                texts.append(QString(b->text()).remove(u'&'));
        }
        texts.sort();
        return texts.join(u' ');
    }

    QString relative(const QString &path) const
    {
        const QString prefix = m_folder + u'/';
        return path.startsWith(prefix) ? path.mid(prefix.size()) : path;
    }

    QString boxView() const
    {
        // The open box as "title | text | buttons", or an empty string when there is none. A kind
        // not known here gives its class name, so it shows up as a difference instead of passing
        // unnoticed.
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return QString();
        QString text, buttons;
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            text = box->text();
            buttons = buttonTexts(box->buttons());
        } else if (auto *input = qobject_cast<QInputDialog *>(modal)) {
            text = input->labelText();
            if (auto *bb = input->findChild<QDialogButtonBox *>())
                buttons = buttonTexts(bb->buttons());
        } else if (auto *files = qobject_cast<QFileDialog *>(modal)) {
            // The name box, as the file it names: the dialog's folder counts.
            const auto *edit = files->findChild<QLineEdit *>(u"fileNameEdit"_s);
            // With the dialog in the test folder the name f1 stays f1; in another folder the whole
            // path appears and differs from the model's.
            if (edit && !edit->text().isEmpty())
                text = relative(files->directory().absoluteFilePath(edit->text()));
        } else {
            text = u"unknown box "_s + QString::fromLatin1(modal->metaObject()->className());
        }
        return modal->windowTitle() + u" | "_s + text + u" | "_s + buttons;
    }

    static QString controlName(const QWidget *w)
    {
        // An inner widget without a name, such as a combo box's line edit, counts as the named
        // control around it.
        while (w && w->objectName().isEmpty())
            w = w->parentWidget();
        return w ? w->objectName() : QString();
    }

    View realView() const
    {
        View v;
        const Form1Fixture &f = *m_fixture;
        // isVisibleTo() tells whether the panel would show if the window did, so the answer does
        // not change when the window itself closes.
        v.frm1 = f.widget("Frm1")->isVisibleTo(window());
        v.frm3 = f.widget("Frm3")->isVisibleTo(window());
        v.rtb = f.RTB()->isVisibleTo(window());
        v.message = f.RTB()->toPlainText();
        v.subject = f.Cbo1()->currentText();
        v.topic = f.Cbo2()->currentText();
        v.term = f.Txt2()->text();
        v.subjects = Form1Fixture::items(f.Cbo1());
        v.topics = Form1Fixture::items(f.Cbo2());
        v.entries = f.entries();
        // -1 stands for no selected row.
        const QModelIndexList selected = f.Lst1()->selectionModel()->selectedIndexes();
        v.selected = selected.isEmpty() ? -1 : selected.first().row();
        v.addEnabled = f.button("Cmd1")->isEnabled();
        // The window remembers its focus widget even while a box over it is active, so this can be
        // compared then too.
        v.focus = controlName(window()->focusWidget());
        v.fileName = relative(m_fixture->form().Cmdg.fileName());
        const QDir dir(m_folder);
        // Whole contents are kept, so a single wrong byte in a saved file is a difference.
        for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden)) {
            QFile file(dir.filePath(name));
            file.open(QIODevice::ReadOnly);
            v.disk.insert(name, file.readAll());
        }
        v.box = boxView();
        m_recovery->copy().flush();   // the copy is on the disk within a second; here it is waited for
        const QDir state(m_stateFolder);
        for (const QString &name : state.entryList({u"*.copy"_s}, QDir::Files | QDir::Hidden)) {
            QFile file(state.filePath(name));
            file.open(QIODevice::ReadOnly);
            v.recovery.append(readCopy(file.readAll(), m_folder));
        }
        // The folder lists the copies by file name, an order the model's list need not share.
        v.recovery.sort();
        v.ended = m_runtime->endCalled || !window()->isVisible();
        return v;
    }

    // Stops the run at the first difference and records it. Fatal errors and misplaced clicks
    // count as differing fields, so shrink() has to find those again as well.
    void compare(const QString &after)
    {
        const View expected = m_model.view();
        View actual = realView();
        // What the model can't know (the system's reason, a time) matches any text.
        if (const qsizetype any = expected.box.indexOf(kAnyText); any >= 0) {
            const QString head = expected.box.left(any);
            const QString tail = expected.box.mid(any + kAnyText.size());
            // The length check keeps head and tail from sharing characters: with "ab" and "bc"
            // around the gap, "abc" starts and ends rightly but is one character short. On a match
            // the expected text replaces the real one, so the field compares equal.
            if (actual.box.startsWith(head) && actual.box.endsWith(tail)
                && actual.box.size() >= head.size() + tail.size())
                actual.box = expected.box;
        }
        if (expected.ended && actual.ended)
            actual.focus = expected.focus;   // an ended program is not activated again
        QStringList fields = expected.differences(actual);
        if (!m_runtime->fatals.isEmpty())
            fields.append(u"fatal error: "_s + m_runtime->fatals.join(u"; "_s));
        if (!m_hitError.isEmpty())
            fields.append(m_hitError);
        if (fields.isEmpty())
            return;
        m_stop = true;
        m_outcome.failed = true;
        m_outcome.step = m_step;
        m_outcome.fields = fields;
        m_outcome.report = u"after %1 (step %2): %3 differ\nmodel:\n%4real window:\n%5"_s.arg(
            after, QString::number(m_step), fields.join(u", "_s), expected.describe(), actual.describe());
    }

    // ---- applying actions ----

    // A click goes where the user points: it must land on the control, not on what covers it.
    void clickAt(QWidget *w, QPoint at)
    {
        // QTest::mouseClick() delivers to w whatever lies over it, so a covered control would seem
        // to work. childAt() finds what the user would hit; w itself and its children are
        // accepted. The click is sent either way, and the next comparison reports the miss.
        QWidget *hit = window()->childAt(w->mapTo(window(), at));
        if (hit != w && !w->isAncestorOf(hit))
            m_hitError = u"the click on %1 lands on %2"_s.arg(controlName(w), controlName(hit));
        QTest::mouseClick(w, Qt::LeftButton, {}, at);
    }

    void clickInto(QWidget *box)
    {
        // Three pixels from the left edge of the text field, away from a combo box's arrow, which
        // would open its list.
        auto *combo = qobject_cast<QComboBox *>(box);
        QWidget *edit = combo ? combo->lineEdit() : box;
        clickAt(edit, QPoint(3, edit->height() / 2));
    }

    static void typeText(QWidget *w, const QString &text)
    {
        // One key event per character; a character beyond the BMP is one key with two code units.
        for (qsizetype i = 0; i < text.size(); ++i) {
            qsizetype n = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, text.mid(i, n), Qt::NoModifier);
            // The loop adds one more itself. "a😀" is three code units and gives two key events.
            i += n - 1;
        }
    }

    void applyToWindow(const Action &a)
    {
        Form1Fixture &f = *m_fixture;
        QWidget *target = a.target.isEmpty() ? nullptr : f.widget(a.target.toLatin1().constData());
        switch (a.op) {
        case Op::Type:
            clickInto(target);
            // The click may put the caret anywhere in the text; End makes the new text go after
            // the old, whatever the font's widths.
            QTest::keyClick(target, Qt::Key_End);
            typeText(target, a.text);
            break;
        case Op::Paste:
            clickInto(target);
            QTest::keyClick(target, Qt::Key_End);
            QGuiApplication::clipboard()->setText(a.text);
            QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
            break;
        case Op::Enter:
            clickInto(target);
            QTest::keyClick(target, Qt::Key_Return);
            break;
        case Op::Erase:
            clickInto(target);
            QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(target, Qt::Key_Backspace);
            break;
        case Op::ComboDown:
            clickInto(target);
            QTest::keyClick(target, Qt::Key_Down);
            break;
        case Op::Click:
            clickAt(target, target->rect().center());
            break;
        case Op::Menu:
            // As the table tests choose items. Through the menu bar's popups the focus after the
            // command depends on what Qt's menus did before, which no rule of the window says.
            f.action(a.target.toLatin1().constData())->trigger();
            break;
        case Op::SelectRow: {
            QListWidget *list = f.Lst1();
            // Item rectangles are in the viewport's coordinates, so the click goes to the viewport
            // and not to the list around it.
            clickAt(list->viewport(), list->visualItemRect(list->item(a.row)).center());
            break;
        }
        case Op::ListKey: {
            const Qt::Key key = a.target == u"Up" ? Qt::Key_Up : a.target == u"Down" ? Qt::Key_Down
                              : a.target == u"Home" ? Qt::Key_Home : Qt::Key_End;
            // Sent to the window and not to a control: Qt passes the key to whatever has the
            // focus, as with a real keyboard. Tab and Press do the same, so a wrong focus shows in
            // what the key does.
            QTest::keyClick(window()->windowHandle(), key);
            break;
        }
        case Op::Tab:
            QTest::keyClick(window()->windowHandle(), Qt::Key_Tab);
            break;
        case Op::Press:
            QTest::keyClick(window()->windowHandle(), a.target == u"Return" ? Qt::Key_Return : Qt::Key_Space);
            break;
        case Op::Close:
            window()->close();
            break;
        // go() handles a crash by dropping the window, and the answers belong to answerBox(),
        // which boxOpened() calls.
        case Op::Crash:
        case Op::Answer:
        case Op::Input:
        case Op::FileName:
            break;
        }
    }

    void answerBox(QDialog *dialog, const Action &a)
    {
        if (a.how == u"esc") {
            QTest::keyClick(dialog, Qt::Key_Escape);
            return;
        }
        if (a.how == u"close") {
            dialog->close();
            return;
        }
        if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
            if (a.how == u"return") {
                QTest::keyClick(box, Qt::Key_Return);
                return;
            }
            // Anything other than ok, yes and no means Cancel; a box without the wanted button is
            // reported as an error.
            const QMessageBox::StandardButton which = a.how == u"ok" ? QMessageBox::Ok
                                                    : a.how == u"yes" ? QMessageBox::Yes
                                                    : a.how == u"no"  ? QMessageBox::No
                                                                      : QMessageBox::Cancel;
            if (QAbstractButton *button = box->button(which))
                QTest::mouseClick(button, Qt::LeftButton);
            else
                m_hitError = u"the box has no button "_s + a.how;
            return;
        }
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        if (qobject_cast<QInputDialog *>(dialog)) {
            auto *edit = dialog->findChild<QLineEdit *>();
            typeText(edit, a.text);
            if (a.how == u"return")
                QTest::keyClick(edit, Qt::Key_Return);
            else if (buttons)
                QTest::mouseClick(buttons->button(a.how == u"ok" ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel),
                                  Qt::LeftButton);
            return;
        }
        if (auto *files = qobject_cast<QFileDialog *>(dialog)) {
            auto *edit = dialog->findChild<QLineEdit *>(u"fileNameEdit"_s);
            if (a.how == u"cancel") {
                QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
                return;
            }
            // A name without a path is taken relative to the dialog's folder.
            if (files->directory() != QDir(m_folder))
                files->setDirectory(m_folder);   // the user goes to the folder first
            // The name is set, not typed: typing selects the files it matches on the way
            // ("f1" of "f10"), and the dialog then asks about the selected file instead.
            if (auto *view = dialog->findChild<QAbstractItemView *>(u"listView"_s))
                view->clearSelection();
            edit->setText(a.text);
            QTest::keyClick(edit, Qt::Key_Return);
            return;
        }
        // The comparison after this reports it and stops the run, and boxOpened() then closes the
        // box.
        m_hitError = u"an unknown box is open"_s;
    }

    // Only a reference: the sequence must outlive the run.
    const std::vector<Action> &m_actions;
    std::size_t m_pos = 0;
    int m_step = -1;
    // Set by the first difference, or when the actions run out with a box open; only the first
    // makes the outcome a failure.
    bool m_stop = false;
    QString m_folder;
    QString m_stateFolder;
    // Never cleared; the next comparison turns it into a failure, which ends the run.
    QString m_hitError;
    WindowModel m_model;
    std::unique_ptr<TestRuntime> m_runtime;
    std::unique_ptr<Form1Fixture> m_fixture;
    std::unique_ptr<app::Recovery> m_recovery;
    Outcome m_outcome;
};

// ---- Shrinking ---------------------------------------------------------------------------------

// Drops actions, in halves down to single ones, while the same fields still differ.
std::vector<Action> shrink(std::vector<Action> actions, const QStringList &fields, int &runs)
{
    QElapsedTimer clock;
    clock.start();
    auto stillFails = [&](const std::vector<Action> &candidate) {
        ++runs;
        const Outcome o = Run(candidate).go();
        // The very same fields must differ, or shrinking could drift to another difference and
        // report that one.
        return o.failed && o.fields == fields;
    };
    // Starts with half the sequence; the lower bound of 1 keeps a sequence of one action from
    // giving a chunk of 0.
    for (std::size_t chunk = std::max<std::size_t>(1, actions.size() / 2); chunk >= 1;) {
        bool dropped = false;
        for (std::size_t at = 0; at < actions.size() && clock.elapsed() < 120000;) {
            std::vector<Action> candidate = actions;
            // The last chunk is cut to what is left: ten actions in chunks of four are tried as 0
            // to 3, 4 to 7 and 8 to 9.
            candidate.erase(candidate.begin() + at, candidate.begin() + std::min(actions.size(), at + chunk));
            if (stillFails(candidate)) {
                // The position stays, as the next actions have moved up into it.
                actions = candidate;
                dropped = true;
            } else {
                at += chunk;
            }
        }
        // The chunk is halved only after a pass that dropped nothing, since one removal may make
        // another possible. A full pass of single actions without a drop means that none of them
        // can be left out alone.
        if (!dropped) {
            if (chunk == 1)
                break;
            chunk /= 2;
        }
        // Two minutes are the limit, checked between runs. What has been reached by then still
        // shows the difference, because only failing candidates replace the sequence.
        if (clock.elapsed() >= 120000)
            break;
    }
    return actions;
}

// Null when the variable is unset or not a whole number, so the caller's default applies.
std::optional<long long> fromEnvironment(const char *name)
{
    bool ok = false;
    const long long value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok ? std::optional<long long>(value) : std::nullopt;
}

} // namespace

class tst_ModelRandom : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void randomSequences();
};

namespace {
// Set in initTestCase(), so that everything but the muted messages still reaches the handler that
// was there before.
QtMessageHandler g_previousHandler = nullptr;

// Offscreen, windows report what the platform plugin lacks (size hints, raise, grabs); noise here.
void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!message.startsWith(u"This plugin does not support"_s))
        g_previousHandler(type, context, message);
}
} // namespace

void tst_ModelRandom::initTestCase()
{
    g_previousHandler = qInstallMessageHandler(quietHandler);
    QApplication::setQuitOnLastWindowClosed(false);   // the close control ends one window; the test goes on
}

void tst_ModelRandom::randomSequences()
{
    // Fixed seeds, so that the default run is the same every time.
    std::vector<std::uint64_t> seeds = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    if (const auto seed = fromEnvironment("SARVALON_RANDOM_SEED"))
        seeds = {std::uint64_t(*seed)};
    const int steps = int(fromEnvironment("SARVALON_RANDOM_STEPS").value_or(2000));

    QElapsedTimer clock;
    clock.start();
    long long applied = 0;
    int crashes = 0, restores = 0;
    for (const std::uint64_t seed : seeds) {
        // The sequence is complete before the window sees any of it, which is what lets shrink()
        // cut it and play the parts again.
        const std::vector<Action> actions = Generator(seed).actions(steps);
        const Outcome outcome = Run(actions).go();
        applied += outcome.applied;
        crashes += outcome.crashes;
        restores += outcome.restoresOffered;
        if (!outcome.failed)
            continue;
        int runs = 0;
        // Actions after the difference can't have caused it: for step 41 only the first 42 are
        // kept.
        const std::vector<Action> small =
            shrink(std::vector<Action>(actions.begin(), actions.begin() + outcome.step + 1), outcome.fields, runs);
        // shrink() gives back only the actions, so one more run gets the two views for the short
        // sequence.
        const Outcome again = Run(small).go();
        QString sequence;
        for (const Action &a : small)
            sequence += u"    "_s + a.describe() + u'\n';
        // QFAIL leaves the function, so the remaining seeds are not run.
        QFAIL(qPrintable(u"seed %1, step %2: %3\n\nshortest sequence found (%4 actions, %5 runs):\n%6\n%7"_s.arg(
            QString::number(seed), QString::number(outcome.step), outcome.report, QString::number(small.size()),
            QString::number(runs), sequence, again.report)));
    }
    const double minutes = clock.elapsed() / 60000.0;
    qInfo("%zu seeds x %d steps: %lld actions (%d crashes, %d copies offered) in %.1f s, %.0f actions a minute",
          seeds.size(), steps, applied, crashes, restores, clock.elapsed() / 1000.0,
          minutes > 0 ? applied / minutes : 0.0);
}

// Written out instead of QTEST_MAIN, so that the limit is set before Qt Test reads it. The value
// is in milliseconds and comes to seven days; one already set in the environment is kept.
int main(int argc, char *argv[])
{
    // A long run from the command line outlasts Qt Test's five minutes for one test function;
    // CTest keeps its own limit on the default run.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "604800000");
    QApplication application(argc, argv);
    tst_ModelRandom test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_model_random.moc"
