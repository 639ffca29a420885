// What the program takes to be a window's place on the screen, in a real X server: nothing until
// a window manager has taken the window and reported its frame, then what the X server says
// (xwininfo, _NET_FRAME_EXTENTS), after a move too.
#include "checked.h"
#include "xplace.h"

#include <controls/qtwindowframe.h>

#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kTimeout = 60000;   // ms; the X server is shared with a busy machine

QString output(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    tool.waitForFinished(kTimeout);
    return QString::fromLatin1(tool.readAllStandardOutput());
}

// The window's client area and its frame, as the X server and the window manager have them.
controls::WindowFrame asked(const QWidget &window)
{
    const QString id = QString::number(window.winId());
    return {clientFromXwininfo(output(u"xwininfo"_s, {u"-id"_s, id})),
            frameFromExtents(output(u"xprop"_s, {u"-id"_s, id, u"_NET_FRAME_EXTENTS"_s}))};
}

} // namespace

class tst_WindowFrame : public QObject
{
    Q_OBJECT

private slots:
    void onlyWhatTheWindowManagerReported();
};

void tst_WindowFrame::onlyWhatTheWindowManagerReported()
{
    QVERIFY2(QGuiApplication::platformName() == u"xcb"_s, "needs a real X server: run under xvfb-run with QT_QPA_PLATFORM=xcb");
    QWidget window;
    window.setFixedSize(300, 200);
    window.move(40, 30);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY2(!controls::reportedFrame(&window), "a place without a window manager");

    QTemporaryDir home;   // openbox with Debian's own settings, in a home of its own
    QVERIFY(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, home.path());
    for (const char *xdg : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        env.remove(QString::fromLatin1(xdg));
    QProcess openbox;
    openbox.setProcessEnvironment(env);
    openbox.start(u"openbox"_s, {u"--sm-disable"_s});
    QVERIFY2(openbox.waitForStarted(kTimeout), "openbox is needed: Debian's package openbox");
    const auto end = qScopeGuard([&] {
        openbox.terminate();
        openbox.waitForFinished(kTimeout);
    });

    // Taken and framed: the place is the X server's, whatever Qt was told.
    QTRY_VERIFY_WITH_TIMEOUT(controls::reportedFrame(&window).has_value(), kTimeout);
    const auto same = [&window](const std::optional<controls::WindowFrame> &reported) {
        const controls::WindowFrame real = asked(window);
        return reported && reported->client == real.client && reported->frame == real.frame && !real.frame.isNull();
    };
    QVERIFY(same(controls::reportedFrame(&window)));

    // Moved by a request to the window manager, as a pager or a drag moves it.
    QVERIFY(QProcess::execute(u"xdotool"_s, {u"windowmove"_s, QString::number(window.winId()), u"500"_s, u"400"_s}) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(asked(window).client.topLeft() != QPoint(40, 30) && same(controls::reportedFrame(&window)),
                             kTimeout);

    window.hide();
    QVERIFY(!controls::reportedFrame(&window));
}

QTEST_MAIN(tst_WindowFrame)
#include "tst_windowframe.moc"
