/*
 * Keeps one descriptor for the folder and does the work on its files relative to it, so a path
 * renamed or replaced after open() can't divert later calls. open() vets the folder and records
 * its device and inode, which inPlace() later compares with what the path leads to. create(),
 * openOwn() and openEntry() hand out CopyFile objects, each the sole owner of its descriptor. The
 * calls that take a name pass the folder's descriptor on unchecked, so open() has to succeed
 * first. File calls leave their error in errno, while open() stores its own for reason().
 */
#include "copyfolder.h"

#include "systemreason.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace termlist {

using namespace Qt::StringLiterals;

namespace {

constexpr mode_t kPrivate = 0700;

// Names must be bare: the *at calls ignore the folder's descriptor when they get an absolute path.
QByteArray nativeName(const QString &name)
{
    return QFile::encodeName(name);
}

// Nanoseconds are cut to milliseconds: 5 s and 250,900,000 ns give 5250.
QDateTime modified(const struct stat &info)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000);
}

// A symbolic link never counts here, whoever owns it.
bool ofAnotherUser(const struct stat &info)
{
    return !S_ISLNK(info.st_mode) && info.st_uid != ::geteuid();
}

} // namespace

CopyFile &CopyFile::operator=(CopyFile &&other) noexcept
{
    // Without this check a self-move would close the very descriptor it is to keep.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_written = std::exchange(other.m_written, 0);
    }
    return *this;
}

CopyFile::~CopyFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// The lock belongs to the open file description, so it is shared with duplicate() and lasts until
// the last of these descriptors is closed.
bool CopyFile::tryLock()
{
    return ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
}

bool CopyFile::write(QByteArrayView bytes)
{
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    // A write may take only part: of 100 bytes 60 may go first, and the next round offers the
    // other 40.
    while (left > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so one is given here for the caller to report.
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        left -= n;
        // Counted piece by piece, so after a failure m_written still includes what did reach the
        // file.
        m_written += n;
    }
    return true;
}

qsizetype CopyFile::read(char *buffer, qsizetype size)
{
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, size_t(size));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

qsizetype CopyFile::readAt(qint64 offset, char *buffer, qsizetype size)
{
    for (;;) {
        const ssize_t n = ::pread(m_fd, buffer, size_t(size), off_t(offset));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

bool CopyFile::syncData()
{
    return ::fdatasync(m_fd) == 0;
}

bool CopyFile::sync()
{
    return ::fsync(m_fd) == 0;
}

// m_written starts at 0 with the object and moves along with it, so this fits only an object from
// create(), not a duplicate() or a file opened for reading.
bool CopyFile::untouched() const
{
    struct stat info {};
    return ::fstat(m_fd, &info) == 0 && info.st_size == m_written;
}

qint64 CopyFile::size() const
{
    struct stat info {};
    return ::fstat(m_fd, &info) == 0 ? qint64(info.st_size) : -1;
}

CopyFile CopyFile::duplicate() const
{
    return CopyFile(m_fd >= 0 ? ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0) : -1);
}

QDateTime CopyFile::lastChange() const
{
    struct stat info {};
    return ::fstat(m_fd, &info) == 0 ? modified(info) : QDateTime();
}

CopyFolder::CopyFolder(QString path) : m_path(std::move(path)) {}

CopyFolder::~CopyFolder()
{
    close();
}

QString CopyFolder::defaultPath()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + u"/.local/state"_s;
    return base + u"/sarvalon"_s;
}

bool CopyFolder::refuse(Problem problem, int error)
{
    // error was passed by value, so this close() can't change the errno being reported.
    close();
    m_problem = problem;
    m_error = error;
    return false;
}

bool CopyFolder::open(bool create)
{
    close();
    m_problem = Problem::None;
    // cleanPath() drops a trailing slash, so "/a/b/" splits into the parent "/a" and the name "b".
    const QByteArray path = QFile::encodeName(QDir::cleanPath(m_path));
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray parent = slash > 0 ? path.first(slash) : QByteArray("/");
    const QByteArray name = path.sliced(slash + 1);
    if (create) {
        // Each parent made here is private; existing ones, links included, are taken as they are.
        for (qsizetype i = 1; i <= parent.size(); ++i) {
            // Stops at each slash and at the end: the parent "/h/s" gives "/h" at i = 2 and "/h/s"
            // at i = 4.
            if (i < parent.size() && parent[i] != '/')
                continue;
            const QByteArray made = parent.first(i);
            if (::mkdir(made.constData(), kPrivate) == 0) {
                // The new name is an entry of the folder above it, so that one is kept for
                // syncing: "/h" for "/h/s".
                const qsizetype up = made.lastIndexOf('/');
                const QByteArray holder = up > 0 ? made.first(up) : QByteArray("/");
                m_madeIn.emplace_back(::open(holder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            } else if (errno != EEXIST) {
                return refuse(Problem::System, errno);
            }
        }
    }
    const int parentFd = ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return refuse(errno == ENOENT ? Problem::Missing : Problem::System, errno);
    if (create && ::mkdirat(parentFd, name.constData(), kPrivate) == 0) {
        m_madeIn.emplace_back(::fcntl(parentFd, F_DUPFD_CLOEXEC, 0));
    } else if (create && errno != EEXIST) {
        // Saved because close() may overwrite errno.
        const int error = errno;
        ::close(parentFd);
        return refuse(Problem::System, error);
    }
    m_fd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    struct stat info {};
    // The failed openat() alone doesn't tell a link from a plain file, so the name itself is
    // looked at.
    const bool known = ::fstatat(parentFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(parentFd);
    if (m_fd < 0) {
        if (known && S_ISLNK(info.st_mode))
            return refuse(Problem::Link);
        if (known && !S_ISDIR(info.st_mode))
            return refuse(Problem::NotFolder);
        return refuse(error == ENOENT ? Problem::Missing : Problem::System, error);
    }
    // From here info describes the folder actually open, no longer whatever the name leads to.
    if (::fstat(m_fd, &info) != 0)
        return refuse(Problem::System, errno);
    if (info.st_uid != ::geteuid())
        return refuse(Problem::OtherOwner);
    // A failed fchmod() matters only when group or others can write: 0755 is then still accepted,
    // 0775 is refused.
    if ((info.st_mode & 07777) != kPrivate && ::fchmod(m_fd, kPrivate) != 0 && (info.st_mode & (S_IWGRP | S_IWOTH)))
        return refuse(Problem::NotPrivate, errno);
    m_device = info.st_dev;
    m_inode = info.st_ino;
    return true;
}

void CopyFolder::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Makes a second close() harmless; otherwise it could close an unrelated file given the same
    // number.
    m_fd = -1;
}

QString CopyFolder::reason() const
{
    switch (m_problem) {
    case Problem::None: return QString();
    case Problem::Missing: return systemReason(ENOENT);
    case Problem::Link: return u"Это символьная ссылка, а не папка: копия хранится только в настоящей папке."_s;
    case Problem::NotFolder: return u"Это не папка."_s;
    case Problem::OtherOwner: return u"Папка принадлежит другому пользователю."_s;
    case Problem::NotPrivate:
        return u"В папку могут записывать другие пользователи, а закрыть её для них не удалось: %1."_s.arg(
            systemReason(m_error));
    case Problem::System: return systemReason(m_error);
    }
    return QString();
}

// Inode numbers are unique only within a device, so both must match.
bool CopyFolder::inPlace() const
{
    struct stat info {};
    return m_fd >= 0 && ::fstatat(AT_FDCWD, QFile::encodeName(m_path).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
           && S_ISDIR(info.st_mode) && info.st_dev == m_device && info.st_ino == m_inode;
}

std::vector<CopyFolder::Entry> CopyFolder::list(QByteArrayView suffix) const
{
    std::vector<Entry> found;
    // Opening "." anew gives the listing its own read position, which a duplicate would share.
    // fdopendir() takes this descriptor over and closedir() closes it, leaving m_fd open.
    const int fd = m_fd >= 0 ? ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return found;
    }
    while (const dirent *e = ::readdir(dir)) {
        const QByteArrayView name(e->d_name);
        // A name that is nothing but the suffix has no ID and is skipped.
        if (!name.endsWith(suffix) || name.size() == suffix.size())
            continue;
        struct stat info {};
        if (::fstatat(m_fd, e->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;   // gone meanwhile
        found.push_back({QFile::decodeName(e->d_name), modified(info),
                         S_ISREG(info.st_mode) && info.st_uid == ::geteuid(), ofAnotherUser(info)});
    }
    ::closedir(dir);
    std::stable_sort(found.begin(), found.end(),
                     [](const Entry &a, const Entry &b) { return a.lastChange > b.lastChange; });
    return found;
}

CopyFile CopyFolder::create(const QString &name)
{
    return CopyFile(::openat(m_fd, nativeName(name).constData(),
                             O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

CopyFile CopyFolder::openOwn(const QString &name) const
{
    // Non-blocking: a pipe planted under the name never holds up the start.
    CopyFile file(::openat(m_fd, nativeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    // Checks the open file, not the name, so a swap of the name in between changes nothing.
    if (file.isOpen() && (::fstat(file.m_fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()))
        return CopyFile();
    return file;
}

CopyFile CopyFolder::openEntry(const QString &name) const
{
    // O_PATH with O_NOFOLLOW opens even a link itself and needs no read permission; the result
    // serves holds() but can't be read or locked.
    return CopyFile(::openat(m_fd, nativeName(name).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

bool CopyFolder::foreign(const QString &name) const
{
    struct stat info {};
    return ::fstatat(m_fd, nativeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && ofAnotherUser(info);
}

bool CopyFolder::holds(const QString &name, const CopyFile &file) const
{
    struct stat byName {}, open {};
    return ::fstatat(m_fd, nativeName(name).constData(), &byName, AT_SYMLINK_NOFOLLOW) == 0
           && ::fstat(file.m_fd, &open) == 0 && byName.st_dev == open.st_dev && byName.st_ino == open.st_ino;
}

// Replaces an existing target in one step. A lock stays with the file, so it is still held under
// the new name.
bool CopyFolder::rename(const QString &from, const QString &to)
{
    return ::renameat(m_fd, nativeName(from).constData(), m_fd, nativeName(to).constData()) == 0;
}

bool CopyFolder::removeHeld(const QString &name, const CopyFile &file)
{
    // Between the check and the removal only the holder of the file's lock changes the name.
    return file.isOpen() && holds(name, file) && ::unlinkat(m_fd, nativeName(name).constData(), 0) == 0;
}

// Makes new, renamed and removed names durable, which syncing a file alone doesn't ensure.
bool CopyFolder::sync()
{
    return ::fsync(m_fd) == 0;
}

CopyFile CopyFolder::duplicate() const
{
    return CopyFile(m_fd >= 0 ? ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0) : -1);
}

std::vector<CopyFile> CopyFolder::takeMadeIn()
{
    // Leaves the list empty, so each folder is handed out once; until then it survives close() and
    // a failed open().
    return std::exchange(m_madeIn, {});
}

} // namespace termlist
