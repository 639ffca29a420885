// The recovery copy through the real window offscreen: what the copy folder holds after a life of
// the list, what the next start offers and restores, and what a damaged copy still gives back.
#include <form1fixture.h>
#include <peakmemory.h>

#include <recovery.h>
#include <controls/qtnotice.h>
#include <controls/qtruntime.h>
#include <termlist/copyformat.h>
#include <termlist/recoveryform.h>
#include <termlist/termlistfile.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using controls::MsgButtons;
using controls::MsgResult;

// ---- The C library's calls, interposed, to meet the moments a slow disk or a race makes: the
// copy folder's syncs held until released or failed, and one-shot hooks before a lock, during a
// sync and after a removal of a name.
namespace hooks {

// Returns whether it met its moment; until it does, it stays.
using Hook = std::function<bool(int fd, const QByteArray &path)>;
std::mutex mutex;
std::condition_variable released;
QByteArray folder;           // the copy folder: only its files' syncs are held or failed
bool holdSyncs = false;
bool failSyncs = false;
Hook beforeLock;
Hook duringSync;
Hook afterUnlink;            // fd: the folder's descriptor; path: the name removed
thread_local bool inside = false;

QByteArray pathOf(int fd)
{
    char buffer[4096];
    const ssize_t n = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), buffer, sizeof buffer);
    return n > 0 ? QByteArray(buffer, n) : QByteArray();
}

template <typename F>
F real(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Runs hook (it may itself make the calls it is hooked on, and is out of its place meanwhile);
// cleared once it has met its moment.
void once(Hook &hook, int fd, const QByteArray &path)
{
    Hook taken;
    {
        const std::lock_guard lock(mutex);
        if (!hook || inside)
            return;
        taken = std::exchange(hook, nullptr);
    }
    inside = true;
    const bool met = taken(fd, path);
    inside = false;
    const std::lock_guard lock(mutex);
    if (!met && !hook)
        hook = std::move(taken);
}

int synced(int fd, int (*call)(int))
{
    const QByteArray path = pathOf(fd);
    once(duringSync, fd, path);
    std::unique_lock lock(mutex);
    if (folder.isEmpty() || !path.startsWith(folder))
        return (lock.unlock(), call(fd));
    released.wait(lock, [] { return !holdSyncs; });
    if (failSyncs) {
        errno = EIO;
        return -1;
    }
    lock.unlock();
    return call(fd);
}

// The copy folder's syncs wait while it lives.
struct HeldSyncs
{
    HeldSyncs()
    {
        const std::lock_guard lock(mutex);
        holdSyncs = true;
    }
    ~HeldSyncs()
    {
        {
            const std::lock_guard lock(mutex);
            holdSyncs = false;
        }
        released.notify_all();
    }
};

void set(Hook &hook, Hook to)
{
    const std::lock_guard lock(mutex);
    hook = std::move(to);
}

bool pending(const Hook &hook)
{
    const std::lock_guard lock(mutex);
    return bool(hook);
}

} // namespace hooks

extern "C" int fsync(int fd)
{
    static const auto call = hooks::real<int (*)(int)>("fsync");
    return hooks::synced(fd, call);
}

extern "C" int fdatasync(int fd)
{
    static const auto call = hooks::real<int (*)(int)>("fdatasync");
    return hooks::synced(fd, call);
}

extern "C" int flock(int fd, int operation)
{
    static const auto call = hooks::real<int (*)(int, int)>("flock");
    if (operation & LOCK_EX)
        hooks::once(hooks::beforeLock, fd, hooks::pathOf(fd));
    return call(fd, operation);
}

extern "C" int unlinkat(int dirfd, const char *path, int flags)
{
    static const auto call = hooks::real<int (*)(int, const char *, int)>("unlinkat");
    const int result = call(dirfd, path, flags);
    if (result == 0)
        hooks::once(hooks::afterUnlink, dirfd, path);
    return result;
}

namespace {

const QString kOffer = u"Восстановить несохранённый список терминов?"_s;
const QString kExitQuestion = u"Сохранить список терминов перед выходом?"_s;
const QString kCannotKeep = u"Не удалось записать копию списка терминов для восстановления"_s;
const QString kTopic = u"Тема"_s;

// One running program: the real window with its recovery copy, as main makes them, started with
// the answers its message boxes will get. Destroying it without "Выход" is a kill after the copy
// is on the disk.
class Instance
{
public:
    explicit Instance(const QList<int> &answers = {},
                      const QString &folder = termlist::RecoveryCopy::defaultFolder())
        : m_recovery(m_form.form(), m_form.window(), folder)
    {
        m_form.runtime.msgBoxAnswers = answers;
        copy().onFailure = [this, tell = copy().onFailure](const QString &reason) {
            reasons.append(reason);
            tell(reason);
        };
        m_form.start();
        Form1Fixture::settle();   // the offer comes on the next turn of the event loop
    }

    Form1Fixture &f() { return m_form; }
    termlist::RecoveryCopy &copy() { return m_recovery.copy(); }
    QStringList reasons;   // each failure told, as the copy tells it

    QStringList prompts() const
    {
        QStringList all;
        for (const ScriptedRuntime::Box &box : m_form.runtime.boxes)
            all.append(box.prompt);
        return all;
    }
    QString offer() const
    {
        for (const ScriptedRuntime::Box &box : m_form.runtime.boxes) {
            if (box.prompt.startsWith(kOffer))
                return box.buttons == MsgButtons::YesNo ? box.prompt : u"<not a Да/Нет box>"_s;
        }
        return QString();
    }

    void add(const QString &term) { m_form.addTerm(kTopic, term); }
    void remove(int row) { m_form.removeRow(row); }

private:
    Form1Fixture m_form{false};
    app::Recovery m_recovery;
};

QStringList filesIn(const QString &folder, const QString &pattern = u"*"_s)
{
    return QDir(folder).entryList({pattern}, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// CRC-32 bit by bit, as zlib's crc32() computes it.
quint32 standardCrc32(QByteArrayView bytes)
{
    quint32 c = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        c ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

int modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Sets the modification time of every copy in folder, so "newest" does not hang on the clock's grain.
void age(const QString &folder, int secondsAgo)
{
    for (const QString &name : filesIn(folder, u"*.copy"_s)) {
        QFile file(QDir(folder).filePath(name));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo), QFileDevice::FileModificationTime));
    }
}


// Every entry under root, links not followed: its path, owner, mode, and its content's hash or
// its link's target.
QStringList tree(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            continue;
        QString line = u"%1 %2 %3"_s.arg(QDir(root).relativeFilePath(path)).arg(info.st_uid).arg(info.st_mode, 0, 8);
        if (S_ISLNK(info.st_mode)) {
            line += u" -> "_s + QFile::symLinkTarget(path);
        } else if (S_ISREG(info.st_mode)) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                line += u' ' + QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex());
        }
        out.append(line);
    }
    out.sort();
    return out;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}


// A copy such as a crashed instance leaves: the topic and the terms.
QByteArray copyOf(const QStringList &terms)
{
    return termlist::copyformat::whole(QStringList{kTopic} + terms, QString());
}

const QString kLeftOverId = u"00000000000000aa"_s;

// The list each copy in folder gives back, read as a start reads it.
QList<QStringList> listsIn(const QString &folder)
{
    QList<QStringList> lists;
    for (const QString &name : filesIn(folder, u"*.copy*"_s)) {
        termlist::copyformat::Reader reader;
        reader.feed(readFile(QDir(folder).filePath(name)));
        reader.finish();
        lists.append(reader.takeEntries());
    }
    return lists;
}

ino_t inodeOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// The copy as a cut whole part leaves it: the end of its whole part not yet written.
QByteArray withoutEnd(const QByteArray &whole)
{
    return whole.first(whole.lastIndexOf('\n', whole.size() - 2) + 1);
}

// Sets or clears the immutable attribute; false where it can't be had (not root, no such attribute).
bool setImmutable(const QString &path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

// The program of the signal tests (the real window and its copy, ended by signals as the program
// is), killed at the end if it still runs.
class Child
{
public:
    Child(const QProcessEnvironment &env, bool hangupIgnored = false)
    {
        process.setProcessEnvironment(env);
        if (hangupIgnored)
            process.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
        process.start(QStringLiteral(SARVALON_RECOVERY_CHILD), {});
    }
    ~Child()
    {
        process.kill();
        process.waitForFinished();
    }

    // The next line it writes, or "" when none comes within 20 s.
    QByteArray answer()
    {
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(20000))
                return QByteArray();
        }
        return process.readLine();
    }
    // Types the term and Enter in its window; "added" once it is in the list.
    QByteArray add(const QString &term)
    {
        process.write(term.toUtf8() + '\n');
        return answer();
    }
    // Whether it has written the line, or writes it before the deadline; the lines read on the way
    // are kept for a later question.
    bool said(const QByteArray &line, QDeadlineTimer deadline)
    {
        for (;;) {
            while (process.canReadLine())
                m_lines.append(process.readLine().chopped(1));
            if (m_lines.contains(line))
                return true;
            if (deadline.hasExpired() || !process.waitForReadyRead(int(deadline.remainingTime())))
                return false;
        }
    }

    // The lines it wrote after line, once it has ended; none when it never wrote line.
    QByteArrayList linesAfter(const QByteArray &line)
    {
        while (process.canReadLine())
            m_lines.append(process.readLine().chopped(1));
        const qsizetype at = m_lines.indexOf(line);
        return at < 0 ? QByteArrayList() : m_lines.mid(at + 1);
    }

    QProcess process;

private:
    QByteArrayList m_lines;
};

} // namespace

class tst_RecoveryCopy : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lives_data();
    void lives();
    void answers_data();
    void answers();
    void runningInstancesCopyIsNotOffered();
    void severalCopiesNewestFirst();
    void offerNamesTheList_data();
    void offerNamesTheList();
    void realBox_data();
    void realBox();
    void damaged_data();
    void damaged();
    void cannotKeepACopy_data();
    void cannotKeepACopy();
    void restoredNameThatFails();
    void realNotice_data();
    void realNotice();
    void hostileFolder_data();
    void hostileFolder();
    void sharedFolderMadePrivate();
    void plantedLink_data();
    void plantedLink();
    void tampered_data();
    void tampered();
    void leftBehindRemoved_data();
    void leftBehindRemoved();
    void fullLengthCopy_data();
    void fullLengthCopy();
    void endedBySignal_data();
    void endedBySignal();
    void hangupIgnoredAtStart();
    void endWhileTheSyncHangs_data();
    void endWhileTheSyncHangs();
    void leftOverWholeCopy_data();
    void leftOverWholeCopy();
    void secondStart_data();
    void secondStart();
    void plantedAfterRemoval();
    void replacedMeanwhile_data();
    void replacedMeanwhile();
    void freshCopyReplacedDuringItsSync();
    void signalKeepsTheDurableCopy_data();
    void signalKeepsTheDurableCopy();
    void saveWhileTheCopyHangs();
    void failureToldAgain();
    void saveWithAFailedCopy();

private:
    QString folder() const { return m_state->filePath(u"sarvalon"_s); }
    QString onlyCopy() const;
    void leaveCopyOf(const QStringList &terms);

    std::unique_ptr<QTemporaryDir> m_state;
};

void tst_RecoveryCopy::init()
{
    m_state = std::make_unique<QTemporaryDir>();
    QVERIFY(m_state->isValid());
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_state->path()));
    const std::lock_guard lock(hooks::mutex);
    hooks::folder = QFile::encodeName(QFileInfo(m_state->path()).canonicalFilePath() + u"/sarvalon/"_s);
}

void tst_RecoveryCopy::cleanup()
{
    {
        const std::lock_guard lock(hooks::mutex);
        hooks::folder.clear();
        hooks::failSyncs = false;
        hooks::beforeLock = hooks::duringSync = hooks::afterUnlink = nullptr;
    }
    qunsetenv("XDG_STATE_HOME");
    m_state.reset();
}

QString tst_RecoveryCopy::onlyCopy() const
{
    const QStringList copies = filesIn(folder(), u"*.copy"_s);
    return copies.size() == 1 ? QDir(folder()).filePath(copies.first()) : QString();
}

// A program that typed the topic and terms, then was killed.
void tst_RecoveryCopy::leaveCopyOf(const QStringList &terms)
{
    Instance running;
    running.f().trigger("mnu_f1");
    for (const QString &term : terms)
        running.add(term);
}

void tst_RecoveryCopy::lives_data()
{
    // Steps: "+term" types a term and Enter, "-N" clicks row N and "Удалить термин из списка",
    // "clear" confirms "Очистить список", "save" writes list.txt, "save fails" tries a folder that
    // does not exist, "exit ANSWER" is "Выход" with that answer to the exit question, "close No"
    // the window's close control answered Нет; the life ends with a kill unless the program ended.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("offered");   // restored by Да at the next start; none when empty
    QTest::addColumn<QString>("fileName");      // the restored name, in the test's folder

    const QString t = kTopic;
    QTest::newRow("terms, then a kill") << QStringList{u"+кот"_s, u"+C:\\собака\\n"_s}
                                        << QStringList{t, u"кот"_s, u"C:\\собака\\n"_s} << QString();
    QTest::newRow("a removal, then a kill") << QStringList{u"+кот"_s, u"+собака"_s, u"+ёж"_s, u"-1"_s}
                                            << QStringList{t, u"собака"_s, u"ёж"_s} << QString();
    QTest::newRow("a save, then a kill") << QStringList{u"+кот"_s, u"save"_s} << QStringList{} << QString();
    QTest::newRow("a save, a term more, a kill") << QStringList{u"+кот"_s, u"save"_s, u"+ёж"_s}
                                                 << QStringList{t, u"кот"_s, u"ёж"_s} << u"list.txt"_s;
    QTest::newRow("a save, a term added and removed again") << QStringList{u"+кот"_s, u"save"_s, u"+ёж"_s, u"-2"_s}
                                                            << QStringList{} << QString();
    QTest::newRow("a failed save keeps the copy") << QStringList{u"+кот"_s, u"save fails"_s}
                                                  << QStringList{t, u"кот"_s} << QString();
    QTest::newRow("cleared") << QStringList{u"+кот"_s, u"+собака"_s, u"clear"_s} << QStringList{} << QString();
    QTest::newRow("every entry removed") << QStringList{u"+кот"_s, u"-1"_s, u"-0"_s} << QStringList{} << QString();
    // A list typed after the saved one was emptied is a new list: its copy keeps no name to save over.
    QTest::newRow("a save, cleared, a new list") << QStringList{u"+кот"_s, u"save"_s, u"clear"_s, u"+ёж"_s}
                                                 << QStringList{t, u"ёж"_s} << QString();
    QTest::newRow("a save, every entry removed, a new list")
        << QStringList{u"+кот"_s, u"save"_s, u"-1"_s, u"-0"_s, u"+ёж"_s} << QStringList{t, u"ёж"_s} << QString();
    QTest::newRow("Выход, Нет") << QStringList{u"+кот"_s, u"exit No"_s} << QStringList{} << QString();
    QTest::newRow("the close control, Нет") << QStringList{u"+кот"_s, u"close No"_s} << QStringList{} << QString();
    QTest::newRow("Выход, Да saves") << QStringList{u"+кот"_s, u"exit Yes"_s} << QStringList{} << QString();
    QTest::newRow("Выход, Отмена, then a kill") << QStringList{u"+кот"_s, u"exit Cancel"_s}
                                                << QStringList{t, u"кот"_s} << QString();
    QTest::newRow("Выход with the list saved") << QStringList{u"+кот"_s, u"save"_s, u"exit"_s} << QStringList{}
                                               << QString();
}

void tst_RecoveryCopy::lives()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, offered);
    QFETCH(QString, fileName);
    const QString listFile = m_state->filePath(u"list.txt"_s);
    {
        Instance running;
        Form1Fixture &f = running.f();
        ScriptedRuntime &runtime = f.runtime;
        f.trigger("mnu_f1");
        for (const QString &step : std::as_const(steps)) {
            if (step.startsWith(u'+')) {
                running.add(step.mid(1));
            } else if (step.startsWith(u'-')) {
                running.remove(step.mid(1).toInt());
            } else if (step == u"clear") {
                runtime.msgBoxAnswers.append(MsgResult::Ok);
                f.click("Cmd3");
            } else if (step == u"save") {
                runtime.saveFileNames.append(listFile);
                f.click("Cmd4");
            } else if (step == u"save fails") {
                runtime.saveFileNames.append(m_state->filePath(u"no such folder/list.txt"_s));
                f.click("Cmd4");
            } else if (step.startsWith(u"exit")) {
                const QString answer = step.mid(5);
                runtime.msgBoxAnswers.append(answer == u"Yes" ? MsgResult::Yes
                                             : answer == u"No" ? MsgResult::No
                                                                : MsgResult::Cancel);
                runtime.saveFileNames.append(listFile);
                f.trigger("mnu_f8");
                QCOMPARE(runtime.ends, answer == u"Cancel" ? 0 : 1);
            } else if (step == u"close No") {
                runtime.msgBoxAnswers.append(MsgResult::No);
                QVERIFY(f.window()->close());
            }
        }
        running.copy().flush();
        if (!offered.isEmpty()) {
            // Private: the folder and each file in it for the user alone.
            QCOMPARE(modeOf(folder()), 0700);
            for (const QString &name : filesIn(folder()))
                QCOMPARE(modeOf(QDir(folder()).filePath(name)), 0600);
        }
    }
    QCOMPARE(filesIn(folder(), u"*.copy"_s).size(), offered.isEmpty() ? 0 : 1);

    Instance next({MsgResult::Yes});
    if (offered.isEmpty()) {
        QCOMPARE(next.prompts(), QStringList());
        return;
    }
    static const QRegularExpression when(
        u"\n«Тема», записей: (\\d+), последнее изменение: \\d+ \\S+ \\d{4}, \\d\\d:\\d\\d\\.(?:\nФайл: «(.+)»)?$"_s);
    const QRegularExpressionMatch match = when.match(next.offer());
    QVERIFY2(match.hasMatch(), qPrintable(next.offer()));
    QCOMPARE(match.captured(1).toInt(), offered.size());
    QCOMPARE(match.captured(2), fileName.isEmpty() ? QString() : m_state->filePath(fileName));
    QCOMPARE(next.f().entries(), offered);
    QCOMPARE(next.f().form().Cmdg.fileName(), fileName.isEmpty() ? QString() : m_state->filePath(fileName));
    QVERIFY(!next.f().widget("Frm1")->isVisible());   // the welcome stays

    // Restored means unsaved: "Выход" asks.
    next.f().trigger("mnu_f8");
    QCOMPARE(next.prompts().last(), kExitQuestion);

    // The restored name is the list's: a save goes there without asking.
    if (!fileName.isEmpty()) {
        next.f().click("Cmd4");
        QCOMPARE(next.f().runtime.saveDialogs.size(), 0);
        QVERIFY(termlist::holdsSavedList(next.f().form()));
        QFile saved(listFile);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), *next.f().form().savedBytes);
    }
}

// A restored name is the list's as a chosen one is: when its place can't be written any more, the
// save dialog follows the failure at once, on that name, and the name chosen there is the list's.
void tst_RecoveryCopy::restoredNameThatFails()
{
    const QString listFile = m_state->filePath(u"list.txt"_s);
    {
        Instance running;
        running.f().trigger("mnu_f1");
        running.add(u"кот"_s);
        running.f().runtime.saveFileNames = {listFile};
        running.f().click("Cmd4");
        running.add(u"ёж"_s);
        running.copy().flush();
    }
    QVERIFY(QFile::remove(listFile) && QDir().mkdir(listFile));   // a folder now: no save can replace it

    Instance next({MsgResult::Yes});
    QCOMPARE(next.f().form().Cmdg.fileName(), listFile);
    const QString elsewhere = m_state->filePath(u"elsewhere.txt"_s);
    next.f().runtime.saveFileNames = {elsewhere};
    next.f().click("Cmd4");

    QCOMPARE(next.f().runtime.saveDialogs.size(), 1);
    QCOMPARE(next.f().runtime.saveDialogs[0].proposedName, listFile);
    QVERIFY2(next.prompts().last().startsWith(u"Не удалось записать файл «%1».\n"_s.arg(listFile)),
             qPrintable(next.prompts().last()));
    QCOMPARE(next.f().form().Cmdg.fileName(), elsewhere);
    QFile saved(elsewhere);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("\xD2\xE5\xEC\xE0\r\n\xEA\xEE\xF2\r\n\xB8\xE6\r\n"));
}

void tst_RecoveryCopy::answers_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("restored");
    QTest::addColumn<bool>("offeredAgain");
    QTest::newRow("Да") << int(MsgResult::Yes) << true << true;
    QTest::newRow("Нет") << int(MsgResult::No) << false << false;
    QTest::newRow("Esc answers nothing") << int(MsgResult::Cancel) << false << true;
}

void tst_RecoveryCopy::answers()
{
    QFETCH(int, answer);
    QFETCH(bool, restored);
    QFETCH(bool, offeredAgain);
    leaveCopyOf({u"кот"_s});
    QStringList expected{kTopic, u"кот"_s};
    {
        Instance second({answer});
        QVERIFY(!second.offer().isEmpty());
        QCOMPARE(second.f().entries(), restored ? expected : QStringList());
        if (restored) {
            // The copy is this instance's now: another start meanwhile sees nothing, and what is
            // typed next goes into it.
            QCOMPARE(Instance({MsgResult::Yes}).prompts(), QStringList());
            second.f().trigger("mnu_f1");
            second.add(u"ёж"_s);
            expected.append(u"ёж"_s);
            QCOMPARE(filesIn(folder(), u"*.copy"_s).size(), 1);
        }
    }
    Instance third({MsgResult::Yes});
    QCOMPARE(!third.offer().isEmpty(), offeredAgain);
    QCOMPARE(third.f().entries(), offeredAgain ? expected : QStringList());
    if (!offeredAgain)
        QCOMPARE(filesIn(folder()), QStringList());
}

void tst_RecoveryCopy::runningInstancesCopyIsNotOffered()
{
    Instance first;
    first.f().trigger("mnu_f1");
    first.add(u"кот"_s);
    first.copy().flush();
    const QString copy = onlyCopy();
    QVERIFY(!copy.isEmpty());
    {
        Instance second({MsgResult::No});
        QCOMPARE(second.prompts(), QStringList());
    }
    QCOMPARE(onlyCopy(), copy);
    first.add(u"собака"_s);   // still the first one's, and still followed
    first.copy().flush();
    QCOMPARE(onlyCopy(), copy);
}

void tst_RecoveryCopy::severalCopiesNewestFirst()
{
    leaveCopyOf({u"старый"_s});
    age(folder(), 120);
    leaveCopyOf({u"новый"_s});
    {
        Instance a({MsgResult::No});
        QCOMPARE(a.f().entries(), QStringList());
        QVERIFY(a.offer().contains(u"записей: 2"_s));
        QCOMPARE(filesIn(folder(), u"*.copy"_s).size(), 1);   // only the newest is answered for
    }
    Instance b({MsgResult::Yes});
    QCOMPARE(b.f().entries(), (QStringList{kTopic, u"старый"_s}));
}

// The offer's second line tells which list the copy holds, so one of several can be told apart.
void tst_RecoveryCopy::offerNamesTheList_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<bool>("saved");       // saved as list.txt before the last term: the copy keeps that name
    QTest::addColumn<int>("fileLater");    // seconds list.txt's clock says it was written after the copy's last change
    QTest::addColumn<QByteArray>("laterList");   // what list.txt holds from a save the copy never recorded; null: none
    QTest::addColumn<QString>("expected");   // after the question's line; FILE stands for list.txt's path

    const QString at = u"последнее изменение: 24 декабря 2026, 11:51."_s;
    QTest::newRow("topic") << u"Механика"_s << false << -30 << QByteArray() << u"«Механика», записей: 3, "_s + at;
    QTest::newRow("topic and file") << u"Механика"_s << true << -30 << QByteArray()
                                    << u"«Механика», записей: 3, "_s + at + u"\nФайл: «FILE»"_s;
    QTest::newRow("empty topic") << QString() << false << -30 << QByteArray() << u"Записей: 3, "_s + at;
    QTest::newRow("empty topic and file") << QString() << true << -30 << QByteArray() << u"Записей: 3, "_s + at + u"\nФайл: «FILE»"_s;
    QTest::newRow("spaces only: empty") << u"   "_s << false << -30 << QByteArray() << u"Записей: 3, "_s + at;
    QTest::newRow("spaces around it dropped") << u"  Механика "_s << false << -30 << QByteArray() << u"«Механика», записей: 3, "_s + at;
    QTest::newRow("a long topic is cut") << QString(100, u'ж') << false << -30 << QByteArray()
                                         << u"«"_s + QString(59, u'ж') + u"…», записей: 3, "_s + at;
    QTest::newRow("cut before a pair of surrogates, not inside it")
        << QString(58, u'ж') + u"😀"_s.repeated(10) << false << -30 << QByteArray() << u"«"_s + QString(58, u'ж') + u"…», записей: 3, "_s + at;
    // A save that went on while the copy was not on the disk: the offer says the file is newer,
    // whatever the file's clock says; the saved list the copy recorded is older, whatever it says.
    const QString later = u"\nФайл «FILE» записан позже последнего изменения этой копии."_s;
    const QByteArray laterList("\xd2\xe5\xec\xe0\r\n\xea\xee\xf2\r\n\xb8\xe6\r\n");
    QTest::newRow("a list the copy never recorded in the file")
        << u"Механика"_s << true << 1 << laterList << u"«Механика», записей: 3, "_s + at + u"\nФайл: «FILE»"_s + later;
    QTest::newRow("a list the copy never recorded, the file's clock behind")
        << u"Механика"_s << true << -30 << laterList << u"«Механика», записей: 3, "_s + at + u"\nФайл: «FILE»"_s + later;
    QTest::newRow("the saved list, the file's clock ahead")
        << u"Механика"_s << true << 30 << QByteArray() << u"«Механика», записей: 3, "_s + at + u"\nФайл: «FILE»"_s;
    QTest::newRow("a topic that looks like a place holder") << u"%2 и %1"_s << false << -30 << QByteArray()
                                                            << u"«%2 и %1», записей: 3, "_s + at;
}

void tst_RecoveryCopy::offerNamesTheList()
{
    QFETCH(QString, topic);
    QFETCH(bool, saved);
    QFETCH(int, fileLater);
    QFETCH(QByteArray, laterList);
    QFETCH(QString, expected);
    const QString listFile = m_state->filePath(u"list.txt"_s);
    {
        Instance running;
        Form1Fixture &f = running.f();
        f.trigger("mnu_f1");
        f.Cbo2()->setEditText(topic);   // typed key by key the spaces and the long ones take long
        for (const QString &term : {u"кот"_s, u"ёж"_s}) {
            if (term == u"ёж" && saved) {
                f.runtime.saveFileNames.append(listFile);
                f.click("Cmd4");
            }
            f.type(f.Txt2(), term);
            f.pressEnter(f.Txt2());
        }
        QCOMPARE(f.entries().size(), 3);
    }
    if (!laterList.isNull()) {
        QFile file(listFile);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(laterList) == laterList.size());
    }
    const QDateTime copyTime(QDate(2026, 12, 24), QTime(11, 51, 30));
    for (const QString &path : {onlyCopy(), listFile}) {
        QFile file(path);
        if (path == listFile && !file.exists())
            continue;
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(path == listFile ? copyTime.addSecs(fileLater) : copyTime,
                                 QFileDevice::FileModificationTime));
    }

    Instance next;
    expected = kOffer + u'\n' + expected.replace(u"FILE"_s, listFile);
    QVERIFY2(next.offer() == expected, qPrintable(u"\n%1\nnot\n%2"_s.arg(next.offer(), expected)));
}

// The offer in Qt's own box: Return is Да; Esc and closing the box answer nothing.
void tst_RecoveryCopy::realBox_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("restored");
    QTest::addColumn<bool>("kept");
    QTest::newRow("Return") << u"return"_s << true << true;
    QTest::newRow("a click on Нет") << u"no"_s << false << false;
    QTest::newRow("Esc") << u"escape"_s << false << true;
    QTest::newRow("closing the box") << u"close"_s << false << true;
}

void tst_RecoveryCopy::realBox()
{
    QFETCH(QString, answer);
    QFETCH(bool, restored);
    QFETCH(bool, kept);
    leaveCopyOf({u"кот"_s});
    controls::QtRuntime runtime;
    Form1Fixture f(runtime, false);
    runtime.setWindow(f.window());
    app::Recovery recovery(f.form(), f.window());

    QString title, text, defaultText;
    QStringList shown;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        title = box->windowTitle();
        text = box->text();
        defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
        for (QAbstractButton *button : box->buttons()) {
            if (button->isVisibleTo(box))
                shown.append(button->text());
        }
        if (answer == u"return")
            QTest::keyClick(box, Qt::Key_Return);
        else if (answer == u"no")
            box->button(QMessageBox::No)->click();
        else if (answer == u"escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->close();
    });
    poll.start();
    f.start();
    QTRY_VERIFY(!poll.isActive());
    Form1Fixture::settle();
    QVERIFY(!QApplication::activeModalWidget());

    QCOMPARE(title, u"Сарвалон"_s);
    QVERIFY2(text.startsWith(kOffer + u"\n«Тема», записей: 2, "_s), qPrintable(text));
    QCOMPARE(shown, (QStringList{u"&Да"_s, u"&Нет"_s}));
    QCOMPARE(defaultText, u"&Да"_s);
    QCOMPARE(f.entries(), restored ? (QStringList{kTopic, u"кот"_s}) : QStringList());
    QCOMPARE(filesIn(folder(), u"*.copy"_s).size(), kept ? 1 : 0);
}

void tst_RecoveryCopy::damaged_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("offered");   // none when empty
    QTest::addColumn<QString>("left");          // when nothing is offered: "nothing", "the copy" or "damaged"

    // A real copy: topic and three terms, then the first term removed; one record a line.
    QByteArray whole;
    {
        QTemporaryDir source;
        const QString sourceFolder = source.filePath(u"sarvalon"_s);
        {
            Instance running({}, sourceFolder);
            running.f().trigger("mnu_f1");
            // Each change on the disk before the next: a burst would be written as one whole copy.
            for (const QString &term : {u"альфа"_s, u"бета"_s, u"гамма"_s}) {
                running.add(term);
                running.copy().flush();
            }
            running.remove(1);
        }
        QFile file(QDir(sourceFolder).filePath(filesIn(sourceFolder, u"*.copy"_s).value(0)));
        QVERIFY(file.open(QIODevice::ReadOnly));
        whole = file.readAll();
    }
    QList<qsizetype> lineEnds;
    for (qsizetype at = whole.indexOf('\n'); at >= 0; at = whole.indexOf('\n', at + 1))
        lineEnds.append(at + 1);
    // The format as documented: the header, then records whose CRC-32 is the standard one.
    QVERIFY(whole.startsWith("sarvalon-recovery 2\n"));
    for (qsizetype i = 1; i < lineEnds.size(); ++i) {
        const QByteArray line = whole.sliced(lineEnds[i - 1], lineEnds[i] - lineEnds[i - 1] - 1);
        QCOMPARE(line.first(9), QByteArray::number(standardCrc32(line.sliced(9)), 16).rightJustified(8, '0') + ' ');
    }
    QCOMPARE(whole.sliced(lineEnds[0] + 9, lineEnds[1] - lineEnds[0] - 10), QByteArray("n "));
    const auto body = [&](qsizetype line) {
        return whole.sliced(lineEnds[line - 1] + 9, lineEnds[line] - lineEnds[line - 1] - 10);
    };
    QCOMPARE(body(lineEnds.size() - 1), QByteArray("- 1"));
    // After the header, line by line: the name, the topic, three terms, the removal; and after
    // the first whole write (the topic, or the topic and the first term if they came in one
    // burst) the end of the whole part.
    const QString t = kTopic;
    QList<QStringList> states{{},        {},
                              {t},       {t, u"альфа"_s},
                              {t, u"альфа"_s, u"бета"_s}, {t, u"альфа"_s, u"бета"_s, u"гамма"_s},
                              {t, u"бета"_s, u"гамма"_s}};
    const qsizetype closing = body(3).startsWith("= ") ? 3 : 4;
    QCOMPARE(body(closing), "= " + QByteArray::number(closing - 2));
    states.insert(closing, states[closing - 1]);
    QCOMPARE(lineEnds.size(), states.size());

    QTest::newRow("whole") << whole << states.last() << QString();
    for (qsizetype k = 0; k < states.size(); ++k) {
        QTest::addRow("cut after record %d", int(k)) << whole.first(lineEnds[k])
                                                     << states[k] << u"nothing"_s;
        if (k + 1 < lineEnds.size()) {
            const qsizetype middle = (lineEnds[k] + lineEnds[k + 1]) / 2;
            QTest::addRow("cut in the middle of record %d", int(k + 1))
                << whole.first(middle) << states[k] << (states[k].isEmpty() ? u"damaged"_s : QString());
        }
    }
    QTest::newRow("cut in the header") << whole.first(7) << QStringList{} << u"damaged"_s;
    QTest::newRow("empty file") << QByteArray() << QStringList{} << u"damaged"_s;
    QTest::newRow("garbage after it") << whole + QByteArray("\x01\xff\n9z garbage\n\0\0\0", 17) << states.last()
                                      << QString();
    QByteArray flipped = whole;
    flipped[lineEnds[2] + 14] = char(flipped[lineEnds[2] + 14] ^ 0x01);   // inside the first term's text
    QTest::newRow("a changed byte in the first term") << flipped << states[2] << QString();
    QTest::newRow("garbage, no header") << QByteArray("\x7f" "ELF\x02\x01\x01\n\n\n") << QStringList{} << u"damaged"_s;
    QTest::newRow("a newer version's copy") << QByteArray("sarvalon-recovery 3\n") + whole.sliced(lineEnds[0])
                                            << QStringList{} << u"the copy"_s;
    QTest::newRow("unreadable: a folder of that name") << QByteArray() << QStringList{} << u"damaged"_s;
    // A record of 400 MB planted after the copy, never ended: it gives nothing, so it takes no memory.
    QTest::newRow("a record of 400 MB never ended") << whole + "01234567 + 3 " << states.last() << QString();
    // Never read, renamed or removed: it is no copy of this user's.
    QTest::newRow("another user's: a whole copy") << whole << QStringList{} << u"the copy"_s;
    QTest::newRow("another user's: garbage") << QByteArray("\x7f" "ELF\x02\x01\x01\n\n\n") << QStringList{}
                                             << u"the copy"_s;
}

void tst_RecoveryCopy::damaged()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, offered);
    QFETCH(QString, left);
    QVERIFY(QDir().mkpath(folder()));
    const QString copy = QDir(folder()).filePath(u"00000000000000aa.copy"_s);
    if (QByteArrayView(QTest::currentDataTag()).startsWith("unreadable")) {
        QVERIFY(QDir().mkdir(copy));
    } else {
        QFile file(copy);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    if (QByteArrayView(QTest::currentDataTag()).startsWith("another user's")) {
        if (::geteuid() != 0)
            QSKIP("a file of another owner needs root to make");
        QVERIFY(::chown(QFile::encodeName(copy).constData(), 65534, 65534) == 0);
    }
    const bool huge = QByteArrayView(QTest::currentDataTag()).contains("400 MB");
    if (huge) {
        QFile file(copy);
        QVERIFY(file.open(QIODevice::Append));
        const QByteArray piece(1 << 20, 'a');
        for (int i = 0; i < 400; ++i)
            QCOMPARE(file.write(piece), piece.size());
    }

    const PeakMemory peak;
    Instance next({MsgResult::Yes});
    // Far less than the record, whatever the window takes: the line was never held.
    if (huge && peak.known())
        QCOMPARE_LT(peak.growth(), 100 << 20);
    QCOMPARE(!next.offer().isEmpty(), !offered.isEmpty());
    QCOMPARE(next.f().entries(), offered);
    if (!offered.isEmpty()) {
        QCOMPARE(filesIn(folder(), u"*.copy"_s), QStringList{u"00000000000000aa.copy"_s});   // rewritten whole
        return;
    }
    QStringList expected;
    if (left == u"the copy")
        expected = {u"00000000000000aa.copy"_s};
    else if (left == u"damaged")
        expected = {u"00000000000000aa.copy.damaged"_s};
    QCOMPARE(filesIn(folder(), u"*.copy*"_s), expected);
    QCOMPARE(Instance({MsgResult::Yes}).prompts(), QStringList());   // nothing is offered twice
}

void tst_RecoveryCopy::cannotKeepACopy_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("the folder can't be made") << u"folder"_s;
    QTest::newRow("a full disk") << u"full"_s;
}

void tst_RecoveryCopy::cannotKeepACopy()
{
    QFETCH(QString, kind);
    QString stateHome = m_state->filePath(u"a file"_s);
    std::function<void()> unmount = [] {};
    if (kind == u"folder") {
        QFile file(stateHome);
        QVERIFY(file.open(QIODevice::WriteOnly));   // $XDG_STATE_HOME/sarvalon can't be made under a file
    } else {
        if (::geteuid() != 0)
            QSKIP("mounting a small tmpfs needs root");
        stateHome = m_state->filePath(u"disk"_s);
        QVERIFY(QDir().mkpath(stateHome));
        QProcess mount;
        mount.start(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=16k"_s, u"tmpfs"_s, stateHome});
        if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0)
            QSKIP(qPrintable(u"can't mount a small tmpfs here: "_s + QString::fromLocal8Bit(mount.readAllStandardError())));
        unmount = [stateHome] { QProcess::execute(u"umount"_s, {stateHome}); };
    }
    const auto unmounting = qScopeGuard([&] { unmount(); });
    qputenv("XDG_STATE_HOME", QFile::encodeName(stateHome));

    Instance running;
    running.f().trigger("mnu_f1");
    const QString longTerm(3000, u'ж');   // a few of these fill the small disk
    QStringList expected{kTopic};
    for (int i = 0; i < 8; ++i) {
        running.add(longTerm + QString::number(i));
        expected.append(longTerm + QString::number(i));
        running.copy().flush();
        Form1Fixture::settle();
    }
    QCOMPARE(running.f().entries(), expected);   // the list goes on working
    // Told once, in a notice: no modal box that could take the next term.
    const QList<ScriptedRuntime::Notice> &notices = running.f().runtime.notices;
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices.first().text.startsWith(kCannotKeep), qPrintable(notices.first().text));
    QCOMPARE(notices.first().icon, controls::MsgIcon::Warning);
    QCOMPARE(running.prompts(), QStringList());
    running.f().trigger("mnu_f8");
    QCOMPARE(running.prompts().last(), kExitQuestion);
}

// The failure in a notice: not modal, so the window goes on taking keys, and told once; OK closes
// it for good. It stands where no box to type into is: beside the window where the screen has
// room, else over the list; and it follows the window when that moves to the other kind of place.
// (Offscreen every shown window is activated: the focus is checked under a window manager, end to
// end.)
void tst_RecoveryCopy::realNotice_data()
{
    QTest::addColumn<bool>("roomBeside");   // the window at the screen's left edge, else in its middle
    QTest::newRow("room beside the window") << true;
    QTest::newRow("no room beside the window") << false;
}

void tst_RecoveryCopy::realNotice()
{
    QFETCH(bool, roomBeside);
    const QString stateHome = m_state->filePath(u"a file"_s);
    QFile file(stateHome);
    QVERIFY(file.open(QIODevice::WriteOnly));
    qputenv("XDG_STATE_HOME", QFile::encodeName(stateHome));
    controls::QtRuntime runtime;
    Form1Fixture f(runtime, false);
    runtime.setWindow(f.window());
    runtime.setNoticeArea(f.Lst1());
    app::Recovery recovery(f.form(), f.window());
    f.start();
    const QRect screen = f.window()->screen()->availableGeometry();
    const auto moveWindow = [&](bool toTheLeft) {
        f.window()->move(toTheLeft ? screen.left() : screen.center().x() - f.window()->frameGeometry().width() / 2,
                         screen.top());
    };
    moveWindow(roomBeside);
    f.trigger("mnu_f1");
    f.type(f.Cbo2(), kTopic);

    const auto notices = [&f] {
        QList<controls::Notice *> shown;
        for (controls::Notice *notice : f.window()->findChildren<controls::Notice *>()) {   // a window or a panel
            if (notice->isVisible())
                shown.append(notice);
        }
        return shown;
    };
    // A modal box would wait here for an answer: closed at once, and remembered.
    bool modal = false;
    QTimer modalGuard;
    QObject::connect(&modalGuard, &QTimer::timeout, [&] {
        if (QWidget *box = QApplication::activeModalWidget()) {
            modal = true;
            box->close();
        }
    });
    modalGuard.start(20);
    QStringList expected{kTopic};
    for (const QString &term : {u"кот"_s, u"ёж"_s, u"собака"_s}) {
        f.type(f.Txt2(), term);
        f.pressEnter(f.Txt2());
        expected.append(term);
        recovery.copy().flush();
        QTRY_COMPARE(notices().size(), 1);   // returns while the notice is up: nothing waits for it
    }
    QCOMPARE(f.entries(), expected);
    QVERIFY(!modal);
    QPointer<controls::Notice> notice = notices().first();
    QCOMPARE(notice->windowTitle(), u"Сарвалон"_s);
    QVERIFY2(notice->text().startsWith(kCannotKeep), qPrintable(notice->text()));
    QCOMPARE(notice->icon(), controls::MsgIcon::Warning);

    // Beside the window, clear of its frame, or over the list; a click where a box to type into is
    // reaches the box.
    const auto placedFor = [&](bool beside) {
        if (notice->isWindow() != beside)
            return false;
        if (beside)
            return !notice->frameGeometry().intersects(f.window()->frameGeometry()) && screen.contains(notice->frameGeometry());
        return notice->parentWidget() == f.window()
            && QRect(f.Lst1()->mapToGlobal(QPoint()), f.Lst1()->size()).contains(QRect(notice->mapToGlobal(QPoint()), notice->size()));
    };
    const auto unreachedBox = [&] {
        for (QWidget *box : {static_cast<QWidget *>(f.Cbo1()), static_cast<QWidget *>(f.Cbo2()), static_cast<QWidget *>(f.Txt2())}) {
            const QWidget *hit = QApplication::widgetAt(box->mapToGlobal(box->rect().center()));
            if (hit != box && !box->isAncestorOf(hit))
                return box->objectName();
        }
        return QString();
    };
    QVERIFY(placedFor(roomBeside));
    if (!roomBeside)
        QCOMPARE(f.window()->focusWidget(), f.Txt2());
    QCOMPARE(unreachedBox(), QString());
    moveWindow(!roomBeside);
    QTRY_VERIFY(placedFor(!roomBeside));
    QCOMPARE(notices(), QList<controls::Notice *>{notice});   // the same notice, moved
    QCOMPARE(unreachedBox(), QString());

    notice->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    QTRY_VERIFY(notice.isNull());
    f.type(f.Txt2(), u"ёж"_s);
    f.pressEnter(f.Txt2());
    recovery.copy().flush();
    Form1Fixture::settle();
    QCOMPARE(notices().size(), 0);   // once is enough
}

// A folder another user may have planted: nothing anywhere is written, changed or removed, and
// the user is told once why no copy is kept.
void tst_RecoveryCopy::hostileFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");   // a part of the reason told
    QTest::newRow("a link to a shared folder") << u"link to folder"_s << u"символьная ссылка"_s;
    QTest::newRow("a link to a file") << u"link to file"_s << u"символьная ссылка"_s;
    QTest::newRow("a regular file") << u"file"_s << u"Это не папка"_s;
    QTest::newRow("another user's folder") << u"other owner"_s << u"другому пользователю"_s;
    QTest::newRow("a world-writable folder that can't be made private") << u"immutable"_s
                                                                        << u"закрыть её для них не удалось"_s;
}

void tst_RecoveryCopy::hostileFolder()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString shared = m_state->filePath(u"shared"_s);
    const QString precious = m_state->filePath(u"precious"_s);
    QVERIFY(QDir().mkdir(shared));
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
    writeFile(QDir(shared).filePath(kLeftOverId + u".copy"_s), copyOf({u"чужой"_s}));
    writeFile(precious, copyOf({u"ценный"_s}));
    std::function<void()> undo = [] {};
    if (kind == u"link to folder") {
        QVERIFY(QFile::link(shared, folder()));
    } else if (kind == u"link to file") {
        QVERIFY(QFile::link(precious, folder()));
    } else if (kind == u"file") {
        writeFile(folder(), copyOf({u"файл"_s}));
    } else {
        if (::geteuid() != 0)
            QSKIP("a folder of another owner, or one that can't be made private, needs root to make");
        QVERIFY(QDir().rename(shared, folder()));
        if (kind == u"other owner") {
            QVERIFY(::chown(QFile::encodeName(folder()).constData(), 65534, 65534) == 0);
        } else {
            QVERIFY(::chmod(QFile::encodeName(folder()).constData(), 0777) == 0);
            if (!setImmutable(folder(), true))
                QSKIP("the immutable attribute is not to be had here");
            undo = [this] { setImmutable(folder(), false); };
        }
    }
    const auto undoing = qScopeGuard([&] { undo(); });
    const QStringList before = tree(m_state->path());

    {
        Instance running({MsgResult::Yes});
        QCOMPARE(running.offer(), QString());
        running.f().trigger("mnu_f1");
        running.add(u"кот"_s);
        running.copy().flush();
        running.add(u"ёж"_s);
        running.copy().flush();
        Form1Fixture::settle();
        QCOMPARE(running.reasons.size(), 1);
        QVERIFY2(running.reasons.first().contains(reason), qPrintable(running.reasons.first()));
        QCOMPARE(running.f().entries(), (QStringList{kTopic, u"кот"_s, u"ёж"_s}));   // the list works on
    }
    QCOMPARE(tree(m_state->path()), before);
}

// A folder of the user's that others could write into is made private, and what another user
// planted there is not offered.
void tst_RecoveryCopy::sharedFolderMadePrivate()
{
    QVERIFY(QDir().mkdir(folder()));
    QVERIFY(::chmod(QFile::encodeName(folder()).constData(), 01777) == 0);
    const QString planted = QDir(folder()).filePath(kLeftOverId + u".copy"_s);
    writeFile(planted, copyOf({u"чужой"_s}));
    const bool root = ::geteuid() == 0;
    if (root)
        QVERIFY(::chown(QFile::encodeName(planted).constData(), 65534, 65534) == 0);

    Instance running({MsgResult::Yes});
    QCOMPARE(modeOf(folder()), 0700);
    QCOMPARE(running.reasons, QStringList());
    if (!root)
        QSKIP("a copy of another owner needs root to make");
    QCOMPARE(running.offer(), QString());
    QCOMPARE(running.f().entries(), QStringList());
}

// Links planted in the user's own folder (by the user's own clean-up tools, or before the folder
// was made private): their targets stay as they were through a start, a Да and more changes than
// it takes to write the copy whole again.
void tst_RecoveryCopy::plantedLink_data()
{
    QTest::addColumn<QString>("planted");   // the link's name; its target is "precious"
    QTest::addColumn<bool>("running");      // planted while the program runs, ahead of the whole rewrite
    QTest::addColumn<bool>("offered");
    QTest::newRow("the temporary whole copy") << u".copy.new"_s << false << true;
    QTest::newRow("the temporary whole copy, while running") << u".copy.new"_s << true << true;
    QTest::newRow("the copy itself") << u".copy"_s << false << false;
    QTest::newRow("a lock file") << u".lock"_s << false << true;
}

void tst_RecoveryCopy::plantedLink()
{
    QFETCH(QString, planted);
    QFETCH(bool, running);
    QFETCH(bool, offered);
    const QString precious = m_state->filePath(u"precious"_s);
    writeFile(precious, copyOf({u"ценный"_s}));   // a copy, so that reading through the link would offer it
    QVERIFY(QDir().mkpath(folder()));
    if (planted != u".copy")
        writeFile(QDir(folder()).filePath(kLeftOverId + u".copy"_s), copyOf({u"кот"_s}));
    const QString link = QDir(folder()).filePath(kLeftOverId + planted);
    if (!running)
        QVERIFY(QFile::link(precious, link));
    const QByteArray bytes = readFile(precious);
    const int mode = modeOf(precious);

    Instance instance({MsgResult::Yes});
    QCOMPARE(instance.f().entries(), offered ? (QStringList{kTopic, u"кот"_s}) : QStringList());
    instance.copy().flush();
    if (running)
        QVERIFY(QFile::link(precious, link));
    controls::ListBox &list = instance.f().form().Lst1;
    if (!offered)
        list.addItem(kTopic);
    const QStringList entries = instance.f().entries();
    // An add and a removal in turn: the list stays short, so past 4,096 records the copy is written whole.
    for (int i = 0; i < 2500; ++i) {
        list.addItem(u"термин %1"_s.arg(i));
        list.removeItem(std::int16_t(list.listCount() - 1));
        if (i % 500 == 499)
            instance.copy().flush();
    }
    instance.copy().flush();
    QCOMPARE(instance.f().entries(), entries);
    QCOMPARE(readFile(precious), bytes);
    QCOMPARE(modeOf(precious), mode);
    QCOMPARE(instance.reasons, QStringList());
}

// The folder or the copy removed, moved or cut while the program runs: the next change writes the copy
// whole again, and no other instance ever takes the live copy for a left-over one.
void tst_RecoveryCopy::tampered_data()
{
    QTest::addColumn<QString>("tamper");
    QTest::newRow("the folder removed") << u"remove folder"_s;
    QTest::newRow("the folder moved away") << u"move folder"_s;
    QTest::newRow("the copy removed") << u"remove copy"_s;
    QTest::newRow("the copy renamed") << u"rename copy"_s;
    QTest::newRow("the copy emptied") << u"empty copy"_s;
}

void tst_RecoveryCopy::tampered()
{
    QFETCH(QString, tamper);
    {
        Instance first;
        first.f().trigger("mnu_f1");
        first.add(u"кот"_s);
        first.copy().flush();
        const QString copy = onlyCopy();
        QVERIFY(!copy.isEmpty());
        if (tamper == u"remove folder")
            QVERIFY(QDir(folder()).removeRecursively());
        else if (tamper == u"move folder")
            QVERIFY(QDir().rename(folder(), m_state->filePath(u"moved"_s)));
        else if (tamper == u"remove copy")
            QVERIFY(QFile::remove(copy));
        else if (tamper == u"rename copy")
            QVERIFY(QFile::rename(copy, copy + u".old"_s));
        else
            QVERIFY(QFile::resize(copy, 0));
        {
            Instance second({MsgResult::No});
            QCOMPARE(second.prompts(), QStringList());
        }
        first.add(u"собака"_s);
        first.copy().flush();
        {
            Instance third({MsgResult::No});   // Нет would remove it
            QCOMPARE(third.prompts(), QStringList());
        }
        first.add(u"ёж"_s);
        first.copy().flush();
        QCOMPARE(first.reasons, QStringList());
    }
    Instance next({MsgResult::Yes});
    QCOMPARE(next.f().entries(), (QStringList{kTopic, u"кот"_s, u"собака"_s, u"ёж"_s}));
}

// The damaged copies past the five newest are removed at the next start; a whole copy another
// instance is writing stays, and so do another user's files named like damaged copies, the
// newest and the oldest, which are not counted among the five.
void tst_RecoveryCopy::leftBehindRemoved_data()
{
    QTest::addColumn<bool>("foreign");
    QTest::newRow("this user's only") << false;
    QTest::newRow("another user's among them") << true;
}

void tst_RecoveryCopy::leftBehindRemoved()
{
    QFETCH(bool, foreign);
    if (foreign && ::geteuid() != 0)
        QSKIP("a file of another owner needs root to make");
    Instance running;   // writes its own copy, whole at first
    running.f().trigger("mnu_f1");
    running.add(u"кот"_s);
    running.copy().flush();
    const QString live = QFileInfo(onlyCopy()).fileName();

    QDir dir(folder());
    const auto plant = [&](const QString &name, int minutesAgo) {
        writeFile(dir.filePath(name), "damaged");
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-60 * minutesAgo),
                                 QFileDevice::FileModificationTime));
    };
    for (int i = 0; i < 7; ++i)
        plant(u"%1.copy.damaged"_s.arg(i, 16, 16, QChar(u'0')), i);
    const QStringList others{u"00000000000000c0.copy.damaged"_s, u"00000000000000c1.copy.damaged"_s};
    if (foreign) {
        plant(others[0], -1);
        plant(others[1], 60);
        for (const QString &name : others)
            QVERIFY(::chown(QFile::encodeName(dir.filePath(name)).constData(), 65534, 65534) == 0);
    }
    // A temporary copy another instance still holds.
    const QString busy = dir.filePath(u"00000000000000bb.copy.new"_s);
    writeFile(busy, copyOf({u"пишется"_s}));
    QFile held(busy);
    QVERIFY(held.open(QIODevice::ReadOnly));
    QVERIFY(::flock(held.handle(), LOCK_EX | LOCK_NB) == 0);

    Instance next({MsgResult::No});
    QStringList expected{live, u"00000000000000bb.copy.new"_s};
    for (int i = 0; i < 5; ++i)
        expected.append(u"%1.copy.damaged"_s.arg(i, 16, 16, QChar(u'0')));
    if (foreign)
        expected += others;
    expected.sort();
    QCOMPARE(filesIn(folder()), expected);
}

// A copy of the longest list, indexes of five digits, read back whole through its records; one
// record more than a list may hold is where reading stops.
void tst_RecoveryCopy::fullLengthCopy_data()
{
    QTest::addColumn<int>("records");   // "+" records after the name
    QTest::addColumn<int>("offered");
    QTest::newRow("32,767 entries") << 32767 << 32767;
    QTest::newRow("one more than a list holds") << 32768 << 32767;
}

void tst_RecoveryCopy::fullLengthCopy()
{
    QFETCH(int, records);
    QFETCH(int, offered);
    QStringList entries{kTopic};
    for (int i = 1; i < records; ++i)
        entries.append(u"термин %1"_s.arg(i));
    QByteArray bytes = termlist::copyformat::whole(entries.first(std::min(records, 32767)), QString());
    if (records > 32767)
        termlist::copyformat::appendInsert(bytes, 32767, entries.last());
    QVERIFY(QDir().mkpath(folder()));
    writeFile(QDir(folder()).filePath(kLeftOverId + u".copy"_s), bytes);

    Instance next({MsgResult::Yes});
    QVERIFY(!next.offer().isEmpty());
    QCOMPARE(next.f().entries(), entries.first(offered));
}

// A signal ends the program with every term in the copy, even when each sync takes 8 s: the
// changes reach the kernel first, and only the sync is given up after 5 s. A kill finds every
// change in the kernel too, even while the first whole copy's sync hangs: read at the next start
// from ID.copy.new.
void tst_RecoveryCopy::endedBySignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("syncSeconds");
    QTest::newRow("SIGTERM, each sync 8 s") << int(SIGTERM) << 8;
    QTest::newRow("SIGINT, each sync 8 s") << int(SIGINT) << 8;
    QTest::newRow("SIGHUP") << int(SIGHUP) << 0;
    QTest::newRow("SIGKILL, each sync 60 s") << int(SIGKILL) << 60;
}

void tst_RecoveryCopy::endedBySignal()
{
    QFETCH(int, signal);
    QFETCH(int, syncSeconds);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"SARVALON_SLOW_SYNC"_s, QString::number(syncSeconds));
    Child child(env);
    QCOMPARE(child.answer(), QByteArray("ready\n"));
    const QStringList terms{u"один"_s, u"два"_s, u"три"_s, u"четыре"_s, u"пять"_s, u"шесть"_s, u"семь"_s};
    for (const QString &term : terms)
        QCOMPARE(child.add(term), QByteArray("added\n"));
    if (signal == SIGKILL)   // nothing is written after it: waited for in the kernel, not on the disk
        QTRY_VERIFY_WITH_TIMEOUT(listsIn(folder()).contains(QStringList{kTopic} + terms), 20000);
    QVERIFY(::kill(pid_t(child.process.processId()), signal) == 0);
    QVERIFY(child.process.waitForFinished(20000));
    QCOMPARE(child.process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(child.process.exitCode(), signal);

    Instance next({MsgResult::Yes});
    QCOMPARE(next.f().entries(), QStringList{kTopic} + terms);
}

// Started with SIGHUP ignored (nohup), the program keeps running when its terminal closes.
void tst_RecoveryCopy::hangupIgnoredAtStart()
{
    Child child(QProcessEnvironment::systemEnvironment(), true);
    QCOMPARE(child.answer(), QByteArray("ready\n"));
    QVERIFY(::kill(pid_t(child.process.processId()), SIGHUP) == 0);
    QCOMPARE(child.add(u"кот"_s), QByteArray("added\n"));   // answered only by a program that still runs
    QCOMPARE(child.process.state(), QProcess::Running);
}

// The end while the copy's sync hangs, as on a network disk whose server is gone: the window hides
// at once and the program ends within 6 s, the disk or not. The copy the user answered Нет for is
// gone all the same (its removal is in the kernel's hands; only its sync hangs). A signal during
// that end, or while the window shows, ends the program by the signal. On a disk that answers in
// time, the end waits until the removal is synced.
void tst_RecoveryCopy::endWhileTheSyncHangs_data()
{
    QTest::addColumn<QByteArray>("command");   // to the program; none: only the signal
    QTest::addColumn<int>("signal");           // sent once the end has begun; 0: none
    QTest::addColumn<bool>("offered");         // the list is offered at the next start
    QTest::addColumn<int>("syncSeconds");
    QTest::newRow("Выход, Нет") << QByteArray("/mnu_f8") << 0 << false << 60;
    QTest::newRow("the close control, Нет") << QByteArray("/close") << 0 << false << 60;
    QTest::newRow("Выход, Нет, then SIGTERM") << QByteArray("/mnu_f8") << int(SIGTERM) << false << 60;
    QTest::newRow("the close control, Нет, then SIGTERM") << QByteArray("/close") << int(SIGTERM) << false << 60;
    QTest::newRow("SIGTERM while the window shows") << QByteArray() << int(SIGTERM) << true << 60;
    QTest::newRow("Выход, Нет, each sync 1 s") << QByteArray("/mnu_f8") << 0 << false << 1;
}

void tst_RecoveryCopy::endWhileTheSyncHangs()
{
    QFETCH(QByteArray, command);
    QFETCH(int, signal);
    QFETCH(bool, offered);
    QFETCH(int, syncSeconds);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"SARVALON_SLOW_SYNC"_s, QString::number(syncSeconds));
    env.insert(u"SARVALON_TELL_SYNCS"_s, u"1"_s);
    const bool diskAnswers = syncSeconds < 5;
    QVERIFY(QDir().mkpath(folder()));   // so the copy's first folder sync is the one after its rename
    Child child(env);
    QCOMPARE(child.answer(), QByteArray("ready\n"));
    QCOMPARE(child.add(u"кот"_s), QByteArray("added\n"));
    if (diskAnswers)   // the copy in place: the removal's sync is the next one
        QVERIFY(child.said("folder synced", QDeadlineTimer(10000)));

    const QDeadlineTimer ended(6000);
    const pid_t pid = pid_t(child.process.processId());
    if (command.isEmpty())
        QVERIFY(::kill(pid, signal) == 0);
    else
        child.process.write(command + '\n');
    QVERIFY2(child.said("hidden", QDeadlineTimer(2000)), "the window is still shown");
    if (!command.isEmpty() && signal != 0) {
        QVERIFY(child.said("loop ended", ended));
        QVERIFY(::kill(pid, signal) == 0);
    }
    QVERIFY2(child.process.waitForFinished(int(ended.remainingTime())), "the end waits on the disk");
    if (diskAnswers)
        QVERIFY2(child.linesAfter("loop ended").contains("folder synced"), "the copy's removal was not synced");
    if (signal != 0) {
        QCOMPARE(child.process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(child.process.exitCode(), signal);
    } else {
        QCOMPARE(child.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.process.exitCode(), 0);
    }

    Instance next({MsgResult::Yes});
    QCOMPARE(next.f().entries(), offered ? (QStringList{kTopic, u"кот"_s}) : QStringList());
}

// A copy written whole that was left as ID.copy.new, beside the copy it was to replace or alone:
// read like a copy when its whole part is complete (it then holds the later list), else the
// copy is, and nothing in it is offered.
void tst_RecoveryCopy::leftOverWholeCopy_data()
{
    QTest::addColumn<QByteArray>("copy");    // ID.copy; none when null
    QTest::addColumn<QByteArray>("fresh");   // ID.copy.new; none when null
    QTest::addColumn<int>("freshAge");       // seconds since its last change
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QStringList>("left");   // the folder's files after the answer, Да's flushed

    const QByteArray old = copyOf({u"кот"_s});
    QByteArray later = copyOf({u"кот"_s, u"ёж"_s});
    termlist::copyformat::appendInsert(later, 3, u"лис"_s);   // appended after its whole part
    const QStringList oldList{kTopic, u"кот"_s};
    const QStringList laterList{kTopic, u"кот"_s, u"ёж"_s, u"лис"_s};
    const QString copy = kLeftOverId + u".copy"_s;
    const QString fresh = kLeftOverId + u".copy.new"_s;
    const QByteArray none;
    QTest::newRow("whole, alone, Нет") << none << later << 0 << int(MsgResult::No) << laterList << QStringList{};
    // Да: the whole copy can't take the name the later list keeps until it is on the disk, so it
    // has an id of its own ("NEW"), and the left-over's files are gone once it is.
    QTest::newRow("whole, alone, Да") << none << later << 0 << int(MsgResult::Yes) << laterList
                                      << QStringList{u"NEW.copy"_s};
    QTest::newRow("whole, beside the copy, Нет") << old << later << 0 << int(MsgResult::No) << laterList
                                                << QStringList{};
    QTest::newRow("whole, beside the copy, Да") << old << later << 0 << int(MsgResult::Yes) << laterList
                                               << QStringList{u"NEW.copy"_s};
    // Cut before the end of its whole part (or written so by an earlier version).
    QTest::newRow("cut, beside the copy") << old << withoutEnd(copyOf({u"кот"_s, u"ёж"_s})) << 0
                                          << int(MsgResult::No) << oldList << QStringList{};
    QTest::newRow("cut, alone") << none << withoutEnd(copyOf({u"кот"_s, u"ёж"_s})) << 0 << int(MsgResult::No)
                                << QStringList{} << QStringList{kLeftOverId + u".copy.damaged"_s};
    QTest::newRow("empty, alone: being made") << none << QByteArray("") << 0 << int(MsgResult::No) << QStringList{}
                                              << QStringList{fresh};
    QTest::newRow("empty, beside the copy: being made") << old << QByteArray("") << 0 << int(MsgResult::No) << oldList
                                                        << QStringList{fresh};
    QTest::newRow("empty, left long ago") << none << QByteArray("") << 120 << int(MsgResult::No) << QStringList{}
                                          << QStringList{};
    QTest::newRow("a newer version's") << old << QByteArray("sarvalon-recovery 3\n") << 0 << int(MsgResult::No)
                                       << QStringList{} << QStringList{copy, fresh};
    QTest::newRow("another user's, beside the copy") << old << later << 0 << int(MsgResult::No) << oldList
                                                     << QStringList{fresh};
}

void tst_RecoveryCopy::leftOverWholeCopy()
{
    QFETCH(QByteArray, copy);
    QFETCH(QByteArray, fresh);
    QFETCH(int, freshAge);
    QFETCH(int, answer);
    QFETCH(QStringList, offered);
    QFETCH(QStringList, left);
    QVERIFY(QDir().mkpath(folder()));
    const QString copyPath = QDir(folder()).filePath(kLeftOverId + u".copy"_s);
    const QString freshPath = copyPath + u".new"_s;
    if (!copy.isNull()) {
        writeFile(copyPath, copy);
        age(folder(), 60);   // written before the whole copy
    }
    if (!fresh.isNull()) {
        writeFile(freshPath, fresh);
        QFile file(freshPath);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-freshAge), QFileDevice::FileModificationTime));
        if (QByteArrayView(QTest::currentDataTag()).startsWith("another user's")) {
            if (::geteuid() != 0)
                QSKIP("a file of another owner needs root to make");
            QVERIFY(::chown(QFile::encodeName(freshPath).constData(), 65534, 65534) == 0);
        }
    }
    {
        Instance next({answer});
        QCOMPARE(!next.offer().isEmpty(), !offered.isEmpty());
        QCOMPARE(next.f().entries(), answer == MsgResult::Yes ? offered : QStringList());
        QVERIFY(next.copy().flush());
        QStringList files = filesIn(folder());
        for (QString &name : files) {
            if (!name.startsWith(kLeftOverId))
                name.replace(0, kLeftOverId.size(), u"NEW"_s);
        }
        QCOMPARE(files, left);
        QCOMPARE(next.reasons, QStringList());
    }
    if (answer == MsgResult::Yes) {
        Instance last({MsgResult::Yes});
        QCOMPARE(last.f().entries(), offered);
    }
}

// A second instance's start while a running one writes its copy whole: at the moment the new
// ID.copy.new exists and is not yet locked, and while its sync hangs. The live copy is never
// offered, locked, damaged or removed, and the running instance tells no failure.
void tst_RecoveryCopy::secondStart_data()
{
    QTest::addColumn<bool>("beforeTheLock");   // else while the syncs hang
    QTest::newRow("between its making and its lock") << true;
    QTest::newRow("while its sync hangs") << false;
}

void tst_RecoveryCopy::secondStart()
{
    QFETCH(bool, beforeTheLock);
    const QString fresh = u".copy.new"_s;
    bool ran = false;
    QString seen;   // what the second start did, when anything
    const auto secondStart = [&](int fd) {
        ran = true;
        termlist::RecoveryCopy second(folder());
        if (second.takeLeftOver())
            seen += u"offered "_s;
        struct stat byName {}, open {};
        if (::fstat(fd, &open) != 0
            || ::stat(QFile::encodeName(QString::fromLocal8Bit(hooks::pathOf(fd))).constData(), &byName) != 0
            || byName.st_ino != open.st_ino)
            seen += u"removed "_s;
        if (!filesIn(folder(), u"*.damaged"_s).isEmpty())
            seen += u"damaged "_s;
    };
    Instance running;
    running.f().trigger("mnu_f1");
    if (beforeTheLock) {
        hooks::set(hooks::beforeLock, [&](int fd, const QByteArray &path) {
            struct stat info {};
            if (!path.endsWith(fresh.toLatin1()) || ::fstat(fd, &info) != 0 || info.st_size != 0)
                return false;
            secondStart(fd);
            return true;
        });
        running.add(u"кот"_s);
    } else {
        const hooks::HeldSyncs held;
        running.add(u"кот"_s);
        QTRY_COMPARE(listsIn(folder()), (QList<QStringList>{{kTopic, u"кот"_s}}));
        const QString path = QDir(folder()).filePath(filesIn(folder(), u"*.copy.new"_s).value(0));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        secondStart(file.handle());
    }
    QVERIFY(running.copy().flush());
    QVERIFY(ran);
    QCOMPARE(seen, QString());
    QCOMPARE(running.reasons, QStringList());
    QCOMPARE(listsIn(folder()), (QList<QStringList>{{kTopic, u"кот"_s}}));
}

// A file put under ID.copy.new right after the program removed the one there: made exclusively,
// the new copy never takes it over (its bytes would come before the header).
void tst_RecoveryCopy::plantedAfterRemoval()
{
    QVERIFY(QDir().mkpath(folder()));
    const QString fresh = QDir(folder()).filePath(kLeftOverId + u".copy.new"_s);
    writeFile(QDir(folder()).filePath(kLeftOverId + u".copy"_s), copyOf({u"кот"_s}));
    age(folder(), 60);
    writeFile(fresh, copyOf({u"кот"_s, u"ёж"_s}));   // whole: offered, and replaced after Да
    bool planted = false;
    hooks::set(hooks::afterUnlink, [&](int dirfd, const QByteArray &name) {
        if (!name.endsWith(".copy.new"))
            return false;
        const int fd = ::openat(dirfd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        planted = fd >= 0 && ::write(fd, "foreign bytes\n", 14) == 14;
        ::close(fd);
        return true;
    });
    const QStringList restored{kTopic, u"кот"_s, u"ёж"_s};
    {
        Instance next({MsgResult::Yes});
        QCOMPARE(next.f().entries(), restored);
        QVERIFY(next.copy().flush());
        QCOMPARE(next.reasons, QStringList());
    }
    QVERIFY(planted);
    Instance last({MsgResult::Yes});
    QCOMPARE(last.f().entries(), restored);
}

// Another instance's live copy put under a left-over one's name while a start holds the old
// file: taken for the copy neither at its lock nor at its removal (Нет).
void tst_RecoveryCopy::replacedMeanwhile_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("atTheLock");   // else between the offer and Нет
    QTest::newRow("the copy, at its lock") << u".copy"_s << true;
    QTest::newRow("a whole ID.copy.new, at its lock") << u".copy.new"_s << true;
    QTest::newRow("the copy, before Нет removes it") << u".copy"_s << false;
    QTest::newRow("a whole ID.copy.new, before Нет removes it") << u".copy.new"_s << false;
}

void tst_RecoveryCopy::replacedMeanwhile()
{
    QFETCH(QString, suffix);
    QFETCH(bool, atTheLock);
    QVERIFY(QDir().mkpath(folder()));
    const QString name = QDir(folder()).filePath(kLeftOverId + suffix);
    writeFile(name, copyOf({u"старый"_s}));
    const QString other = m_state->filePath(u"other"_s);
    const QByteArray live = copyOf({u"новый"_s});
    writeFile(other, live);
    QFile held(other);
    QVERIFY(held.open(QIODevice::ReadOnly));
    QVERIFY(::flock(held.handle(), LOCK_EX | LOCK_NB) == 0);   // as the instance it belongs to does
    const auto replace = [&] { QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(name).constData()) == 0); };
    if (atTheLock) {
        hooks::set(hooks::beforeLock, [&](int, const QByteArray &path) {
            if (!path.endsWith(QFile::encodeName(kLeftOverId + suffix)))
                return false;
            replace();
            return true;
        });
        Instance next({MsgResult::Yes});
        QVERIFY(!hooks::pending(hooks::beforeLock));
        QCOMPARE(next.offer(), QString());
    } else {
        termlist::RecoveryCopy start(folder());
        std::optional<termlist::LeftOverCopy> left = start.takeLeftOver();
        QVERIFY(left);
        replace();
        termlist::RecoveryCopy::removeLeftOver(std::move(*left));
    }
    QCOMPARE(readFile(name), live);
}

// The name of a whole copy replaced while its sync runs: what the name then leads to is never
// renamed into place as the copy; the copy is written whole again.
void tst_RecoveryCopy::freshCopyReplacedDuringItsSync()
{
    bool replaced = false;
    hooks::set(hooks::duringSync, [&](int, const QByteArray &path) {
        if (!path.endsWith(".copy.new"))
            return false;
        const QByteArray planted = path + ".planted";
        const int fd = ::open(planted.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        replaced = fd >= 0 && ::write(fd, "foreign bytes\n", 14) == 14 && ::close(fd) == 0
                   && ::rename(planted.constData(), path.constData()) == 0;
        return true;
    });
    {
        Instance running;
        running.f().trigger("mnu_f1");
        running.add(u"кот"_s);
        running.copy().flush();   // found replaced: not on the disk
        QVERIFY(running.copy().flush());   // written whole again
        QCOMPARE(running.reasons, QStringList());
    }
    QVERIFY(replaced);
    Instance next({MsgResult::Yes});
    QCOMPARE(next.f().entries(), (QStringList{kTopic, u"кот"_s}));
}

// A signal while a whole copy's sync hangs, over a left-over copy on the disk (after Да): the
// durable copy stays in place, the new one is left whole beside it as ID.copy.new.
void tst_RecoveryCopy::signalKeepsTheDurableCopy_data()
{
    QTest::addColumn<bool>("written");   // the whole copy in the kernel before the signal, else still queued
    QTest::newRow("the whole copy written, its sync hanging") << true;
    QTest::newRow("the whole copy still queued") << false;
}

void tst_RecoveryCopy::signalKeepsTheDurableCopy()
{
    QFETCH(bool, written);
    QVERIFY(QDir().mkpath(folder()));
    const QString copy = QDir(folder()).filePath(kLeftOverId + u".copy"_s);
    const QByteArray durable = copyOf({u"кот"_s});
    writeFile(copy, durable);
    const ino_t before = inodeOf(copy);
    auto held = std::make_unique<hooks::HeldSyncs>();
    Instance next({MsgResult::Yes});
    const auto releasing = qScopeGuard([&held] { held.reset(); });   // before the instance ends, which waits for its syncs
    QCOMPARE(next.f().entries(), (QStringList{kTopic, u"кот"_s}));
    if (written)
        QTRY_COMPARE(listsIn(folder()).size(), 2);
    next.copy().flushBeforeEnd();
    QCOMPARE(inodeOf(copy), before);
    QCOMPARE(readFile(copy), durable);
    QCOMPARE(listsIn(folder()), (QList<QStringList>{{kTopic, u"кот"_s}, {kTopic, u"кот"_s}}));
    QCOMPARE(filesIn(folder()), (QStringList{kLeftOverId + u".copy"_s, kLeftOverId + u".copy.new"_s}));
}

// A save while the copy's syncs hang: the click's handler returns at once and runs no event loop
// of its own; the save waits for the copy at most 5 s on a thread of its own while the window
// paints under the wait cursor and takes no change of the list, then writes the file all the same.
// The copy as the disk held it (its state after the last sync that returned) is offered with a
// line that says the file is newer.
void tst_RecoveryCopy::saveWhileTheCopyHangs()
{
    const QString listFile = m_state->filePath(u"list.txt"_s);
    const QString snapshot = m_state->filePath(u"snapshot"_s);
    Instance running;
    Form1Fixture &f = running.f();
    f.trigger("mnu_f1");
    running.add(u"кот"_s);
    f.runtime.saveFileNames.append(listFile);
    f.click("Cmd4");
    running.add(u"ёж"_s);
    QVERIFY(running.copy().flush());
    // What a power cut leaves while the syncs hang: the copy as its last returned sync left it.
    QVERIFY(QDir().mkpath(snapshot + u"/sarvalon"_s));
    for (const QString &name : filesIn(folder()))
        QVERIFY(QFile::copy(QDir(folder()).filePath(name), snapshot + u"/sarvalon/"_s + name));
    {
        const hooks::HeldSyncs held;
        running.add(u"лис"_s);
        QVERIFY(!running.copy().flush(std::chrono::milliseconds(300)));
        int waitCursors = 0, paints = 0, ticks = 0, ticksInClick = 0;
        bool inClick = false;
        struct Paints : QObject
        {
            int *count;
            bool eventFilter(QObject *, QEvent *event) override
            {
                *count += event->type() == QEvent::Paint && termlist::saveRunning(form);
                return false;
            }
            controls::Form1 &form;
            Paints(int *c, controls::Form1 &f) : count(c), form(f) {}
        } counter(&paints, f.form());
        f.window()->installEventFilter(&counter);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            ++ticks;
            ticksInClick += inClick;
            const QCursor *cursor = QGuiApplication::overrideCursor();
            waitCursors += cursor && cursor->shape() == Qt::WaitCursor;
            f.window()->update();
        });
        poll.start(100);
        inClick = true;
        QTest::mouseClick(f.button("Cmd4"), Qt::LeftButton);
        inClick = false;
        QVERIFY(termlist::saveRunning(f.form()));   // the click did not wait for the disk
        f.type(f.Txt2(), u"волк"_s);
        QTest::keyClick(f.Txt2(), Qt::Key_Return);   // not taken while the list is being written
        QTest::mouseClick(f.button("Cmd4"), Qt::LeftButton);   // nor another save
        QVERIFY(f.waitForSave());
        poll.stop();
        f.window()->removeEventFilter(&counter);
        QCOMPARE(ticksInClick, 0);
        QVERIFY2(waitCursors > 10 && paints > 10, qPrintable(u"%1 ticks, %2 with the wait cursor, %3 paints"_s.arg(ticks).arg(waitCursors).arg(paints)));
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
        QCOMPARE(f.entries(), (QStringList{kTopic, u"кот"_s, u"ёж"_s, u"лис"_s}));
        QCOMPARE(f.Txt2()->text(), u"волк"_s);
        QCOMPARE(readFile(listFile), QByteArray("\xd2\xe5\xec\xe0\r\n\xea\xee\xf2\r\n\xb8\xe6\r\n\xeb\xe8\xf1\r\n"));
        QCOMPARE(f.runtime.saveDialogs.size(), 1);
        QCOMPARE(f.runtime.boxes.size(), 0);
    }
    qputenv("XDG_STATE_HOME", QFile::encodeName(snapshot));
    Instance next({MsgResult::Yes});
    QVERIFY2(next.offer().endsWith(u"\nФайл: «%1»\nФайл «%1» записан позже последнего изменения этой копии."_s.arg(listFile)),
             qPrintable(next.offer()));
    QCOMPARE(next.f().entries(), (QStringList{kTopic, u"кот"_s, u"ёж"_s}));
}

// A failure of the copy is told once while it lasts, and again once the copy had recovered.
void tst_RecoveryCopy::failureToldAgain()
{
    Instance running;
    running.f().trigger("mnu_f1");
    const auto change = [&](const QString &term, bool failing) {
        {
            const std::lock_guard lock(hooks::mutex);
            hooks::failSyncs = failing;
        }
        running.add(term);
        const bool onDisk = running.copy().flush();
        Form1Fixture::settle();   // the report comes to this thread
        return onDisk;
    };
    QVERIFY(change(u"кот"_s, false));
    QVERIFY(!change(u"ёж"_s, true));
    QVERIFY(!change(u"лис"_s, true));
    QCOMPARE(running.reasons.size(), 1);
    QVERIFY(change(u"рысь"_s, false));
    QVERIFY(!change(u"волк"_s, true));
    QCOMPARE(running.reasons.size(), 2);
    QVERIFY(change(u"сова"_s, false));
    Form1Fixture::settle();
    QCOMPARE(running.reasons.size(), 2);
}

// A copy that can't be written is not waited for: the save writes the file without the copy's 5 s wait.
void tst_RecoveryCopy::saveWithAFailedCopy()
{
    const QString listFile = m_state->filePath(u"list.txt"_s);
    Instance running;
    Form1Fixture &f = running.f();
    f.trigger("mnu_f1");
    {
        const std::lock_guard lock(hooks::mutex);
        hooks::failSyncs = true;
    }
    running.add(u"кот"_s);
    QVERIFY(!running.copy().flush());
    f.runtime.saveFileNames.append(listFile);
    QElapsedTimer saving;
    saving.start();
    f.click("Cmd4");
    const qint64 took = saving.elapsed();
    {
        const std::lock_guard lock(hooks::mutex);
        hooks::failSyncs = false;
    }
    QVERIFY2(took < 4000, qPrintable(u"the save took %1 ms"_s.arg(took)));
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    QVERIFY(QFileInfo::exists(listFile));
}

QTEST_MAIN(tst_RecoveryCopy)
#include "tst_recoverycopy.moc"
