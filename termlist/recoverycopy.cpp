#include "recoverycopy.h"

#include "copyformat.h"
#include "copywriter.h"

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

// What a crash leaves: a whole copy that was being written, and damaged copies past the newest few.
void removeLeftBehind(CopyFolder &folder)
{
    for (const CopyFolder::Entry &entry : folder.list(kFreshSuffix)) {
        CopyFile file = entry.regularOfOurs ? folder.openOwn(entry.name) : CopyFile();
        if (file.isOpen() && !file.tryLock())
            continue;   // a running instance writes it
        folder.remove(entry.name);
    }
}

void keepNewestDamaged(CopyFolder &folder)
{
    const std::vector<CopyFolder::Entry> damaged = folder.list(kDamagedSuffix);
    for (std::size_t i = kKeptDamaged; i < damaged.size(); ++i)
        folder.remove(damaged[i].name);
}

} // namespace

RecoveryCopy::RecoveryCopy(QString folder) : m_folder(std::move(folder))
{
    m_writer = std::make_unique<CopyWriter>(m_folder, [this](const QString &reason) {
        QMetaObject::invokeMethod(&m_context, [this, reason] { failed(reason); }, Qt::QueuedConnection);
    });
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

void RecoveryCopy::flush()
{
    m_writer->flush();
}

void RecoveryCopy::flushBeforeEnd()
{
    m_writer->handOver(std::chrono::steady_clock::now() + std::chrono::seconds(5));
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

std::optional<LeftOverCopy> RecoveryCopy::takeLeftOver()
{
    const auto folder = std::make_shared<CopyFolder>(m_folder);
    if (!folder->open(false)) {
        if (folder->problem() != CopyFolder::Problem::Missing)
            failed(folder->reason());   // nothing in it is read or removed
        return std::nullopt;
    }
    if (!std::exchange(m_cleaned, true))
        removeLeftBehind(*folder);
    const auto pruning = qScopeGuard([&folder] { keepNewestDamaged(*folder); });
    for (const CopyFolder::Entry &entry : folder->list(kCopySuffix)) {
        if (std::optional<LeftOverCopy> copy = readLeftOver(folder, entry))
            return copy;
    }
    return std::nullopt;
}

// The copy named by entry when it is left over and gives a list; on the way a damaged one is
// renamed and an empty one removed.
std::optional<LeftOverCopy> RecoveryCopy::readLeftOver(const std::shared_ptr<CopyFolder> &folder,
                                                       const CopyFolder::Entry &entry)
{
    const QString id = entry.name.chopped(kCopySuffix.size());
    CopyFile file = entry.regularOfOurs ? folder->openOwn(entry.name) : CopyFile();
    if (file.isOpen() && (!file.tryLock() || !folder->holds(entry.name, file)))
        return std::nullopt;   // a running instance's copy, or one replaced meanwhile
    copyformat::Reader reader;
    bool unreadable = !file.isOpen();
    if (file.isOpen()) {
        QByteArray piece(kReadPiece, Qt::Uninitialized);
        for (;;) {
            const qsizetype n = file.read(piece.data(), piece.size());
            unreadable = n < 0;
            if (n <= 0 || !reader.feed(QByteArrayView(piece).first(n)))
                break;
        }
        reader.finish();
    }
    if (!unreadable && reader.status() == copyformat::Reader::Status::Newer)
        return std::nullopt;   // the version that wrote it will offer it
    QStringList entries = reader.takeEntries();
    if (!unreadable && reader.status() == copyformat::Reader::Status::Reading && !entries.isEmpty()) {
        LeftOverCopy copy(folder, id, std::move(file));
        copy.entries = std::move(entries);
        copy.fileName = reader.fileName();
        copy.lastChange = entry.lastChange;
        return copy;
    }
    if (!unreadable && reader.status() == copyformat::Reader::Status::Reading && !reader.ignored())
        folder->remove(entry.name);   // an empty list: nothing to keep
    else
        folder->rename(entry.name, entry.name + QLatin1StringView(kDamagedSuffix.sliced(kCopySuffix.size())));
    return std::nullopt;
}

void RecoveryCopy::adopt(LeftOverCopy &&copy, const QStringList &entries)
{
    // The writer drops this instance's own copy before it takes the left-over one.
    m_writer->adopt(copy.m_id, std::move(copy.m_file));
    m_fileName = copy.fileName;
    m_saved.reset();
    writeWhole(entries);
}

void RecoveryCopy::removeLeftOver(LeftOverCopy &&copy)
{
    const LeftOverCopy gone(std::move(copy));   // its lock ends with this function
    const QString name = gone.m_id + QLatin1StringView(kCopySuffix);
    if (gone.m_folder->holds(name, gone.m_file))
        gone.m_folder->remove(name);
}

} // namespace termlist
