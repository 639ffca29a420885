// The recovery copy's records on their own: a copy fed to the reader in pieces of any size reads
// as it does whole, and what is no copy stops the reading at its first bytes.
#include <termlist/copyformat.h>

#include <QTest>

#include <cstring>

#include <zlib.h>

using namespace Qt::StringLiterals;
using termlist::copyformat::Reader;

namespace {

struct Result
{
    Reader::Status status;
    QStringList entries;
    QString fileName;
    bool ignored;
    QList<termlist::copyformat::SaveRecord> saves;
    int version;
};

// The reader reads a long line's text again from bytes, as it does from the file.
void readAgainFrom(Reader &reader, QByteArrayView bytes)
{
    reader.setSource([bytes](qint64 offset, char *buffer, qsizetype size) {
        const qsizetype n = std::clamp<qsizetype>(bytes.size() - qsizetype(offset), 0, size);
        std::memcpy(buffer, bytes.data() + offset, size_t(n));
        return n;
    });
}

Result readInPieces(QByteArrayView bytes, qsizetype piece)
{
    Reader reader;
    readAgainFrom(reader, bytes);
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        if (!reader.feed(bytes.sliced(at, std::min(piece, bytes.size() - at))))
            break;
    }
    reader.finish();
    return {reader.status(), reader.takeEntries(), reader.fileName(), reader.ignored(), reader.saves(), reader.version()};
}

} // namespace

class tst_CopyFormat : public QObject
{
    Q_OBJECT

private slots:
    void piecesOfAnySize_data();
    void piecesOfAnySize();
    void longLine_data();
    void longLine();
    void stopsAtOnce_data();
    void stopsAtOnce();
    void firstVersionRead();
};

void tst_CopyFormat::piecesOfAnySize_data()
{
    QTest::addColumn<int>("piece");
    for (const int piece : {1, 2, 3, 7, 16, 17, 1000, 1 << 20})
        QTest::addRow("%d bytes at a time", piece) << piece;
}

void tst_CopyFormat::piecesOfAnySize()
{
    QFETCH(int, piece);
    namespace format = termlist::copyformat;
    // Lines past the longest one held (64 KiB), with escapes and letters of two, three and four
    // bytes across every boundary of a piece; saves recorded in the whole copy and after it.
    const QString longName = u"/дом/"_s + QString(40000, u'ф') + u".txt"_s;
    const QString longEntry = QString(30000, u'ж') + u"\\\n\r"_s + QString(20000, u'€') + QString::fromUtf8("\xF0\x9F\x98\x80")
                              + QString(70000, u'a') + u"\\"_s;
    const QStringList entries{u"Тема"_s, u"C:\\путь\\n"_s, u"строка\nи\rещё"_s, QString(5000, u'ж'), u""_s,
                              u"\uFEFFпробел нулевой ширины"_s, longEntry};
    const QList<format::SaveRecord> known{{u"/дом/старый список.txt"_s, {0, 0}}, {u"/дом/список.txt"_s, {123456789012, 0xdeadbeef}}};
    QByteArray bytes = format::whole(entries, longName, known);
    format::appendRemove(bytes, 1);
    format::appendSave(bytes, {u"/дом/a \\ b\n.txt"_s, {42, 0x0000ffff}});   // a name with a space, an escape, a line feed
    format::appendInsert(bytes, 6, u"последний"_s);
    bytes += "0000";   // a record cut short

    const Result read = readInPieces(bytes, piece);
    QCOMPARE(read.status, Reader::Status::Reading);
    QCOMPARE(read.entries, (QStringList{u"Тема"_s, u"строка\nи\rещё"_s, QString(5000, u'ж'), u""_s,
                                        u"\uFEFFпробел нулевой ширины"_s, longEntry, u"последний"_s}));
    QCOMPARE(read.fileName, longName);
    const format::SaveRecord appended{u"/дом/a \\ b\n.txt"_s, {42, 0x0000ffff}};
    QCOMPARE(read.saves, known + QList<format::SaveRecord>{appended});
    QCOMPARE(read.version, 2);
    QVERIFY(read.ignored);
}

// A line past the longest one held is never kept: what it gives is read again once its LF has
// come and it holds; anything else stops the reading there, with the list read before it.
void tst_CopyFormat::longLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("given");     // the entry it holds is in the list
    QTest::addColumn<bool>("early");     // the reading stops at the bytes that can't be a text
    QTest::addColumn<bool>("changed");   // the bytes differ when they are read again
    const auto record = [](const QByteArray &body) {
        const quint32 crc = quint32(::crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size())));
        return QByteArray::number(crc, 16).rightJustified(8, '0') + ' ' + body + '\n';
    };
    const QByteArray text(200000, 'z');
    QTest::newRow("whole") << record("+ 1 " + text) << true << false << false;
    QTest::newRow("never ended") << record("+ 1 " + text).chopped(1) << false << false << false;
    QTest::newRow("a wrong CRC") << "0" + record("+ 1 " + text).sliced(1) << false << false << false;
    QTest::newRow("an index past the end") << record("+ 2 " + text) << false << false << false;
    QTest::newRow("an escape that is none") << record("+ 1 " + text + "\\q" + text) << false << true << false;
    QTest::newRow("no UTF-8 in its middle") << record("+ 1 " + text + "\xC0\x80" + text) << false << true << false;
    QTest::newRow("a letter cut at its end") << record("+ 1 " + text + "\xD0") << false << false << false;
    QTest::newRow("another kind") << record("- " + text) << false << true << false;
    QTest::newRow("changed before it is read again") << record("+ 1 " + text) << false << false << true;
}

void tst_CopyFormat::longLine()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, given);
    QFETCH(bool, early);
    QFETCH(bool, changed);
    const QByteArray start = termlist::copyformat::whole({u"Тема"_s}, QString());
    const QByteArray bytes = start + line;
    QByteArray again = bytes;
    if (changed)
        again[again.size() - 100] = 'y';
    Reader reader;
    readAgainFrom(reader, again);
    constexpr qsizetype kPiece = 4096;
    qsizetype fed = 0;
    while (fed < bytes.size() && reader.feed(QByteArrayView(bytes).sliced(fed, std::min(kPiece, bytes.size() - fed))))
        fed += kPiece;
    reader.finish();
    QCOMPARE(reader.status(), Reader::Status::Reading);
    QCOMPARE(reader.ignored(), !given);
    QStringList expected{u"Тема"_s};
    if (given)
        expected << QString::fromLatin1(line.sliced(13).chopped(1));
    QCOMPARE(reader.takeEntries(), expected);
    if (early)
        QCOMPARE_LT(fed, start.size() + 200000 + 13 + kPiece);
}

// A copy that the first version wrote (no saves recorded) reads as it did.
void tst_CopyFormat::firstVersionRead()
{
    namespace format = termlist::copyformat;
    QByteArray bytes = format::whole({u"Тема"_s, u"кот"_s}, u"/дом/список.txt"_s);
    QVERIFY(bytes.startsWith("sarvalon-recovery 2\n"));
    bytes[18] = '1';
    format::appendRemove(bytes, 1);
    const Result read = readInPieces(bytes, 1000);
    QCOMPARE(read.status, Reader::Status::Reading);
    QCOMPARE(read.version, 1);
    QCOMPARE(read.entries, QStringList{u"Тема"_s});
    QCOMPARE(read.fileName, u"/дом/список.txt"_s);
    QVERIFY(read.saves.isEmpty());
    QVERIFY(!read.ignored);
}

// Garbage is given up after its first bytes, whatever follows: nothing piles up waiting for an LF.
void tst_CopyFormat::stopsAtOnce_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("entries");
    const QByteArray copy = termlist::copyformat::whole({u"Тема"_s}, QString());
    QTest::newRow("zeros") << QByteArray(16, '\0') << int(Reader::Status::Foreign) << 0;
    QTest::newRow("another header") << QByteArray("sarvalon-recovery x") << int(Reader::Status::Foreign) << 0;
    QTest::newRow("a header without end") << QByteArray("sarvalon-recovery 1111111111") << int(Reader::Status::Foreign)
                                          << 0;
    QTest::newRow("garbage after a record") << copy + "zz" << int(Reader::Status::Reading) << 1;
    QTest::newRow("a removal without end") << copy + "01234567 - 123456" << int(Reader::Status::Reading) << 1;
    QTest::newRow("an insertion's index without end") << copy + "01234567 + 123456" << int(Reader::Status::Reading)
                                                      << 1;
    QTest::newRow("a save's size without end") << copy + "01234567 s 1234567890123456789" << int(Reader::Status::Reading)
                                               << 1;
    QTest::newRow("a save's CRC without end") << copy + "01234567 s 12 123456789" << int(Reader::Status::Reading) << 1;
}

void tst_CopyFormat::stopsAtOnce()
{
    QFETCH(QByteArray, start);
    QFETCH(int, status);
    QFETCH(int, entries);
    Reader reader;
    QVERIFY(!reader.feed(start));
    QVERIFY(!reader.feed(QByteArray(1 << 20, 'a')));   // the rest is never taken
    reader.finish();
    QCOMPARE(int(reader.status()), status);
    QCOMPARE(reader.takeEntries().size(), entries);
}

QTEST_MAIN(tst_CopyFormat)
#include "tst_copyformat.moc"
