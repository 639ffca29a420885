#include "termlistfile.h"

#include "cp1251.h"
#include "recoveryform.h"
#include "systemreason.h"

#include <controls/diskwork.h>

#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>

#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace termlist {

using controls::Form1;
using controls::MsgButtons;
using controls::MsgIcon;

namespace {

// The whole file: each entry in Windows-1251 followed by CR LF. replaced counts the "?" put in.
QByteArray encodeEntries(const QStringList &entries, qsizetype &replaced)
{
    qsizetype most = 0;   // a surrogate pair takes one byte, not two
    for (const QString &entry : entries)
        most += entry.size() + 2;
    QByteArray bytes(most, Qt::Uninitialized);
    char *out = bytes.data();
    replaced = 0;
    for (const QString &entry : entries) {
        out = encodeCp1251(entry, out, replaced);
        *out++ = '\r';
        *out++ = '\n';
    }
    bytes.truncate(out - bytes.constData());
    return bytes;
}

// Why a name that exists can't be replaced; empty for a regular file.
QString notRegularFile(mode_t mode)
{
    if (S_ISREG(mode))
        return QString();
    if (S_ISDIR(mode))
        return QStringLiteral("Это не обычный файл, а папка.");
    if (S_ISFIFO(mode))
        return QStringLiteral("Это не обычный файл, а именованный канал.");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("Это не обычный файл, а устройство.");
    if (S_ISSOCK(mode))
        return QStringLiteral("Это не обычный файл, а сокет.");
    return QStringLiteral("Это не обычный файл.");
}

// errno as left by the failed call; Qt's own text where it set none.
QString failureReason(int errnum, const QFileDevice &file)
{
    return errnum != 0 ? systemReason(errnum) : file.errorString();
}

// fsync, where the file system can sync: 0, or the reason it failed.
int syncError(int fd)
{
    if (::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP || errno == ENOSYS)
        return 0;
    return errno;
}

// Syncs the folder that the save renamed the file into, so the new name survives a power cut.
// A folder that can't be opened (the user may write it but not read it) can't be synced.
int syncFolderOf(const QString &name)
{
    const QString real = QFileInfo(name).canonicalFilePath();   // the folder that QSaveFile wrote in
    const QString folder = QFileInfo(real.isEmpty() ? name : real).absolutePath();
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const int error = syncError(fd);
    ::close(fd);
    return error;
}

// The new file takes the old one's owner, group and mode. Owner and group only where the user
// may give them; fchown comes first, as it clears the set-id bits.
void keepAttributes(int fd, const struct stat &old)
{
    if (::fchown(fd, old.st_uid, old.st_gid) != 0)
        (void)::fchown(fd, uid_t(-1), old.st_gid);
    (void)::fchmod(fd, old.st_mode & 07777);
}

// Replaces the regular file with bytes, or makes it, or leaves the disk as it was; the reason on failure, else empty.
QString replaceFile(const QString &name, const QByteArray &bytes)
{
    struct stat target {};
    // Through symbolic links, as QSaveFile goes: the file it would replace.
    const bool exists = ::stat(QFile::encodeName(name).constData(), &target) == 0;
    if (!exists && errno != ENOENT)
        return systemReason(errno);
    if (exists) {
        if (const QString refused = notRegularFile(target.st_mode); !refused.isEmpty())
            return refused;   // renaming over a pipe or a device would destroy it
    }
    QSaveFile file(name);   // written beside the target, renamed over it by commit()
    errno = 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failureReason(errno, file);
    if (exists)
        keepAttributes(file.handle(), target);
    // A full disk first takes part of a write without an error; only the next write reports it.
    qint64 written = 0;
    int writeErrno = 0;
    while (written < bytes.size()) {
        errno = 0;
        const qint64 n = file.write(bytes.constData() + written, bytes.size() - written);
        if (n <= 0) {
            writeErrno = errno;   // QSaveFile itself only says "Unknown error" after a failed write
            break;
        }
        written += n;
    }
    // commit() syncs too but ignores the result: a write-back failure (EIO, ENOSPC on NFS) would
    // rename an incomplete file over the old one and report success.
    if (written == bytes.size())
        writeErrno = syncError(file.handle());
    if ((written != bytes.size() || writeErrno != 0) && file.error() == QFileDevice::NoError)
        file.cancelWriting();   // never commit a short file
    errno = 0;
    if (!file.commit())
        return failureReason(writeErrno != 0 ? writeErrno : errno, file);
    // The file is in place, but a folder that fails to sync may lose the rename at a power cut:
    // the save is not done, so the recovery copy stays and the user is told.
    if (const int error = syncFolderOf(name); error != 0)
        return systemReason(error);
    return QString();
}

// What the regular file of that name holds; none where there is none, or it can't be read.
std::optional<QByteArray> regularFileBytes(const QString &name)
{
    QFile file(name);
    struct stat info {};
    if (::stat(QFile::encodeName(name).constData(), &info) != 0 || !S_ISREG(info.st_mode)
        || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// The name chosen in the save dialog, which opens on proposed's folder and name; empty on Cancel.
QString askFileName(Form1 &f, const QString &proposed)
{
    return f.runtime.saveFileName({QStringLiteral("Сохранить список терминов"),
                                   {QStringLiteral("Текстовые файлы (*.txt)"), QStringLiteral("Все файлы (*)")},
                                   QStringLiteral("txt"), proposed});
}

} // namespace

namespace {

// The saves whose disk work runs, for an end by a signal to wait for from a thread of its own.
controls::DiskWork &diskWork()
{
    static auto *const work = new controls::DiskWork;   // never destroyed: a signal may come at the end
    return *work;
}

} // namespace

// One save at a time, in steps: the name (asked for on the window's thread, in the dialog's own
// loop), the disk work (on a thread of its own), then what the user is told (in the boxes' own
// loops). The window's thread never waits for the disk meanwhile.
class SaveState
{
public:
    enum class Step { Idle, Naming, OnDisk, Telling };

    ~SaveState() { joinDisk(); }

    void joinDisk()
    {
        if (disk.joinable())
            disk.join();
    }

    Step step = Step::Idle;
    std::function<void(bool)> done;
    std::function<void()> next;   // an end of the program asked for meanwhile

    QString name;                 // the file the disk work writes
    QByteArray bytes;
    qsizetype replaced = 0;       // "?" put in for characters Windows-1251 lacks
    QString copyNamed;            // the copy's name before the save, for a save that fails

    QObject context;              // the disk work's report comes to the window's thread through it
    std::thread disk;
};

namespace {

// The save has ended: what waited for it goes on.
void endSave(Form1 &f, bool saved)
{
    SaveState &s = *f.saving;
    s.step = SaveState::Step::Idle;
    const std::function<void(bool)> done = std::exchange(s.done, {});
    const std::function<void()> next = std::exchange(s.next, {});
    if (done)
        done(saved);
    if (next)
        next();
}

void writeOnDisk(Form1 &f, const QString &name);

// Back on the window's thread once the file is written, or has failed to be.
void diskWorkReturned(Form1 &f, const QString &reason)
{
    SaveState &s = *f.saving;
    s.joinDisk();   // it has returned already
    QGuiApplication::restoreOverrideCursor();
    s.step = SaveState::Step::Telling;
    if (reason.isEmpty()) {
        f.Cmdg.setFileName(s.name);   // only a name that worked: a failed one is asked for again
        f.fileNameOfAnotherList = false;
        f.savedBytes = s.bytes;
        recoveryCopySaved(f);
        if (s.replaced > 0)
            f.runtime.msgBox(QStringLiteral("Некоторые символы нельзя записать в кодировке Windows-1251. "
                                            "Они заменены знаком «?»."),
                             MsgButtons::OkOnly, MsgIcon::Warning);
        endSave(f, true);
        return;
    }
    if (f.recovery)
        f.recovery->named(s.copyNamed);   // the list is not under the new name
    // A place that can't be written (gone read-only, removed, full) would fail the same way at every
    // later save: the dialog offers another place at once, until a save works or the user cancels.
    f.runtime.msgBox(QStringLiteral("Не удалось записать файл «%1».\n%2\n"
                                    "В следующем окне можно выбрать другое место.")
                         .arg(QDir::toNativeSeparators(s.name), reason),
                     MsgButtons::OkOnly, MsgIcon::Critical);
    s.step = SaveState::Step::Naming;
    const QString another = askFileName(f, s.name);
    if (another.isEmpty()) {
        endSave(f, false);   // Cancel: the list and its name stay
        return;
    }
    writeOnDisk(f, another);
}

// The copy holds the list, under the name it goes to and with a record of the save, before its
// file does: a power cut after the save, before the copy's removal is on the disk, must not offer
// an older list than the file's, nor one that can't tell it is older. The copy is waited for at
// most 5 s, and not at all once it failed (the failure is told on its own); when it is still not
// on the disk then, the save goes on, as the user asked.
void writeOnDisk(Form1 &f, const QString &name)
{
    SaveState &s = *f.saving;
    s.step = SaveState::Step::OnDisk;
    s.name = name;
    RecoveryCopy *copy = f.recovery;
    if (copy)
        copy->namedForSave(name);
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    s.joinDisk();
    diskWork().begin();
    s.disk = std::thread([&f, &s, copy, name, bytes = s.bytes] {
        if (copy) {
            copy->saveBegins(name, bytes, regularFileBytes(name));
            copy->waitForDisk(std::chrono::seconds(5));
        }
        const QString reason = replaceFile(name, bytes);
        diskWork().end();
        QMetaObject::invokeMethod(&s.context, [&f, reason] { diskWorkReturned(f, reason); }, Qt::QueuedConnection);
    });
}

} // namespace

bool holdsSavedList(const Form1 &f)
{
    // The same bytes again: a save now would change nothing in the file.
    qsizetype replaced = 0;
    return f.savedBytes && *f.savedBytes == encodeEntries(f.Lst1.entries(), replaced);
}

bool saveRunning(const Form1 &f)
{
    return f.saving && f.saving->step != SaveState::Step::Idle;
}

void whenSaveEnds(Form1 &f, std::function<void()> next)
{
    if (!saveRunning(f)) {
        next();
        return;
    }
    f.saving->next = std::move(next);
}

bool waitForSavesOnDisk(std::chrono::steady_clock::time_point deadline)
{
    return diskWork().waitUntil(deadline);
}

void finishSaveOnDisk(Form1 &f)
{
    if (f.saving)
        f.saving->joinDisk();
}

void saveTermList(Form1 &f, std::function<void(bool saved)> done)
{
    if (!f.saving)
        f.saving = std::make_shared<SaveState>();
    SaveState &s = *f.saving;
    if (s.step != SaveState::Step::Idle)
        return;   // the running save writes the list as it stands
    s.step = SaveState::Step::Naming;
    s.done = std::move(done);
    QString name = f.Cmdg.fileName();
    if (name.isEmpty() || f.fileNameOfAnotherList) {
        name = askFileName(f, f.Cmdg.fileName());
        if (name.isEmpty()) {
            endSave(f, false);   // Cancel: nothing is written
            return;
        }
    }
    s.bytes = encodeEntries(f.Lst1.entries(), s.replaced);
    s.copyNamed = f.recovery ? f.recovery->fileName() : QString();
    writeOnDisk(f, name);
}

void watchForNewList(Form1 &f)
{
    f.Lst1.setOnEmptied([&f] {
        f.fileNameOfAnotherList = true;
        if (f.recovery)
            f.recovery->listEmptied();
    });
}

void Cmd4_Click(Form1 &f)
{
    saveTermList(f);
}

void mnu_f3_Click(Form1 &f)
{
    saveTermList(f);
}

bool mayDiscardTermList(Form1 &f, std::function<void()> savedThenEnd)
{
    if (f.Lst1.listCount() == 0 || holdsSavedList(f))
        return true;
    switch (f.runtime.msgBox(QStringLiteral("Сохранить список терминов перед выходом?"), MsgButtons::YesNoCancel,
                             MsgIcon::Question)) {
    case controls::MsgResult::Yes:
        // A cancelled or failed save keeps the program running.
        saveTermList(f, [savedThenEnd = std::move(savedThenEnd)](bool saved) {
            if (saved)
                savedThenEnd();
        });
        return false;
    case controls::MsgResult::No:
        return true;
    default:
        return false;
    }
}

} // namespace termlist
