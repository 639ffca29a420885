#include "copywriter.h"

#include "copyformat.h"
#include "systemreason.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>

namespace termlist {

namespace {

constexpr std::chrono::milliseconds kWriteGap(100);   // a burst shares a write; well within 0.25 s
constexpr std::chrono::milliseconds kSyncGap(250);    // one sync round covers the writes meanwhile
constexpr int kCreateTries = 3;
constexpr qsizetype kKeptSaves = 8;   // a file holds one of its latest saves, or a list the copy never had

QString newId()
{
    return QString::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, u'0');
}

} // namespace

CopyWriter::CopyWriter(QString folder, std::function<void(const QString &reason)> failed,
                       std::function<void()> recovered)
    : m_failed(std::move(failed)), m_recovered(std::move(recovered)), m_folder(std::move(folder))
{
}

CopyWriter::~CopyWriter()
{
    {
        const std::lock_guard lock(m_queueMutex);
        m_stop = true;
    }
    m_wake.notify_one();
    if (m_writes.joinable())
        m_writes.join();
    {
        const StateLock state(m_state);
        m_stopSyncs = true;
    }
    m_syncWake.notify_one();
    if (m_syncs.joinable())
        m_syncs.join();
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

void CopyWriter::name(const QString &fileName)
{
    push({.kind = Command::Kind::Name, .text = fileName});
}

void CopyWriter::saveBegins(const QString &fileName, const copyformat::FileBytes &bytes,
                            const std::optional<copyformat::FileBytes> &before)
{
    QList<copyformat::SaveRecord> saves;
    if (before)
        saves.append({fileName, *before});
    saves.append({fileName, bytes});
    push({.kind = Command::Kind::Save, .text = fileName, .saves = std::move(saves)});
}

void CopyWriter::discard()
{
    push({.kind = Command::Kind::Discard});
}

void CopyWriter::adopt(const QString &id, CopyFile leftOver, CopyFile leftOverFresh,
                       QList<copyformat::SaveRecord> saves)
{
    push({.kind = Command::Kind::Adopt, .text = id, .leftOver = std::move(leftOver),
          .leftOverFresh = std::move(leftOverFresh), .saves = std::move(saves)});
}

void CopyWriter::push(Command command)
{
    bool wake = false;
    {
        const std::lock_guard lock(m_queueMutex);
        if (m_stop)
            return;
        wake = m_queue.empty();   // else the thread is awake, or waits out the gap anyway
        m_queue.push_back(std::move(command));
        ++m_queued;
        if (!m_writes.joinable()) {
            m_writes = std::thread([this] {
                runWrites();
                m_writesDone.set_value();
            });
            m_syncs = std::thread([this] {
                runSyncs(StateLock(m_state));
                m_syncsDone.set_value();
            });
        }
    }
    if (wake)
        m_wake.notify_one();
}

Settled CopyWriter::waitForDisk(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    quint64 target = 0;
    {
        const std::lock_guard lock(m_queueMutex);
        target = m_queued;
        m_urgent = true;
    }
    m_wake.notify_one();
    StateLock state(m_state, std::defer_lock);
    if (!state.try_lock_until(deadline))
        return Settled::Waiting;
    m_flushTo = std::max(m_flushTo, target);
    m_syncWake.notify_one();
    m_settledChanged.wait_until(state, deadline, [&] { return m_settled >= target; });
    if (m_durable >= target)
        return Settled::OnDisk;
    return m_settled >= target ? Settled::Failed : Settled::Waiting;
}

void CopyWriter::handOver(std::chrono::steady_clock::time_point deadline)
{
    {
        const std::lock_guard lock(m_queueMutex);
        deadline = std::min(deadline, m_stopBy);   // the end's wait under way is not drawn out
    }
    // The writing thread holds the state only while it writes, so this waits at most for a write.
    StateLock state(m_state, std::defer_lock);
    if (!state.try_lock_until(deadline) || m_ended)
        return;
    std::vector<Command> batch;
    quint64 upTo = 0;
    {
        const std::lock_guard lock(m_queueMutex);
        batch.swap(m_queue);
        upTo = m_queued;
    }
    m_ended = true;
    m_flushTo = upTo;
    writeOut(batch, upTo);
    // The syncing thread goes on in its order: a copy written whole is renamed after its sync.
    m_settledChanged.wait_until(state, deadline, [&] { return m_settled >= upTo; });
}

bool CopyWriter::stop(std::chrono::steady_clock::time_point deadline)
{
    {
        const std::lock_guard lock(m_queueMutex);
        m_stop = true;   // from now on no thread is started either
        m_stopBy = deadline;
    }
    m_wake.notify_one();
    if (!m_writes.joinable())
        return !m_syncs.joinable();
    // The syncing thread is stopped only once every write is made: it syncs the last of them.
    if (m_writesEnded.wait_until(deadline) != std::future_status::ready)
        return false;
    m_writes.join();
    {
        StateLock state(m_state, std::defer_lock);
        if (!state.try_lock_until(deadline))
            return false;
        m_stopSyncs = true;
    }
    m_syncWake.notify_one();
    if (m_syncsEnded.wait_until(deadline) != std::future_status::ready)
        return false;
    m_syncs.join();
    return true;
}

void CopyWriter::runWrites()
{
    std::unique_lock queue(m_queueMutex);
    for (;;) {
        m_wake.wait(queue, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty())
            return;   // stopped, and everything is written
        // A burst of changes shares one write: at most one in kWriteGap.
        m_wake.wait_until(queue, m_lastWrite + kWriteGap, [this] { return m_stop || m_urgent; });
        queue.unlock();
        {
            // The state before the queue, as the hand-over takes them: a batch is never taken and
            // then dropped.
            const StateLock state(m_state);
            if (m_ended)
                return;   // handed over: the program ends
            queue.lock();
            std::vector<Command> batch;
            batch.swap(m_queue);
            m_urgent = false;
            const quint64 upTo = m_queued;
            queue.unlock();
            writeOut(batch, upTo);
        }
        queue.lock();
        m_lastWrite = std::chrono::steady_clock::now();
    }
}

void CopyWriter::runSyncs(StateLock state)
{
    for (;;) {
        m_syncWake.wait(state, [this] { return m_stopSyncs || m_syncedTo < m_written || m_namesChanged; });
        if (m_syncedTo == m_written && !m_namesChanged)
            return;   // stopped, and everything written is synced
        // At most one round in kSyncGap, unless a flush waits or the writer ends.
        m_syncWake.wait_until(state, m_lastSync + kSyncGap, [this] { return m_stopSyncs || m_flushTo > m_syncedTo; });
        m_lastSync = std::chrono::steady_clock::now();
        syncRound(state);
    }
}

void CopyWriter::writeOut(std::vector<Command> &batch, quint64 upTo)
{
    for (Command &command : batch) {
        if (command.kind == Command::Kind::Discard || command.kind == Command::Kind::Adopt)
            m_namesChanged = removeCopy() || m_namesChanged;
        apply(command);
    }
    if (m_kept) {
        // Removed, moved, replaced or cut behind our back: written whole again, folder included.
        CopyFile &target = m_fresh.isOpen() ? m_fresh : m_copy;
        if (!m_needWhole && !m_pending.isEmpty()
            && !(m_folder.inPlace() && m_folder.holds(m_fresh.isOpen() ? freshName() : copyName(), target)
                 && target.untouched()))
            m_needWhole = true;
        if (m_needWhole) {
            m_pending.clear();
            if (!startWhole(upTo))
                return;
        } else if (!m_pending.isEmpty()) {
            const bool written = target.write(m_pending);
            m_pending.clear();
            if (!written) {
                fail(errno, upTo);
                return;
            }
            m_unsynced = true;
        }
    }
    m_written = upTo;
    m_syncWake.notify_one();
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
    case Command::Kind::Name:
        m_fileName = std::move(command.text);
        if (m_kept && !m_needWhole)
            copyformat::appendName(m_pending, m_fileName);
        break;
    case Command::Kind::Save:
        // What the file holds and will hold come before its name: a copy that names it knows both.
        for (const copyformat::SaveRecord &save : std::as_const(command.saves)) {
            if (m_kept && !m_needWhole)
                copyformat::appendSave(m_pending, save);
        }
        m_saves.append(command.saves);
        if (m_saves.size() > kKeptSaves)
            m_saves.remove(0, m_saves.size() - kKeptSaves);
        if (command.text != m_fileName) {
            m_fileName = std::move(command.text);
            if (m_kept && !m_needWhole)
                copyformat::appendName(m_pending, m_fileName);
        }
        break;
    case Command::Kind::Discard:
    case Command::Kind::Mend:
        break;
    case Command::Kind::Adopt:
        m_saves = std::move(command.saves);
        m_leftOverId = std::move(command.text);
        m_leftOver = std::move(command.leftOver);
        m_leftOverFresh = std::move(command.leftOverFresh);
        // A left-over ID.copy.new holds the later list, and keeps its name until the copy that
        // replaces it is on the disk: that one is made under an id of its own. Else the whole copy
        // takes the left-over's id and is renamed over its ID.copy.
        m_id = m_leftOverFresh.isOpen() ? QString() : m_leftOverId;
        break;
    }
}

// A new ID.copy.new, locked, written whole; the syncing thread renames it over ID.copy once its
// data sync has returned. False when it failed, told and settled.
bool CopyWriter::startWhole(quint64 upTo)
{
    if (!m_folder.isOpen() || !m_folder.inPlace()) {
        if (!m_folder.open(true))
            return fail(m_folder.reason(), upTo);
        m_namesChanged = true;   // the folders that hold a new one are synced with it
    }
    if (m_id.isEmpty())
        m_id = newId();
    // A whole copy not yet in place gives way to this one, which holds a later list.
    removeFresh();
    const QString fresh = freshName();
    CopyFile file;
    for (int tries = 0; tries < kCreateTries && !file.isOpen(); ++tries) {
        file = m_folder.create(fresh);
        if (!file.isOpen()) {
            if (errno != EEXIST)
                return fail(errno, upTo);
            // Left by a crash: a copy nobody holds the lock of, or anything else of ours under its
            // name; another user's file stays.
            CopyFile stale = m_folder.openOwn(fresh);
            if (!stale.isOpen() && m_folder.foreign(fresh))
                return fail(EEXIST, upTo);
            if (!stale.isOpen())
                stale = m_folder.openEntry(fresh);
            else if (!stale.tryLock())
                continue;
            m_folder.removeHeld(fresh, stale);
            continue;
        }
        // Locked before its first byte, so a start never takes it for a left-over one.
        if (!file.tryLock())
            file = CopyFile();
    }
    if (!file.isOpen())
        return fail(EEXIST, upTo);
    if (!file.write(copyformat::whole(m_entries, m_fileName, m_saves))) {
        const int error = errno;
        m_folder.removeHeld(fresh, file);   // the copy before it, if any, stays whole
        return fail(error, upTo);
    }
    m_fresh = std::move(file);
    ++m_generation;
    m_needWhole = false;
    m_unsynced = true;
    return true;
}

// One sync of what was written so far, without the state lock: the data of the file written to,
// then a whole copy's rename, then the folder. Returns with the state locked again.
bool CopyWriter::syncRound(StateLock &state)
{
    const quint64 upTo = m_written;
    const quint64 generation = m_generation;
    const bool fresh = m_fresh.isOpen();
    CopyFile file = m_unsynced ? (fresh ? m_fresh : m_copy).duplicate() : CopyFile();
    m_syncedTo = upTo;
    m_unsynced = false;
    state.unlock();
    const bool synced = !file.isOpen() || (fresh ? file.sync() : file.syncData());
    const int error = errno;
    file = CopyFile();
    state.lock();
    if (!synced) {
        if (generation != m_generation)
            return false;   // its file is no longer the copy's: the next round syncs the one that is
        if (fresh)
            removeFresh();   // the copy before it stays whole
        return fail(error, upTo);
    }
    if (fresh && generation != m_generation)
        return false;   // written whole again meanwhile: that one is synced next
    if (fresh) {
        // Its data is on the disk: now, and not before, it may take the place of the copy.
        if (!m_folder.holds(freshName(), m_fresh)) {
            // Moved or removed behind our back: written whole again, as an append would find it.
            m_fresh = CopyFile();
            ++m_generation;
            m_needWhole = m_kept;
            settle(upTo, false);
            push({.kind = Command::Kind::Mend});
            return false;
        }
        if (!m_folder.rename(freshName(), copyName())) {
            const int renameError = errno;
            removeFresh();
            return fail(renameError, upTo);
        }
        m_copy = std::move(m_fresh);   // the one it replaced, and its lock, are no longer the copy
        if (m_leftOverId == m_id) {
            m_leftOver = CopyFile();   // replaced by the rename
            m_leftOverId.clear();
        }
        ++m_generation;
        m_namesChanged = true;
    }
    if (m_namesChanged) {
        m_namesChanged = false;
        CopyFile folder = m_folder.duplicate();
        std::vector<CopyFile> holders = m_folder.takeMadeIn();
        state.unlock();
        const bool folderSynced = folder.sync();
        const int folderError = errno;
        for (CopyFile &holder : holders)
            holder.sync();
        folder = CopyFile();
        holders.clear();
        state.lock();
        if (!folderSynced)
            return fail(folderError, upTo);
        // The copy that replaces an adopted one is on the disk, its name too: the left-over goes,
        // and the next round syncs the folder again.
        if (!m_leftOverId.isEmpty() && m_copy.isOpen())
            m_namesChanged = dropLeftOver() || m_namesChanged;
    }
    settle(upTo, true);
    return true;
}

// True when a file was removed.
bool CopyWriter::removeCopy()
{
    m_pending.clear();
    m_needWhole = false;
    m_entries.clear();
    bool had = removeFresh();
    if (m_kept && m_copy.isOpen())
        had = m_folder.removeHeld(copyName(), m_copy) || had;
    had = dropLeftOver() || had;   // an adopted copy not yet replaced is this instance's too
    m_kept = false;
    m_copy = CopyFile();
    ++m_generation;
    m_id.clear();   // a later copy is a new one
    return had;
}

// Removes the files of an adopted copy; true when a file was removed.
bool CopyWriter::dropLeftOver()
{
    bool had = false;
    if (m_leftOverFresh.isOpen())
        had = m_folder.removeHeld(m_leftOverId + QStringLiteral(".copy.new"), m_leftOverFresh);
    if (m_leftOver.isOpen())
        had = m_folder.removeHeld(m_leftOverId + QStringLiteral(".copy"), m_leftOver) || had;
    m_leftOver = CopyFile();
    m_leftOverFresh = CopyFile();
    m_leftOverId.clear();
    return had;
}

bool CopyWriter::removeFresh()
{
    if (!m_fresh.isOpen())
        return false;
    const bool removed = m_folder.removeHeld(freshName(), m_fresh);
    m_fresh = CopyFile();
    ++m_generation;
    m_namesChanged = m_namesChanged || removed;
    return removed;
}

bool CopyWriter::fail(int error, quint64 upTo)
{
    return fail(systemReason(error), upTo);
}

bool CopyWriter::fail(const QString &reason, quint64 upTo)
{
    m_needWhole = m_kept;   // what the file ends with is unknown now: only a whole copy mends it
    m_failing = true;
    m_failed(reason);
    settle(upTo, false);
    return false;
}

void CopyWriter::settle(quint64 upTo, bool durable)
{
    if (durable) {
        m_durable = std::max(m_durable, upTo);
        // On the disk again, with every change since the failure: a later one is told anew.
        if (m_failing && m_durable >= m_failedAt) {
            m_failing = false;
            if (m_recovered)
                m_recovered();
        }
    } else {
        m_failedAt = std::max(m_failedAt, upTo + 1);
    }
    m_settled = std::max(m_settled, upTo);
    m_settledChanged.notify_all();
}

} // namespace termlist
