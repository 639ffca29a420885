#include "termlistfile.h"

#include "cp1251.h"
#include "recoveryform.h"
#include "systemreason.h"

#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QScopeGuard>

#include <algorithm>
#include <chrono>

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

// The name chosen in the save dialog, which opens on proposed's folder and name; empty on Cancel.
QString askFileName(Form1 &f, const QString &proposed)
{
    return f.runtime.saveFileName({QStringLiteral("Сохранить список терминов"),
                                   {QStringLiteral("Текстовые файлы (*.txt)"), QStringLiteral("Все файлы (*)")},
                                   QStringLiteral("txt"), proposed});
}

// Waits for the copy to be on the disk, at most 5 s, and not at all once it failed (the failure is
// told on its own): with the wait cursor after the first 100 ms, and the window repainted
// meanwhile (a closed dialog leaves no stale image over it), though nothing the user does is taken
// before the save is done. When the copy is still not on the disk, the save goes on, as the user
// asked: an offer of that copy tells the file is newer.
void waitForCopy(RecoveryCopy &copy)
{
    using namespace std::chrono;
    constexpr milliseconds kFirst(100), kSlice(50);
    const auto deadline = steady_clock::now() + seconds(5);
    if (copy.waitForDisk(kFirst) != Settled::Waiting)
        return;
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    const auto restoring = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
    for (auto now = steady_clock::now(); now < deadline; now = steady_clock::now()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (copy.waitForDisk(std::min(kSlice, duration_cast<milliseconds>(deadline - now))) != Settled::Waiting)
            return;
    }
}

} // namespace

bool holdsSavedList(const Form1 &f)
{
    // The same bytes again: a save now would change nothing in the file.
    qsizetype replaced = 0;
    return f.savedBytes && *f.savedBytes == encodeEntries(f.Lst1.entries(), replaced);
}

bool saveTermList(Form1 &f)
{
    QString name = f.Cmdg.fileName();
    if (name.isEmpty() || f.fileNameOfAnotherList) {
        name = askFileName(f, f.Cmdg.fileName());
        if (name.isEmpty())
            return false;   // Cancel: nothing is written
    }

    const QStringList entries = f.Lst1.entries();
    qsizetype replaced = 0;
    const QByteArray bytes = encodeEntries(entries, replaced);
    const QString copyNamed = f.recovery ? f.recovery->fileName() : QString();
    // A place that can't be written (gone read-only, removed, full) would fail the same way at every
    // later save: the dialog offers another place at once, until a save works or the user cancels.
    for (;;) {
        // The copy holds the list, under the name it goes to, before its file does: a power cut
        // after the save, before the copy's removal is on the disk, must not offer an older list
        // than the file's, nor one that can't tell it is older.
        if (f.recovery) {
            f.recovery->named(name);
            waitForCopy(*f.recovery);
        }
        const QString reason = replaceFile(name, bytes);
        if (reason.isEmpty())
            break;
        if (f.recovery)
            f.recovery->named(copyNamed);   // the list is not under the new name
        f.runtime.msgBox(QStringLiteral("Не удалось записать файл «%1».\n%2\n"
                                        "В следующем окне можно выбрать другое место.")
                             .arg(QDir::toNativeSeparators(name), reason),
                         MsgButtons::OkOnly, MsgIcon::Critical);
        name = askFileName(f, name);
        if (name.isEmpty())
            return false;   // Cancel: the list and its name stay
    }

    f.Cmdg.setFileName(name);   // only a name that worked: a failed one is asked for again
    f.fileNameOfAnotherList = false;
    f.savedBytes = bytes;
    recoveryCopySaved(f);
    if (replaced > 0)
        f.runtime.msgBox(QStringLiteral("Некоторые символы нельзя записать в кодировке Windows-1251. "
                                        "Они заменены знаком «?»."),
                         MsgButtons::OkOnly, MsgIcon::Warning);
    return true;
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

bool mayDiscardTermList(Form1 &f)
{
    if (f.Lst1.listCount() == 0 || holdsSavedList(f))
        return true;
    switch (f.runtime.msgBox(QStringLiteral("Сохранить список терминов перед выходом?"), MsgButtons::YesNoCancel,
                             MsgIcon::Question)) {
    case controls::MsgResult::Yes:
        return saveTermList(f);   // a cancelled or failed save keeps the program running
    case controls::MsgResult::No:
        return true;
    default:
        return false;
    }
}

} // namespace termlist
