#include "recoverycopy.h"

#include "copyformat.h"
#include "copywriter.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <chrono>

namespace termlist {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kLeastJournal = 4096;   // records appended before the copy is worth writing whole
constexpr std::size_t kKeptDamaged = 5;
constexpr qsizetype kReadPiece = 64 * 1024;
constexpr QByteArrayView kCopySuffix = ".copy";
constexpr QByteArrayView kFreshSuffix = ".copy.new";
constexpr QByteArrayView kDamagedSuffix = ".copy.damaged";

constexpr std::chrono::seconds kBeingMade(60);   // an empty ID.copy.new younger than this is being made

void keepNewestDamaged(CopyFolder &folder)
{
    std::vector<CopyFolder::Entry> damaged = folder.list(kDamagedSuffix);
    std::erase_if(damaged, [](const CopyFolder::Entry &entry) { return entry.foreign; });   // none of ours
    for (std::size_t i = kKeptDamaged; i < damaged.size(); ++i)
        folder.removeHeld(damaged[i].name, folder.openEntry(damaged[i].name));
}

// Reads a copy from its start; false when it can't be read. A long line is read again from the
// file rather than kept.
bool readAll(CopyFile &file, copyformat::Reader &reader)
{
    reader.setSource([&file](qint64 offset, char *buffer, qsizetype size) { return file.readAt(offset, buffer, size); });
    const auto done = qScopeGuard([&reader] { reader.setSource({}); });
    QByteArray piece(kReadPiece, Qt::Uninitialized);
    for (;;) {
        const qsizetype n = file.read(piece.data(), piece.size());
        if (n < 0)
            return false;
        if (n == 0 || !reader.feed(QByteArrayView(piece).first(n)))
            break;
    }
    reader.finish();
    return true;
}

QString damagedName(const QString &id)
{
    return id + QLatin1StringView(kDamagedSuffix);
}

// Whether the file the copy names holds what the copy can't account for: the bytes of no save it
// recorded under that name. The copy's records decide, not the two file systems' clocks; a copy
// of the first version records no saves, and only its modification time can tell.
bool writtenAfter(const LeftOverCopy &copy)
{
    QFile file(copy.fileName);
    if (!copy.recordsSaves) {
        const QFileInfo info(copy.fileName);
        return info.exists() && info.lastModified() > copy.lastChange;
    }
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    const auto known = [&](const copyformat::SaveRecord &save) {
        return save.fileName == copy.fileName && save.bytes.size == size;
    };
    if (std::none_of(copy.saves.cbegin(), copy.saves.cend(), known))
        return true;
    const copyformat::FileBytes bytes = copyformat::FileBytes::of(file.readAll());
    return !copy.saves.contains(copyformat::SaveRecord{copy.fileName, bytes});
}

} // namespace

RecoveryCopy::RecoveryCopy(QString folder) : m_folder(std::move(folder))
{
    m_writer = std::make_unique<CopyWriter>(
        m_folder,
        [this](const QString &reason) {
            QMetaObject::invokeMethod(&m_context, [this, reason] { failed(reason); }, Qt::QueuedConnection);
        },
        [this] { QMetaObject::invokeMethod(&m_context, [this] { m_told = false; }, Qt::QueuedConnection); });
}

RecoveryCopy::~RecoveryCopy()
{
    m_writer.reset();   // before the context its reports go to
}

QString RecoveryCopy::defaultFolder()
{
    return CopyFolder::defaultPath();
}

// Whether the list as it now stands needs no copy, a whole one, or the change's records appended.
RecoveryCopy::Step RecoveryCopy::nextStep(const QStringList &entries, qsizetype records) const
{
    if (entries.isEmpty() || (m_saved && *m_saved == entries))
        return Step::Remove;
    if (!m_exists || m_appended + records > std::max(kLeastJournal, entries.size()))
        return Step::Whole;
    return Step::Append;
}

bool RecoveryCopy::follow(const QStringList &entries, qsizetype records)
{
    switch (nextStep(entries, records)) {
    case Step::Remove:
        removeCopy();
        return false;
    case Step::Whole:
        writeWhole(entries);
        return false;
    case Step::Append:
        m_appended += records;
        return true;
    }
    return false;
}

void RecoveryCopy::inserted(int first, int last, const QStringList &entries)
{
    if (!follow(entries, last - first + 1))
        return;
    for (int row = first; row <= last; ++row)
        m_writer->insert(row, entries.at(row));
}

void RecoveryCopy::removed(int first, int last, const QStringList &entries)
{
    if (!follow(entries, last - first + 1))
        return;
    for (int row = first; row <= last; ++row)
        m_writer->remove(first);
}

void RecoveryCopy::replaced(const QStringList &entries)
{
    if (nextStep(entries, 0) == Step::Remove)
        removeCopy();
    else
        writeWhole(entries);
}

void RecoveryCopy::listEmptied()
{
    m_fileName.clear();
}

void RecoveryCopy::listSaved(const QString &fileName, const QStringList &entries)
{
    m_fileName = fileName;
    m_saved = entries;
    removeCopy();
}

void RecoveryCopy::discard()
{
    removeCopy();
}

bool RecoveryCopy::flush(std::chrono::milliseconds timeout)
{
    return m_writer->flush(timeout);
}

Settled RecoveryCopy::waitForDisk(std::chrono::milliseconds timeout)
{
    return m_writer->waitForDisk(timeout);
}

void RecoveryCopy::named(const QString &fileName)
{
    if (fileName == m_fileName)
        return;
    m_fileName = fileName;
    if (m_exists) {
        ++m_appended;
        m_writer->name(fileName);
    }
}

void RecoveryCopy::namedForSave(const QString &fileName)
{
    if (fileName == m_fileName)
        return;
    m_fileName = fileName;
    if (m_exists)
        ++m_appended;
}

void RecoveryCopy::saveBegins(const QString &fileName, const QByteArray &bytes, const std::optional<QByteArray> &before)
{
    m_writer->saveBegins(fileName, copyformat::FileBytes::of(bytes),
                         before ? std::optional(copyformat::FileBytes::of(*before)) : std::nullopt);
}

void RecoveryCopy::flushBeforeEnd()
{
    m_writer->handOver(std::chrono::steady_clock::now() + std::chrono::seconds(5));
}

bool RecoveryCopy::finish(std::chrono::steady_clock::time_point deadline)
{
    return m_writer->stop(deadline);
}

void RecoveryCopy::writeWhole(const QStringList &entries)
{
    m_writer->whole(entries, m_fileName);
    m_exists = true;
    m_appended = 0;
}

void RecoveryCopy::removeCopy()
{
    if (m_exists)
        m_writer->discard();
    m_exists = false;
    m_appended = 0;
}

void RecoveryCopy::failed(const QString &reason)
{
    if (m_told)
        return;
    m_told = true;
    if (onFailure)
        onFailure(reason);
}

// The files of one ID found in the folder.
struct RecoveryCopy::Found
{
    QString id;
    std::optional<CopyFolder::Entry> copy;    // ID.copy
    std::optional<CopyFolder::Entry> fresh;   // ID.copy.new
    QDateTime lastChange;                     // the later of the two
};

std::optional<LeftOverCopy> RecoveryCopy::takeLeftOver()
{
    const auto folder = std::make_shared<CopyFolder>(m_folder);
    if (!folder->open(false)) {
        if (folder->problem() != CopyFolder::Problem::Missing)
            failed(folder->reason());   // nothing in it is read or removed
        return std::nullopt;
    }
    const auto pruning = qScopeGuard([&folder] { keepNewestDamaged(*folder); });
    std::vector<Found> found;
    const auto add = [&found](const CopyFolder::Entry &entry, QByteArrayView suffix) {
        const QString id = entry.name.chopped(suffix.size());
        auto it = std::find_if(found.begin(), found.end(), [&id](const Found &f) { return f.id == id; });
        if (it == found.end())
            it = found.insert(found.end(), {id, std::nullopt, std::nullopt, entry.lastChange});
        (suffix == kCopySuffix ? it->copy : it->fresh) = entry;
        it->lastChange = std::max(it->lastChange, entry.lastChange);
    };
    for (const CopyFolder::Entry &entry : folder->list(kCopySuffix))
        add(entry, kCopySuffix);
    for (const CopyFolder::Entry &entry : folder->list(kFreshSuffix))
        add(entry, kFreshSuffix);
    std::stable_sort(found.begin(), found.end(),
                     [](const Found &a, const Found &b) { return a.lastChange > b.lastChange; });
    for (const Found &one : found) {
        if (std::optional<LeftOverCopy> copy = readLeftOver(folder, one)) {
            if (!copy->fileName.isEmpty())
                copy->fileWrittenLater = writtenAfter(*copy);
            return copy;
        }
    }
    return std::nullopt;
}

// The copy of one ID when it is left over and gives a list; on the way a damaged one is renamed
// and an empty or superseded one removed.
std::optional<LeftOverCopy> RecoveryCopy::readLeftOver(const std::shared_ptr<CopyFolder> &folder, const Found &found)
{
    using Status = copyformat::Reader::Status;
    CopyFile fresh;
    copyformat::Reader freshReader;
    QStringList freshEntries;
    if (found.fresh) {
        const QString name = found.fresh->name;
        if (found.fresh->foreign) {
            // another user's: left as it is
        } else if (!found.fresh->regularOfOurs) {
            folder->removeHeld(name, folder->openEntry(name));   // a link or the like: no copy of ours
        } else if ((fresh = folder->openOwn(name)).isOpen()) {
            const qint64 size = fresh.size();
            if (size == 0 && found.fresh->lastChange.secsTo(QDateTime::currentDateTime()) < kBeingMade.count()) {
                fresh = CopyFile();   // its maker locks it before its first byte: neither locked nor read
            } else {
                if (!fresh.tryLock() || !folder->holds(name, fresh))
                    return std::nullopt;   // a running instance's, or one replaced meanwhile: the ID is live
                const bool readable = readAll(fresh, freshReader);
                if (readable && freshReader.status() == Status::Newer)
                    return std::nullopt;   // the version that wrote it will offer it
                if (readable && freshReader.status() == Status::Reading && freshReader.wholePartRead())
                    freshEntries = freshReader.takeEntries();
                if (freshEntries.isEmpty()) {
                    // Cut in its whole part (ID.copy then holds the list as it was before it), or
                    // nothing in it.
                    if (found.copy || size == 0 || freshReader.wholePartRead())
                        folder->removeHeld(name, fresh);
                    else
                        folder->rename(name, damagedName(found.id));
                    fresh = CopyFile();
                }
            }
        }
    }

    CopyFile file;
    if (found.copy) {
        file = found.copy->regularOfOurs ? folder->openOwn(found.copy->name) : CopyFile();
        if (file.isOpen() && (!file.tryLock() || !folder->holds(found.copy->name, file)))
            return std::nullopt;   // a running instance's copy, or one replaced meanwhile
    }
    if (fresh.isOpen()) {
        // Whole: written after ID.copy's last change, so it holds the later list.
        LeftOverCopy copy(folder, found.id, std::move(file), std::move(fresh));
        copy.entries = std::move(freshEntries);
        copy.fileName = freshReader.fileName();
        copy.saves = freshReader.saves();
        copy.recordsSaves = freshReader.version() >= 2;
        copy.lastChange = found.fresh->lastChange;
        return copy;
    }
    if (!found.copy || found.copy->foreign)
        return std::nullopt;   // none, or another user's: never read, renamed or removed

    const CopyFolder::Entry &entry = *found.copy;
    copyformat::Reader reader;
    const bool unreadable = !file.isOpen() || !readAll(file, reader);
    if (!unreadable && reader.status() == Status::Newer)
        return std::nullopt;   // the version that wrote it will offer it
    QStringList entries = reader.takeEntries();
    if (!unreadable && reader.status() == Status::Reading && !entries.isEmpty()) {
        LeftOverCopy copy(folder, found.id, std::move(file), CopyFile());
        copy.entries = std::move(entries);
        copy.fileName = reader.fileName();
        copy.saves = reader.saves();
        copy.recordsSaves = reader.version() >= 2;
        copy.lastChange = entry.lastChange;
        return copy;
    }
    if (!unreadable && reader.status() == Status::Reading && !reader.ignored())
        folder->removeHeld(entry.name, file);   // an empty list: nothing to keep
    else
        folder->rename(entry.name, damagedName(found.id));
    return std::nullopt;
}

void RecoveryCopy::adopt(LeftOverCopy &&copy, const QStringList &entries)
{
    // The writer drops this instance's own copy before it takes the left-over one.
    // Its saves go on with it, unless its file held what it could not account for: that stays so.
    m_writer->adopt(copy.m_id, std::move(copy.m_file), std::move(copy.m_fresh),
                    copy.fileWrittenLater ? QList<copyformat::SaveRecord>() : copy.saves);
    m_fileName = copy.fileName;
    m_saved.reset();
    writeWhole(entries);
}

void RecoveryCopy::removeLeftOver(LeftOverCopy &&copy)
{
    const LeftOverCopy gone(std::move(copy));   // its locks end with this function
    CopyFolder &folder = *gone.m_folder;
    const QString name = gone.m_id + QLatin1StringView(kCopySuffix);
    const QString fresh = gone.m_id + QLatin1StringView(kFreshSuffix);
    // The later list takes the older one's place before it goes, so a power cut before the folder
    // is synced brings back the list declined, or nothing, never the older one.
    if (gone.m_fresh.isOpen() && gone.m_file.isOpen() && folder.holds(fresh, gone.m_fresh)
        && folder.holds(name, gone.m_file) && folder.rename(fresh, name)) {
        folder.removeHeld(name, gone.m_fresh);
        return;
    }
    folder.removeHeld(fresh, gone.m_fresh);
    folder.removeHeld(name, gone.m_file);
}

} // namespace termlist
