// The recovery copy's records on their own: a copy fed to the reader in pieces of any size reads
// as it does whole, and what is no copy stops the reading at its first bytes.
#include <termlist/copyformat.h>

#include <QTest>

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

Result readInPieces(QByteArrayView bytes, qsizetype piece)
{
    Reader reader;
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
    const QStringList entries{u"Тема"_s, u"C:\\путь\\n"_s, u"строка\nи\rещё"_s, QString(5000, u'ж'), u""_s};
    const QList<format::SaveRecord> known{{u"/дом/старый список.txt"_s, {0, 0}}, {u"/дом/список.txt"_s, {123456789012, 0xdeadbeef}}};
    QByteArray bytes = format::whole(entries, u"/дом/список.txt"_s, known);
    format::appendRemove(bytes, 1);
    format::appendSave(bytes, {u"/дом/a \\ b\n.txt"_s, {42, 0x0000ffff}});   // a name with a space, an escape, a line feed
    format::appendInsert(bytes, 4, u"последний"_s);
    bytes += "0000";   // a record cut short

    const Result read = readInPieces(bytes, piece);
    QCOMPARE(read.status, Reader::Status::Reading);
    QCOMPARE(read.entries, (QStringList{u"Тема"_s, u"строка\nи\rещё"_s, QString(5000, u'ж'), u""_s, u"последний"_s}));
    QCOMPARE(read.fileName, u"/дом/список.txt"_s);
    const format::SaveRecord appended{u"/дом/a \\ b\n.txt"_s, {42, 0x0000ffff}};
    QCOMPARE(read.saves, known + QList<format::SaveRecord>{appended});
    QCOMPARE(read.version, 2);
    QVERIFY(read.ignored);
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
