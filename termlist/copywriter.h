#pragma once

// The disk side of one instance's recovery copy, on a thread of its own. Changes are queued in the
// order they happen; a burst of them shares one write and one sync, at most one every 250 ms. The
// thread keeps the list the copy holds, so whenever the copy can't be appended to (a failed write,
// the file or its folder removed, moved or replaced) it writes the copy whole again, folder
// included, with the change that found it.

#include "copyfolder.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace termlist {

class CopyWriter
{
public:
    // report is called on the writer's thread each time the copy could not be written.
    CopyWriter(QString folder, std::function<void(const QString &reason)> report);
    ~CopyWriter();   // puts what is queued on the disk, synced; the copy stays
    CopyWriter(const CopyWriter &) = delete;
    CopyWriter &operator=(const CopyWriter &) = delete;

    void whole(const QStringList &entries, const QString &fileName);
    void insert(qsizetype index, const QString &text);
    void remove(qsizetype index);
    void discard();   // the copy goes
    // Drops this instance's own copy; the next whole copy is written under id, over leftOver,
    // whose lock is held until then.
    void adopt(const QString &id, CopyFile leftOver);

    // Returns once every change so far is on the disk and synced, or failed, or after 5 s.
    void flush();
    // For the end of the program: what is queued is handed to the kernel now, on this thread, even
    // while the writer's thread waits on a slow sync; then the sync is waited for until deadline.
    // Nothing is written after it.
    void handOver(std::chrono::steady_clock::time_point deadline);

private:
    struct Command
    {
        enum class Kind { Whole, Insert, Remove, Discard, Adopt };
        Kind kind;
        qsizetype index = 0;
        QString text = {};     // Insert: the entry; Whole: the file name; Adopt: the id
        QStringList entries = {};   // Whole
        CopyFile leftOver = {};     // Adopt
    };

    void push(Command command);
    void run();
    void process(std::vector<Command> &batch, std::unique_lock<std::timed_mutex> &state, bool syncing);
    void apply(Command &command);
    bool writeWhole(std::unique_lock<std::timed_mutex> &state, bool syncing);
    bool renameFresh();
    bool removeCopy();
    // Syncs file (a duplicate, so no other thread's change can close it) without the state lock.
    bool syncUnlocked(std::unique_lock<std::timed_mutex> &state, CopyFile file, bool dataOnly);
    bool fail(int error);
    QString copyName() const { return m_id + QStringLiteral(".copy"); }
    QString freshName() const { return m_id + QStringLiteral(".copy.new"); }

    const std::function<void(const QString &reason)> m_report;

    // Under m_state: the writer's thread holds it except while it syncs.
    std::timed_mutex m_state;
    CopyFolder m_folder;
    QString m_id;
    CopyFile m_copy;       // ID.copy, locked, open for appending
    CopyFile m_fresh;      // ID.copy.new, written whole and locked, while it is synced before its rename
    CopyFile m_leftOver;   // an adopted copy, locked until the whole copy replaces it
    QStringList m_entries;             // the list the copy holds once the pending records are written
    QString m_fileName;
    QByteArray m_pending;              // records not yet written
    bool m_kept = false;               // a copy is to be on the disk
    bool m_needWhole = false;          // the next write is a whole copy
    bool m_ended = false;              // handed over: the thread touches nothing more

    // Under m_queueMutex.
    std::mutex m_queueMutex;
    std::condition_variable m_wake;
    std::condition_variable m_doneChanged;
    std::vector<Command> m_queue;
    quint64 m_queued = 0;
    quint64 m_done = 0;
    bool m_stop = false;
    bool m_urgent = false;   // a flush waits
    std::chrono::steady_clock::time_point m_lastWrite;
    std::thread m_thread;
};

} // namespace termlist
