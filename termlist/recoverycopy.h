#pragma once

// The recovery copy of the term list: every change of the list reaches a file on the disk, written
// and synced within a second, so a crash, a kill or a power cut loses no term typed before it.
// This is the policy: when the copy is written whole, appended to or removed, and what a start
// does with a copy left over by an instance that no longer runs. The records are copyformat's,
// the files copyfolder's, the disk work CopyWriter's, on a thread of its own.
//
// What a start does with a left-over copy, newest first (by the time of its last change):
//   not a regular file of this user, or no header "sarvalon-recovery N" (an empty file, garbage,
//   a file that can't be read): renamed ID.copy.damaged, the rest never read;
//   N greater than 1: written by a newer version, left alone for it;
//   read to an empty list: removed, or renamed ID.copy.damaged when something was ignored;
//   else: its entries, name and time are offered, one copy per start.
// Before that, the first look in the folder removes what a crash left: an ID.copy.new nobody
// writes, and all but the five newest ID.copy.damaged.

#include "copyfolder.h"

#include <controls/controls.h>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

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

private:
    friend class RecoveryCopy;
    LeftOverCopy(std::shared_ptr<CopyFolder> folder, QString id, CopyFile file)
        : m_folder(std::move(folder)), m_id(std::move(id)), m_file(std::move(file))
    {
    }

    std::shared_ptr<CopyFolder> m_folder;
    QString m_id;
    CopyFile m_file;   // ID.copy, locked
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
    // Returns once every change so far is on the disk and synced, or failed, or after 5 s.
    void flush();
    // The program ends on a signal: every change is handed to the kernel at once, then the sync
    // is waited for until 5 s from now. The copy is not written again.
    void flushBeforeEnd();

    // Called on this object's thread the first time the copy can't be written or its folder can't
    // hold one, with the reason in Russian.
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
    std::optional<LeftOverCopy> readLeftOver(const std::shared_ptr<CopyFolder> &folder, const CopyFolder::Entry &entry);

    QString m_folder;
    std::unique_ptr<CopyWriter> m_writer;
    QString m_fileName;
    std::optional<QStringList> m_saved;   // what the last save wrote
    bool m_exists = false;                // a copy is on the disk, or queued to be
    qsizetype m_appended = 0;             // records appended since the copy was last written whole
    bool m_told = false;                  // a failure is told once
    bool m_cleaned = false;               // what a crash left has been removed
    QObject m_context;                    // for the writer's failure reports
};

} // namespace termlist
