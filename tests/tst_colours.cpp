// The caption colours over the back colours that the window's definition uses.
#include <colours.h>

#include <QTest>

// Qt Test runs each test slot once for every row of the _data slot that shares its name, so a new
// case is a new row.
class TestColours : public QObject
{
    Q_OBJECT

private slots:
    void contrastRatio_data();
    void contrastRatio();
    void captions_data();
    void captions();
};

void TestColours::contrastRatio_data()
{
    QTest::addColumn<QColor>("a");
    QTest::addColumn<QColor>("b");
    QTest::addColumn<double>("ratio");
    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("a colour on itself") << QColor(192, 255, 192) << QColor(192, 255, 192) << 1.0;
    QTest::newRow("black on dark green") << QColor(Qt::black) << QColor(0, 128, 0) << 4.09;
    // The lighter colour comes second here, so the ratio must not depend on the order: 1.05 /
    // (0.154 + 0.05) = 5.14.
    QTest::newRow("white on dark green, either way round") << QColor(0, 128, 0) << QColor(Qt::white) << 5.14;
    QTest::newRow("white on red") << QColor(Qt::white) << QColor(255, 0, 0) << 4.0;
}

void TestColours::contrastRatio()
{
    QFETCH(QColor, a);
    QFETCH(QColor, b);
    QFETCH(double, ratio);
    // The expected ratios are rounded, white on red being nearer 3.998, hence the tolerance of
    // 0.01.
    QVERIFY2(qAbs(app::contrastRatio(a, b) - ratio) < 0.01, qPrintable(QString::number(app::contrastRatio(a, b))));
}

void TestColours::captions_data()
{
    QTest::addColumn<QColor>("back");
    QTest::addColumn<QColor>("caption");
    QTest::newRow("pale green") << QColor(192, 255, 192) << QColor(Qt::black);
    QTest::newRow("green") << QColor(0, 255, 0) << QColor(Qt::black);
    QTest::newRow("red") << QColor(255, 0, 0) << QColor(Qt::black);
    QTest::newRow("dark green") << QColor(0, 128, 0) << QColor(Qt::white);
    QTest::newRow("navy") << QColor(0, 0, 128) << QColor(Qt::white);
    // Black reaches about 4.62 on this grey and white 4.54, the closest choice among these rows,
    // and either would pass 4.5.
    QTest::newRow("the worst grey for either") << QColor(118, 118, 118) << QColor(Qt::black);
}

void TestColours::captions()
{
    QFETCH(QColor, back);
    QFETCH(QColor, caption);
    QCOMPARE(app::captionColour(back), caption);
    QVERIFY(app::contrastRatio(caption, back) >= 4.5);
    // A disabled caption looks fainter, yet reads at 3:1 and more.
    const QColor disabled = app::disabledCaptionColour(back);
    QVERIFY2(app::contrastRatio(disabled, back) >= 3.0, qPrintable(disabled.name()));
    // The gap of 0.5 keeps the two states distinguishable: on grey 118 a disabled caption must
    // land between 3.0 and about 4.12.
    QVERIFY2(app::contrastRatio(disabled, back) < app::contrastRatio(caption, back) - 0.5, qPrintable(disabled.name()));
}

QTEST_APPLESS_MAIN(TestColours)
#include "tst_colours.moc"
