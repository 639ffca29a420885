#pragma once

// The folder of the recovery copies and its files: the only unit that calls the file system.
//
// Where
//   $XDG_STATE_HOME/sarvalon/, or $HOME/.local/state/sarvalon/ when XDG_STATE_HOME is unset, empty
//   or not an absolute path. The state home and its parents may be symbolic links; sarvalon/
//   itself must be a real folder owned by the user the program runs as, and is made 0700 through
//   its own descriptor. Anything else is refused: nothing in it is read, written or removed.
//   Every file is reached through the folder's descriptor, never through a symbolic link; a new
//   file is made exclusively (O_EXCL), 0600: a file found under its name is never taken over.
//
// Files in the folder (ID: 16 lower-case hex digits, new for each copy)
//   ID.copy          the copy of one instance, which holds flock(LOCK_EX) on it while it runs.
//                    The lock is taken on ID.copy.new before its first byte is written, and that
//                    file is renamed into place, so the copy and its lock are one file: a copy
//                    whose lock can be taken is left over.
//   ID.copy.new      a copy being written whole, locked; renamed over ID.copy once its data sync
//                    has returned, and appended to meanwhile. Left over, it is read at a start
//                    as a copy when its whole part is complete (it then holds a later list than
//                    ID.copy), else removed; an empty one is being made, and is left alone.
//   ID.copy.damaged  a left-over copy of which nothing could be read. Never read again; the five
//                    newest are kept.
// A name of the folder is only ever removed through removeHeld(): while it still leads to the
// very file the caller holds open (and, for a copy, has locked), so no start removes a file that
// another instance has made meanwhile under the same name.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

#include <sys/types.h>

namespace termlist {

// Where the changes made so far stand: on the disk, or failed, or still on their way.
enum class Settled { OnDisk, Failed, Waiting };

// A file of the folder, open; closed with the object. Whoever holds it may hold its lock.
class CopyFile
{
public:
    CopyFile() = default;
    explicit CopyFile(int fd) : m_fd(fd) {}
    CopyFile(CopyFile &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)), m_written(std::exchange(other.m_written, 0))
    {
    }
    CopyFile &operator=(CopyFile &&other) noexcept;
    ~CopyFile();

    bool isOpen() const { return m_fd >= 0; }
    bool tryLock();                       // flock(LOCK_EX) without waiting
    bool write(QByteArrayView bytes);     // all of them, or false with errno
    qsizetype read(char *buffer, qsizetype size);   // -1 with errno
    qsizetype readAt(qint64 offset, char *buffer, qsizetype size);   // the same at offset, which stays
    bool syncData();                      // fdatasync
    bool sync();                          // fsync
    CopyFile duplicate() const;           // the same open file, to sync on another thread
    QDateTime lastChange() const;
    qint64 size() const;                  // -1 when it can't be told
    // The file is as long as what was written through this object: nobody cut it or wrote into it.
    bool untouched() const;

private:
    friend class CopyFolder;
    int m_fd = -1;
    qint64 m_written = 0;
};

class CopyFolder
{
public:
    enum class Problem { None, Missing, Link, NotFolder, OtherOwner, NotPrivate, System };

    explicit CopyFolder(QString path);
    ~CopyFolder();
    CopyFolder(const CopyFolder &) = delete;
    CopyFolder &operator=(const CopyFolder &) = delete;

    static QString defaultPath();
    QString path() const { return m_path; }

    // Opens the folder, made with its parents when create is true. False: see problem().
    bool open(bool create);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    Problem problem() const { return m_problem; }
    QString reason() const;   // why the folder can't hold a copy, in Russian
    // The path still leads to the folder that is open, as the same real folder.
    bool inPlace() const;

    struct Entry
    {
        QString name;
        QDateTime lastChange;
        bool regularOfOurs = false;   // a regular file owned by this user
        bool foreign = false;         // another user's, and no symbolic link: never renamed or removed
    };
    // Files whose names end in suffix, newest first.
    std::vector<Entry> list(QByteArrayView suffix) const;

    // A new file, made exclusively for writing at its end; not open, errno EEXIST, when the name
    // is taken.
    CopyFile create(const QString &name);
    // An existing regular file of this user, for reading; never through a symbolic link.
    CopyFile openOwn(const QString &name) const;
    // Whatever the name leads to, a symbolic link itself included: held only to be removed.
    CopyFile openEntry(const QString &name) const;
    // The name leads to another user's file (a symbolic link aside, which is never followed).
    bool foreign(const QString &name) const;
    // The name leads to this very file.
    bool holds(const QString &name, const CopyFile &file) const;
    bool rename(const QString &from, const QString &to);
    // Removes the name while it still leads to file, which the caller holds (and, where it is a
    // copy, has locked); false, the name left alone, when it leads elsewhere or nowhere.
    bool removeHeld(const QString &name, const CopyFile &file);
    bool sync();
    CopyFile duplicate() const;   // the folder's own descriptor, to sync on another thread
    // The folders that hold the name of a folder open(true) made, each to be synced once: until
    // then a power cut may take the new folder, copy and all.
    std::vector<CopyFile> takeMadeIn();

private:
    bool refuse(Problem problem, int error = 0);

    QString m_path;
    int m_fd = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    Problem m_problem = Problem::None;
    int m_error = 0;
    std::vector<CopyFile> m_madeIn;
};

} // namespace termlist
