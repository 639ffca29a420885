// Every state that a crash or a power cut may leave on the disk gives the list back. Each row is a
// life of a list, typed into the real window offscreen while the file-system calls on the test's
// folders are recorded (the saved files' folder and the state folder of the recovery copy). From
// the record, the states a crash may leave at each point (crashstates.h), each laid out in a
// fresh folder and read by the program's own start-up (the recovery offer, answered Да). It must
// hold at every point:
//   - the program starts, with no box but the offer;
//   - what is offered, or else the last file reported as saved, holds every change acknowledged
//     before the crash (a returned flush of the copy, a save reported done): the list restored is
//     one of the list's states from the last acknowledged one to the one at the crash point;
//   - each saved file holds the bytes it had before the life or those of a save begun before the
//     crash, never a mix;
//   - nothing is offered that the list never held, under no name it never had.
//
// Besides the fixed lives, ten of random steps (seeds 1 to 10); SARVALON_CRASH_SEED=n runs the
// random life of that seed alone. A life with more states than SARVALON_CRASH_STATES (default
// 10,000) is checked on a sample of that many, drawn with the seed (1 for the fixed lives, unless
// SARVALON_CRASH_SEED is set); both are printed with each violation.
// SARVALON_CRASH_CALLS=1 prints each life's recorded calls, numbered as the violations name them.

#include "crashstates.h"
#include "recorder.h"

#include <form1fixture.h>
#include <recovery.h>
#include <termlist/copyformat.h>
#include <termlist/recoveryform.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using controls::MsgResult;
using crash::CrashStates;
using crash::Disk;

namespace {

bool inState(const QString &path)
{
    return path == u"state" || path.startsWith(u"state/");
}

const QString kTopic = u"Тема"_s;
const QString kFiles = u"files"_s;   // the label of the saved files' folder
const QString kOffer = u"Восстановить несохранённый список терминов?"_s;

// One step of a random life, for a list of count entries.
QString randomStep(std::mt19937_64 &random, int count)
{
    const auto upTo = [&](int most) { return std::uniform_int_distribution<int>(0, most)(random); };
    const int kind = upTo(99);
    if (kind < 15 && count > 0)
        return u"-%1"_s.arg(upTo(count - 1));
    if (kind < 27)
        return u"flush"_s;
    if (kind < 35)
        return upTo(1) ? u"save список.txt"_s : u"save другой.txt"_s;
    if (kind < 39 && count > 0)
        return u"clear"_s;
    if (kind < 52)
        return u"burst %1"_s.arg(3 + upTo(9));
    return u"+т%1"_s.arg(upTo(99));
}

// The copy's disk as slow as a life asks: its syncs (of the state folder's files) take a while,
// or wait until they are let go. It tells when the writer's thread is inside a sync of a fresh
// whole copy, so a signal can come right then.
class SlowDisk
{
public:
    SlowDisk()
    {
        crash::setGate([this](const crash::Call &call) { pass(call); });
    }
    ~SlowDisk()
    {
        end();
        crash::setGate(nullptr);
    }

    void slow(std::chrono::milliseconds each)
    {
        const std::lock_guard lock(m_mutex);
        m_slow = each;
    }
    void hold(bool held)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_held = held;
        }
        m_changed.notify_all();
    }
    // Every sync waiting here returns now, and later ones at once.
    void end()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
    }
    // Until the writer's thread has begun a sync of a fresh whole copy and not yet returned.
    bool waitForFreshSync()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_inFreshSync > 0; });
    }

private:
    void pass(const crash::Call &call)
    {
        const QLatin1StringView name(call.name);
        if ((name != "fsync"_L1 && name != "fdatasync"_L1) || !call.label.startsWith(u"state/"))
            return;
        const bool fresh = call.label.endsWith(u".copy.new") && std::this_thread::get_id() != m_main;
        std::unique_lock lock(m_mutex);
        if (call.done) {
            m_inFreshSync -= fresh ? 1 : 0;
            return;
        }
        m_inFreshSync += fresh ? 1 : 0;
        m_changed.notify_all();
        m_changed.wait_for(lock, m_slow, [this] { return m_ended; });
        m_changed.wait(lock, [this] { return !m_held || m_ended; });
    }

    const std::thread::id m_main = std::this_thread::get_id();
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::chrono::milliseconds m_slow{0};
    bool m_held = false;
    bool m_ended = false;
    int m_inFreshSync = 0;
};

quint64 envNumber(const char *name, quint64 fallback)
{
    bool ok = false;
    const quint64 value = qEnvironmentVariable(name).toULongLong(&ok);
    return ok ? value : fallback;
}

// What the life did, in terms of the recorded calls: a step that begins at call n may have
// reached the disk at any crash point from n on; an acknowledgement made at call n holds from n on.
struct Timeline
{
    struct ListState
    {
        QStringList entries;
        int begun = 0;
    };
    struct Ack
    {
        int at = 0;
        int list = 0;
    };
    struct Save
    {
        int begun = 0;
        int at = 0;       // reported done
        QString path;     // below the folders' labels: "files/list.txt"
        QString name;     // as the program knows it
        QByteArray bytes;
        int list = 0;
    };
    std::vector<ListState> lists;
    std::vector<Ack> acks;
    std::vector<Save> saves;
    QStringList steps;   // each with the call it began at
    QString files;       // the saved files' folder

    int stepBegun = 0;
};

// What a start-up made of one crash state.
struct Start
{
    bool offered = false;
    QString offer;
    QStringList entries;
    QString fileName;
    QStringList otherBoxes;
    QStringList fatals;
};

// The running program of a life: the real window with its recovery copy, as main makes them.
class Program
{
public:
    Program(const QString &folder, Timeline *timeline, const QList<int> &answers)
        : m_recovery(m_form.form(), m_form.window(), folder), m_timeline(timeline)
    {
        if (m_timeline) {
            const QAbstractItemModel *model = m_form.Lst1()->model();
            const auto changed = [this] { m_timeline->lists.push_back({m_form.entries(), m_timeline->stepBegun}); };
            QObject::connect(model, &QAbstractItemModel::rowsInserted, &m_context, changed);
            QObject::connect(model, &QAbstractItemModel::rowsRemoved, &m_context, changed);
            QObject::connect(model, &QAbstractItemModel::modelReset, &m_context, changed);
            QObject::connect(model, &QAbstractItemModel::dataChanged, &m_context, changed);
        }
        m_form.runtime.msgBoxAnswers = answers;
        m_form.start();
        Form1Fixture::settle();   // the offer comes on the next turn of the event loop
        m_form.trigger("mnu_f1");
    }

    Form1Fixture &f() { return m_form; }
    termlist::RecoveryCopy &copy() { return m_recovery.copy(); }

    void add(const QString &term) { m_form.addTerm(kTopic, term); }
    void remove(int row) { m_form.removeRow(row); }

private:
    Form1Fixture m_form{false};
    app::Recovery m_recovery;
    Timeline *m_timeline = nullptr;
    QObject m_context;
};

// The start-up reading of crash states, in one window reused for them all: each state gets a
// fresh recovery copy object over its own folder, and the window's activation offers its copy.
class Checker
{
public:
    // The saved files' folder on a file system whose clock stands ms apart from the state folder's.
    void setFileClock(qint64 ms) { m_fileClock = ms; }

    // files: where the life's saved files were, since the copy names them so: laid out there again.
    Start start(const Disk &disk, const QString &files)
    {
        const QString root = m_dir.filePath(QString::number(++m_laid));
        lay(disk, root, files);
        controls::Form1 &form = m_form.form();
        form.Lst1.clear();
        form.Cmdg.setFileName(QString());
        ScriptedRuntime &runtime = m_form.runtime;
        runtime.boxes.clear();
        runtime.fatals.clear();
        runtime.msgBoxAnswers = {MsgResult::Yes};
        Start result;
        crash::skipSyncs(true);   // a laid-out state never meets a crash
        {
            app::Recovery recovery(form, m_form.window(), root + u"/state/sarvalon"_s);
            QEvent activate(QEvent::WindowActivate);
            QCoreApplication::sendEvent(m_form.window(), &activate);
            Form1Fixture::settle();
            for (const ScriptedRuntime::Box &box : std::as_const(runtime.boxes)) {
                if (box.prompt.startsWith(kOffer)) {
                    result.offered = true;
                    result.offer = box.prompt;
                } else
                    result.otherBoxes.append(box.prompt);
            }
            result.entries = m_form.entries();
            result.fileName = form.Cmdg.fileName();
            result.fatals = runtime.fatals;
        }
        crash::skipSyncs(false);
        QDir(root).removeRecursively();
        return result;
    }

private:
    // The state folder below root, the saved files in files; every file's modification time in
    // the order of the calls that last changed them, 100 ms a call, the saved files' shifted by
    // their clock. The saved files stay from the last state laid out when they are the same.
    void lay(const Disk &disk, const QString &root, const QString &files)
    {
        const auto target = [&](const QString &path) {
            return inState(path) ? root + u'/' + path : files + path.mid(kFiles.size());
        };
        QStringList saved{files, QString::number(m_fileClock)};
        for (const Disk::File &file : disk.files) {
            if (!inState(file.path))
                saved << u"%1 %2 %3"_s.arg(file.path).arg(file.changed).arg(qHash(file.bytes));
        }
        const bool same = saved == m_saved;
        if (!same)
            QDir(files).removeRecursively();
        m_saved = saved;
        for (const QString &folder : disk.folders) {
            if (inState(folder) || !same)
                QDir().mkpath(target(folder));
            if (inState(folder))
                ::chmod(QFile::encodeName(target(folder)).constData(), 0700);
        }
        for (const Disk::File &file : disk.files) {
            if (same && !inState(file.path))
                continue;
            QFile out(target(file.path));
            if (!out.open(QIODevice::WriteOnly) || out.write(file.bytes) != file.bytes.size() || !out.flush())
                qFatal("can't lay out %s", qPrintable(out.fileName()));   // written before its time is set
            out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            const qint64 clock = inState(file.path) ? 0 : m_fileClock;
            out.setFileTime(m_base.addMSecs((file.changed + 1) * 100 + clock), QFileDevice::FileModificationTime);
        }
    }

    Form1Fixture m_form;
    QTemporaryDir m_dir;
    int m_laid = 0;
    const QDateTime m_base = QDateTime::currentDateTime().addDays(-1);
    QStringList m_saved;   // the saved files laid out last
    qint64 m_fileClock = 0;
};

// The part of a crash state that the start-up reads, as a key: the state folder's names and bytes,
// the saved files there are, and the order of the files' modification times.
QByteArray startKey(const Disk &disk)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const QString &folder : disk.folders) {
        if (inState(folder))
            hash.addData(QByteArray("d") + folder.toUtf8() + '\0');
    }
    std::vector<const Disk::File *> files;
    for (const Disk::File &file : disk.files)
        files.push_back(&file);
    std::stable_sort(files.begin(), files.end(), [](auto *a, auto *b) { return a->changed < b->changed; });
    for (const Disk::File *file : files) {
        if (!inState(file->path)) {
            hash.addData(QByteArray("s") + file->path.toUtf8() + '\0');   // only its time is read
            continue;
        }
        hash.addData(QByteArray("f") + file->path.toUtf8() + '\0' + QByteArray::number(file->bytes.size()) + '\0');
        hash.addData(file->bytes);
    }
    return hash.result();
}

QString shown(const QStringList &entries)
{
    return entries.isEmpty() ? u"(empty)"_s : u"[%1]"_s.arg(entries.join(u", "_s));
}

QString shownBytes(const QByteArray &bytes)
{
    QByteArray text = bytes.left(400).toPercentEncoding(" +-:/.\\", "");
    if (bytes.size() > 400)
        text += "...";
    return QString::fromLatin1(text);
}

QString shownDisk(const Disk &disk)
{
    QStringList lines;
    for (const QString &folder : disk.folders)
        lines << u"  folder %1"_s.arg(folder);
    for (const Disk::File &file : disk.files)
        lines << u"  %1 (%2 bytes): %3"_s.arg(file.path).arg(file.bytes.size()).arg(shownBytes(file.bytes));
    return lines.join(u'\n');
}

} // namespace

class tst_CrashStates : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void crashModel_data();
    void crashModel();
    void lives_data();
    void lives();
    void syncedWithinASecond_data();
    void syncedWithinASecond();

private:
    QStringList problems(const Timeline &t, int k, const Disk &disk, const Disk &before, const Start &s) const;
    void checkStates(const CrashStates &states, const Timeline &t, quint64 seed);

    std::unique_ptr<Checker> m_checker;
    quint64 m_seed = 1;
    bool m_oneSeed = false;
    quint64 m_most = 10000;
    double m_allStates = 0;
    qint64 m_allChecked = 0;
    qint64 m_allStarts = 0;
};

void tst_CrashStates::initTestCase()
{
    m_seed = envNumber("SARVALON_CRASH_SEED", 1);
    m_oneSeed = qEnvironmentVariableIsSet("SARVALON_CRASH_SEED");
    m_most = std::max<quint64>(1, envNumber("SARVALON_CRASH_STATES", 10000));
    m_checker = std::make_unique<Checker>();
}

void tst_CrashStates::cleanupTestCase()
{
    qInfo("all lives: %.0f crash states, %lld checked, %lld distinct start-ups (samples drawn with seed %llu, at most %llu states a life)",
          m_allStates, m_allChecked, m_allStarts, m_seed, m_most);
    m_checker.reset();
}

// The recorder and the crash model on raw calls, as the program may make them: through a
// folder's descriptor, O_TMPFILE linked into place, appends. Each row gives the states a crash
// after the last call may leave, as "name:content" joined by " | " ("s/" a folder).
void tst_CrashStates::crashModel_data()
{
    QTest::addColumn<QStringList>("before");   // "name:content", durable before the calls
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("states");

    QTest::newRow("a file synced, its name not")
        << QStringList{} << QStringList{u"create a"_s, u"write ab\n"_s, u"fsync"_s, u"close"_s}
        << QStringList{u""_s, u"a:ab\\n"_s};
    QTest::newRow("the folder synced, the file's data not")
        << QStringList{} << QStringList{u"create a"_s, u"write ab\n"_s, u"fsync folder"_s}
        << QStringList{u"a:"_s, u"a:a"_s, u"a:ab"_s, u"a:ab\\n"_s};
    QTest::newRow("both synced") << QStringList{}
                                 << QStringList{u"create a"_s, u"write ab\n"_s, u"fsync"_s, u"fsync folder"_s}
                                 << QStringList{u"a:ab\\n"_s};
    QTest::newRow("a rename over an old file: the old or the new")
        << QStringList{u"x:old"_s} << QStringList{u"create t"_s, u"write new"_s, u"fsync"_s, u"rename t x"_s}
        << QStringList{u"t:new | x:old"_s, u"x:new"_s, u"x:old"_s};
    QTest::newRow("a rename synced") << QStringList{u"x:old"_s}
                                     << QStringList{u"create t"_s, u"write new"_s, u"fsync"_s, u"rename t x"_s,
                                                    u"fsync folder"_s}
                                     << QStringList{u"x:new"_s};
    QTest::newRow("O_TMPFILE linked through /proc/self/fd")
        << QStringList{} << QStringList{u"tmpfile"_s, u"write ab"_s, u"fsync"_s, u"link a"_s}
        << QStringList{u""_s, u"a:ab"_s};
    QTest::newRow("appends after a sync cut at each line and inside")
        << QStringList{u"c:h\n"_s} << QStringList{u"append c"_s, u"write 1\n"_s, u"fsync"_s, u"write 2\n3\n"_s}
        << QStringList{u"c:h\\n1\\n"_s, u"c:h\\n1\\n2"_s, u"c:h\\n1\\n2\\n"_s, u"c:h\\n1\\n2\\n3"_s,
                       u"c:h\\n1\\n2\\n3\\n"_s};
    QTest::newRow("synced through a duplicated descriptor")
        << QStringList{} << QStringList{u"create a"_s, u"write ab"_s, u"fsync a duplicate"_s, u"fsync folder"_s}
        << QStringList{u"a:ab"_s};
    QTest::newRow("an unlink not synced") << QStringList{u"x:1"_s} << QStringList{u"unlink x"_s}
                                          << QStringList{u""_s, u"x:1"_s};
    QTest::newRow("a new folder not synced in its parent")
        << QStringList{} << QStringList{u"mkdir s"_s, u"create s/a"_s, u"write ab"_s, u"fsync"_s, u"fsync s"_s}
        << QStringList{u""_s, u"s/ | s/a:ab"_s};
}

void tst_CrashStates::crashModel()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, states);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString &file : before) {
        QFile out(dir.filePath(file.section(u':', 0, 0)));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file.section(u':', 1).replace(u"\\n"_s, u"\n"_s).toUtf8());
    }
    const auto bytes = [](const QString &call) { return call.section(u' ', 1).replace(u"\\n"_s, u"\n"_s).toUtf8(); };
    const auto arg = [](const QString &call, int i) { return call.section(u' ', i, i).toUtf8(); };

    crash::startRecording({{dir.path(), u"d"_s}});
    const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(folder >= 0);
    int fd = -1;
    for (const QString &call : std::as_const(calls)) {
        const QString op = call.section(u' ', 0, 0);
        int result = 0;
        if (op == u"create") {
            result = fd = ::openat(folder, arg(call, 1), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        } else if (op == u"append") {
            result = fd = ::openat(folder, arg(call, 1), O_WRONLY | O_APPEND | O_CLOEXEC);
        } else if (op == u"tmpfile") {
            result = fd = ::openat(folder, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
        } else if (op == u"write") {
            const QByteArray data = bytes(call);
            result = int(::write(fd, data.constData(), size_t(data.size())));
        } else if (call == u"fsync") {
            result = ::fsync(fd);
        } else if (call == u"fsync a duplicate") {
            const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            result = ::fsync(copy);
            ::close(copy);
        } else if (call == u"fsync folder") {
            result = ::fsync(folder);
        } else if (op == u"fsync") {
            const int sub = ::openat(folder, arg(call, 1), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            result = ::fsync(sub);
            ::close(sub);
        } else if (op == u"close") {
            result = ::close(fd);
        } else if (op == u"rename") {
            result = ::renameat(folder, arg(call, 1), folder, arg(call, 2));
        } else if (op == u"link") {
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
            result = ::linkat(AT_FDCWD, self.constData(), folder, arg(call, 1), AT_SYMLINK_FOLLOW);
        } else if (op == u"unlink") {
            result = ::unlinkat(folder, arg(call, 1), 0);
        } else if (op == u"mkdir") {
            result = ::mkdirat(folder, arg(call, 1), 0700);
        }
        QVERIFY2(result >= 0, qPrintable(call + u": "_s + QString::fromLocal8Bit(std::strerror(errno))));
    }
    const CrashStates model(crash::stopRecording());
    ::close(folder);
    if (fd >= 0)
        ::close(fd);

    const int last = model.points() - 1;
    QSet<QString> found;
    const std::vector<int> &radices = model.radices(last);
    std::vector<int> digits(radices.size(), 0);
    for (;;) {
        const Disk disk = model.disk(last, digits);
        QStringList shown;
        for (const QString &f : disk.folders) {
            if (f != u"d")
                shown << f.mid(2) + u'/';
        }
        for (const Disk::File &file : disk.files)
            shown << file.path.mid(2) + u':' + QString::fromUtf8(file.bytes).replace(u"\n"_s, u"\\n"_s);
        shown.sort();
        found.insert(shown.join(u" | "_s));
        std::size_t i = 0;
        for (; i < digits.size() && ++digits[i] == radices[i]; ++i)
            digits[i] = 0;
        if (i == digits.size())
            break;
    }
    QStringList sorted(found.begin(), found.end());
    sorted.sort();
    QCOMPARE(sorted, states);
}

void tst_CrashStates::lives_data()
{
    // Steps: "+term" types a term and Enter; "-N" clicks row N and "Удалить термин из списка";
    // "clear" confirms "Очистить список"; "save NAME" clicks "Записать в файл" (NAME answers the
    // file dialog if it asks); "flush" waits until the copy is on the disk, as the program
    // acknowledges it; "burst N" adds N terms; "churn N" adds and removes a term N times;
    // "signal" is what SIGTERM does (the copy handed over and synced, then the end), "signal in
    // sync" the same once the writer's thread is inside a sync of a fresh whole copy; "slow N"
    // makes each sync of the copy's files take N ms from then on, "hold syncs" makes them wait
    // until "release syncs"; "random N" is N steps drawn from the seed; "file clock MS" puts the
    // saved files on a file system whose clock is MS ahead of the state folder's (behind when
    // negative); "Нет", first, answers the offer of the left-over copy Нет rather than Да. Every
    // life ends with a crash: the calls stop.
    QTest::addColumn<QStringList>("steps");
    // Terms of a copy an earlier instance left, restored by Да. The terms after a "|" reached only
    // the ID.copy.new of a whole rewrite that the earlier instance never renamed over its ID.copy.
    QTest::addColumn<QStringList>("leftOver");
    QTest::addColumn<QByteArray>("oldFile");     // files/list.txt before the life; none when null
    QTest::addColumn<bool>("firstStart");        // the state folder is made during the life
    QTest::addColumn<quint64>("seed");           // of the sample, and of the random steps

    const QByteArray none;
    QTest::newRow("bursts of adds") << QStringList{u"+кот"_s, u"+ёж"_s, u"flush"_s, u"burst 30"_s, u"flush"_s,
                                                   u"+вол"_s, u"burst 10"_s}
                                     << QStringList{} << none << false << m_seed;
    QTest::newRow("removals") << QStringList{u"+кот"_s, u"+ёж"_s, u"+лис"_s, u"flush"_s, u"-1"_s, u"flush"_s, u"-2"_s,
                                             u"-0"_s}
                              << QStringList{} << none << false << m_seed;
    QTest::newRow("a save, then more changes") << QStringList{u"+кот"_s, u"+ёж"_s, u"save list.txt"_s, u"+лис"_s,
                                                              u"flush"_s, u"+рысь"_s}
                                               << QStringList{} << none << false << m_seed;
    QTest::newRow("a second save to the same name") << QStringList{u"+кот"_s, u"save list.txt"_s, u"+ёж"_s,
                                                                   u"flush"_s, u"save list.txt"_s, u"-1"_s}
                                                    << QStringList{} << none << false << m_seed;
    // Once a cleared list asks for a name of its own, its save goes to new.txt.
    QTest::newRow("a clear, then a save of the new list")
        << QStringList{u"+кот"_s, u"save list.txt"_s, u"+ёж"_s, u"clear"_s, u"flush"_s, u"+лис"_s, u"save new.txt"_s,
                       u"+рысь"_s}
        << QStringList{} << none << false << m_seed;
    QTest::newRow("a save over an older file")
        << QStringList{u"+кот"_s, u"flush"_s, u"save list.txt"_s, u"+ёж"_s} << QStringList{}
        << QByteArray("\xd1\xf2\xe0\xf0\xfb\xe9\r\n") << false << m_seed;
    QTest::newRow("a whole rewrite past the records threshold")
        << QStringList{u"+кот"_s, u"flush"_s, u"churn 2050"_s, u"+ёж"_s, u"flush"_s, u"+лис"_s}
        << QStringList{} << none << false << m_seed;
    QTest::newRow("an end by a signal") << QStringList{u"+кот"_s, u"+ёж"_s, u"+лис"_s, u"signal"_s}
                                        << QStringList{} << none << false << m_seed;
    // A signal while a whole copy is pending keeps the copy on the disk until the new one is.
    QTest::newRow("a signal with a whole rewrite pending")
        << QStringList{u"+кот"_s, u"flush"_s, u"churn 2049"_s, u"signal"_s} << QStringList{} << none << false << m_seed;
    QTest::newRow("a signal during the writer's slow sync of a whole copy")
        << QStringList{u"slow 500"_s, u"signal in sync"_s} << QStringList{u"кот"_s, u"ёж"_s} << none << false << m_seed;
    QTest::newRow("an adopted left-over copy") << QStringList{u"+лис"_s, u"flush"_s, u"save list.txt"_s, u"+рысь"_s}
                                               << QStringList{u"кот"_s, u"ёж"_s} << none << false << m_seed;
    QTest::newRow("an adopted left-over copy, then a signal") << QStringList{u"signal"_s}
                                                              << QStringList{u"кот"_s, u"ёж"_s} << none << false
                                                              << m_seed;
    // The later list of the two left-over files is the one offered; until its replacement is on
    // the disk, a power cut brings it back, never the older one.
    QTest::newRow("an adopted left-over whole copy beside an older one")
        << QStringList{u"+лис"_s, u"flush"_s, u"+рысь"_s} << QStringList{u"кот"_s, u"ёж"_s, u"|"_s, u"ёрш"_s} << none
        << false << m_seed;
    QTest::newRow("a left-over whole copy beside an older one, Нет")
        << QStringList{u"Нет"_s, u"+лис"_s, u"flush"_s, u"+рысь"_s} << QStringList{u"кот"_s, u"ёж"_s, u"|"_s, u"ёрш"_s}
        << none << false << m_seed;
    // The save waits for the copy at most 5 s, then goes on: an offer of the older copy says so.
    QTest::newRow("a save while the copy's sync hangs")
        << QStringList{u"+кот"_s, u"save list.txt"_s, u"+ёж"_s, u"flush"_s, u"hold syncs"_s, u"+лис"_s,
                       u"save list.txt"_s, u"+рысь"_s, u"release syncs"_s, u"flush"_s}
        << QStringList{} << none << false << m_seed;
    // The offer's line about the file comes from the copy's records, never from the two clocks:
    // the file's set a second back (the line would be missing) and a second ahead (it would be
    // shown over a file that holds an older save), as FAT's 2 s times or a server's clock make them.
    QTest::newRow("a save while the copy's sync hangs, the file's clock a second behind")
        << QStringList{u"file clock -1000"_s, u"+кот"_s, u"save list.txt"_s, u"+ёж"_s, u"flush"_s, u"hold syncs"_s,
                       u"+лис"_s, u"save list.txt"_s, u"+рысь"_s, u"release syncs"_s, u"flush"_s}
        << QStringList{} << none << false << m_seed;
    QTest::newRow("a save, then more changes, the file's clock a second ahead")
        << QStringList{u"file clock 1000"_s, u"+кот"_s, u"+ёж"_s, u"save list.txt"_s, u"+лис"_s, u"flush"_s, u"+рысь"_s}
        << QStringList{} << none << false << m_seed;
    // Steps drawn from the seed as the life goes: adds, bursts, removals, clears, saves, flushes.
    // Seeds 1 to 10, or SARVALON_CRASH_SEED alone.
    for (quint64 seed = m_oneSeed ? m_seed : 1; seed <= (m_oneSeed ? m_seed : 10); ++seed) {
        QTest::addRow("a long life of random steps, seed %llu", seed)
            << QStringList{u"random 150"_s} << QStringList{} << none << false << seed;
    }
    QTest::newRow("the first start makes the folder") << QStringList{u"+кот"_s, u"flush"_s, u"+ёж"_s}
                                                      << QStringList{} << none << true << m_seed;
}

void tst_CrashStates::lives()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, leftOver);
    QFETCH(QByteArray, oldFile);
    QFETCH(bool, firstStart);
    QFETCH(quint64, seed);

    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString files = base.filePath(u"files"_s);
    const QString state = base.filePath(u"state"_s);
    const QString folder = state + u"/sarvalon"_s;
    QVERIFY(QDir().mkpath(files));
    QVERIFY(QDir().mkpath(state));
    if (!firstStart)
        QVERIFY(QDir().mkdir(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    if (!oldFile.isNull()) {
        QFile old(files + u"/list.txt"_s);
        QVERIFY(old.open(QIODevice::WriteOnly));
        QCOMPARE(old.write(oldFile), oldFile.size());
    }
    Timeline t;
    t.files = files;
    t.lists.push_back({{}, 0});
    const bool declined = !steps.isEmpty() && steps.first() == u"Нет";
    if (!leftOver.isEmpty()) {
        const qsizetype bar = leftOver.indexOf(u"|"_s);
        QStringList entries;
        {
            Program earlier(folder, nullptr, {});
            for (const QString &term : leftOver.first(bar < 0 ? leftOver.size() : bar))
                earlier.add(term);
            earlier.copy().flush();
            entries = earlier.f().entries();
        }   // killed: its copy stays
        if (bar >= 0) {
            // Its whole rewrite, with the later terms, never renamed: a minute after the copy it replaces.
            entries += leftOver.sliced(bar + 1);
            const QStringList copies = QDir(folder).entryList({u"*.copy"_s}, QDir::Files);
            QCOMPARE(copies.size(), 1);
            QFile fresh(folder + u'/' + copies.first() + u".new"_s);
            const QByteArray bytes = termlist::copyformat::whole(entries, QString());
            QVERIFY(fresh.open(QIODevice::WriteOnly | QIODevice::NewOnly));
            QCOMPARE(fresh.write(bytes), bytes.size());
            QVERIFY(fresh.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            QVERIFY(fresh.setFileTime(QFileInfo(folder + u'/' + copies.first()).lastModified().addSecs(60),
                                      QFileDevice::FileModificationTime));
        }
        t.lists.push_back({entries, 0});
    }
    // What the disk held at the start is durable. Нет leaves the list empty: the declined copy may
    // still come back after a power cut (its removal is not synced yet), never anything else.
    t.acks.push_back({0, declined ? 0 : int(t.lists.size()) - 1});

    // The life, recorded. The signal ends it at once: the handler flushes the copy, then the
    // program ends, and nothing more is written.
    crash::Recording recording;
    qint64 fileClock = 0;
    SlowDisk disk;
    crash::startRecording({{files, kFiles}, {state, u"state"_s}});
    // A slow disk asked for first is slow from the start on, for the whole copy Да asks for too.
    if (!steps.isEmpty() && steps.first().startsWith(u"slow "))
        disk.slow(std::chrono::milliseconds(steps.first().mid(5).toInt()));
    {
        const QList<int> answers = leftOver.isEmpty() ? QList<int>{} : QList<int>{declined ? MsgResult::No : MsgResult::Yes};
        std::unique_ptr<Program> program = std::make_unique<Program>(folder, &t, answers);
        Form1Fixture &f = program->f();
        QCOMPARE(f.runtime.msgBoxAnswers.size(), 0);   // the offer, if any, was made and answered
        if (declined) {
            QCOMPARE(f.entries(), QStringList());
        } else if (!leftOver.isEmpty()) {
            QCOMPARE(f.entries(), t.lists[1].entries);   // restored by Да
            t.acks.push_back({0, int(t.lists.size()) - 1});
        }
        // "random N" becomes N steps, each drawn when its turn comes.
        QStringList todo;
        for (const QString &step : std::as_const(steps)) {
            if (!step.startsWith(u"random "))
                todo << step;
            for (int i = step.startsWith(u"random ") ? step.mid(7).toInt() : 0; i > 0; --i)
                todo << u"random"_s;
        }
        std::mt19937_64 random(seed);
        for (const QString &planned : std::as_const(todo)) {
            const QString step = planned == u"random" ? randomStep(random, f.Lst1()->count()) : planned;
            t.stepBegun = crash::eventsSoFar();
            t.steps << u"%1 (from call %2)"_s.arg(step).arg(t.stepBegun + 1);
            if (step.startsWith(u'+')) {
                program->add(step.mid(1));
            } else if (step.startsWith(u'-')) {
                program->remove(step.mid(1).toInt());
            } else if (step == u"clear") {
                f.runtime.msgBoxAnswers.append(MsgResult::Ok);
                f.click("Cmd3");
                QCOMPARE(f.runtime.msgBoxAnswers.size(), 0);   // the question was asked and answered
            } else if (step.startsWith(u"save ")) {
                f.runtime.saveFileNames = {files + u'/' + step.mid(5)};   // if the program asks for a name
                const qsizetype boxes = f.runtime.boxes.size();
                f.click("Cmd4");
                QCOMPARE(f.runtime.boxes.size(), boxes);   // no failure told
                const QString path = f.form().Cmdg.fileName();
                QVERIFY2(path.startsWith(files + u'/'), qPrintable(path));
                QFile saved(path);
                QVERIFY(saved.open(QIODevice::ReadOnly));
                t.saves.push_back({t.stepBegun, crash::eventsSoFar(), u"files/"_s + QFileInfo(path).fileName(), path,
                                   saved.readAll(), int(t.lists.size()) - 1});
                t.acks.push_back({crash::eventsSoFar(), int(t.lists.size()) - 1});
            } else if (step == u"flush") {
                if (program->copy().flush())
                    t.acks.push_back({crash::eventsSoFar(), int(t.lists.size()) - 1});
            } else if (step == u"signal" || step == u"signal in sync") {
                if (step == u"signal in sync")
                    QVERIFY2(disk.waitForFreshSync(), "the writer never synced a fresh whole copy");
                program->copy().flushBeforeEnd();   // as the signal handler does; then the program ends
                t.acks.push_back({crash::eventsSoFar(), int(t.lists.size()) - 1});
            } else if (step == u"Нет") {
                // answered at the start
            } else if (step.startsWith(u"file clock ")) {
                fileClock = step.mid(11).toLongLong();
            } else if (step.startsWith(u"slow ")) {
                disk.slow(std::chrono::milliseconds(step.mid(5).toInt()));
            } else if (step == u"hold syncs" || step == u"release syncs") {
                disk.hold(step == u"hold syncs");
            } else if (step.startsWith(u"burst ")) {
                for (int i = 0, times = step.mid(6).toInt(); i < times; ++i)
                    program->add(u"з%1"_s.arg(i));
            } else if (step.startsWith(u"churn ")) {
                const int times = step.mid(6).toInt();
                for (int i = 0; i < times; ++i) {
                    program->add(u"з%1"_s.arg(i));
                    program->remove(f.Lst1()->count() - 1);
                }
            } else {
                QFAIL(qPrintable(u"unknown step "_s + step));
            }
            if (step.startsWith(u"signal"))
                break;
        }
        // What the writer still has queued reaches the record too, unacknowledged: the crash
        // may come before, during or after it.
        disk.hold(false);
        if (!todo.last().startsWith(u"signal"))
            program->copy().flush();
        recording = crash::stopRecording();
        disk.end();   // a sync still slowed returns: the writer's thread ends with the program
    }   // the crash: nothing the program does from here on reaches the record
    QVERIFY(!recording.events.empty());
    m_checker->setFileClock(fileClock);
    const auto sameClock = qScopeGuard([this] { m_checker->setFileClock(0); });
    checkStates(CrashStates(std::move(recording)), t, seed);
}

namespace {

// When the bytes reached the disk: the first write that carries them, then a sync of its file begun
// after that write, and for a file made during the recording a sync of its folder begun after the
// file's name was last set. None when they never did.
std::optional<std::chrono::steady_clock::time_point> durableAt(const crash::Recording &recording,
                                                                QByteArrayView bytes)
{
    using Kind = crash::Event::Kind;
    const std::vector<crash::Event> &events = recording.events;
    const auto write = std::find_if(events.begin(), events.end(), [&](const crash::Event &e) {
        return e.kind == Kind::Write && e.bytes.contains(bytes);
    });
    if (write == events.end())
        return std::nullopt;
    const int written = int(write - events.begin());
    const int node = write->node;
    const bool made = recording.nodes.at(node).born >= 0;
    std::optional<std::chrono::steady_clock::time_point> data;
    std::optional<std::chrono::steady_clock::time_point> name;
    if (!made)
        name = write->at;
    int named = -1;       // the last call that gave the file a name
    int namedIn = -1;     // in this folder
    for (int i = 0; i < int(events.size()); ++i) {
        const crash::Event &e = events[i];
        if (made && e.kind == Kind::Names
            && std::any_of(e.names.begin(), e.names.end(), [&](const crash::Name &n) { return n.node == node; })) {
            named = i;
            namedIn = e.node;
            name.reset();
        }
        if (!name && named >= 0 && e.kind == Kind::SyncFolder && e.node == namedIn && e.covers > named)
            name = e.at;
        if (!data && e.kind == Kind::SyncFile && e.node == node && e.covers > written)
            data = e.at;
        if (data && name)
            return std::max(*data, *name);
    }
    return std::nullopt;
}

} // namespace

// Every change is on the disk, written and synced, within a second, with no flush asking for it:
// terms typed at a person's pace, bursts, the changes a whole rewrite carries, and the first copy
// in a folder the start makes. Measured from the recorded calls' own times, with syncs as quick as
// the system has them (the state folder in memory where it can be).
void tst_CrashStates::syncedWithinASecond_data()
{
    // "+N": N terms typed 200 ms apart; "burst N": N terms at once; "churn N": a term added and
    // removed N times, at once.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("firstStart");
    QTest::newRow("terms typed one at a time") << QStringList{u"+8"_s} << false;
    QTest::newRow("bursts") << QStringList{u"+2"_s, u"burst 30"_s, u"+3"_s, u"burst 10"_s, u"+2"_s} << false;
    QTest::newRow("a whole rewrite past the records threshold") << QStringList{u"+2"_s, u"churn 2050"_s, u"+3"_s}
                                                                << false;
    QTest::newRow("the first start makes the folder") << QStringList{u"+4"_s} << true;
}

void tst_CrashStates::syncedWithinASecond()
{
    using std::chrono::steady_clock;
    QFETCH(QStringList, steps);
    QFETCH(bool, firstStart);
    const QFileInfo memory(u"/dev/shm"_s);
    const auto base = memory.isDir() && memory.isWritable()
                          ? std::make_unique<QTemporaryDir>(memory.filePath() + u"/sarvalon-test-XXXXXX"_s)
                          : std::make_unique<QTemporaryDir>();
    QVERIFY(base->isValid());
    const QString state = base->filePath(u"state"_s);
    const QString folder = state + u"/sarvalon"_s;
    QVERIFY(QDir().mkpath(state));
    if (!firstStart)
        QVERIFY(QDir().mkdir(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    std::vector<std::pair<QString, steady_clock::time_point>> changes;
    crash::Recording recording;
    crash::startRecording({{state, u"state"_s}});
    {
        Program program(folder, nullptr, {});
        const auto type = [&] {
            const QString term = u"ф%1"_s.arg(changes.size(), 4, 10, QChar(u'0'));   // none holds another
            changes.emplace_back(term, steady_clock::now());
            program.add(term);
        };
        for (const QString &step : std::as_const(steps)) {
            const int times = step.startsWith(u'+') ? step.mid(1).toInt() : step.section(u' ', 1).toInt();
            for (int i = 0; i < times; ++i) {
                if (step.startsWith(u'+')) {
                    type();
                    QTest::qWait(200);   // a person's pace
                } else if (step.startsWith(u"burst ")) {
                    type();
                } else {
                    program.add(u"з"_s);
                    program.remove(program.f().Lst1()->count() - 1);
                }
            }
        }
        QTest::qWait(1500);   // a change not on the disk by now has missed its second anyway
        recording = crash::stopRecording();
    }
    qint64 longest = 0;
    QString late;
    for (const auto &[term, at] : changes) {
        const auto durable = durableAt(recording, term.toUtf8());
        QVERIFY2(durable, qPrintable(u"%1 was still not on the disk 1.5 s after the last change"_s.arg(term)));
        const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(*durable - at).count();
        if (ms >= longest) {
            longest = ms;
            late = term;
        }
    }
    qInfo("%zu changes; the longest from a change to the return of the sync that put it on the disk: %lld ms (%s)",
          changes.size(), longest, qPrintable(late));
    QVERIFY2(longest < 1000, qPrintable(u"%1 was on the disk %2 ms after it was typed"_s.arg(late).arg(longest)));
}

// The problems of one crash state at point k, as lines; none when it gives the list back.
QStringList tst_CrashStates::problems(const Timeline &t, int k, const Disk &disk, const Disk &before,
                                      const Start &s) const
{
    QStringList found;
    if (!s.fatals.isEmpty())
        found << u"the start failed: "_s + s.fatals.join(u" / "_s);
    if (!s.otherBoxes.isEmpty())
        found << u"the start showed: "_s + s.otherBoxes.join(u" / "_s);

    int acked = 0;   // the last list acknowledged before the crash
    for (const Timeline::Ack &ack : t.acks) {
        if (ack.at <= k)
            acked = std::max(acked, ack.list);
    }
    int latest = 0;   // the last list the crash may have caught
    for (std::size_t i = 0; i < t.lists.size(); ++i) {
        if (t.lists[i].begun <= k)
            latest = int(i);
    }
    const auto held = [&](const QStringList &entries, int from) {
        for (int j = from; j <= latest; ++j) {
            if (t.lists[j].entries == entries)
                return true;
        }
        return false;
    };
    QStringList names{QString()};
    const Timeline::Save *lastSave = nullptr;
    for (const Timeline::Save &save : t.saves) {
        if (save.begun <= k)
            names << save.name;
        if (save.at <= k)
            lastSave = &save;
    }
    if (s.offered && !held(s.entries, 0))
        found << u"offered %1, which the list never held"_s.arg(shown(s.entries));
    if (s.offered && !names.contains(s.fileName))
        found << u"offered under the name «%1», which the list never had"_s.arg(s.fileName);

    const bool fromOffer = held(s.offered ? s.entries : QStringList(), acked);
    // A saved file gives the list back when it holds a save of a list from the acknowledged one on:
    // the last one reported, or one begun after it that reached the disk.
    const Timeline::Save *fromFile = nullptr;
    for (const Timeline::Save &save : t.saves) {
        const Disk::File *file = save.begun <= k ? disk.file(save.path) : nullptr;
        if (file && file->bytes == save.bytes && held(t.lists[save.list].entries, acked))
            fromFile = &save;
    }
    // An offer older than that file, under its name, says on a line of its own that the file was
    // written after the copy's last change, so Да and a save can't silently bring the older list
    // back over it. (Under no name or another one, a save of it never goes there without asking.)
    const auto warns = [&](const QString &name) {
        const QString quoted = u"«"_s + QDir::toNativeSeparators(name) + u"»"_s;
        const QStringList lines = s.offer.split(u'\n');
        return std::any_of(lines.begin() + 1, lines.end(),
                           [&](const QString &line) { return line.contains(quoted) && line.contains(u"после"); });
    };
    const Disk::File *saved = lastSave ? disk.file(lastSave->path) : nullptr;
    // What is offered is what the user gets back: it must hold the acknowledged changes itself.
    if (!fromOffer && (!fromFile || (s.offered && s.fileName == fromFile->name && !warns(fromFile->name)))) {
        found << u"acknowledged changes lost: %1 was acknowledged; the start restored %2%3%4"_s.arg(
            shown(t.lists[acked].entries), s.offered ? shown(s.entries) : u"nothing"_s,
            lastSave ? u", and %1 holds %2"_s.arg(lastSave->path, saved ? shownBytes(saved->bytes) : u"nothing"_s)
                     : QString(),
            fromFile ? u", and the offer does not say that the file was written after the copy"_s : QString());
    }

    // And it is never shown where untrue: the file must hold a save of the offered list or a later one.
    if (s.offered && !s.fileName.isEmpty() && warns(s.fileName)) {
        int offeredFrom = latest + 1;   // the first state of the list that the offer holds
        for (int j = 0; j <= latest && offeredFrom > latest; ++j) {
            if (t.lists[j].entries == s.entries)
                offeredFrom = j;
        }
        const bool later = std::any_of(t.saves.begin(), t.saves.end(), [&](const Timeline::Save &save) {
            const Disk::File *file = save.begun <= k && save.name == s.fileName ? disk.file(save.path) : nullptr;
            return file && file->bytes == save.bytes && save.list >= offeredFrom;
        });
        if (!later)
            found << u"the offer says that «%1» was written after the copy's last change, but it holds no save of %2 or a later list"_s
                         .arg(s.fileName, shown(s.entries));
    }

    QStringList paths;
    for (const Timeline::Save &save : t.saves) {
        if (!paths.contains(save.path))
            paths << save.path;
    }
    for (const QString &path : std::as_const(paths)) {
        const Disk::File *now = disk.file(path);
        const Disk::File *old = before.file(path);
        if (!now) {
            if (old)
                found << u"%1 is gone"_s.arg(path);
            continue;
        }
        bool whole = old && old->bytes == now->bytes;
        for (const Timeline::Save &save : t.saves)
            whole = whole || (save.path == path && save.begun <= k && save.bytes == now->bytes);
        if (!whole)
            found << u"%1 holds neither the old list nor a new one: %2"_s.arg(path, shownBytes(now->bytes));
    }
    return found;
}

void tst_CrashStates::checkStates(const CrashStates &states, const Timeline &t, quint64 seed)
{
    const char *life = QTest::currentDataTag();
    if (qEnvironmentVariableIsSet("SARVALON_CRASH_CALLS")) {
        QStringList calls;
        const std::vector<crash::Event> &events = states.recording().events;
        for (std::size_t i = 0; i < events.size(); ++i)
            calls << u"call %1: %2"_s.arg(i + 1).arg(events[i].call);
        qInfo().noquote() << "the calls recorded:\n" + calls.join(u'\n');
    }
    const Disk before = states.disk(0, {});
    QHash<QByteArray, Start> starts;
    qint64 checked = 0;
    qint64 violations = 0;
    QElapsedTimer startTime;
    qint64 startNs = 0;
    const auto check = [&](int k, const std::vector<int> &digits) {
        ++checked;
        const Disk disk = states.disk(k, digits);
        const QByteArray key = startKey(disk);
        auto it = starts.find(key);
        if (it == starts.end()) {
            startTime.start();
            it = starts.insert(key, m_checker->start(disk, t.files));
            startNs += startTime.nsecsElapsed();
        }
        const QStringList found = problems(t, k, disk, before, *it);
        if (found.isEmpty())
            return;
        if (++violations > 3)
            return;
        qWarning().noquote() << u"\nViolation in the life «%1» (SARVALON_CRASH_SEED=%2 SARVALON_CRASH_STATES=%3)\n"
                                "steps:\n  %4\n%5\nthe disk after the crash:\n%6\n%7"_s
                                    .arg(QString::fromUtf8(life))
                                    .arg(seed)
                                    .arg(m_most)
                                    .arg(t.steps.join(u"\n  "_s), states.describe(k, digits), shownDisk(disk),
                                         found.join(u'\n'));
    };

    std::mt19937_64 random(seed ^ qHash(QByteArrayView(life), 0));
    const auto randomDigits = [&](int k) {
        std::vector<int> digits;
        for (const int radix : states.radices(k))
            digits.push_back(std::uniform_int_distribution<int>(0, radix - 1)(random));
        return digits;
    };
    const auto everyState = [&](int k) {
        const std::vector<int> &radices = states.radices(k);
        std::vector<int> digits(radices.size(), 0);
        for (;;) {
            check(k, digits);
            std::size_t i = 0;
            for (; i < digits.size() && ++digits[i] == radices[i]; ++i)
                digits[i] = 0;
            if (i == digits.size())
                return;
        }
    };
    const double total = states.total();
    const bool sampled = total > double(m_most);
    if (!sampled) {
        for (int k = 0; k < states.points(); ++k)
            everyState(k);
    } else {
        // Each crash point gets its share, the rest is drawn among all states alike.
        const double share = std::floor(double(m_most) / (2.0 * states.points()));
        std::vector<double> weights;
        for (int k = 0; k < states.points(); ++k) {
            weights.push_back(states.count(k));
            if (share == 0)
                continue;
            if (states.count(k) <= share) {
                everyState(k);
            } else {
                for (int i = 0; i < int(share); ++i)
                    check(k, randomDigits(k));
            }
        }
        std::discrete_distribution<int> point(weights.begin(), weights.end());
        while (checked < qint64(m_most)) {
            const int k = point(random);
            check(k, randomDigits(k));
        }
    }
    m_allStates += total;
    m_allChecked += checked;
    m_allStarts += starts.size();
    qInfo("%s: %d calls, %.0f crash states, %lld checked%s, %lld distinct start-ups (%.2f ms each), %lld violations",
          life, states.points() - 1, total, checked, sampled ? " (a sample)" : " (all)", qint64(starts.size()),
          starts.isEmpty() ? 0.0 : double(startNs) / 1e6 / double(starts.size()), violations);
    QVERIFY2(violations == 0, qPrintable(u"%1 crash states lose the list"_s.arg(violations)));
}

QTEST_MAIN(tst_CrashStates)
#include "tst_crash_states.moc"
