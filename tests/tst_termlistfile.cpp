#include <form1fixture.h>

#include <controls/qtruntime.h>
#include <termlist/systemreason.h>
#include <termlist/termlistfile.h>

#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QAbstractItemView>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <mutex>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;
using controls::MsgButtons;
using controls::MsgResult;

namespace {

const QString kReplacedWarning =
    u"Некоторые символы нельзя записать в кодировке Windows-1251. Они заменены знаком «?»."_s;
const QString kExitQuestion = u"Сохранить список терминов перед выходом?"_s;
const QStringList kList{u"Тема"_s, u"альфа"_s, u"бета"_s};
const QByteArray kListBytes("\xD2\xE5\xEC\xE0\r\n\xE0\xEB\xFC\xF4\xE0\r\n\xE1\xE5\xF2\xE0\r\n");
constexpr const char kHelperFlag[] = "--save-as-helper";

const QString kOtherPlace = u"В следующем окне можно выбрать другое место."_s;

QString failurePrefix(const QString &name)
{
    return u"Не удалось записать файл «%1».\n"_s.arg(QDir::toNativeSeparators(name));
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<cannot read " + path.toUtf8() + ">";
    return file.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

void setEntries(Form1Fixture &f, const QStringList &entries)
{
    for (const QString &entry : entries)
        f.form().Lst1.addItem(entry);
}

QStringList prompts(const ScriptedRuntime &runtime)
{
    QStringList all;
    for (const ScriptedRuntime::Box &box : runtime.boxes)
        all.append(box.prompt);
    return all;
}

// Whether text is the box of a failed save of name: the system's reason on the second line, and
// that another place can be chosen next.
bool isFailureBox(const QString &text, const QString &name)
{
    const QString prefix = failurePrefix(name);
    return text.startsWith(prefix) && text.endsWith(u'\n' + kOtherPlace) && text.count(u'\n') == 2
           && text.size() > prefix.size() + kOtherPlace.size() + 1;
}

// What a failed save must show, and what it must leave alone once the save dialog that follows is
// cancelled; empty when all is as it should be. reason: the system's reason expected; empty for any.
QString failureProblems(Form1Fixture &f, const QString &name, const QStringList &entries,
                        const QString &fileNameBefore, const QString &reason = QString())
{
    QStringList problems;
    const QStringList prompts = ::prompts(f.runtime);
    if (prompts.size() != 1)
        problems.append(u"boxes shown: [%1]"_s.arg(prompts.join(u" | ")));
    else if (!isFailureBox(prompts[0], name))
        problems.append(u"not the failure message with a reason: %1"_s.arg(prompts[0]));
    else if (!reason.isEmpty() && prompts[0].section(u'\n', 1, 1) != reason)
        problems.append(u"reason given: %1, expected: %2"_s.arg(prompts[0].section(u'\n', 1, 1), reason));
    if (f.runtime.saveDialogs.isEmpty() || f.runtime.saveDialogs.constLast().proposedName != name)
        problems.append(u"no save dialog on the failed name"_s);
    if (f.entries() != entries)
        problems.append(u"list changed"_s);
    if (f.form().Cmdg.fileName() != fileNameBefore)
        problems.append(u"FileName changed to %1"_s.arg(f.form().Cmdg.fileName()));
    if (f.form().savedBytes)
        problems.append(u"recorded as saved"_s);
    return problems.join(u"; ");
}

// The unprivileged half of readOnlyFolder: one failing save, problems on stdout, 0 when there are none.
int saveAsHelper(const QString &name)
{
    Form1Fixture f;
    setEntries(f, kList);
    f.form().Cmdg.setFileName(name);
    f.trigger("mnu_f3");
    const QString problems = failureProblems(f, name, kList, name);
    QTextStream(stdout) << problems;
    return problems.isEmpty() ? 0 : 1;
}

// Ends the test program when a step is still running after the limit: a main thread blocked in a
// read can't fail a test by itself.
class Watchdog
{
public:
    Watchdog(int seconds, const char *what)
        : m_thread([this, seconds, what] {
              std::unique_lock lock(m_mutex);
              if (!m_finished.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_done; })) {
                  std::fprintf(stderr, "FAIL: %s: still running after %d s\n", what, seconds);
                  std::_Exit(1);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_finished.notify_one();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;
    std::thread m_thread;   // last: it starts once the rest is in place
};

// The names of the files in folder that were opened since watch was set on it.
QStringList openedFiles(int watch)
{
    QStringList names;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (const char *at = buffer; at < buffer + n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            if (event->len > 0 && !names.contains(QFile::decodeName(event->name)))
                names.append(QFile::decodeName(event->name));   // no name: the folder itself, listed
            at += sizeof(inotify_event) + event->len;
        }
    }
    return names;
}

// Answers the real modal dialogs of one save: the file dialog, then the replace question if one comes.
class DialogScript : public QObject
{
public:
    QString folder;               // where the user goes before typing
    QString typedName;            // empty: the dialog is cancelled, unless the proposed name is kept
    bool keepProposed = false;    // Return on the name the dialog opened with
    bool replaceAnswer = true;    // the answer to "already exists, replace?"
    QString replaceQuestion;      // what that question said, if it came
    QString openedIn, proposed;   // the dialog's folder and name as it opened
    bool timedOut = false;

    void start()
    {
        m_clock.start();
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] { step(); });
        m_timer.start();
    }

private:
    void step()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (m_clock.elapsed() > 10000) {
            timedOut = true;
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
            return;
        }
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            replaceQuestion = box->text();
            box->button(replaceAnswer ? QMessageBox::Yes : QMessageBox::No)->click();
        } else if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            auto *edit = dialog->findChild<QLineEdit *>(u"fileNameEdit"_s);
            if (!m_seen && edit) {
                m_seen = true;
                openedIn = dialog->directory().absolutePath();
                proposed = edit->text();
            }
            if (m_typed || (typedName.isEmpty() && !keepProposed) || !edit) {
                dialog->reject();   // Cancel, or the dialog stayed after "no, don't replace"
                return;
            }
            // The dialog selects a proposed file once it has read the folder: the user waits for
            // the list, and types into the name box, which lets go of that selection.
            const auto *view = dialog->findChild<QAbstractItemView *>(u"listView"_s);
            if (!proposed.isEmpty() && view && view->model()->rowCount(view->rootIndex()) == 0)
                return;
            if (!keepProposed && dialog->directory() != QDir(folder)) {
                dialog->setDirectory(folder);   // as the user goes to the folder first
                return;
            }
            if (!edit->hasFocus()) {   // as the user clicks into the name box
                dialog->activateWindow();
                edit->setFocus(Qt::MouseFocusReason);
                return;
            }
            m_typed = true;
            if (keepProposed) {
                // Queued, as below: Return on the name as it stands.
                QMetaObject::invokeMethod(edit, [edit] { QTest::keyClick(edit, Qt::Key_Return); }, Qt::QueuedConnection);
                return;
            }
            edit->selectAll();   // what is typed replaces a proposed name
            QTest::keyClicks(edit, typedName);
            auto *buttons = dialog->findChild<QDialogButtonBox *>();
            QPushButton *save = buttons ? buttons->button(QDialogButtonBox::Save) : nullptr;
            if (!save) {
                dialog->reject();
                return;
            }
            // Queued: the replace question opens inside this click, and a timer never fires inside its own slot.
            QMetaObject::invokeMethod(save, [save] { QTest::mouseClick(save, Qt::LeftButton); }, Qt::QueuedConnection);
        }
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    bool m_typed = false;
    bool m_seen = false;
};

int g_fsyncError = 0;   // while set, every fsync of this program fails with it

} // namespace

// A disk that reports a failed write-back only when the file is synced (NFS, a failing disk):
// this program's fsync fails on demand and is the C library's otherwise.
extern "C" int fsync(int fd)
{
    if (g_fsyncError != 0) {
        errno = g_fsyncError;
        return -1;
    }
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

class tst_TermListFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void bytes_data();
    void bytes();
    void replacesTheWholeFile();
    void buttonAndMenuWriteTheSameBytes();

    void nameChosenOnceThenReused();
    void cancelledDialogWritesNothing();
    void realDialog_data();
    void realDialog();
    void newListAsksForName_data();
    void newListAsksForName();
    void proposedNameInRealDialog_data();
    void proposedNameInRealDialog();
    void dialogListsWithoutReading();

    void saveTargets_data();
    void saveTargets();
    void reasonsInRussian_data();
    void reasonsInRussian();
    void failures_data();
    void failures();
    void immutableFolder();
    void failedSync();
    void failedSaveOffersAnotherPlace_data();
    void failedSaveOffersAnotherPlace();
    void readOnlyFolder();
    void fullDisk();

    void unsavedTermsOnExit_data();
    void unsavedTermsOnExit();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    QStringList filesAndLines() const;
    QStringList filesInDir() const   // pipes, devices and broken links too
    {
        return QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_TermListFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_TermListFile::cleanup()
{
    m_dir.reset();
}

void tst_TermListFile::bytes_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("replaced");

    QTest::newRow("topic and two terms") << kList << kListBytes << false;
    QTest::newRow("empty list") << QStringList{} << QByteArray() << false;
    QTest::newRow("topic line only") << QStringList{u"Тема"_s} << QByteArray("\xD2\xE5\xEC\xE0\r\n") << false;
    QTest::newRow("empty topic line") << QStringList{u""_s, u"b"_s} << QByteArray("\r\nb\r\n") << false;
    QTest::newRow("empty entry in the middle") << QStringList{u"a"_s, u""_s, u"c"_s} << QByteArray("a\r\n\r\nc\r\n") << false;
    QTest::newRow("spaces and tabs kept") << QStringList{u"  a "_s, u"\tb\t"_s, u" "_s}
                                          << QByteArray("  a \r\n\tb\t\r\n \r\n") << false;
    QTest::newRow("Cyrillic with Ё and ё") << QStringList{u"ЁЛКА"_s, u"ёлка"_s, u"АЯая"_s}
                                           << QByteArray("\xA8\xCB\xCA\xC0\r\n\xB8\xEB\xEA\xE0\r\n\xC0\xDF\xE0\xFF\r\n")
                                           << false;
    QTest::newRow("euro and numero sign") << QStringList{u"5 €"_s, u"№ 7"_s} << QByteArray("5 \x88\r\n\xB9 7\r\n") << false;
    QTest::newRow("outside Windows-1251") << QStringList{u"ß日"_s, u"a\U0001F600b"_s}
                                          << QByteArray("??\r\na?b\r\n") << true;
    // Pasted decomposed: the file gets the letters, the list keeps what was typed.
    QTest::newRow("decomposed й, ё, Й, Ё") << QStringList{u"и\u0306е\u0308"_s, u"И\u0306Е\u0308"_s}
                                           << QByteArray("\xE9\xB8\r\n\xC9\xA8\r\n") << false;
    QTest::newRow("a mark with no composed letter") << QStringList{u"з\u0306"_s}
                                                    << QByteArray("\xE7?\r\n") << true;
}

void tst_TermListFile::bytes()
{
    QFETCH(QStringList, entries);
    QFETCH(QByteArray, expected);
    QFETCH(bool, replaced);

    Form1Fixture f;
    f.trigger("mnu_f1");
    setEntries(f, entries);
    f.form().Cmdg.setFileName(path(u"list.txt"_s));
    f.click("Cmd4");

    QCOMPARE(readAll(path(u"list.txt"_s)), expected);
    QCOMPARE(filesInDir(), QStringList{u"list.txt"_s});
    QCOMPARE(f.entries(), entries);
    QVERIFY(termlist::holdsSavedList(f.form()));
    if (replaced) {
        QCOMPARE(f.runtime.boxes.size(), 1);
        QCOMPARE(f.runtime.boxes[0].prompt, kReplacedWarning);
        QCOMPARE(f.runtime.boxes[0].buttons, MsgButtons::OkOnly);
    } else {
        QCOMPARE(f.runtime.boxes.size(), 0);
    }
}

void tst_TermListFile::replacesTheWholeFile()
{
    Form1Fixture f;
    const QString name = path(u"list.txt"_s);
    writeFile(name, QByteArray(5000, 'x') + "\r\nold\r\n");
    setEntries(f, kList);
    f.form().Cmdg.setFileName(name);

    f.trigger("mnu_f3");
    QCOMPARE(readAll(name), kListBytes);

    f.trigger("mnu_f3");   // the same list again: the same file, not twice the lines
    QCOMPARE(readAll(name), kListBytes);

    f.form().Lst1.removeItem(2);
    f.trigger("mnu_f3");
    QCOMPARE(readAll(name), QByteArray("\xD2\xE5\xEC\xE0\r\n\xE0\xEB\xFC\xF4\xE0\r\n"));
    QCOMPARE(filesInDir(), QStringList{u"list.txt"_s});
    QCOMPARE(f.runtime.boxes.size(), 0);
}

void tst_TermListFile::buttonAndMenuWriteTheSameBytes()
{
    Form1Fixture f;
    f.trigger("mnu_f1");
    setEntries(f, QStringList{u" Тема "_s, u""_s, u"№1 — €"_s});
    f.type(f.Cbo1(), u"Предмет"_s);
    f.type(f.Cbo2(), u"Другая"_s);
    f.type(f.Txt2(), u"термин"_s);
    const QStringList entries = f.entries();

    f.form().Cmdg.setFileName(path(u"button.txt"_s));
    f.click("Cmd4");
    f.trigger("mnu_i1");   // the game board covers the term-entry panel
    QVERIFY(!f.widget("Frm1")->isVisible());
    f.form().Cmdg.setFileName(path(u"menu.txt"_s));
    f.trigger("mnu_f3");

    const QByteArray expected("\x20\xD2\xE5\xEC\xE0\x20\r\n\r\n\xB9\x31 \x97 \x88\r\n");
    QCOMPARE(readAll(path(u"button.txt"_s)), expected);
    QCOMPARE(readAll(path(u"menu.txt"_s)), expected);
    QCOMPARE(f.entries(), entries);
    QCOMPARE(f.Cbo1()->currentText(), u"Предмет"_s);
    QCOMPARE(f.Cbo2()->currentText(), u"Другая"_s);
    QCOMPARE(f.Txt2()->text(), u"термин"_s);
    QCOMPARE(f.runtime.boxes.size(), 0);
}

void tst_TermListFile::nameChosenOnceThenReused()
{
    Form1Fixture f;
    f.trigger("mnu_f1");
    setEntries(f, kList);
    const QString name = path(u"chosen.txt"_s);
    f.runtime.saveFileNames = {name, path(u"never.txt"_s)};

    f.click("Cmd4");
    QCOMPARE(f.runtime.saveDialogs.size(), 1);
    const controls::SaveDialogRequest &request = f.runtime.saveDialogs[0];
    QCOMPARE(request.title, u"Сохранить список терминов"_s);
    QCOMPARE(request.filters, (QStringList{u"Текстовые файлы (*.txt)"_s, u"Все файлы (*)"_s}));
    QCOMPARE(request.defaultSuffix, u"txt"_s);
    QCOMPARE(readAll(name), kListBytes);
    QCOMPARE(f.form().Cmdg.fileName(), name);

    f.form().Lst1.addItem(u"гамма"_s);
    f.trigger("mnu_f3");
    QCOMPARE(f.runtime.saveDialogs.size(), 1);
    QCOMPARE(readAll(name), kListBytes + "\xE3\xE0\xEC\xEC\xE0\r\n");
    QCOMPARE(filesInDir(), QStringList{u"chosen.txt"_s});
}

void tst_TermListFile::cancelledDialogWritesNothing()
{
    Form1Fixture f;
    setEntries(f, kList);

    f.trigger("mnu_f3");   // no answer scripted: the dialog is cancelled

    QCOMPARE(f.runtime.saveDialogs.size(), 1);
    QCOMPARE(filesInDir(), QStringList{});
    QCOMPARE(f.form().Cmdg.fileName(), QString());
    QVERIFY(!f.form().savedBytes);
    QCOMPARE(f.entries(), kList);
    QCOMPARE(f.runtime.boxes.size(), 0);
}

// Qt's own widget dialog through the program's runtime: typed names, Cancel, the replace question.
void tst_TermListFile::realDialog_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QString>("expectedFile");
    QTest::addColumn<bool>("written");
    QTest::addColumn<bool>("asksToReplace");

    QTest::newRow("name without suffix gets .txt") << u"fresh"_s << true << u"fresh.txt"_s << true << false;
    QTest::newRow("name with its own suffix") << u"fresh.lst"_s << true << u"fresh.lst"_s << true << false;
    QTest::newRow("cancel") << u""_s << true << u""_s << false << false;
    QTest::newRow("existing file, replace") << u"old"_s << true << u"old.txt"_s << true << true;
    QTest::newRow("existing file, don't replace") << u"old"_s << false << u"old.txt"_s << false << true;
    // Qt alone would read these as lists of quoted names and save "q.txt" or "b.txt".
    QTest::newRow("quotes and an apostrophe") << u"it's \"q\".txt"_s << true << u"it's \"q\".txt"_s << true << false;
    QTest::newRow("a quote, no suffix") << u"a\"b"_s << true << u"a\"b.txt"_s << true << false;
    QTest::newRow("quoted, existing file, replace") << u"old \"q\""_s << true << u"old \"q\".txt"_s << true << true;
    QTest::newRow("quoted, existing file, don't replace") << u"old \"q\""_s << false << u"old \"q\".txt"_s << false
                                                          << true;
}

void tst_TermListFile::realDialog()
{
    QFETCH(QString, typed);
    QFETCH(bool, replace);
    QFETCH(QString, expectedFile);
    QFETCH(bool, written);
    QFETCH(bool, asksToReplace);

    const QByteArray oldBytes("old content\r\n");
    const QStringList existing{u"old \"q\".txt"_s, u"old.txt"_s};
    for (const QString &name : existing)
        writeFile(path(name), oldBytes);
    controls::QtRuntime runtime;
    Form1Fixture f(runtime);
    runtime.setWindow(f.window());
    setEntries(f, kList);

    DialogScript script;
    script.folder = m_dir->path();
    script.typedName = typed;
    script.replaceAnswer = replace;
    script.start();
    f.trigger("mnu_f3");

    QVERIFY(!script.timedOut);
    QCOMPARE(!script.replaceQuestion.isEmpty(), asksToReplace);
    if (asksToReplace)
        QVERIFY2(script.replaceQuestion.contains(u"Заменить"_s), qPrintable(script.replaceQuestion));
    QStringList expectedFiles = existing;
    if (written && !existing.contains(expectedFile))
        expectedFiles.append(expectedFile);
    expectedFiles.sort();
    QCOMPARE(filesInDir(), expectedFiles);
    for (const QString &name : existing)
        QCOMPARE(readAll(path(name)), written && expectedFile == name ? kListBytes : oldBytes);
    if (written)
        QCOMPARE(readAll(path(expectedFile)), kListBytes);
    QCOMPARE(f.form().Cmdg.fileName(), written ? path(expectedFile) : QString());
}

// Each file of the test folder as "NAME: LINE|LINE", Latin text only.
QStringList tst_TermListFile::filesAndLines() const
{
    QStringList files;
    for (const QString &name : filesInDir()) {
        QString text = QString::fromLatin1(readAll(path(name)));
        text.chop(2);   // the last line's CR LF
        files.append(name + u": "_s + text.split(u"\r\n"_s).join(u'|'));
    }
    return files;
}

// Once the list has become empty, its file holds another list: the next save asks, proposing
// that file, and only the name chosen then is written without asking.
void tst_TermListFile::newListAsksForName_data()
{
    // Steps: "+A B" adds entries, "save" clicks "Записать в файл" (a dialog is cancelled),
    // "save NAME" answers a dialog with NAME, "clear" and "clear cancelled" answer "Очистить список",
    // "-N" clicks row N and "Удалить термин из списка", "empty the widget" clears the list box itself.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("proposed");   // the name each dialog proposed, in order; "" for none
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("fileName");       // Cmdg's FileName at the end

    const QString list = u"list.txt"_s;
    QTest::newRow("save, clear, new list, save: Cancel keeps the old file")
        << QStringList{u"+t a b"_s, u"save list.txt"_s, u"clear"_s, u"+u c"_s, u"save"_s}
        << QStringList{u""_s, list} << QStringList{u"list.txt: t|a|b"_s} << list;
    QTest::newRow("the proposed name chosen replaces the old file")
        << QStringList{u"+t a b"_s, u"save list.txt"_s, u"clear"_s, u"+u c"_s, u"save list.txt"_s}
        << QStringList{u""_s, list} << QStringList{u"list.txt: u|c"_s} << list;
    QTest::newRow("another name saves elsewhere, then without asking")
        << QStringList{u"+t a"_s, u"save list.txt"_s, u"clear"_s, u"+u c"_s, u"save new.txt"_s, u"+d"_s, u"save"_s}
        << QStringList{u""_s, list} << QStringList{u"list.txt: t|a"_s, u"new.txt: u|c|d"_s} << u"new.txt"_s;
    QTest::newRow("save, remove every entry, new list, save")
        << QStringList{u"+t a"_s, u"save list.txt"_s, u"-1"_s, u"-0"_s, u"+u c"_s, u"save"_s}
        << QStringList{u""_s, list} << QStringList{u"list.txt: t|a"_s} << list;
    QTest::newRow("emptied by the list box itself")
        << QStringList{u"+t a"_s, u"save list.txt"_s, u"empty the widget"_s, u"+u"_s, u"save"_s}
        << QStringList{u""_s, list} << QStringList{u"list.txt: t|a"_s} << list;
    QTest::newRow("the empty list itself asks")
        << QStringList{u"+t a"_s, u"save list.txt"_s, u"clear"_s, u"save"_s}
        << QStringList{u""_s, list} << QStringList{u"list.txt: t|a"_s} << list;
    QTest::newRow("a failed save asks again with the old name")
        << QStringList{u"+t a"_s, u"save list.txt"_s, u"clear"_s, u"+u"_s, u"save nodir/x.txt"_s, u"save"_s}
        << QStringList{u""_s, list, u"nodir/x.txt"_s, list} << QStringList{u"list.txt: t|a"_s} << list;
    QTest::newRow("save, more terms, save: not asked")
        << QStringList{u"+t a"_s, u"save list.txt"_s, u"+b"_s, u"save"_s}
        << QStringList{u""_s} << QStringList{u"list.txt: t|a|b"_s} << list;
    QTest::newRow("save, a removal, save: not asked")
        << QStringList{u"+t a b"_s, u"save list.txt"_s, u"-2"_s, u"save"_s}
        << QStringList{u""_s} << QStringList{u"list.txt: t|a"_s} << list;
    QTest::newRow("clear cancelled: not asked")
        << QStringList{u"+t a"_s, u"save list.txt"_s, u"clear cancelled"_s, u"+b"_s, u"save"_s}
        << QStringList{u""_s} << QStringList{u"list.txt: t|a|b"_s} << list;
}

void tst_TermListFile::newListAsksForName()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, proposed);
    QFETCH(QStringList, files);
    QFETCH(QString, fileName);
    Form1Fixture f;
    f.trigger("mnu_f1");
    QListWidget *list = f.Lst1();
    for (const QString &step : std::as_const(steps)) {
        if (step.startsWith(u'+')) {
            setEntries(f, step.mid(1).split(u' '));
        } else if (step.startsWith(u'-')) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualItemRect(list->item(step.mid(1).toInt())).center());
            f.click("Cmd2");
        } else if (step.startsWith(u"clear")) {
            f.runtime.msgBoxAnswers = {step == u"clear" ? MsgResult::Ok : MsgResult::Cancel};
            f.click("Cmd3");
        } else if (step == u"empty the widget") {
            list->clear();
        } else if (step.startsWith(u"save")) {
            if (step.size() > 5)
                f.runtime.saveFileNames = {path(step.mid(5))};
            f.click("Cmd4");
            f.runtime.saveFileNames.clear();
        }
    }
    QStringList asked;
    for (const controls::SaveDialogRequest &request : std::as_const(f.runtime.saveDialogs))
        asked.append(request.proposedName.isEmpty() ? QString() : QDir(m_dir->path()).relativeFilePath(request.proposedName));
    QCOMPARE(asked, proposed);
    QCOMPARE(filesAndLines(), files);
    QCOMPARE(f.form().Cmdg.fileName(), path(fileName));
}

// Qt's own dialog after the list was cleared: it opens where the last file is, with its name.
void tst_TermListFile::proposedNameInRealDialog_data()
{
    QTest::addColumn<QString>("oldName");
    QTest::addColumn<QString>("typed");      // empty: the proposed name is kept, or Cancel
    QTest::addColumn<bool>("keep");          // Return on the proposed name
    QTest::addColumn<bool>("replace");       // the answer to the replace question
    QTest::addColumn<QString>("writtenTo");  // empty: nothing written
    QTest::addColumn<bool>("folderGone");    // the old file's folder removed before the save

    const QString list = u"list.txt"_s;
    QTest::newRow("Return and Да replace the old file") << list << u""_s << true << true << list << false;
    QTest::newRow("Return and Нет write nothing") << list << u""_s << true << false << u""_s << false;
    QTest::newRow("Cancel writes nothing") << list << u""_s << false << true << u""_s << false;
    QTest::newRow("another name saves elsewhere") << list << u"other"_s << false << true << u"other.txt"_s << false;
    QTest::newRow("a proposed name with quotes kept whole") << u"it's \"q\".txt"_s << u""_s << true << true
                                                           << u"it's \"q\".txt"_s << false;
    QTest::newRow("the folder gone: the nearest one there is") << list << u""_s << false << true << u""_s << true;
}

void tst_TermListFile::proposedNameInRealDialog()
{
    QFETCH(QString, oldName);
    QFETCH(QString, typed);
    QFETCH(bool, keep);
    QFETCH(bool, replace);
    QFETCH(QString, writtenTo);
    QFETCH(bool, folderGone);

    // The old file in a folder of its own, neither the current folder nor the one last shown.
    QVERIFY(QDir(m_dir->path()).mkdir(u"lists"_s));
    const QString folder = path(u"lists"_s);
    const QString old = folder + u'/' + oldName;
    const QByteArray oldBytes("t\r\na\r\n");
    controls::QtRuntime runtime;
    Form1Fixture f(runtime);
    runtime.setWindow(f.window());
    setEntries(f, {u"t"_s, u"a"_s});
    f.form().Cmdg.setFileName(old);
    f.trigger("mnu_f3");
    QCOMPARE(readAll(old), oldBytes);
    f.form().Lst1.clear();   // the message boxes are real here: not through "Очистить список"
    setEntries(f, {u"u"_s});
    if (folderGone)
        QVERIFY(QDir(folder).removeRecursively());

    DialogScript script;
    script.folder = folder;
    script.typedName = typed;
    script.keepProposed = keep;
    script.replaceAnswer = replace;
    script.start();
    f.trigger("mnu_f3");

    QVERIFY(!script.timedOut);
    QCOMPARE(script.openedIn, folderGone ? m_dir->path() : folder);
    QCOMPARE(script.proposed, oldName);
    QCOMPARE(f.form().Cmdg.fileName(), writtenTo.isEmpty() ? old : folder + u'/' + writtenTo);
    if (folderGone)
        return;
    QCOMPARE(!script.replaceQuestion.isEmpty(), keep);
    QCOMPARE(readAll(old), writtenTo == oldName ? QByteArray("u\r\n") : oldBytes);
    QStringList expected{oldName};
    if (!writtenTo.isEmpty() && writtenTo != oldName)
        expected.append(writtenTo);
    expected.sort();
    QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), expected);
    if (!writtenTo.isEmpty())
        QCOMPARE(readAll(folder + u'/' + writtenTo), QByteArray("u\r\n"));
}

// What a save does to each kind of name: only a regular file is replaced (keeping its mode, owner
// and group) or a new one made; anything else is refused with the reason and left as it was.
void tst_TermListFile::saveTargets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");      // what stands at the name before the save
    QTest::addColumn<int>("mode");          // of the file before and after; -1: a new file
    QTest::addColumn<QString>("refused");   // the reason a refusal gives; empty: the list is written

    const QString notRegular = u"Это не обычный файл, а %1."_s;
    QTest::newRow("new name") << u"list.txt"_s << u"nothing"_s << -1 << QString();
    QTest::newRow("regular file 0644") << u"list.txt"_s << u"file"_s << 0644 << QString();
    QTest::newRow("regular file 0444") << u"list.txt"_s << u"file"_s << 0444 << QString();
    QTest::newRow("group-writable file 0664") << u"list.txt"_s << u"file"_s << 0664 << QString();
    QTest::newRow("another user's file 0640") << u"list.txt"_s << u"other user's file"_s << 0640 << QString();
    QTest::newRow("symlink to a file") << u"link.txt"_s << u"link to file"_s << 0600 << QString();
    QTest::newRow("symlink to a pipe") << u"link.txt"_s << u"link to pipe"_s << 0644 << notRegular.arg(u"именованный канал"_s);
    QTest::newRow("pipe") << u"pipe.txt"_s << u"pipe"_s << 0644 << notRegular.arg(u"именованный канал"_s);
    QTest::newRow("folder") << u"folder.txt"_s << u"folder"_s << 0755 << notRegular.arg(u"папка"_s);
    QTest::newRow("character device") << u"null.txt"_s << u"device"_s << 0666 << notRegular.arg(u"устройство"_s);
    QTest::newRow("quotes") << u"it's \"q\".txt"_s << u"nothing"_s << -1 << QString();
    QTest::newRow("spaces and a leading dash") << u"-x  y .txt"_s << u"nothing"_s << -1 << QString();
}

void tst_TermListFile::saveTargets()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(int, mode);
    QFETCH(QString, refused);
    const bool root = geteuid() == 0;
    if (!root && (mode == 0444 || kind == u"other user's file"_s || kind == u"device"_s))
        QSKIP("only root may replace a read-only file, give a file to another user or make a device");

    const QString target = kind.startsWith(u"link to "_s) ? path(u"target"_s) : path(name);
    const QByteArray native = QFile::encodeName(target);
    if (kind == u"file"_s || kind == u"other user's file"_s || kind == u"link to file"_s)
        writeFile(target, "old list\r\n");
    else if (kind == u"pipe"_s || kind == u"link to pipe"_s)
        QCOMPARE(::mkfifo(native.constData(), 0644), 0);   // never opened here: with no writer an open blocks
    else if (kind == u"folder"_s)
        QVERIFY(QDir().mkdir(target));
    else if (kind == u"device"_s)
        QCOMPARE(::mknod(native.constData(), S_IFCHR | 0666, makedev(1, 3)), 0);   // /dev/null's numbers, in our folder
    if (kind.startsWith(u"link to "_s))
        QVERIFY(QFile::link(u"target"_s, path(name)));
    if (mode >= 0)
        QCOMPARE(::chmod(native.constData(), mode), 0);
    const uid_t owner = kind == u"other user's file"_s ? 65534 : geteuid();
    const gid_t group = kind == u"other user's file"_s ? 65534 : getegid();
    if (kind == u"other user's file"_s)
        QCOMPARE(::chown(native.constData(), owner, group), 0);
    struct stat before {};
    QCOMPARE(::stat(native.constData(), &before) == 0, kind != u"nothing"_s);
    const QStringList filesBefore = filesInDir();

    Form1Fixture f;
    setEntries(f, kList);
    f.form().Cmdg.setFileName(path(name));
    f.trigger("mnu_f3");

    struct stat after {};
    QCOMPARE(::stat(native.constData(), &after), 0);
    if (kind.startsWith(u"link to "_s)) {
        QVERIFY(QFileInfo(path(name)).isSymLink());   // the link stays; its target is what a save replaces
        QCOMPARE(QFileInfo(path(name)).symLinkTarget(), target);
    }
    if (!refused.isEmpty()) {
        const QString problems = failureProblems(f, path(name), kList, path(name), refused);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_rdev, before.st_rdev);
        QCOMPARE(filesInDir(), filesBefore);
        return;
    }
    QCOMPARE(f.runtime.boxes.size(), 0);
    QCOMPARE(f.form().Cmdg.fileName(), path(name));
    QCOMPARE(readAll(target), kListBytes);
    QVERIFY(S_ISREG(after.st_mode));
    if (mode >= 0) {
        QCOMPARE(int(after.st_mode & 07777), mode);
        QCOMPARE(after.st_uid, owner);
        QCOMPARE(after.st_gid, group);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        QCOMPARE(int(after.st_mode & 07777), int(0666 & ~mask));
    }
    QStringList filesAfter = filesBefore;
    if (kind == u"nothing"_s)
        filesAfter.append(name);
    filesAfter.sort();
    QCOMPARE(filesInDir(), filesAfter);
}

// Each reason a save can meet reaches the user in Russian, whatever Qt and the C library give.
void tst_TermListFile::reasonsInRussian_data()
{
    QTest::addColumn<int>("errnum");
    const std::pair<const char *, int> reasons[] = {
        {"EACCES", EACCES}, {"EPERM", EPERM}, {"ENOENT", ENOENT}, {"ENOTDIR", ENOTDIR}, {"EISDIR", EISDIR},
        {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EROFS", EROFS}, {"ENAMETOOLONG", ENAMETOOLONG},
        {"ELOOP", ELOOP}, {"EIO", EIO}, {"EEXIST", EEXIST}, {"ETXTBSY", ETXTBSY}, {"EFBIG", EFBIG}};
    for (const auto &[name, errnum] : reasons)
        QTest::newRow(name) << errnum;
}

void tst_TermListFile::reasonsInRussian()
{
    QFETCH(int, errnum);
    const QString reason = termlist::systemReason(errnum);
    QVERIFY2(std::any_of(reason.cbegin(), reason.cend(), [](QChar c) { return c.script() == QChar::Script_Cyrillic; }),
             qPrintable(reason));
    QVERIFY2(std::none_of(reason.cbegin(), reason.cend(), [](QChar c) { return c.script() == QChar::Script_Latin; }),
             qPrintable(reason));
    QVERIFY(reason.count(u'\n') == 0);
}

// The dialog lists a folder without opening its files: a pipe with no writer blocks an open, and
// as root a file of /proc blocks a read for ever. The user types the folder's path, presses Return,
// shows all files, starts typing a name, then cancels.
void tst_TermListFile::dialogListsWithoutReading()
{
    const QString folder = path(u"pipes"_s);
    QVERIFY(QDir().mkdir(folder));
    for (const QString &pipe : {u"pipe"_s, u"pipe.txt"_s})
        QCOMPARE(::mkfifo(QFile::encodeName(folder + u'/' + pipe).constData(), 0644), 0);
    writeFile(folder + u"/notes"_s, "plain text\n");   // no suffix: only its content would tell its type
    writeFile(folder + u"/list.txt"_s, "a\r\n");
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(folder).constData(), IN_OPEN | IN_ACCESS) >= 0);
    const Watchdog watchdog(60, "the file dialog froze over a folder with a pipe");

    controls::QtRuntime runtime;
    Form1Fixture f(runtime);
    runtime.setWindow(f.window());
    setEntries(f, kList);
    QStringList listed;
    int step = 0;
    int shownFor = 0;
    QTimer user;
    user.setInterval(10);
    connect(&user, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        auto *edit = dialog ? dialog->findChild<QLineEdit *>(u"fileNameEdit"_s) : nullptr;
        auto *types = dialog ? dialog->findChild<QComboBox *>(u"fileTypeCombo"_s) : nullptr;
        auto *model = dialog ? dialog->findChild<QFileSystemModel *>() : nullptr;
        if (!edit || !types || !model)
            return;
        if (step == 0 && QApplication::activeWindow() != dialog) {
            dialog->activateWindow();   // offscreen a new dialog is not active, and Return then goes astray
        } else if (step == 0) {
            QTest::keyClicks(edit, folder);
            QTest::keyClick(edit, Qt::Key_Return);
            QTest::keyClick(types, Qt::Key_Down);   // "Все файлы (*)"
            step = 1;
        } else if (step == 1 && dialog->directory() == QDir(folder) && types->currentIndex() == 1) {
            const QModelIndex root = model->index(folder);
            listed.clear();
            for (int row = 0; row < model->rowCount(root); ++row)
                listed.append(model->index(row, 0, root).data().toString());
            if (listed.size() == 2)   // the pipes are not listed, but are looked at
                step = 2;
        } else if (step == 2 && ++shownFor == 50) {
            QTest::keyClicks(edit, u"no"_s);   // the completer looks names up as they are typed
        } else if (step == 2 && shownFor == 100) {
            dialog->reject();
        }
    });
    user.start();
    f.trigger("mnu_f3");
    user.stop();

    listed.sort();
    QCOMPARE(listed, (QStringList{u"list.txt"_s, u"notes"_s}));
    QCOMPARE(openedFiles(watch), QStringList{});
    QCOMPARE(f.form().Cmdg.fileName(), QString());
    QCOMPARE(readAll(folder + u"/notes"_s), QByteArray("plain text\n"));
}

// Failures a user meets with a name already chosen; each is reported, and the disk stays as it was.
void tst_TermListFile::failures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing folder") << u"missing/list.txt"_s << termlist::systemReason(ENOENT);
    QTest::newRow("file under a file") << u"old.txt/list.txt"_s << termlist::systemReason(ENOTDIR);
    QTest::newRow("symbolic link loop") << u"loop"_s << termlist::systemReason(ELOOP);
    QTest::newRow("name too long") << QString(300, u'я') << termlist::systemReason(ENAMETOOLONG);
}

void tst_TermListFile::failures()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);

    QVERIFY(QDir(m_dir->path()).mkdir(u"folder"_s));
    writeFile(path(u"folder/inside.txt"_s), "inside");
    writeFile(path(u"old.txt"_s), "old");
    QVERIFY(QFile::link(u"loop"_s, path(u"loop"_s)));
    Form1Fixture f;
    setEntries(f, kList);
    f.form().Cmdg.setFileName(path(name));

    f.trigger("mnu_f3");

    const QString problems = failureProblems(f, path(name), kList, path(name), reason);
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
    QCOMPARE(filesInDir(), (QStringList{u"folder"_s, u"loop"_s, u"old.txt"_s}));
    QCOMPARE(QDir(path(u"folder"_s)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{u"inside.txt"_s});
    QCOMPARE(readAll(path(u"folder/inside.txt"_s)), QByteArray("inside"));
    QCOMPARE(readAll(path(u"old.txt"_s)), QByteArray("old"));
}

// After a failed save the dialog opens at once on the failed name, from every way a save starts: a
// name chosen there saves the list and becomes its name; Cancel keeps the list, its name, and the
// program running.
void tst_TermListFile::failedSaveOffersAnotherPlace_data()
{
    QTest::addColumn<QString>("how");           // Cmd4, mnu_f3, or the exit question's Да from mnu_f8 or close
    QTest::addColumn<QString>("fileName");      // before the save; empty: none chosen yet
    QTest::addColumn<QStringList>("answers");   // the names chosen in the dialogs, in order; none left: Cancel
    QTest::addColumn<QStringList>("proposed");  // what each dialog proposed
    QTest::addColumn<QString>("savedAs");       // empty: nothing written

    const QString bad = u"missing/list.txt"_s;
    const QString worse = u"old.txt/list.txt"_s;
    const QString good = u"good.txt"_s;
    for (const QString &how : {u"Cmd4"_s, u"mnu_f3"_s, u"mnu_f8"_s, u"close"_s}) {
        const auto row = [&](const char *name) -> QTestData & { return QTest::addRow("%s: %s", qPrintable(how), name); };
        row("another name saves there") << how << bad << QStringList{good} << QStringList{bad} << good;
        row("Cancel keeps the list and its name") << how << bad << QStringList{} << QStringList{bad} << QString();
    }
    QTest::newRow("a name that fails in turn is proposed in turn")
        << u"Cmd4"_s << bad << QStringList{worse, good} << QStringList{bad, worse} << good;
    QTest::newRow("the first name chosen fails")
        << u"mnu_f3"_s << QString() << QStringList{bad, good} << QStringList{QString(), bad} << good;
    QTest::newRow("the first name chosen fails, Cancel")
        << u"mnu_f3"_s << QString() << QStringList{bad} << QStringList{QString(), bad} << QString();
}

void tst_TermListFile::failedSaveOffersAnotherPlace()
{
    QFETCH(QString, how);
    QFETCH(QString, fileName);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, proposed);
    QFETCH(QString, savedAs);

    writeFile(path(u"old.txt"_s), "old");
    QGuiApplication::setQuitOnLastWindowClosed(false);
    Form1Fixture f;
    setEntries(f, kList);
    const QString before = fileName.isEmpty() ? QString() : path(fileName);
    f.form().Cmdg.setFileName(before);
    for (const QString &answer : std::as_const(answers))
        f.runtime.saveFileNames.append(path(answer));
    const bool atExit = how == u"mnu_f8"_s || how == u"close"_s;
    if (atExit)
        f.runtime.msgBoxAnswers = {MsgResult::Yes};

    f.trigger("mnu_f1");
    // The close control's Да keeps the window until the save has succeeded, then ends the program.
    if (how == u"close"_s) {
        QVERIFY(!f.window()->close());
        QVERIFY(f.waitForSave());
    } else if (how == u"Cmd4"_s) {
        f.click("Cmd4");
    } else {
        f.trigger(qPrintable(how));
    }
    const bool ended = f.runtime.ends > 0;

    QStringList asked;
    for (const controls::SaveDialogRequest &request : std::as_const(f.runtime.saveDialogs))
        asked.append(request.proposedName.isEmpty() ? QString() : QDir(m_dir->path()).relativeFilePath(request.proposedName));
    QCOMPARE(asked, proposed);
    QStringList boxes = prompts(f.runtime);
    if (atExit)
        QCOMPARE(boxes.takeFirst(), kExitQuestion);
    QCOMPARE(boxes.size(), proposed.size() - (fileName.isEmpty() ? 1 : 0));   // one failure before each dialog after the first
    for (const QString &failed : proposed.sliced(fileName.isEmpty() ? 1 : 0))
        QVERIFY2(isFailureBox(boxes.takeFirst(), path(failed)), qPrintable(failed));
    QCOMPARE(f.entries(), kList);
    QCOMPARE(ended, atExit && !savedAs.isEmpty());
    QVERIFY(f.window()->isVisible());
    if (savedAs.isEmpty()) {
        QCOMPARE(filesInDir(), QStringList{u"old.txt"_s});
        QCOMPARE(f.form().Cmdg.fileName(), before);
        QVERIFY(!f.form().savedBytes);
    } else {
        QCOMPARE(readAll(path(savedAs)), kListBytes);
        QCOMPARE(f.form().Cmdg.fileName(), path(savedAs));
        QVERIFY(termlist::holdsSavedList(f.form()));
        if (!atExit) {   // the new name is the list's: the next save goes there without asking
            f.form().Lst1.addItem(u"гамма"_s);
            f.click("Cmd4");
            QCOMPARE(f.runtime.saveDialogs.size(), proposed.size());
            QCOMPARE(readAll(path(savedAs)), kListBytes + "\xE3\xE0\xEC\xEC\xE0\r\n");
        }
    }
    QCOMPARE(readAll(path(u"old.txt"_s)), QByteArray("old"));
}

// A sync that fails is a failed save: the old file stays, and the user hears why.
void tst_TermListFile::failedSync()
{
    const QString name = path(u"list.txt"_s);
    writeFile(name, "old list\r\n");
    Form1Fixture f;
    setEntries(f, kList);
    f.form().Cmdg.setFileName(name);

    g_fsyncError = EIO;
    f.trigger("mnu_f3");
    g_fsyncError = 0;

    const QString problems = failureProblems(f, name, kList, name, termlist::systemReason(EIO));
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
    QCOMPARE(readAll(name), QByteArray("old list\r\n"));
    QCOMPARE(filesInDir(), QStringList{u"list.txt"_s});
}

// A folder that not even root may change (the immutable attribute) refuses with EPERM, in Russian.
void tst_TermListFile::immutableFolder()
{
    const QString folder = path(u"fixed"_s);
    const QString name = folder + u"/list.txt"_s;
    QVERIFY(QDir().mkdir(folder));
    writeFile(name, "old list\r\n");
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    const auto closeFolder = qScopeGuard([fd] { ::close(fd); });
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 || (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags)) != 0)
        QSKIP("the immutable attribute needs root and a file system that has it");
    const auto release = qScopeGuard([fd, flags] {
        int cleared = flags & ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &cleared);
    });

    Form1Fixture f;
    setEntries(f, kList);
    f.form().Cmdg.setFileName(name);
    f.trigger("mnu_f3");

    const QString problems = failureProblems(f, name, kList, name, termlist::systemReason(EPERM));
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
    QCOMPARE(readAll(name), QByteArray("old list\r\n"));
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{u"list.txt"_s});
}

// Root may write anywhere: as root the save runs in a copy of this program under an unprivileged user.
void tst_TermListFile::readOnlyFolder()
{
    const QString folder = path(u"readonly"_s);
    const QString name = folder + u"/list.txt"_s;
    const QByteArray oldBytes("old list\r\n");
    QVERIFY(QDir().mkdir(folder));
    writeFile(name, oldBytes);
    QVERIFY(QFile::setPermissions(name, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                            | QFileDevice::ReadOther));
    const auto readAndEnter = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                              | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(folder, readAndEnter));
    const auto restore = qScopeGuard([&] { QFile::setPermissions(folder, readAndEnter | QFileDevice::WriteOwner); });

    if (geteuid() != 0) {
        Form1Fixture f;
        setEntries(f, kList);
        f.form().Cmdg.setFileName(name);
        f.trigger("mnu_f3");
        const QString problems = failureProblems(f, name, kList, name);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    } else {
        QVERIFY(QFile::setPermissions(m_dir->path(), readAndEnter | QFileDevice::WriteOwner));
        QProcess helper;
        helper.start(u"setpriv"_s, {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s,
                                    QCoreApplication::applicationFilePath(), QString::fromLatin1(kHelperFlag), name});
        if (!helper.waitForStarted())
            QSKIP("setpriv can't be started, and root ignores folder permissions");
        QVERIFY(helper.waitForFinished(60000));
        const QString out = QString::fromUtf8(helper.readAllStandardOutput());
        const QByteArray err = helper.readAllStandardError();
        if (helper.exitCode() == 126 || helper.exitCode() == 127 || err.contains("Permission denied"))
            QSKIP(qPrintable(u"the unprivileged user can't run this test program: "_s + QString::fromLocal8Bit(err)));
        QVERIFY2(helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0,
                 qPrintable(u"exit %1: %2 %3"_s.arg(helper.exitCode()).arg(out, QString::fromLocal8Bit(err))));
    }
    QCOMPARE(readAll(name), oldBytes);
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{u"list.txt"_s});
}

void tst_TermListFile::fullDisk()
{
    if (geteuid() != 0)
        QSKIP("mounting a small tmpfs needs root");
    const QString disk = path(u"disk"_s);
    QVERIFY(QDir().mkdir(disk));
    QProcess mount;
    mount.start(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=16k"_s, u"tmpfs"_s, disk});
    if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0)
        QSKIP(qPrintable(u"can't mount a small tmpfs here: "_s + QString::fromLocal8Bit(mount.readAllStandardError())));
    const auto unmount = qScopeGuard([&] { QProcess::execute(u"umount"_s, {disk}); });

    const QString name = disk + u"/list.txt"_s;
    const QByteArray oldBytes("old list\r\n");
    writeFile(name, oldBytes);
    QStringList entries{u"Тема"_s};
    for (int i = 0; i < 4000; ++i)
        entries.append(u"термин номер %1"_s.arg(i));   // about 80 KB: more than the disk holds
    Form1Fixture f;
    setEntries(f, entries);
    f.form().Cmdg.setFileName(name);

    f.trigger("mnu_f3");

    const QString problems = failureProblems(f, name, entries, name, termlist::systemReason(ENOSPC));
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
    QCOMPARE(readAll(name), oldBytes);
    QCOMPARE(QDir(disk).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{u"list.txt"_s});
}

// "Выход" and the window's close control, over the states of the list and the answers to the question.
void tst_TermListFile::unsavedTermsOnExit_data()
{
    QTest::addColumn<QString>("exit");      // "mnu_f8" or "close"
    QTest::addColumn<QString>("state");     // empty, unsaved, saved, changed (saved, then a term added)
    QTest::addColumn<QString>("target");    // good, failing (missing folder), ask (no name; the dialog is cancelled)
    QTest::addColumn<int>("answer");        // 0: no question expected
    QTest::addColumn<bool>("ends");

    for (const QString &exit : {u"mnu_f8"_s, u"close"_s}) {
        const auto row = [&](const char *name) -> QTestData & { return QTest::addRow("%s: %s", qPrintable(exit), name); };
        row("empty list") << exit << u"empty"_s << u"ask"_s << 0 << true;
        row("just saved") << exit << u"saved"_s << u"good"_s << 0 << true;
        row("unsaved, Да, saved") << exit << u"unsaved"_s << u"good"_s << int(MsgResult::Yes) << true;
        row("unsaved, Да, save fails") << exit << u"unsaved"_s << u"failing"_s << int(MsgResult::Yes) << false;
        row("unsaved, Да, name dialog cancelled") << exit << u"unsaved"_s << u"ask"_s << int(MsgResult::Yes) << false;
        row("unsaved, Нет") << exit << u"unsaved"_s << u"good"_s << int(MsgResult::No) << true;
        row("unsaved, Отмена") << exit << u"unsaved"_s << u"good"_s << int(MsgResult::Cancel) << false;
        row("saved then changed, Да") << exit << u"changed"_s << u"good"_s << int(MsgResult::Yes) << true;
        row("saved then changed, Отмена") << exit << u"changed"_s << u"good"_s << int(MsgResult::Cancel) << false;
    }
}

void tst_TermListFile::unsavedTermsOnExit()
{
    QFETCH(QString, exit);
    QFETCH(QString, state);
    QFETCH(QString, target);
    QFETCH(int, answer);
    QFETCH(bool, ends);

    QGuiApplication::setQuitOnLastWindowClosed(false);
    Form1Fixture f;
    f.trigger("mnu_f1");
    const QString good = path(u"list.txt"_s);
    const QString name = target == u"good"_s ? good : target == u"failing"_s ? path(u"missing/list.txt"_s) : QString();
    if (state != u"empty"_s)
        setEntries(f, kList);
    if (state == u"saved"_s || state == u"changed"_s) {
        f.form().Cmdg.setFileName(name);
        f.click("Cmd4");
        QCOMPARE(readAll(good), kListBytes);
    }
    QByteArray expectedBytes = state == u"saved"_s ? kListBytes : QByteArray();
    if (state == u"changed"_s) {
        f.type(f.Txt2(), u"гамма"_s);
        f.pressEnter(f.Txt2());
        expectedBytes = kListBytes;
    }
    const QStringList entries = f.entries();
    f.form().Cmdg.setFileName(name);
    f.runtime.boxes.clear();
    if (answer != 0)
        f.runtime.msgBoxAnswers = {answer};

    bool ended = false;
    if (exit == u"mnu_f8"_s) {
        f.trigger("mnu_f8");
        QVERIFY(f.runtime.ends <= 1);
        ended = f.runtime.ends == 1;
    } else {
        // Closed at once, or ended once the save that Да started has succeeded.
        const bool closed = f.window()->close();
        QVERIFY(f.waitForSave());
        QCOMPARE(f.window()->isVisible(), !closed);
        QCOMPARE(f.runtime.ends, closed || !ends ? 0 : 1);
        ended = closed || f.runtime.ends == 1;
    }

    QCOMPARE(ended, ends);
    if (answer == 0) {
        QCOMPARE(f.runtime.boxes.size(), 0);
    } else {
        QVERIFY(f.runtime.boxes.size() >= 1);
        QCOMPARE(f.runtime.boxes[0].prompt, kExitQuestion);
        QCOMPARE(f.runtime.boxes[0].buttons, MsgButtons::YesNoCancel);
    }
    const bool savedNow = answer == int(MsgResult::Yes) && target == u"good"_s;
    if (savedNow)
        QCOMPARE(readAll(good), QByteArray(kListBytes + (state == u"changed"_s ? "\xE3\xE0\xEC\xEC\xE0\r\n" : "")));
    else if (expectedBytes.isEmpty())
        QVERIFY(!QFile::exists(good));
    else
        QCOMPARE(readAll(good), expectedBytes);
    if (target == u"failing"_s && answer == int(MsgResult::Yes))
        QVERIFY(f.runtime.boxes.size() == 2 && isFailureBox(f.runtime.boxes[1].prompt, name));
    QCOMPARE(f.entries(), entries);
    QCOMPARE(f.runtime.saveDialogs.size(), target != u"good"_s && answer == int(MsgResult::Yes) ? 1 : 0);
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], kHelperFlag) == 0)
        return saveAsHelper(QString::fromLocal8Bit(argv[2]));
    tst_TermListFile test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_termlistfile.moc"
