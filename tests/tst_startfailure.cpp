// The line a failed start prints, for what Qt says when a platform fails in ways the command line
// test can't bring about on a machine with X and Wayland's plugins: Qt's own words as it gives them.
#include <commandline.h>

#include <QTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(std::vector<app::StartMessage>)

namespace {

const QString kNoPlugin = u"This application failed to start because no Qt platform plugin could be initialized. "
                          "Reinstalling the application may fix this problem.\n\n"
                          "Available platform plugins are: minimal, offscreen, xcb.\n"_s;

} // namespace

class tst_StartFailure : public QObject
{
    Q_OBJECT

private slots:
    void line_data();
    void line();
};

void tst_StartFailure::line_data()
{
    QTest::addColumn<std::vector<app::StartMessage>>("said");
    QTest::addColumn<QString>("fatal");
    QTest::addColumn<QString>("expected");

    QTest::newRow("a plugin that is there and does not load, saying nothing of why")
        << std::vector<app::StartMessage>{{"qt.qpa.plugin",
                                           u"Could not load the Qt platform plugin \"xcb\" in \"\" even though it was found."_s}}
        << kNoPlugin << u"sarvalon: не удалось загрузить платформенный модуль Qt «xcb»"_s;
    QTest::newRow("a plugin that ends the start in its own words")
        << std::vector<app::StartMessage>{{"default", u"Unable to figure out framebuffer device."_s}}
        << u"Could not find DRM device!"_s << u"sarvalon: не удалось запустить Qt: «Could not find DRM device!»"_s;
}

void tst_StartFailure::line()
{
    QFETCH(std::vector<app::StartMessage>, said);
    QFETCH(QString, fatal);
    QFETCH(QString, expected);

    QCOMPARE(QString::fromUtf8(app::startFailure(said, fatal)), expected + u'\n');
}

QTEST_GUILESS_MAIN(tst_StartFailure)
#include "tst_startfailure.moc"
