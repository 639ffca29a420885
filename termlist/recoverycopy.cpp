#include "recoverycopy.h"

#include "systemreason.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace termlist {

using namespace Qt::StringLiterals;
using controls::Form1;

namespace {

constexpr QByteArrayView kHeaderStart = "sarvalon-recovery ";
constexpr int kVersion = 1;
constexpr qsizetype kMaxEntries = 32767;
constexpr qsizetype kLeastJournal = 4096;   // records appended before the copy is worth writing whole
constexpr std::chrono::milliseconds kSyncGap(250);   // well within the second a change may wait

// CRC-32 eight bytes at a time: table k gives the remainder of a byte followed by k zero bytes.
constexpr std::array<std::array<quint32, 256>, 8> kCrcTables = [] {
    std::array<std::array<quint32, 256>, 8> tables{};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables[0][n] = c;
    }
    for (quint32 n = 0; n < 256; ++n) {
        for (std::size_t k = 1; k < 8; ++k)
            tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFF];
    }
    return tables;
}();

quint32 crc32(QByteArrayView bytes)
{
    const auto &t = kCrcTables;
    const auto *p = reinterpret_cast<const quint8 *>(bytes.data());
    qsizetype n = bytes.size();
    quint32 c = 0xFFFFFFFFu;
    for (; n >= 8; p += 8, n -= 8) {
        const quint32 a = c ^ (quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24);
        c = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^ t[3][p[4]]
            ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; n > 0; ++p, --n)
        c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void appendNumber(QByteArray &out, qsizetype number)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.append(digits, end - digits);
}

void appendText(QByteArray &out, QStringView text)
{
    const qsizetype start = out.size();
    out.resize(start + text.size() * 3);   // UTF-8 takes at most three bytes for each UTF-16 unit
    QStringEncoder utf8(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    out.truncate(utf8.appendToBuffer(out.data() + start, text) - out.constData());
    const auto special = [](char c) { return c == '\\' || c == '\n' || c == '\r'; };
    if (std::none_of(out.cbegin() + start, out.cend(), special))
        return;
    const QByteArray plain = out.sliced(start);
    out.truncate(start);
    for (const char c : plain) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
}

// One record: CRC " " BODY LF, with BODY as body() appends it.
template <typename Body>
void appendRecord(QByteArray &out, Body body)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const qsizetype start = out.size();
    out.append("00000000 ", 9);
    body();
    const quint32 crc = crc32(QByteArrayView(out).sliced(start + 9));
    for (int i = 0; i < 8; ++i)
        out[start + i] = kHex[(crc >> (28 - 4 * i)) & 0xF];
    out += '\n';
}

void appendInsert(QByteArray &out, qsizetype index, const QString &text)
{
    appendRecord(out, [&] {
        out += "+ ";
        appendNumber(out, index);
        out += ' ';
        appendText(out, text);
    });
}

void appendRemove(QByteArray &out, qsizetype index)
{
    appendRecord(out, [&] {
        out += "- ";
        appendNumber(out, index);
    });
}

QByteArray wholeCopy(const QStringList &entries, const QString &fileName)
{
    qsizetype most = 64 + fileName.size() * 3;   // three bytes a unit at most, escapes included
    for (const QString &entry : entries)
        most += 24 + entry.size() * 3;
    QByteArray out;
    out.reserve(most);
    out += kHeaderStart;
    appendNumber(out, kVersion);
    out += '\n';
    appendRecord(out, [&] {
        out += "n ";
        appendText(out, fileName);
    });
    for (qsizetype i = 0; i < entries.size(); ++i)
        appendInsert(out, i, entries.at(i));
    return out;
}

struct ReadCopy
{
    enum class Status { Read, Unreadable, Newer };
    Status status = Status::Unreadable;
    QStringList entries;
    QString fileName;
    bool ignored = false;   // reading stopped before the end
};

std::optional<QString> unescapedText(QByteArrayView escaped)
{
    QByteArray bytes;
    bytes.reserve(escaped.size());
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        char c = escaped[i];
        if (c == '\\') {
            if (++i == escaped.size())
                return std::nullopt;
            switch (escaped[i]) {
            case '\\': c = '\\'; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            default: return std::nullopt;
            }
        }
        bytes += c;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

// Decimal digits, no sign, at most 5: an index of a list of at most 32,767 entries.
qsizetype parsedIndex(QByteArrayView digits)
{
    if (digits.isEmpty() || digits.size() > 5)
        return -1;
    qsizetype value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Applies one line to the list read so far; false when the line is no record that applies.
bool applyRecord(QByteArrayView line, ReadCopy &copy)
{
    if (line.size() < 10 || line[8] != ' ')
        return false;
    quint32 crc = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = line[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return false;
        crc = crc << 4 | quint32(digit);
    }
    const QByteArrayView body = line.sliced(9);
    if (crc32(body) != crc)
        return false;
    if (body.size() < 2 || body[1] != ' ')
        return false;
    const QByteArrayView rest = body.sliced(2);
    switch (body[0]) {
    case 'n': {
        const std::optional<QString> name = unescapedText(rest);
        if (!name)
            return false;
        copy.fileName = *name;
        return true;
    }
    case '+': {
        const qsizetype space = rest.indexOf(' ');
        const qsizetype index = space < 0 ? -1 : parsedIndex(rest.first(space));
        if (index < 0 || index > copy.entries.size() || copy.entries.size() >= kMaxEntries)
            return false;
        const std::optional<QString> text = unescapedText(rest.sliced(space + 1));
        if (!text)
            return false;
        copy.entries.insert(index, *text);
        return true;
    }
    case '-': {
        const qsizetype index = parsedIndex(rest);
        if (index < 0 || index >= copy.entries.size())
            return false;
        copy.entries.remove(index);
        return true;
    }
    default:
        return false;
    }
}

ReadCopy parsedCopy(QByteArrayView bytes)
{
    ReadCopy copy;
    const qsizetype headerEnd = bytes.indexOf('\n');
    if (headerEnd < 0 || !bytes.startsWith(kHeaderStart))
        return copy;
    const QByteArrayView version = bytes.first(headerEnd).sliced(kHeaderStart.size());
    if (version.isEmpty() || version.size() > 9
        || !std::all_of(version.begin(), version.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return copy;
    const int number = QByteArray(version.data(), version.size()).toInt();
    if (number != kVersion) {
        copy.status = number > kVersion ? ReadCopy::Status::Newer : ReadCopy::Status::Unreadable;
        return copy;
    }
    copy.status = ReadCopy::Status::Read;
    for (qsizetype at = headerEnd + 1; at < bytes.size();) {
        const qsizetype end = bytes.indexOf('\n', at);
        if (end < 0 || !applyRecord(bytes.sliced(at, end - at), copy)) {
            copy.ignored = true;
            break;
        }
        at = end + 1;
    }
    return copy;
}

// The whole file, read only when it is a regular file: a pipe or a device never blocks the start.
std::optional<QByteArray> readRegularFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return bytes;
        bytes.append(buffer, n);
    }
}

bool writeAll(int fd, QByteArrayView bytes)
{
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

QByteArray nativePath(const QString &folder, const QString &id, const char *suffix)
{
    return QFile::encodeName(folder + u'/' + id) + suffix;
}

// Removes a copy and its lock; the lock goes last: never a copy without its lock.
void removeCopyFiles(const QString &folder, const QString &id, int dirFd)
{
    ::unlink(nativePath(folder, id, ".copy").constData());
    ::unlink(nativePath(folder, id, ".copy.new").constData());
    if (dirFd >= 0)
        ::fsync(dirFd);
    ::unlink(nativePath(folder, id, ".lock").constData());
}

void syncFolder(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

// The disk side of the copy, on a thread of its own. Commands run in the order they are queued;
// appends queued together are written with one write and synced once.
class RecoveryCopy::Writer
{
public:
    enum class Kind { Whole, Append, Remove, Adopt };
    struct Command
    {
        explicit Command(Kind k) : kind(k) {}

        Kind kind;
        QByteArray records;     // Append
        QStringList entries;    // Whole
        QString fileName;       // Whole
        QString id;             // Adopt
        int lockFd = -1;        // Adopt

        static Command append(QByteArray records)
        {
            Command c(Kind::Append);
            c.records = std::move(records);
            return c;
        }
        static Command whole(const QStringList &entries, const QString &fileName)
        {
            Command c(Kind::Whole);
            c.entries = entries;
            c.fileName = fileName;
            return c;
        }
        static Command adopt(const QString &id, int lockFd)
        {
            Command c(Kind::Adopt);
            c.id = id;
            c.lockFd = lockFd;
            return c;
        }
    };

    Writer(QString folder, std::function<void(int error)> report)
        : m_folder(std::move(folder)), m_report(std::move(report))
    {
    }

    ~Writer()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
        closeFd(m_copyFd);
        // A copy that stays keeps its lock file for the next start to take; the lock ends here.
        if (m_lockFd >= 0 && ::access(nativePath(m_folder, m_id, ".copy").constData(), F_OK) != 0)
            ::unlink(nativePath(m_folder, m_id, ".lock").constData());
        closeFd(m_lockFd);
        closeFd(m_dirFd);
    }

    void push(Command command)
    {
        bool wake = false;
        {
            const std::lock_guard lock(m_mutex);
            wake = m_queue.empty();   // else the thread is awake, or waits out the gap anyway
            m_queue.push_back(std::move(command));
            ++m_queued;
            if (!m_thread.joinable())
                m_thread = std::thread([this] { run(); });
        }
        if (wake)
            m_wake.notify_one();
    }

    void flush()
    {
        std::unique_lock lock(m_mutex);
        m_urgent = true;
        m_wake.notify_one();
        m_doneChanged.wait_for(lock, std::chrono::seconds(5), [this] { return m_done == m_queued; });
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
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
            process(batch);
            lock.lock();
            m_lastWrite = std::chrono::steady_clock::now();
            m_done = upTo;
            m_doneChanged.notify_all();
        }
    }

    void process(std::vector<Command> &batch)
    {
        // Appends before a later whole copy or removal change nothing that lasts.
        std::size_t lastReset = 0;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (batch[i].kind == Kind::Whole || batch[i].kind == Kind::Remove)
                lastReset = i;
        }
        bool appended = false;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            Command &command = batch[i];
            switch (command.kind) {
            case Kind::Append:
                if (i >= lastReset && !m_broken && m_copyFd >= 0) {
                    if (writeAll(m_copyFd, command.records))
                        appended = true;
                    else
                        fail();
                }
                break;
            case Kind::Whole:
                if (!writeWhole(command))
                    fail();
                break;
            case Kind::Remove:
                remove();
                break;
            case Kind::Adopt:
                remove();
                m_id = command.id;
                m_lockFd = command.lockFd;
                break;
            }
        }
        if (appended && ::fdatasync(m_copyFd) != 0 && !m_broken)
            fail();
    }

    bool openFolder()
    {
        if (m_dirFd >= 0)
            return true;
        const QByteArray folder = QFile::encodeName(m_folder);
        // Each folder made here is private; an existing one is left as it is. A new folder's
        // name is durable only once its parent is synced: else a power cut may take the copy with it.
        for (qsizetype i = 1; i <= folder.size(); ++i) {
            if (i < folder.size() && folder[i] != '/')
                continue;
            if (::mkdir(folder.left(i).constData(), 0700) == 0)
                syncFolder(folder.left(std::max<qsizetype>(1, folder.lastIndexOf('/', i - 1))));
            else if (errno != EEXIST)
                return false;
        }
        ::chmod(folder.constData(), 0700);   // the program's own folder is private even when made by another
        m_dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return m_dirFd >= 0;
    }

    // A new lock for a new copy, held before the copy exists so no start ever sees it unlocked.
    bool takeNewLock()
    {
        for (int tries = 0; tries < 3 && m_lockFd < 0; ++tries) {
            m_id = QString::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, u'0');
            m_lockFd = ::open(nativePath(m_folder, m_id, ".lock").constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                              0600);
            if (m_lockFd < 0 && errno != EEXIST)
                return false;
        }
        if (m_lockFd < 0)
            return false;
        if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
            closeFd(m_lockFd);
            return false;
        }
        return true;
    }

    bool writeWhole(const Command &command)
    {
        if (!openFolder() || (m_lockFd < 0 && !takeNewLock()))
            return false;
        const QByteArray path = nativePath(m_folder, m_id, ".copy");
        const QByteArray fresh = path + ".new";
        const int fd = ::open(fresh.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        bool written = writeAll(fd, wholeCopy(command.entries, command.fileName)) && ::fsync(fd) == 0;
        int error = errno;
        ::close(fd);
        if (written && ::rename(fresh.constData(), path.constData()) != 0) {
            written = false;
            error = errno;
        }
        if (!written) {
            ::unlink(fresh.constData());   // the copy before it, if any, stays whole
            errno = error;
            return false;
        }
        ::fsync(m_dirFd);
        closeFd(m_copyFd);
        m_copyFd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        m_broken = m_copyFd < 0;
        return !m_broken;
    }

    void remove()
    {
        closeFd(m_copyFd);
        m_broken = false;
        if (m_lockFd < 0)
            return;
        removeCopyFiles(m_folder, m_id, m_dirFd);
        closeFd(m_lockFd);
    }

    void fail()
    {
        m_broken = true;   // what the file ends with is unknown now: only a whole copy mends it
        m_report(errno);
    }

    const QString m_folder;
    const std::function<void(int error)> m_report;

    // Only the thread touches these.
    QString m_id;
    int m_lockFd = -1;
    int m_copyFd = -1;
    int m_dirFd = -1;
    bool m_broken = false;

    std::mutex m_mutex;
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

LeftOverCopy::LeftOverCopy(QString folder, QString id, int lockFd)
    : m_folder(std::move(folder)), m_id(std::move(id)), m_lockFd(lockFd)
{
}

LeftOverCopy::LeftOverCopy(LeftOverCopy &&other) noexcept
    : entries(std::move(other.entries)), fileName(std::move(other.fileName)), lastChange(other.lastChange),
      m_folder(std::move(other.m_folder)), m_id(std::move(other.m_id)), m_lockFd(std::exchange(other.m_lockFd, -1))
{
}

LeftOverCopy::~LeftOverCopy()
{
    closeFd(m_lockFd);
}

int LeftOverCopy::takeLock()
{
    return std::exchange(m_lockFd, -1);
}

RecoveryCopy::RecoveryCopy(QString folder) : m_folder(std::move(folder))
{
    m_writer = std::make_unique<Writer>(m_folder, [this](int error) {
        QMetaObject::invokeMethod(&m_context, [this, error] { failed(systemReason(error)); }, Qt::QueuedConnection);
    });
}

RecoveryCopy::~RecoveryCopy()
{
    m_writer.reset();   // before the context its reports go to
}

QString RecoveryCopy::defaultFolder()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + u"/.local/state"_s;
    return base + u"/sarvalon"_s;
}

// Whether the list as it now stands needs no copy, a whole one, or the change's records appended.
RecoveryCopy::Step RecoveryCopy::nextStep(const QStringList &entries, qsizetype records) const
{
    if (entries.isEmpty() || (m_saved && *m_saved == entries))
        return Step::Remove;
    if (!m_exists || m_broken || m_appended + records > std::max(kLeastJournal, entries.size()))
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
    QByteArray records;
    for (int row = first; row <= last; ++row)
        appendInsert(records, row, entries.at(row));
    m_writer->push(Writer::Command::append(std::move(records)));
}

void RecoveryCopy::removed(int first, int last, const QStringList &entries)
{
    if (!follow(entries, last - first + 1))
        return;
    QByteArray records;
    for (int row = first; row <= last; ++row)
        appendRemove(records, first);
    m_writer->push(Writer::Command::append(std::move(records)));
}

void RecoveryCopy::replaced(const QStringList &entries)
{
    if (nextStep(entries, 0) == Step::Remove)
        removeCopy();
    else
        writeWhole(entries);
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

void RecoveryCopy::writeWhole(const QStringList &entries)
{
    m_writer->push(Writer::Command::whole(entries, m_fileName));
    m_exists = true;
    m_broken = false;
    m_appended = 0;
}

void RecoveryCopy::removeCopy()
{
    if (m_exists)
        m_writer->push(Writer::Command(Writer::Kind::Remove));
    m_exists = false;
    m_broken = false;
    m_appended = 0;
}

void RecoveryCopy::failed(const QString &reason)
{
    m_broken = true;
    if (m_told)
        return;
    m_told = true;
    if (onFailure)
        onFailure(reason);
}

std::optional<LeftOverCopy> RecoveryCopy::takeLeftOver()
{
    QDir folder(m_folder);
    const QFileInfoList copies = folder.entryInfoList({u"*.copy"_s}, QDir::Files | QDir::System | QDir::Dirs
                                                                         | QDir::NoDotAndDotDot | QDir::Hidden,
                                                      QDir::Time);   // newest first
    for (const QFileInfo &file : copies) {
        const QString id = file.completeBaseName();
        const QByteArray lockPath = nativePath(m_folder, id, ".lock");
        int lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lockFd < 0)
            lockFd = ::open(lockPath.constData(), O_RDONLY | O_CLOEXEC);
        if (lockFd < 0)
            continue;
        if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
            ::close(lockFd);   // a running instance's copy
            continue;
        }
        LeftOverCopy copy(m_folder, id, lockFd);
        const QByteArray path = nativePath(m_folder, id, ".copy");
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0) {
            ::unlink(lockPath.constData());   // its owner removed it meanwhile
            continue;
        }
        const std::optional<QByteArray> bytes = readRegularFile(path);
        ReadCopy read = bytes ? parsedCopy(*bytes) : ReadCopy{};
        if (read.status == ReadCopy::Status::Newer)
            continue;   // the version that wrote it will offer it
        if (read.status == ReadCopy::Status::Read && !read.entries.isEmpty()) {
            copy.entries = std::move(read.entries);
            copy.fileName = std::move(read.fileName);
            copy.lastChange = file.lastModified();
            return copy;
        }
        if (read.status == ReadCopy::Status::Read && !read.ignored)
            ::unlink(path.constData());   // an empty list: nothing to keep
        else
            ::rename(path.constData(), (path + ".damaged").constData());
        ::unlink(lockPath.constData());
    }
    return std::nullopt;
}

void RecoveryCopy::adopt(LeftOverCopy &&copy, const QStringList &entries)
{
    // The writer drops this instance's own copy before it takes the left-over one.
    m_writer->push(Writer::Command::adopt(copy.id(), copy.takeLock()));
    m_fileName = copy.fileName;
    m_saved.reset();
    writeWhole(entries);
}

void RecoveryCopy::removeLeftOver(LeftOverCopy &&copy)
{
    const LeftOverCopy gone(std::move(copy));   // its lock ends with this function
    removeCopyFiles(gone.folder(), gone.id(), -1);
}

} // namespace termlist
