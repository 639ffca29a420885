#pragma once

// The disk side of one instance's recovery copy, on two threads of its own. Changes are queued in
// the order they happen; the writing thread hands them to the kernel, a burst of them in one write
// at most 100 ms after its first change, and never waits on the disk: the syncing thread syncs what
// was written meanwhile (a sync covers what was written before it began), at most once in 250 ms
// unless a flush waits, and renames a copy written whole into place once its data sync has
// returned. So on a slow disk every change still reaches the kernel at once, and what a kill
// leaves is the list as it was.
//
// The writer keeps the list the copy holds, so whenever the copy can't be appended to (a failed
// write or sync, the file or its folder removed, moved or replaced) it writes the copy whole again,
// folder included, with the change that found it. A copy written whole is ID.copy.new until its
// rename; the changes after it are appended to it, so a start that finds it whole reads the later
// list there.

#include "copyfolder.h"
#include "copyformat.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace termlist {

class CopyWriter
{
public:
    // failed is called on a thread of the writer's each time the copy could not be written;
    // recovered once it is on the disk again after that.
    CopyWriter(QString folder, std::function<void(const QString &reason)> failed, std::function<void()> recovered = {});
    ~CopyWriter();   // puts what is queued on the disk, synced, however long that takes; the copy stays
    CopyWriter(const CopyWriter &) = delete;
    CopyWriter &operator=(const CopyWriter &) = delete;

    void whole(const QStringList &entries, const QString &fileName);
    void insert(qsizetype index, const QString &text);
    void remove(qsizetype index);
    void name(const QString &fileName);   // the list's file name from now on
    // A save of the list as it stands begins under fileName, writing bytes over the file's before
    // (none: no file): both are recorded, and every later whole copy keeps them; then the name.
    void saveBegins(const QString &fileName, const copyformat::FileBytes &bytes,
                    const std::optional<copyformat::FileBytes> &before);
    void discard();   // the copy goes
    // Drops this instance's own copy; the next whole copy replaces the left-over one of id, whose
    // files (leftOver, ID.copy; leftOverFresh, ID.copy.new) stay locked, and on the disk, until the
    // replacement's sync has returned. The left-over copy's saves are kept as this copy's own.
    void adopt(const QString &id, CopyFile leftOver, CopyFile leftOverFresh, QList<copyformat::SaveRecord> saves = {});

    // Waits until every change so far is on the disk and synced, or failed, or timeout has passed:
    // true when it is on the disk.
    bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        return waitForDisk(timeout) == Settled::OnDisk;
    }
    // The same, saying which: a failed copy is not waited for any longer.
    Settled waitForDisk(std::chrono::milliseconds timeout);
    // For the end of the program: what is queued is handed to the kernel now, on this thread and by
    // the writing thread's own path, even while a slow sync goes on; then the sync (and the rename
    // of a copy written whole, which only follows its sync) is waited for until deadline, or until
    // stop's deadline when that comes first. Nothing is written after it.
    void handOver(std::chrono::steady_clock::time_point deadline);
    // For the end of the program: takes no more changes, puts what is queued on the disk and ends
    // both threads, waiting no longer than deadline. False when a thread is still in a call on
    // the disk then: the writer must not be destroyed, and the program ends without running down.
    bool stop(std::chrono::steady_clock::time_point deadline);

private:
    struct Command
    {
        enum class Kind { Whole, Insert, Remove, Name, Save, Discard, Adopt, Mend };
        Kind kind;
        qsizetype index = 0;
        QString text = {};     // Insert: the entry; Whole, Name: the file name; Adopt: the id
        QStringList entries = {};   // Whole
        CopyFile leftOver = {};     // Adopt
        CopyFile leftOverFresh = {};   // Adopt
        QList<copyformat::SaveRecord> saves = {};   // Save: what it writes and what was there; Adopt: the left-over's
    };
    using StateLock = std::unique_lock<std::timed_mutex>;

    void push(Command command);
    void runWrites();
    void runSyncs(StateLock state);
    // The one path by which changes reach the kernel, for the writing thread and the hand-over alike.
    void writeOut(std::vector<Command> &batch, quint64 upTo);
    void apply(Command &command);
    bool startWhole(quint64 upTo);
    bool syncRound(StateLock &state);
    bool removeCopy();
    bool removeFresh();
    bool dropLeftOver();
    bool fail(int error, quint64 upTo);
    bool fail(const QString &reason, quint64 upTo);
    void settle(quint64 upTo, bool durable);
    QString copyName() const { return m_id + QStringLiteral(".copy"); }
    QString freshName() const { return m_id + QStringLiteral(".copy.new"); }

    const std::function<void(const QString &reason)> m_failed;
    const std::function<void()> m_recovered;

    // Under m_state: held for a write, never across a sync.
    std::timed_mutex m_state;
    std::condition_variable_any m_syncWake;
    std::condition_variable_any m_settledChanged;
    CopyFolder m_folder;
    QString m_id;
    CopyFile m_copy;       // ID.copy, locked, open for appending
    CopyFile m_fresh;      // ID.copy.new, written whole and locked, appended to until its rename
    CopyFile m_leftOver;   // an adopted copy, locked until the whole copy replaces it
    CopyFile m_leftOverFresh;          // an adopted copy's ID.copy.new, locked until it is replaced
    QString m_leftOverId;              // the adopted copy's, while its files are still to go
    QStringList m_entries;             // the list the copy holds once the pending records are written
    QString m_fileName;
    QList<copyformat::SaveRecord> m_saves;   // the latest saves, for the whole copies
    QByteArray m_pending;              // records not yet written
    bool m_kept = false;               // a copy is to be on the disk
    bool m_needWhole = false;          // the next write is a whole copy
    bool m_ended = false;              // handed over: nothing more is written
    bool m_stopSyncs = false;
    bool m_unsynced = false;           // bytes written since the last data sync began
    bool m_namesChanged = false;       // names made, renamed or removed since the folder's last sync
    bool m_failing = false;            // a failure was reported and the copy is not on the disk since
    quint64 m_generation = 0;          // each new ID.copy.new or ID.copy, so a sync knows its file still counts
    quint64 m_written = 0;             // changes up to this one are in the kernel's hands
    quint64 m_syncedTo = 0;            // the last sync round began after this one was written
    quint64 m_durable = 0;             // changes up to this one are on the disk
    quint64 m_settled = 0;             // changes up to this one are on the disk or failed
    quint64 m_failedAt = 0;            // on the disk up to this one, the copy has recovered
    quint64 m_flushTo = 0;             // a flush waits for this one: synced without a gap
    std::chrono::steady_clock::time_point m_lastSync;

    // Under m_queueMutex.
    std::mutex m_queueMutex;
    std::condition_variable m_wake;
    std::vector<Command> m_queue;
    quint64 m_queued = 0;
    bool m_stop = false;
    bool m_urgent = false;   // a flush waits
    std::chrono::steady_clock::time_point m_lastWrite;
    std::chrono::steady_clock::time_point m_stopBy = std::chrono::steady_clock::time_point::max();
    std::thread m_writes;
    std::thread m_syncs;
    std::promise<void> m_writesDone;   // set as each thread returns, so a stop can wait with a limit
    std::promise<void> m_syncsDone;
    std::future<void> m_writesEnded = m_writesDone.get_future();
    std::future<void> m_syncsEnded = m_syncsDone.get_future();
};

} // namespace termlist
