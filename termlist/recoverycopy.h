#pragma once

// The recovery copy of the term list: every change of the list reaches a file on the disk, written
// and synced within a second, so a crash, a kill or a power cut loses no term typed before it.
// The disk work runs on a thread of its own, one write and sync for a burst of changes (at most
// one every 250 ms); a change on the GUI thread only queues its record.
//
// Where
//   $XDG_STATE_HOME/sarvalon/, or $HOME/.local/state/sarvalon/ when XDG_STATE_HOME is unset, empty
//   or not an absolute path. Folders it creates get mode 0700, files 0600.
//
// Files in the folder (ID: 16 lower-case hex digits, new for each copy)
//   ID.copy          the copy of one instance.
//   ID.lock          empty; the instance that owns ID.copy holds flock(LOCK_EX) on it while it runs.
//                    It is created before ID.copy and removed after it. A copy whose lock can be
//                    taken, or that has none, belongs to no running instance: it is left over.
//   ID.copy.new      a copy being written whole; renamed over ID.copy once synced. Never read.
//   ID.copy.damaged  a left-over copy of which nothing could be read. Never read again.
//
// ID.copy: UTF-8 text, lines each ended by LF (0x0A)
//   Line 1, the header:  "sarvalon-recovery 1"
//   Every later line is one record:  CRC " " BODY
//     CRC   8 lower-case hex digits: the CRC-32 of BODY's bytes (that of zlib's crc32(), PNG and
//           Python's binascii.crc32: reflected polynomial 0xEDB88320, initial value and final xor
//           0xFFFFFFFF).
//     BODY  one of
//           "n " TEXT               the name the list is saved under (Cmdg.FileName), "" for none
//           "+ " INDEX " " TEXT     TEXT becomes the entry at INDEX (0 <= INDEX <= count)
//           "- " INDEX              the entry at INDEX goes (0 <= INDEX < count)
//     INDEX decimal digits, no sign.
//     TEXT  the text in UTF-8, with "\" written as "\\", LF as "\n" and CR as "\r"; no other "\".
//   A copy starts with an "n" record and one "+" record per entry, in order (that much is
//   written whole and renamed into place); each later change of the list is appended.
//
// Reading: from an empty list and an empty name, the records are applied in order. Reading stops
// at the first line that has no LF (cut short), whose CRC does not match, that does not parse, or
// whose INDEX is out of range or would make more than 32,767 entries: that line and everything
// after it are ignored, and what was read before it holds. So a copy cut at any byte, or with
// garbage after it, still gives every change written before the cut.
//
// What a start does with a left-over copy, newest first (by the file's modification time, the
// time of its last change):
//   no complete header "sarvalon-recovery N" (an empty file, garbage, a file that can't be read,
//   not a regular file): renamed ID.copy.damaged;
//   N greater than 1: written by a newer version, left alone for it;
//   read to an empty list: removed, or renamed ID.copy.damaged when something was ignored;
//   else: its entries, name and time are offered, one copy per start.

#include <controls/controls.h>
#include <controls/form1.h>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace termlist {

// A left-over copy, locked for this instance while it is offered.
class LeftOverCopy
{
public:
    LeftOverCopy(QString folder, QString id, int lockFd);
    LeftOverCopy(LeftOverCopy &&other) noexcept;
    LeftOverCopy &operator=(LeftOverCopy &&) = delete;
    ~LeftOverCopy();   // unanswered: the lock goes, the copy stays for a later start

    QString folder() const { return m_folder; }
    QString id() const { return m_id; }
    int takeLock();   // the lock's descriptor, now the caller's

    QStringList entries;
    QString fileName;
    QDateTime lastChange;

private:
    QString m_folder;
    QString m_id;
    int m_lockFd = -1;
};

class RecoveryCopy : public controls::ListObserver
{
public:
    explicit RecoveryCopy(QString folder = defaultFolder());
    ~RecoveryCopy() override;   // puts what is queued on the disk; the copy stays unless it was discarded
    RecoveryCopy(const RecoveryCopy &) = delete;
    RecoveryCopy &operator=(const RecoveryCopy &) = delete;

    static QString defaultFolder();
    QString folder() const { return m_folder; }

    void inserted(int first, int last, const QStringList &entries) override;
    void removed(int first, int last, const QStringList &entries) override;
    void replaced(const QStringList &entries) override;

    // The list as it stands was written under fileName: the copy goes until the list changes.
    void listSaved(const QString &fileName, const QStringList &entries);
    // The user has answered for the list at the end: the copy goes.
    void discard();
    // Returns once every change so far is on the disk and synced, or failed, or after 5 s.
    void flush();

    // Called on this object's thread each time the copy could not be written.
    std::function<void(const QString &reason)> onFailure;

    // The newest left-over copy that can be read, if any. Damaged ones are renamed on the way.
    std::optional<LeftOverCopy> takeLeftOver();
    // Rewrites a left-over copy with the entries now in the list and keeps it as this instance's.
    void adopt(LeftOverCopy &&copy, const QStringList &entries);
    static void removeLeftOver(LeftOverCopy &&copy);

private:
    class Writer;

    enum class Step { Remove, Whole, Append };
    Step nextStep(const QStringList &entries, qsizetype records) const;
    bool follow(const QStringList &entries, qsizetype records);   // true: the records are to be appended
    void writeWhole(const QStringList &entries);
    void removeCopy();
    void failed(const QString &reason);

    QString m_folder;
    std::unique_ptr<Writer> m_writer;
    QString m_fileName;
    std::optional<QStringList> m_saved;   // what the last save wrote
    bool m_exists = false;                // a copy is on the disk, or queued to be
    bool m_broken = false;                // the last write failed: the next change writes the copy whole
    qsizetype m_appended = 0;             // records appended since the copy was last written whole
    bool m_told = false;                  // a failure is told once
    QObject m_context;                    // for the writer's failure reports
};

} // namespace termlist
