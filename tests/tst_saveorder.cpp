// The order in which a save reaches the disk, seen from the C library: this program records its
// calls of fsync, rename, link and unlink, so a power cut after any of them can be reasoned about.
#include <form1fixture.h>

#include <recovery.h>
#include <termlist/systemreason.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// One call as it reached the C library, its paths made absolute.
struct Call
{
    std::string function;
    std::string path;   // the file synced or removed, or the source of a rename or link
    std::string to;     // the destination of a rename or link
    int result = 0;
};

std::mutex g_mutex;
std::vector<Call> g_calls;
std::atomic<bool> g_recording = false;
// An fsync of this folder takes longer than the copy may take to follow the list (a second), so a
// removal queued before it would reach the disk first.
std::string g_slowFolder;
std::string g_failingFolder;      // an fsync of this folder fails with g_folderError
int g_folderError = 0;

std::string fdPath(int fd)
{
    if (fd == AT_FDCWD) {
        char cwd[PATH_MAX];
        return ::getcwd(cwd, sizeof cwd) ? cwd : "?";
    }
    char link[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    return n > 0 ? std::string(link, std::size_t(n)) : "?";
}

std::string atPath(int dirFd, const char *path)
{
    if (!path || !*path)
        return fdPath(dirFd);
    return path[0] == '/' ? path : fdPath(dirFd) + '/' + path;
}

void record(Call call)
{
    if (!g_recording)
        return;
    const std::lock_guard lock(g_mutex);
    g_calls.push_back(std::move(call));
}

// The C library's function of that name, which the one defined here stands in front of.
template <typename F> F real(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Makes the call, then records it; errno stays as the call left it.
template <typename Make> int recorded(const char *function, std::string path, std::string to, Make call)
{
    const int result = call();
    const int error = errno;
    record({function, std::move(path), std::move(to), result});
    errno = error;
    return result;
}

} // namespace

extern "C" int fsync(int fd)
{
    static const auto next = real<decltype(&fsync)>("fsync");
    const std::string path = fdPath(fd);
    if (g_recording && path == g_slowFolder)
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    return recorded("fsync", path, {}, [&] {
        if (g_folderError != 0 && path == g_failingFolder) {
            errno = g_folderError;
            return -1;
        }
        return next(fd);
    });
}

extern "C" int rename(const char *from, const char *to)
{
    static const auto next = real<decltype(&rename)>("rename");
    return recorded("rename", atPath(AT_FDCWD, from), atPath(AT_FDCWD, to), [&] { return next(from, to); });
}

extern "C" int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    static const auto next = real<decltype(&renameat)>("renameat");
    return recorded("renameat", atPath(fromDir, from), atPath(toDir, to), [&] { return next(fromDir, from, toDir, to); });
}

extern "C" int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned flags)
{
    static const auto next = real<decltype(&renameat2)>("renameat2");
    return recorded("renameat2", atPath(fromDir, from), atPath(toDir, to),
                    [&] { return next(fromDir, from, toDir, to, flags); });
}

extern "C" int linkat(int fromDir, const char *from, int toDir, const char *to, int flags)
{
    static const auto next = real<decltype(&linkat)>("linkat");
    return recorded("linkat", atPath(fromDir, from), atPath(toDir, to), [&] { return next(fromDir, from, toDir, to, flags); });
}

extern "C" int unlink(const char *path)
{
    static const auto next = real<decltype(&unlink)>("unlink");
    return recorded("unlink", atPath(AT_FDCWD, path), {}, [&] { return next(path); });
}

extern "C" int unlinkat(int dirFd, const char *path, int flags)
{
    static const auto next = real<decltype(&unlinkat)>("unlinkat");
    return recorded("unlinkat", atPath(dirFd, path), {}, [&] { return next(dirFd, path, flags); });
}

namespace {

QString describe(const std::vector<Call> &calls)
{
    QStringList lines;
    for (const Call &c : calls) {
        lines.append(u"%1 %2%3 = %4"_s.arg(QString::fromStdString(c.function), QString::fromStdString(c.path),
                                            c.to.empty() ? QString() : u" -> "_s + QString::fromStdString(c.to))
                         .arg(c.result));
    }
    return lines.join(u'\n');
}

std::string canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath().toStdString();
}

// The first successful call at or after from that matches; -1 when none does.
template <typename Match> int find(const std::vector<Call> &calls, int from, Match match)
{
    for (int i = std::max(from, 0); i < int(calls.size()); ++i) {
        if (calls[i].result == 0 && match(calls[i]))
            return i;
    }
    return -1;
}

bool isCopy(const Call &c, const std::string &stateFolder)
{
    const std::string suffix = ".copy";
    return c.path.rfind(stateFolder + '/', 0) == 0 && c.path.size() > suffix.size()
           && c.path.compare(c.path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A running program with its recovery copy in state, the list typed and its copy on the disk.
class Instance
{
public:
    explicit Instance(const QString &state) : m_recovery(m_form.form(), m_form.window(), state)
    {
        m_form.start();
        Form1Fixture::settle();
        m_form.trigger("mnu_f1");
        for (const QString &entry : {u"Тема"_s, u"кот"_s})
            m_form.form().Lst1.addItem(entry);
        m_recovery.copy().flush();
    }

    Form1Fixture &f() { return m_form; }
    termlist::RecoveryCopy &copy() { return m_recovery.copy(); }

private:
    Form1Fixture m_form{false};
    app::Recovery m_recovery;
};

} // namespace

class tst_SaveOrder : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void folderSyncedBetweenRenameAndCopyRemoval_data();
    void folderSyncedBetweenRenameAndCopyRemoval();
    void failedFolderSync_data();
    void failedFolderSync();

private:
    QStringList copies() const { return QDir(m_state->path()).entryList({u"*.copy"_s}, QDir::Files); }

    std::unique_ptr<QTemporaryDir> m_state;
    std::unique_ptr<QTemporaryDir> m_documents;
};

void tst_SaveOrder::init()
{
    m_state = std::make_unique<QTemporaryDir>();
    m_documents = std::make_unique<QTemporaryDir>();
    QVERIFY(m_state->isValid() && m_documents->isValid());
}

void tst_SaveOrder::cleanup()
{
    g_recording = false;
    g_folderError = 0;
    g_calls.clear();
    m_documents.reset();
    m_state.reset();
}

void tst_SaveOrder::folderSyncedBetweenRenameAndCopyRemoval_data()
{
    QTest::addColumn<QString>("target");   // what stands at the name saved to
    QTest::newRow("a new file") << u"none"_s;
    QTest::newRow("replacing a file") << u"file"_s;
    QTest::newRow("through a symbolic link into another folder") << u"link"_s;
}

void tst_SaveOrder::folderSyncedBetweenRenameAndCopyRemoval()
{
    QFETCH(QString, target);
    const QDir documents(m_documents->path());
    const QString name = documents.filePath(u"list.txt"_s);
    QString real = name;   // the file the save replaces
    if (target == u"file") {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("old\r\n") == 5);
    } else if (target == u"link") {
        QVERIFY(documents.mkdir(u"elsewhere"_s));
        real = documents.filePath(u"elsewhere/real.txt"_s);
        QFile file(real);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("old\r\n") == 5);
        file.close();
        QVERIFY(QFile::link(real, name));
    }
    const std::string folder = canonical(QFileInfo(real).absolutePath());
    const std::string state = canonical(m_state->path());

    Instance running(m_state->path());
    QCOMPARE(copies().size(), 1);
    running.f().form().Cmdg.setFileName(name);
    g_slowFolder = folder;
    g_recording = true;
    running.f().click("Cmd4");
    running.copy().flush();
    g_recording = false;

    QCOMPARE(running.f().runtime.boxes.size(), 0);
    QCOMPARE(copies(), QStringList());
    const std::vector<Call> calls = g_calls;
    const std::string file = canonical(real);
    // Here QSaveFile writes an unnamed file (O_TMPFILE) in the target's folder and links it to the
    // name when there is no file yet; over a file it links it to a temporary name and renames that.
    // Where the file system has no unnamed files, a named temporary file is renamed.
    const int renamed = find(calls, 0, [&](const Call &c) {
        return (c.function.starts_with("rename") || c.function == "linkat") && c.to == file;
    });
    const int synced = find(calls, renamed, [&](const Call &c) { return c.function == "fsync" && c.path == folder; });
    const int removed = find(calls, 0, [&](const Call &c) { return c.function.starts_with("unlink") && isCopy(c, state); });
    QVERIFY2(renamed >= 0 && synced > renamed && removed > synced, qPrintable(describe(calls)));
}

// After the rename the file is in place; a folder that fails to sync may still lose the new name,
// so the save counts as failed and the copy stays. File systems that can't sync a folder say so.
void tst_SaveOrder::failedFolderSync_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("saved");
    QTest::newRow("EIO: failed") << EIO << false;
    QTest::newRow("ENOSPC: failed") << ENOSPC << false;
    QTest::newRow("EINVAL: can't sync, saved") << EINVAL << true;
    QTest::newRow("ENOTSUP: can't sync, saved") << ENOTSUP << true;
}

void tst_SaveOrder::failedFolderSync()
{
    QFETCH(int, error);
    QFETCH(bool, saved);
    const QString name = m_documents->filePath(u"list.txt"_s);
    Instance running(m_state->path());
    Form1Fixture &f = running.f();
    f.runtime.saveFileNames = {name};
    g_failingFolder = canonical(m_documents->path());
    g_folderError = error;
    f.trigger("mnu_f3");
    g_folderError = 0;
    running.copy().flush();

    QFile file(name);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("\xD2\xE5\xEC\xE0\r\n\xEA\xEE\xF2\r\n"));   // renamed into place either way
    QCOMPARE(f.form().Cmdg.fileName(), saved ? name : QString());
    QCOMPARE(f.form().savedBytes.has_value(), saved);
    QCOMPARE(copies().size(), saved ? 0 : 1);
    if (saved) {
        QCOMPARE(f.runtime.boxes.size(), 0);
    } else {
        QCOMPARE(f.runtime.boxes.size(), 1);
        QCOMPARE(f.runtime.boxes[0].prompt, u"Не удалось записать файл «%1».\n%2\nВ следующем окне можно выбрать другое место."_s.arg(
                                                   name, termlist::systemReason(error)));
    }
}

QTEST_MAIN(tst_SaveOrder)
#include "tst_saveorder.moc"
