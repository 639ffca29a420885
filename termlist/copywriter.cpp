#include "copywriter.h"

#include "copyformat.h"
#include "systemreason.h"

#include <QRandomGenerator>

#include <cerrno>
#include <future>

namespace termlist {

namespace {

constexpr std::chrono::milliseconds kSyncGap(250);   // well within the second a change may wait
constexpr int kCreateTries = 3;

QString newId()
{
    return QString::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, u'0');
}

} // namespace

CopyWriter::CopyWriter(QString folder, std::function<void(const QString &reason)> report)
    : m_report(std::move(report)), m_folder(std::move(folder))
{
}

CopyWriter::~CopyWriter()
{
    {
        const std::lock_guard lock(m_queueMutex);
        m_stop = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void CopyWriter::whole(const QStringList &entries, const QString &fileName)
{
    push({.kind = Command::Kind::Whole, .text = fileName, .entries = entries});
}

void CopyWriter::insert(qsizetype index, const QString &text)
{
    push({.kind = Command::Kind::Insert, .index = index, .text = text});
}

void CopyWriter::remove(qsizetype index)
{
    push({.kind = Command::Kind::Remove, .index = index});
}

void CopyWriter::discard()
{
    push({.kind = Command::Kind::Discard});
}

void CopyWriter::adopt(const QString &id, CopyFile leftOver)
{
    push({.kind = Command::Kind::Adopt, .text = id, .leftOver = std::move(leftOver)});
}

void CopyWriter::push(Command command)
{
    bool wake = false;
    {
        const std::lock_guard lock(m_queueMutex);
        wake = m_queue.empty();   // else the thread is awake, or waits out the gap anyway
        m_queue.push_back(std::move(command));
        ++m_queued;
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    if (wake)
        m_wake.notify_one();
}

void CopyWriter::flush()
{
    std::unique_lock lock(m_queueMutex);
    m_urgent = true;
    m_wake.notify_one();
    m_doneChanged.wait_for(lock, std::chrono::seconds(5), [this] { return m_done == m_queued; });
}

void CopyWriter::handOver(std::chrono::steady_clock::time_point deadline)
{
    // The writer's thread lets go of the state while it syncs, so this waits at most for a write.
    std::unique_lock state(m_state, std::defer_lock);
    if (!state.try_lock_until(deadline))
        return;
    if (m_ended)
        return;
    std::vector<Command> batch;
    {
        const std::lock_guard lock(m_queueMutex);
        batch.swap(m_queue);
    }
    m_ended = true;
    if (m_fresh.isOpen() && renameFresh())
        m_needWhole = false;   // written whole before its sync began: it holds every change taken so far
    process(batch, state, false);

    if (!m_copy.isOpen())
        return;
    // A sync that outlasts the deadline goes on without us: the data is the kernel's already.
    std::promise<void> synced;
    std::future<void> done = synced.get_future();
    std::thread([copy = m_copy.duplicate(), folder = m_folder.duplicate(), holders = m_folder.takeMadeIn(),
                 synced = std::move(synced)]() mutable {
        copy.syncData();
        folder.sync();
        for (CopyFile &holder : holders)
            holder.sync();
        synced.set_value();
    }).detach();
    done.wait_until(deadline);
}

void CopyWriter::run()
{
    std::unique_lock lock(m_queueMutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty())
            return;   // stopped, and everything is written
        // A burst of changes shares one write and one sync: at most one sync in kSyncGap.
        m_wake.wait_until(lock, m_lastWrite + kSyncGap, [this] { return m_stop || m_urgent; });
        std::vector<Command> batch;
        batch.swap(m_queue);
        m_urgent = false;
        const quint64 upTo = m_queued;
        lock.unlock();
        {
            std::unique_lock state(m_state);
            if (m_ended)
                return;   // handed over: the program ends
            process(batch, state, true);
            if (m_ended)
                return;
        }
        lock.lock();
        m_lastWrite = std::chrono::steady_clock::now();
        m_done = upTo;
        m_doneChanged.notify_all();
    }
}

void CopyWriter::process(std::vector<Command> &batch, std::unique_lock<std::timed_mutex> &state, bool syncing)
{
    bool removed = false;
    for (Command &command : batch) {
        if (command.kind == Command::Kind::Discard || command.kind == Command::Kind::Adopt)
            removed = removeCopy() || removed;
        apply(command);
    }
    if (m_kept) {
        // Removed, moved, replaced or cut behind our back: written whole again, folder included.
        if (!m_needWhole && !m_pending.isEmpty()
            && !(m_folder.inPlace() && m_folder.holds(copyName(), m_copy) && m_copy.untouched()))
            m_needWhole = true;
        if (m_needWhole) {
            m_pending.clear();
            writeWhole(state, syncing);   // syncs the folder too
            return;
        }
        if (!m_pending.isEmpty()) {
            const bool written = m_copy.write(m_pending);
            m_pending.clear();
            if (!written) {
                fail(errno);
                return;
            }
            if (syncing && !syncUnlocked(state, m_copy.duplicate(), true) && !m_ended)
                fail(errno);
        }
    }
    if (removed && syncing && !m_ended)
        syncUnlocked(state, m_folder.duplicate(), false);
}

void CopyWriter::apply(Command &command)
{
    switch (command.kind) {
    case Command::Kind::Whole:
        m_entries = std::move(command.entries);
        m_entries.detach();   // the list box's own stays unshared, so its next change copies nothing
        m_fileName = std::move(command.text);
        m_kept = true;
        m_needWhole = true;
        m_pending.clear();
        break;
    case Command::Kind::Insert:
        if (!m_kept || command.index < 0 || command.index > m_entries.size())
            break;
        m_entries.insert(command.index, command.text);
        if (!m_needWhole)
            copyformat::appendInsert(m_pending, command.index, command.text);
        break;
    case Command::Kind::Remove:
        if (!m_kept || command.index < 0 || command.index >= m_entries.size())
            break;
        m_entries.remove(command.index);
        if (!m_needWhole)
            copyformat::appendRemove(m_pending, command.index);
        break;
    case Command::Kind::Discard:
        break;
    case Command::Kind::Adopt:
        m_id = std::move(command.text);
        m_leftOver = std::move(command.leftOver);
        break;
    }
}

// A new ID.copy.new, locked, written, synced and renamed over ID.copy.
bool CopyWriter::writeWhole(std::unique_lock<std::timed_mutex> &state, bool syncing)
{
    if (!m_folder.isOpen() || !m_folder.inPlace()) {
        if (!m_folder.open(true)) {
            m_needWhole = true;
            m_report(m_folder.reason());
            return false;
        }
    }
    if (m_id.isEmpty())
        m_id = newId();
    const QString fresh = freshName();
    for (int tries = 0; tries < kCreateTries && !m_fresh.isOpen(); ++tries) {
        m_fresh = m_folder.create(fresh);
        if (!m_fresh.isOpen())
            return fail(errno);
        // Another start's clean-up may take a file between its making and its lock: a new one then.
        if (!m_fresh.tryLock() || !m_folder.holds(fresh, m_fresh))
            m_fresh = CopyFile();
    }
    if (!m_fresh.isOpen())
        return fail(EAGAIN);
    if (!m_fresh.write(copyformat::whole(m_entries, m_fileName))) {
        const int error = errno;
        m_fresh = CopyFile();
        m_folder.remove(fresh);   // the copy before it, if any, stays whole
        return fail(error);
    }
    if (syncing) {
        const bool synced = syncUnlocked(state, m_fresh.duplicate(), false);
        if (m_ended)
            return false;   // the hand-over has renamed it
        if (!synced) {
            const int error = errno;
            m_fresh = CopyFile();
            m_folder.remove(fresh);
            return fail(error);
        }
    }
    if (!renameFresh())
        return false;
    m_needWhole = false;
    if (syncing && !syncUnlocked(state, m_folder.duplicate(), false) && !m_ended)
        return fail(errno);
    if (syncing) {
        for (CopyFile &holder : m_folder.takeMadeIn())
            syncUnlocked(state, std::move(holder), false);
    }
    return true;
}

bool CopyWriter::renameFresh()
{
    if (!m_folder.rename(freshName(), copyName())) {
        const int error = errno;
        m_fresh = CopyFile();
        m_folder.remove(freshName());
        return fail(error);
    }
    m_copy = std::move(m_fresh);   // the one it replaced, and its lock, are no longer the copy
    m_leftOver = CopyFile();
    return true;
}

// True when a file was removed.
bool CopyWriter::removeCopy()
{
    m_pending.clear();
    m_needWhole = false;
    m_entries.clear();
    const bool had = m_kept && m_copy.isOpen() && m_folder.holds(copyName(), m_copy);
    m_kept = false;
    if (had)
        m_folder.remove(copyName());
    m_copy = CopyFile();
    m_id.clear();   // a later copy is a new one
    return had;
}

bool CopyWriter::syncUnlocked(std::unique_lock<std::timed_mutex> &state, CopyFile file, bool dataOnly)
{
    state.unlock();
    const bool synced = dataOnly ? file.syncData() : file.sync();
    const int error = errno;
    file = CopyFile();
    state.lock();
    errno = error;
    return synced;
}

bool CopyWriter::fail(int error)
{
    m_needWhole = m_kept;   // what the file ends with is unknown now: only a whole copy mends it
    m_report(systemReason(error));
    return false;
}

} // namespace termlist
