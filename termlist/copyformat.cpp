#include "copyformat.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QVarLengthArray>

#include <algorithm>
#include <charconv>
#include <optional>

#include <zlib.h>

namespace termlist::copyformat {

namespace {

constexpr QByteArrayView kHeaderStart = "sarvalon-recovery ";
constexpr int kVersion = 2;
constexpr int kOldestVersion = 1;
constexpr qsizetype kMostSizeDigits = 18;
// Nine digits, at most 999,999,999, always fit an int.
constexpr qsizetype kMostVersionDigits = 9;
constexpr qsizetype kMostIndexDigits = 5;   // an index of a list of at most 32,767 entries
constexpr qsizetype kCrcDigits = 8;

// The CRC-32 of bytes following those whose CRC-32 is before (0 for none).
quint32 crc32Of(QByteArrayView bytes, quint32 before = 0)
{
    // zlib takes a length of unsigned int; a record is far shorter, yet a longer one is taken in parts.
    uLong crc = before;
    const auto *p = reinterpret_cast<const Bytef *>(bytes.data());
    for (qsizetype left = bytes.size(); left > 0;) {
        const uInt n = uInt(std::min<qsizetype>(left, 1 << 30));
        crc = ::crc32(crc, p, n);
        p += n;
        left -= n;
    }
    return quint32(crc);
}

void appendNumber(QByteArray &out, qsizetype number)
{
    // The longest 64-bit number takes 20 characters with its sign; to_chars() adds no terminator,
    // so the length comes from the end pointer.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.append(digits, end - digits);
}

// Appends text as UTF-8 with backslash, LF and CR escaped, so that a raw LF only ever ends a
// record. For an a, an LF and a b, room for 9 bytes is made, 3 are used, and escaping turns them
// into 4.
void appendText(QByteArray &out, QStringView text)
{
    const qsizetype start = out.size();
    out.resize(start + text.size() * 3);   // UTF-8 takes at most three bytes for each UTF-16 unit
    QStringEncoder utf8(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    out.truncate(utf8.appendToBuffer(out.data() + start, text) - out.constData());
    const auto special = [](char c) { return c == '\\' || c == '\n' || c == '\r'; };
    if (std::none_of(out.cbegin() + start, out.cend(), special))
        return;
    // A copy is needed, because the escaped bytes are written over the same place in out.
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
    // Zeros hold the place of the CRC until the body is there to be summed.
    out.append("00000000 ", kCrcDigits + 1);
    body();
    // The sum covers the body alone, without the space before it or the LF after it; record()
    // checks the same range.
    const quint32 crc = crc32Of(QByteArrayView(out).sliced(start + kCrcDigits + 1));
    // Highest digit first: i = 0 shifts by 28, i = 7 by 0, so 255 becomes 000000ff.
    for (int i = 0; i < kCrcDigits; ++i)
        out[start + i] = kHex[(crc >> (28 - 4 * i)) & 0xF];
    out += '\n';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Capital A to F give -1, as the writer uses small letters only.
int hexDigit(char c)
{
    return isDigit(c) ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// A record's TEXT, taken in pieces: unescaped and decoded, its UTF-16 units counted, and appended
// to out where one is given.
class TextPass
{
public:
    explicit TextPass(QString *out = nullptr) : m_out(out) {}

    // False once it can't be a text: an escape that is none, or bytes that are no UTF-8.
    bool feed(QByteArrayView escaped)
    {
        if (!m_escape && !escaped.contains('\\')) {
            decode(escaped, false);
            return !m_bad;
        }
        m_plain.resize(0);
        for (const char c : escaped) {
            if (m_escape) {
                m_escape = false;
                switch (c) {
                case '\\': m_plain += '\\'; break;
                case 'n': m_plain += '\n'; break;
                case 'r': m_plain += '\r'; break;
                default: m_bad = true; return false;
                }
            } else if (c == '\\') {
                m_escape = true;
            } else {
                m_plain += c;
            }
        }
        decode(m_plain, false);
        return !m_bad;
    }
    // The end of the text: false when it is none.
    bool finish()
    {
        m_bad = m_bad || m_escape;
        decode("a", true);   // a sequence left unfinished shows as an error before one more byte
        return !m_bad;
    }
    qsizetype units() const { return m_units; }

private:
    void decode(QByteArrayView plain, bool sentinel)
    {
        m_buffer.resize(m_utf8.requiredSpace(plain.size()));
        const qsizetype n = m_utf8.appendToBuffer(m_buffer.data(), plain) - m_buffer.data();
        m_bad = m_bad || m_utf8.hasError();
        const qsizetype kept = sentinel ? std::max<qsizetype>(n - 1, 0) : n;
        m_units += kept;
        if (m_out)
            m_out->append(m_buffer.constData(), kept);
    }

    // An initial U+FEFF is the entry's own, kept as typed.
    QStringDecoder m_utf8{QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom};
    QString *m_out;
    QByteArray m_plain;
    QVarLengthArray<QChar, 256> m_buffer;
    qsizetype m_units = 0;
    bool m_escape = false;
    bool m_bad = false;
};

// Two passes: the first checks the text and counts its units, so the entry takes only what it holds.
std::optional<QString> unescapedText(QByteArrayView escaped)
{
    TextPass check;
    if (!check.feed(escaped) || !check.finish())
        return std::nullopt;
    QString text;
    text.reserve(check.units());
    TextPass fill(&text);
    fill.feed(escaped);
    fill.finish();
    return text;
}

// Decimal digits, no sign, at most five; -1 for anything else.
qsizetype parsedIndex(QByteArrayView digits)
{
    if (digits.isEmpty() || digits.size() > kMostIndexDigits || !std::all_of(digits.begin(), digits.end(), isDigit))
        return -1;
    // Five digits reach 99999 at most, so the sum can't overflow; the callers compare it with the
    // list's size.
    qsizetype value = 0;
    for (const char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

} // namespace

// The index is the place in the list as it stands after all earlier records, so the order of the
// records matters.
void appendInsert(QByteArray &out, qsizetype index, QStringView text)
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

void appendName(QByteArray &out, QStringView fileName)
{
    appendRecord(out, [&] {
        out += "n ";
        appendText(out, fileName);
    });
}

void appendSave(QByteArray &out, const SaveRecord &save)
{
    appendRecord(out, [&] {
        out += "s ";
        appendNumber(out, save.bytes.size);
        out += ' ';
        out += QByteArray::number(save.bytes.crc, 16).rightJustified(kCrcDigits, '0');
        out += ' ';
        appendText(out, save.fileName);
    });
}

FileBytes FileBytes::of(QByteArrayView bytes)
{
    return {bytes.size(), crc32Of(bytes)};
}

QByteArray whole(const QStringList &entries, QStringView fileName, const QList<SaveRecord> &saves)
{
    qsizetype most = 64 + fileName.size() * 3;   // three bytes a unit at most, escapes included
    for (const QString &entry : entries)
        most += 24 + entry.size() * 3;
    for (const SaveRecord &save : saves)
        most += 80 + save.fileName.size() * 3;
    QByteArray out;
    out.reserve(most);
    out += kHeaderStart;
    appendNumber(out, kVersion);
    out += '\n';
    for (const SaveRecord &save : saves)
        appendSave(out, save);
    appendName(out, fileName);
    for (qsizetype i = 0; i < entries.size(); ++i)
        appendInsert(out, i, entries.at(i));
    appendRecord(out, [&] {
        out += "= ";
        appendNumber(out, entries.size());
    });
    return out;
}

struct Reader::LongLine
{
    char kind = 0;            // 'n' or '+'
    qsizetype index = 0;      // '+': where the entry goes
    quint32 crc = 0;          // as the line says
    quint32 bodyCrc = 0;      // of its body so far
    quint32 textCrc = 0;      // of its text so far
    qint64 textStart = 0;     // the offset of its text
    qint64 textSize = 0;      // so far
    TextPass text;            // checked and counted so far
};

Reader::Reader() = default;
Reader::~Reader() = default;

bool Reader::feed(QByteArrayView bytes)
{
    while (!m_stopped && !bytes.isEmpty()) {
        const qsizetype end = bytes.indexOf('\n');
        if (m_long) {
            const QByteArrayView part = end < 0 ? bytes : bytes.first(end);
            m_offset += part.size();
            if (!continueLong(part))
                return stop();   // no text: the line can never hold
            if (end < 0)
                return true;
            ++m_offset;
            bytes = bytes.sliced(end + 1);
            endLong();
            continue;
        }
        if (end < 0) {
            m_partial += bytes;
            m_offset += bytes.size();
            if (!plausibleStart(m_partial) || (m_partial.size() > kLongLine && m_readAt && !startLong()))
                return stop();
            return true;
        }
        if (m_partial.isEmpty()) {
            line(bytes.first(end));
        } else {
            m_partial += bytes.first(end);
            const QByteArray whole = std::move(m_partial);
            m_partial.clear();
            line(whole);
        }
        m_offset += end + 1;
        bytes = bytes.sliced(end + 1);
    }
    return !m_stopped;
}

void Reader::finish()
{
    if (!m_stopped && (!m_partial.isEmpty() || m_long))
        stop();
    m_partial.clear();
    if (m_status == Status::NoHeader)
        m_status = Status::Foreign;
}

bool Reader::stop()
{
    m_stopped = true;
    m_partial.clear();
    m_long.reset();
    if (m_status == Status::NoHeader)
        m_status = Status::Foreign;
    else
        m_ignored = true;
    return false;
}

// The line held so far has grown past kLongLine: from here on only what is known of it is kept.
// False when it can't be a record this reader takes.
bool Reader::startLong()
{
    if (m_status != Status::Reading)
        return false;
    const QByteArrayView body = QByteArrayView(m_partial).sliced(kCrcDigits + 1);
    auto known = std::make_unique<LongLine>();
    known->kind = body[0];
    qsizetype textAt = 2;
    if (known->kind == '+') {
        const qsizetype space = body.indexOf(' ', 2);
        known->index = space < 0 ? -1 : parsedIndex(body.sliced(2, space - 2));
        if (known->index < 0)
            return false;
        textAt = space + 1;
    } else if (known->kind != 'n') {
        return false;   // only a text makes a line this long
    }
    for (int i = 0; i < kCrcDigits; ++i)
        known->crc = known->crc << 4 | quint32(hexDigit(m_partial[i]));
    known->bodyCrc = crc32Of(body);
    const QByteArrayView text = body.sliced(textAt);
    known->textCrc = crc32Of(text);
    known->textStart = m_offset - text.size();
    known->textSize = text.size();
    if (!known->text.feed(text))
        return false;
    m_long = std::move(known);
    m_partial = QByteArray();   // its room too
    return true;
}

bool Reader::continueLong(QByteArrayView bytes)
{
    m_long->bodyCrc = crc32Of(bytes, m_long->bodyCrc);
    m_long->textCrc = crc32Of(bytes, m_long->textCrc);
    m_long->textSize += bytes.size();
    return m_long->text.feed(bytes);
}

// Its LF has come: when it holds, its text is read again into the entry or the name it gives.
bool Reader::endLong()
{
    const std::unique_ptr<LongLine> known = std::move(m_long);
    if (known->bodyCrc != known->crc || !known->text.finish()
        || (known->kind == '+' && (known->index > m_entries.size() || m_entries.size() >= kMaxEntries)))
        return stop();
    QString text;
    text.reserve(known->text.units());
    TextPass fill(&text);
    QByteArray piece(kLongLine, Qt::Uninitialized);
    quint32 crc = 0;
    for (qint64 at = 0; at < known->textSize;) {
        const qsizetype n = m_readAt(known->textStart + at, piece.data(),
                                     qsizetype(std::min<qint64>(piece.size(), known->textSize - at)));
        if (n <= 0)
            return stop();
        crc = crc32Of(QByteArrayView(piece).first(n), crc);
        fill.feed(QByteArrayView(piece).first(n));
        at += n;
    }
    // The same bytes as the first time, or the file has changed meanwhile.
    if (crc != known->textCrc || !fill.finish() || text.size() != known->text.units())
        return stop();
    if (known->kind == 'n')
        m_fileName = std::move(text);
    else
        m_entries.insert(known->index, std::move(text));
    return true;
}

bool Reader::line(QByteArrayView bytes)
{
    const bool ok = m_status == Status::NoHeader ? headerLine(bytes) : record(bytes);
    return ok || stop();
}

bool Reader::headerLine(QByteArrayView bytes)
{
    const QByteArrayView version = bytes.startsWith(kHeaderStart) ? bytes.sliced(kHeaderStart.size()) : QByteArrayView();
    if (version.isEmpty() || version.size() > kMostVersionDigits
        || !std::all_of(version.begin(), version.end(), isDigit))
        return false;
    const int number = QByteArray(version.data(), version.size()).toInt();
    if (number >= kOldestVersion && number <= kVersion) {
        m_status = Status::Reading;
        m_version = number;
        return true;
    }
    m_status = number > kVersion ? Status::Newer : Status::Foreign;
    m_stopped = true;   // the rest is a format this version can't read
    return true;
}

// Whether a line still without its LF can become one this reader takes: garbage stops the reading
// at once rather than piling up until an LF that may never come.
bool Reader::plausibleStart(QByteArrayView partial) const
{
    if (m_status == Status::NoHeader) {
        const qsizetype fixed = std::min(partial.size(), kHeaderStart.size());
        if (partial.first(fixed) != kHeaderStart.first(fixed))
            return false;
        const QByteArrayView version = partial.sliced(fixed);
        return version.size() <= kMostVersionDigits && std::all_of(version.begin(), version.end(), isDigit);
    }
    for (qsizetype i = 0; i < std::min(partial.size(), kCrcDigits); ++i) {
        if (hexDigit(partial[i]) < 0)
            return false;
    }
    if (partial.size() <= kCrcDigits)
        return true;
    const QByteArrayView body = partial.sliced(kCrcDigits);
    if (body[0] != ' '
        || (body.size() > 1 && body[1] != 'n' && body[1] != '+' && body[1] != '-' && body[1] != '=' && body[1] != 's')
        || (body.size() > 2 && body[2] != ' '))
        return false;
    if (body.size() <= 3 || body[1] == 'n')
        return true;
    const QByteArrayView rest = body.sliced(3);
    const qsizetype digits = std::find_if_not(rest.begin(), rest.end(), isDigit) - rest.begin();
    if (body[1] == 's') {   // SIZE, a space, CRC, a space, then the name as any text
        if (digits > kMostSizeDigits)
            return false;
        if (digits == rest.size())
            return true;
        if (digits == 0 || rest[digits] != ' ')
            return false;
        const QByteArrayView crc = rest.sliced(digits + 1);
        const qsizetype hex = std::find_if(crc.begin(), crc.end(), [](char c) { return hexDigit(c) < 0; }) - crc.begin();
        return hex == crc.size() ? hex <= kCrcDigits : hex == kCrcDigits && crc[hex] == ' ';
    }
    if (body[1] == '-' || body[1] == '=')
        return digits == rest.size() && digits <= kMostIndexDigits;
    return digits <= kMostIndexDigits && (digits == rest.size() || (digits > 0 && rest[digits] == ' '));
}

// Applies one line to the list read so far; false when the line is no record that applies.
bool Reader::record(QByteArrayView bytes)
{
    if (bytes.size() < kCrcDigits + 3 || bytes[kCrcDigits] != ' ')
        return false;
    quint32 crc = 0;
    for (int i = 0; i < kCrcDigits; ++i) {
        const int digit = hexDigit(bytes[i]);
        if (digit < 0)
            return false;
        crc = crc << 4 | quint32(digit);
    }
    const QByteArrayView body = bytes.sliced(kCrcDigits + 1);
    if (crc32Of(body) != crc || body[1] != ' ')
        return false;
    const QByteArrayView rest = body.sliced(2);
    switch (body[0]) {
    case 'n': {
        std::optional<QString> name = unescapedText(rest);
        if (!name)
            return false;
        m_fileName = std::move(*name);
        return true;
    }
    case '+': {
        const qsizetype space = rest.indexOf(' ');
        const qsizetype index = space < 0 ? -1 : parsedIndex(rest.first(space));
        if (index < 0 || index > m_entries.size() || m_entries.size() >= kMaxEntries)
            return false;
        std::optional<QString> text = unescapedText(rest.sliced(space + 1));
        if (!text)
            return false;
        m_entries.insert(index, std::move(*text));
        return true;
    }
    case '-': {
        const qsizetype index = parsedIndex(rest);
        if (index < 0 || index >= m_entries.size())
            return false;
        m_entries.remove(index);
        return true;
    }
    case '=': {
        if (parsedIndex(rest) != m_entries.size())
            return false;
        m_closed = true;
        return true;
    }
    case 's': {
        const qsizetype first = rest.indexOf(' ');
        const qsizetype second = first < 0 ? -1 : rest.indexOf(' ', first + 1);
        if (second < 0)
            return false;
        const QByteArrayView size = rest.first(first), crc = rest.sliced(first + 1, second - first - 1);
        if (size.isEmpty() || size.size() > kMostSizeDigits || !std::all_of(size.begin(), size.end(), isDigit)
            || crc.size() != kCrcDigits)
            return false;
        SaveRecord save;
        for (const char c : size)
            save.bytes.size = save.bytes.size * 10 + (c - '0');
        for (const char c : crc) {
            const int digit = hexDigit(c);
            if (digit < 0)
                return false;
            save.bytes.crc = save.bytes.crc << 4 | quint32(digit);
        }
        std::optional<QString> name = unescapedText(rest.sliced(second + 1));
        if (!name)
            return false;
        save.fileName = std::move(*name);
        m_saves.append(std::move(save));
        return true;
    }
    default:
        return false;
    }
}

} // namespace termlist::copyformat
