#pragma once

// The records of a recovery copy as bytes: no files, no threads, no widgets.
//
// A copy: UTF-8 text, lines each ended by LF (0x0A)
//   Line 1, the header:  "sarvalon-recovery 2" (copies of version 1 have no "s" records)
//   Every later line is one record:  CRC " " BODY
//     CRC   8 lower-case hex digits: the CRC-32 of BODY's bytes (zlib's crc32(), that of PNG and
//           Python's binascii.crc32).
//     BODY  one of
//           "n " TEXT               the name the list is saved under (Cmdg.FileName), "" for none
//           "+ " INDEX " " TEXT     TEXT becomes the entry at INDEX (0 <= INDEX <= count)
//           "- " INDEX              the entry at INDEX goes (0 <= INDEX < count)
//           "= " COUNT              the whole part ends here, the list holding COUNT entries
//           "s " SIZE " " CRC " " TEXT
//                                   the file named TEXT held, or a save began to write into it,
//                                   SIZE bytes whose CRC-32 is CRC (8 hex digits): what it held
//                                   then is no later list than the copy's from here on
//     INDEX, COUNT  decimal digits, no sign, at most five; SIZE at most eighteen.
//     TEXT  the text in UTF-8, with "\" written as "\\", LF as "\n" and CR as "\r"; no other "\".
//   A copy starts with its whole part: an "n" record, one "+" record per entry in order, and an
//   "=" record (copies of earlier versions end their whole part without it); each later change of
//   the list is appended, a new name as an "n" record. The "=" record tells a whole part from
//   one cut short, where the copy was being written whole when the program or the machine ended.
//   Before a save writes its file, the copy gets an "s" record of what the file holds, one of what
//   the save writes, and then the "n" record of the name; a copy written whole starts with the
//   "s" records it knows. So a file that holds the bytes of one of them holds no later list than
//   the copy, and a copy that names a file has the records of what that file held.
//
// Reading: from an empty list and an empty name, the records are applied in order. Reading stops
// at the first line that has no LF (cut short), whose CRC does not match, that does not parse, or
// whose INDEX is out of range or would make more than 32,767 entries, or whose COUNT is not the
// number of entries read: that line and everything after it are ignored, and what was read before
// it holds. So a copy cut at any byte, or with garbage after it, still gives every change written
// before the cut.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace termlist::copyformat {

constexpr qsizetype kMaxEntries = 32767;

// What a save writes, as its record keeps it: the size and the CRC-32 of the file's bytes.
struct FileBytes
{
    qint64 size = 0;
    quint32 crc = 0;
    static FileBytes of(QByteArrayView bytes);
    friend bool operator==(const FileBytes &, const FileBytes &) = default;
};

// What a file held, or a save began to write into it, as the copy records it.
struct SaveRecord
{
    QString fileName;
    FileBytes bytes;
    friend bool operator==(const SaveRecord &, const SaveRecord &) = default;
};

void appendInsert(QByteArray &out, qsizetype index, QStringView text);
void appendRemove(QByteArray &out, qsizetype index);
void appendName(QByteArray &out, QStringView fileName);
void appendSave(QByteArray &out, const SaveRecord &save);
// The header, the saves known, the name, every entry and the end of the whole part: a copy as it
// is written whole.
QByteArray whole(const QStringList &entries, QStringView fileName, const QList<SaveRecord> &saves = {});

// Reads a copy from its bytes in file order, a piece at a time: what it holds is the list read
// so far and the line that spans two pieces, never the whole file. A line longer than kLongLine
// is not held at all where the bytes can be read again (setSource): its CRC and its text are
// checked as it comes, and only once its LF has come and it holds is its text read again, into
// the entry it gives. So a record never ended, or one that does not hold, costs no memory.
constexpr qsizetype kLongLine = 64 * 1024;

class Reader
{
public:
    // Reads size bytes at offset (from the start of what is fed) into buffer; the count, or -1.
    using ReadAt = std::function<qsizetype(qint64 offset, char *buffer, qsizetype size)>;

    Reader();
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    void setSource(ReadAt readAt) { m_readAt = std::move(readAt); }

    enum class Status {
        Reading,    // the header is whole and ours: records follow
        NoHeader,   // so far the bytes can still become the header
        Foreign,    // no header of a copy: not a copy, or damaged at its start
        Newer,      // a copy of a later version of the format
    };

    // Takes the next bytes; false once reading has stopped and the rest would be ignored.
    bool feed(QByteArrayView bytes);
    // The end of the file: a last line without its LF is cut short.
    void finish();

    Status status() const { return m_status; }
    bool ignored() const { return m_ignored; }   // reading stopped before the end
    bool wholePartRead() const { return m_closed; }   // an "=" record was read
    QStringList takeEntries() { return std::move(m_entries); }
    QString fileName() const { return m_fileName; }
    int version() const { return m_version; }
    // What the files named held, or were to hold, at the saves the copy records, in order.
    const QList<SaveRecord> &saves() const { return m_saves; }

private:
    struct LongLine;   // a line longer than kLongLine, as far as it has come
    bool startLong();
    bool continueLong(QByteArrayView bytes);
    bool endLong();

    bool line(QByteArrayView bytes);
    bool headerLine(QByteArrayView bytes);
    bool record(QByteArrayView bytes);
    bool stop();
    bool plausibleStart(QByteArrayView partial) const;

    Status m_status = Status::NoHeader;
    bool m_stopped = false;
    bool m_ignored = false;
    bool m_closed = false;
    QByteArray m_partial;   // the start of a line whose LF has not come yet
    std::unique_ptr<LongLine> m_long;   // or, past kLongLine, what is known of it
    ReadAt m_readAt;
    qint64 m_offset = 0;    // of the next byte fed
    QStringList m_entries;
    QString m_fileName;
    QList<SaveRecord> m_saves;
    int m_version = 0;
};

} // namespace termlist::copyformat
