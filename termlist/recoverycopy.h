#pragma once

// The recovery copy of the term list: every change of the list reaches a file on the disk, written
// and synced within a second, so a crash, a kill or a power cut loses no term typed before it.
// This is the policy: when the copy is written whole, appended to or removed, and what a start
// does with a copy left over by an instance that no longer runs. The records are copyformat's,
// the files copyfolder's, the disk work CopyWriter's, on threads of its own.
//
// What a start does with a left-over copy (ID.copy, ID.copy.new or both), newest first (by the
// time of its last change); a file whose lock another instance holds is its live copy, never
// read, and an empty ID.copy.new is one being made (locked before its first byte): both are left
// alone, and so is every file of that ID. A file of another user is never read, renamed, removed
// or counted among the damaged copies kept.
//   ID.copy.new whose whole part is complete: the later list of the two, offered; ID.copy goes
//   with it, on Да or Нет. Else ID.copy.new goes, or, alone and not empty, is renamed
//   ID.copy.damaged; then ID.copy:
//   not a regular file (a symbolic link, never followed), or no header "sarvalon-recovery N" (an
//   empty file, garbage, a file that can't be read): renamed ID.copy.damaged, the rest never read;
//   N greater than 1: written by a newer version, left alone for it;
//   read to an empty list: removed, or renamed ID.copy.damaged when something was ignored;
//   else: its entries, name and time are offered, one copy per start.
// Each look in the folder removes all but the five newest of this user's ID.copy.damaged. Every
// removal is of the very file read and locked (CopyFolder::removeHeld).

#include "copyfolder.h"
#include "copyformat.h"

#include <controls/controls.h>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace termlist {

class CopyWriter;

// A left-over copy, locked for this instance while it is offered.
class LeftOverCopy
{
public:
    LeftOverCopy(LeftOverCopy &&) noexcept = default;
    LeftOverCopy &operator=(LeftOverCopy &&) = delete;
    ~LeftOverCopy() = default;   // unanswered: the lock goes, the copy stays for a later start

    QStringList entries;
    QString fileName;
    QDateTime lastChange;
    // The file named was written after the copy's last change: it holds neither a list the copy
    // recorded a save of nor the copy's own (a save went on while the copy was still not on the
    // disk, so the file may hold a later list).
    bool fileWrittenLater = false;
    // The saves the copy recorded, and whether its version records them at all.
    QList<copyformat::SaveRecord> saves;
    bool recordsSaves = false;

private:
    friend class RecoveryCopy;
    LeftOverCopy(std::shared_ptr<CopyFolder> folder, QString id, CopyFile file, CopyFile fresh)
        : m_folder(std::move(folder)), m_id(std::move(id)), m_file(std::move(file)), m_fresh(std::move(fresh))
    {
    }

    std::shared_ptr<CopyFolder> m_folder;
    QString m_id;
    CopyFile m_file;    // ID.copy, locked; not open when there is none
    CopyFile m_fresh;   // ID.copy.new, locked, when it is the one offered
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
    // The list has become empty: the file it was saved under holds another list now, so a copy of
    // the next list keeps no name that a restored list would save over without asking.
    void listEmptied();
    // The user has answered for the list at the end: the copy goes.
    void discard();
    // Waits until every change so far is on the disk and synced, or failed, or timeout has passed:
    // true when it is on the disk.
    bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The same, saying which: a copy that failed is not worth waiting for.
    Settled waitForDisk(std::chrono::milliseconds timeout);
    // The list is again under the name it had (after a save that failed).
    void named(const QString &fileName);
    QString fileName() const { return m_fileName; }
    // A save of the list as it stands is to go under fileName (so a copy that is not on the disk
    // when the file is written names that file).
    void namedForSave(const QString &fileName);
    // Its disk work begins: the copy records what the file held (none: no file) and what the save
    // writes, then the name, so a start that finds either in the file knows the file holds no
    // later list than the copy. On the save's own thread, after namedForSave.
    void saveBegins(const QString &fileName, const QByteArray &bytes, const std::optional<QByteArray> &before);
    // The program ends on a signal: every change is handed to the kernel at once, then the sync
    // is waited for until 5 s from now (a copy written whole replaces the one on the disk only
    // once its own sync has returned). The copy is not written again.
    void flushBeforeEnd();
    // The program ends: what is queued goes on the disk, waited for until deadline (and a signal's
    // flush waits no longer either). False when the disk has not answered by then: this copy is
    // still in use on a thread of its own, so it must not be destroyed, and the program ends at once.
    bool finish(std::chrono::steady_clock::time_point deadline);

    // Called on this object's thread the first time the copy can't be written or its folder can't
    // hold one, with the reason in Russian; again only once the copy had been on the disk since.
    std::function<void(const QString &reason)> onFailure;

    // The newest left-over copy that can be read, if any. Damaged ones are renamed on the way.
    std::optional<LeftOverCopy> takeLeftOver();
    // Rewrites a left-over copy with the entries now in the list and keeps it as this instance's.
    void adopt(LeftOverCopy &&copy, const QStringList &entries);
    static void removeLeftOver(LeftOverCopy &&copy);

private:
    enum class Step { Remove, Whole, Append };
    Step nextStep(const QStringList &entries, qsizetype records) const;
    bool follow(const QStringList &entries, qsizetype records);   // true: the records are to be appended
    void writeWhole(const QStringList &entries);
    void removeCopy();
    void failed(const QString &reason);
    struct Found;
    std::optional<LeftOverCopy> readLeftOver(const std::shared_ptr<CopyFolder> &folder, const Found &found);

    QString m_folder;
    std::unique_ptr<CopyWriter> m_writer;
    QString m_fileName;
    std::optional<QStringList> m_saved;   // what the last save wrote
    bool m_exists = false;                // a copy is on the disk, or queued to be
    qsizetype m_appended = 0;             // records appended since the copy was last written whole
    bool m_told = false;                  // a failure is told once until the copy recovers
    QObject m_context;                    // for the writer's failure reports
};

} // namespace termlist
