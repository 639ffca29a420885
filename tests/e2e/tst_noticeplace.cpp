// Where the recovery copy's notice stands, on Debian's X11 desktops (KWin with KDE's own Breeze
// frame, openbox, xfwm4) and on GNOME's XWayland (mutter nested in Xvfb): beside the window, its
// frame clear of the window's frame, of every box and of the screen's edges, before and after the
// window moves; and while it shows, a click on a box to type into reaches that box. Windows are
// found by name and their places asked of the X server the program uses, as the window manager
// reported them (_NET_FRAME_EXTENTS).
#include "desktoptest.h"
#include "programenv.h"
#include "xplace.h"

using namespace Qt::StringLiterals;
using namespace desktoptest;

namespace {

// mutter's window, at the top left of Xvfb's 1400 by 1100 screen; the X11 window managers have
// the whole screen.
const QSize kOutput(1280, 1024);
const QString kSocket = u"sarvalon-notice"_s;
const QString kCaption = u"Сарвалон"_s;

// A window as the X server has it: its client area and the frame the window manager reported
// around it; a null client where the window is gone.
struct Placed
{
    QRect client;
    QRect frame;
};

// The window manager, asked to end when the test is done with it, and made to if it won't.
struct Ended
{
    void operator()(QProcess *process) const
    {
        process->terminate();
        if (!process->waitForFinished(kTimeout))
            process->kill();
        delete process;
    }
};

bool installed(const char *package)
{
    QProcess query;
    query.start(u"dpkg-query"_s, {u"-W"_s, u"-f=${db:Status-Status}"_s, QString::fromLatin1(package)});
    query.waitForFinished(kTimeout);
    return query.readAllStandardOutput() == "installed";
}

QString describe(const QRect &r)
{
    return u"%1,%2 %3x%4"_s.arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

class tst_NoticePlace : public DesktopTest
{
    Q_OBJECT

public:
    tst_NoticePlace() : DesktopTest(kOutput) {}

private slots:
    void initTestCase();
    void cleanup();

    void besideTheWindow_data();
    void besideTheWindow();

private:
    void startDesktop(const QString &desktop);
    void startMutter();
    void waitForMainWindow();
    void moveWindow(QPoint frameTopLeft);
    void noticeBeside();
    void noticeClearOfTheBox();
    void boxesTakeClicks();

    Placed placed(const QString &id) const;
    QStringList shownWindows(const QString &title) const;
    QString noticeWindow() const;   // empty while the notice is no window of its own
    QRect screen() const;

    std::unique_ptr<QProcess, Ended> m_desktop;
    QString m_window;   // the main window's id on the program's X display
};

void tst_NoticePlace::initTestCase()
{
    QVERIFY2(QGuiApplication::platformName() == u"xcb"_s, "needs a real X server: run under xvfb-run with QT_QPA_PLATFORM=xcb");
    QVERIFY2(!qEnvironmentVariableIsEmpty("SARVALON_EXECUTABLE"), "SARVALON_EXECUTABLE names the program to test");
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("KWin, xfwm4 and mutter need a session bus: run under dbus-run-session");
}

void tst_NoticePlace::cleanup()
{
    endProgram("tst_noticeplace");
    m_desktop.reset();
    m_dir.reset();
}

// Each row's window manager runs on the test's X server, replacing the one before; mutter runs
// nested, with an X server of its own (XWayland), where the program shows.
void tst_NoticePlace::startDesktop(const QString &desktop)
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    CHECKED(programEnvironment(*m_dir, m_env));   // the window manager's and the program's
    if (desktop == u"mutter"_s) {
        CHECKED(startMutter());
        return;
    }
    const QMap<QString, std::pair<QString, QStringList>> managers{
        {u"kwin_x11"_s, {u"KWin"_s, {u"--replace"_s}}},
        {u"openbox"_s, {u"Openbox"_s, {u"--replace"_s, u"--sm-disable"_s}}},
        {u"xfwm4"_s, {u"Xfwm4"_s, {u"--replace"_s, u"--compositor=off"_s, u"--sm-client-disable"_s}}},
    };
    const auto &[name, arguments] = managers.value(desktop);
    if (desktop == u"kwin_x11"_s) {   // KDE's own frame, drawn without a compositor
        const QString config = m_dir->filePath(u"home/.config"_s);
        QVERIFY(QDir().mkpath(config));
        QFile kwinrc(config + u"/kwinrc"_s);
        QVERIFY(kwinrc.open(QIODevice::WriteOnly));
        kwinrc.write("[org.kde.kdecoration2]\nlibrary=org.kde.breeze\ntheme=Breeze\n\n[Compositing]\nEnabled=false\n");
    }

    m_xDisplay = m_env.value(u"DISPLAY"_s);
    m_xAuthority = m_env.value(u"XAUTHORITY"_s);
    m_desktop.reset(new QProcess);
    m_desktop->setProcessEnvironment(m_env);
    m_desktop->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_desktop->start(desktop, arguments);
    QVERIFY2(m_desktop->waitForStarted(kTimeout), qPrintable(m_desktop->errorString()));
    // Its own window named on the root window: the one before has gone, and this one manages.
    const auto managing = [&] {
        const QString check = onXDisplay(u"xprop"_s, {u"-root"_s, u"_NET_SUPPORTING_WM_CHECK"_s}).section(u'#', 1).trimmed();
        return !check.isEmpty()
            && onXDisplay(u"xprop"_s, {u"-id"_s, check, u"_NET_WM_NAME"_s}).contains(u'"' + name + u'"');
    };
    QTRY_VERIFY2_WITH_TIMEOUT(managing() || m_desktop->state() == QProcess::NotRunning, "the window manager never ran",
                              kTimeout);
    QVERIFY2(m_desktop->state() == QProcess::Running, qPrintable(desktop + u" ended"_s));
}

void tst_NoticePlace::startMutter()
{
    QProcessEnvironment env = m_env;
    env.insert(u"MUTTER_DEBUG_DUMMY_MODE_SPECS"_s, u"%1x%2"_s.arg(kOutput.width()).arg(kOutput.height()));
    m_desktop.reset(new QProcess);
    m_desktop->setProcessEnvironment(env);
    m_desktop->setProcessChannelMode(QProcess::MergedChannels);
    m_desktop->start(u"mutter"_s, {u"--nested"_s, u"--wayland"_s, u"--wayland-display="_s + kSocket});
    static const QRegularExpression xwayland(u"Using public X11 display (:\\d+)"_s);
    QString said;
    const auto ready = [&] {
        said += QString::fromLocal8Bit(m_desktop->readAll());
        return xwayland.match(said).hasMatch() || m_desktop->state() == QProcess::NotRunning;
    };
    QTRY_VERIFY_WITH_TIMEOUT(ready(), kTimeout);
    QVERIFY2(m_desktop->state() == QProcess::Running, qPrintable(u"mutter ended: "_s + said.right(400)));
    const QDir runtime(m_env.value(u"XDG_RUNTIME_DIR"_s));
    const QStringList authority = runtime.entryList({u".mutter-Xwaylandauth.*"_s}, QDir::Files | QDir::Hidden);
    QVERIFY2(!authority.isEmpty(), "mutter keeps no XWayland authority file");
    m_xDisplay = xwayland.match(said).captured(1);
    m_xAuthority = runtime.filePath(authority.first());
    m_env.insert(u"DISPLAY"_s, m_xDisplay);
    m_env.insert(u"XAUTHORITY"_s, m_xAuthority);
    m_env.insert(u"XDG_CURRENT_DESKTOP"_s, u"GNOME"_s);
}

Placed tst_NoticePlace::placed(const QString &id) const
{
    const QRect client = clientFromXwininfo(onXDisplay(u"xwininfo"_s, {u"-id"_s, id}));
    return {client, client.marginsAdded(frameFromExtents(onXDisplay(u"xprop"_s, {u"-id"_s, id, u"_NET_FRAME_EXTENTS"_s})))};
}

QStringList tst_NoticePlace::shownWindows(const QString &title) const
{
    return onXDisplay(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u'^' + title + u'$'})
        .split(u'\n', Qt::SkipEmptyParts);
}

// The program's window of its own title that no box is: the boxes are modal, the notice not.
QString tst_NoticePlace::noticeWindow() const
{
    for (const QString &id : shownWindows(kCaption)) {
        if (id != m_window && !onXDisplay(u"xprop"_s, {u"-id"_s, id, u"_NET_WM_STATE"_s}).contains(u"_NET_WM_STATE_MODAL"_s))
            return id;
    }
    return QString();
}

QRect tst_NoticePlace::screen() const
{
    const QStringList size = onXDisplay(u"xdotool"_s, {u"getdisplaygeometry"_s}).split(u' ');
    return QRect(0, 0, size.value(0).toInt(), size.value(1).toInt());
}

void tst_NoticePlace::waitForMainWindow()
{
    const auto shown = [&] {
        const QStringList windows = shownWindows(kCaption);
        m_window = windows.value(0);
        return windows.size() == 1 && !placed(m_window).frame.isEmpty()
            && placed(m_window).frame != placed(m_window).client;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(shown(), "no window with the window manager's frame", kTimeout);
    const QRect client = placed(m_window).client;
    m_client = client.adjusted(0, client.height() - app::toPixelSize(app::form1Window().clientArea).height(), 0, 0);
}

// The window's frame moved to that top left corner; a negative x counts from the screen's right
// edge (-1: the frame's right side on it).
void tst_NoticePlace::moveWindow(QPoint frameTopLeft)
{
    const QRect frame = placed(m_window).frame;
    if (frameTopLeft.x() < 0)
        frameTopLeft.rx() += screen().right() + 2 - frame.width();
    // Asked of the window manager as a pager asks it (_NET_MOVERESIZE_WINDOW), for the frame's corner.
    onXDisplay(u"wmctrl"_s, {u"-i"_s, u"-r"_s, m_window, u"-e"_s, u"1,%1,%2,-1,-1"_s.arg(frameTopLeft.x()).arg(frameTopLeft.y())});
    QTRY_COMPARE_WITH_TIMEOUT(placed(m_window).frame.topLeft(), frameTopLeft, kTimeout);
    const QRect client = placed(m_window).client;
    m_client = client.adjusted(0, client.height() - app::toPixelSize(app::form1Window().clientArea).height(), 0, 0);
}

// The notice is a window of its own, wholly on the screen, and its frame covers neither the
// window's frame nor a box to type into; the keyboard stays with the window.
void tst_NoticePlace::noticeBeside()
{
    QString why;
    const auto beside = [&] {
        const QString notice = noticeWindow();
        if (notice.isEmpty()) {
            why = u"no notice beside the window"_s;
            return false;
        }
        const QRect frame = placed(notice).frame;
        const QRect window = placed(m_window).frame;
        why = u"the notice's frame at %1, the window's at %2, the screen %3"_s.arg(describe(frame), describe(window),
                                                                                  describe(screen()));
        return screen().contains(frame) && !frame.intersects(window);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(beside(), qPrintable(why), kTimeout);
    QCOMPARE(focusedXWindow(), m_window);
}

// A box has the keyboard: the notice, where it is a window, stands clear of its frame and of the window's.
void tst_NoticePlace::noticeClearOfTheBox()
{
    const QString box = focusedXWindow();
    QString why;
    const auto clear = [&] {
        const QString notice = noticeWindow();
        if (notice.isEmpty())
            return true;   // the panel over the list, which the box is over
        const QRect frame = placed(notice).frame;
        why = u"the notice's frame at %1, the box's at %2, the window's at %3"_s.arg(
            describe(frame), describe(placed(box).frame), describe(placed(m_window).frame));
        return !frame.intersects(placed(box).frame) && !frame.intersects(placed(m_window).frame);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(clear(), qPrintable(why), kTimeout);
}

// A click near the right end of the subject, the topic and the term box, where a notice that
// stood over the window would be first, reaches that box: the keyboard stays with the window, and
// an Enter there leaves the notice up.
void tst_NoticePlace::boxesTakeClicks()
{
    const QString notice = noticeWindow();
    for (const char *box : {"Cbo1", "Cbo2", "Txt2"}) {
        const QRect rect = onScreen(box);
        CHECKED(click(QPoint(rect.right() - 30, rect.center().y())));   // left of a combo box's arrow
        CHECKED(type(u"Zed"_s));
        CHECKED(key("Return"));
        QTRY_COMPARE_WITH_TIMEOUT(focusedXWindow(), m_window, kTimeout);
        QVERIFY2(shownWindows(kCaption).contains(notice), box);
    }
}

void tst_NoticePlace::besideTheWindow_data()
{
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<QPoint>("before");   // the window's frame, when the notice comes
    QTest::addColumn<QPoint>("after");   // where it is moved to then, over the notice that stayed

    QTest::newRow("KWin, the window at the top") << u"kwin_x11"_s << QPoint(300, 0) << QPoint(750, 100);
    QTest::newRow("KWin, the window at the left") << u"kwin_x11"_s << QPoint(0, 300) << QPoint(-1, 0);
    QTest::newRow("KWin, the window at the right") << u"kwin_x11"_s << QPoint(-1, 300) << QPoint(0, 0);
    QTest::newRow("openbox") << u"openbox"_s << QPoint(300, 0) << QPoint(750, 100);
    QTest::newRow("xfwm4") << u"xfwm4"_s << QPoint(300, 0) << QPoint(750, 100);
    QTest::newRow("mutter's XWayland") << u"mutter"_s << QPoint(300, 0) << QPoint(700, 100);
}

// The notice comes (the recovery folder turned into a file, then a term typed) with the window
// at one place, and the window is moved once it shows: each time the notice stands beside it.
// Then the save dialog and the exit question come and go: the notice stays clear of them.
void tst_NoticePlace::besideTheWindow()
{
    QFETCH(QString, desktop);
    QFETCH(QPoint, before);
    QFETCH(QPoint, after);
    if (QStandardPaths::findExecutable(desktop).isEmpty())
        QSKIP(qPrintable(desktop + u" is not installed"_s));
    if (desktop == u"kwin_x11"_s && !installed("kwin-style-breeze"))
        QSKIP("KDE's own frame is not installed (Debian package kwin-style-breeze)");
    CHECKED(startDesktop(desktop));
    const QString stateHome = m_dir->filePath(u"state"_s);
    QVERIFY(QDir().mkpath(stateHome));
    m_env.insert(u"XDG_STATE_HOME"_s, stateHome);
    CHECKED(startProgram(m_env));
    CHECKED(waitForMainWindow());
    CHECKED(moveWindow(before));
    CHECKED(click(m_client.topLeft() + QPoint(4, 4)));
    qsizetype from = 0;
    CHECKED(waitForBox(&from));   // the main window has the keyboard
    QCOMPARE(focusedXWindow(), m_window);

    QVERIFY(QDir(stateHome).removeRecursively());
    QFile file(stateHome);
    QVERIFY(file.open(QIODevice::WriteOnly));
    CHECKED(chooseFirstFileMenuItem());
    CHECKED(click(onScreen("Cbo2").center()));
    CHECKED(type(u"Fauna"_s));
    CHECKED(click(onScreen("Txt2").center()));
    CHECKED(type(u"lynx"_s));
    CHECKED(key("Return"));   // the copy's first record fails
    CHECKED(noticeBeside());
    QTRY_COMPARE_WITH_TIMEOUT(listLines(), 2, kTimeout);
    CHECKED(boxesTakeClicks());
    QTRY_COMPARE_WITH_TIMEOUT(listLines(), 3, kTimeout);   // "Zed" entered in the term box

    CHECKED(moveWindow(after));
    CHECKED(noticeBeside());
    CHECKED(boxesTakeClicks());
    QTRY_COMPARE_WITH_TIMEOUT(listLines(), 4, kTimeout);

    const QString path = m_dir->filePath(u"terms.txt"_s);
    from = protocol().size();
    CHECKED(click(onScreen("Cmd4").center()));   // "Записать в файл": the save dialog asks for a name
    CHECKED(waitForBox(&from));
    CHECKED(noticeClearOfTheBox());
    CHECKED(type(u"terms.txt"_s));
    CHECKED(key("Return"));
    QTRY_COMPARE_WITH_TIMEOUT(contents(path), QByteArray("Fauna\r\nlynx\r\nZed\r\nZed\r\n"), kTimeout);
    CHECKED(noticeBeside());   // back beside the window, the dialog gone

    CHECKED(addTerm(u"ibex"_s, 5));
    from = protocol().size();
    CHECKED(key("alt+F4"));
    CHECKED(waitForBox(&from));   // "Сохранить список терминов перед выходом?"
    CHECKED(noticeClearOfTheBox());
    CHECKED(key("Return"));
    CHECKED(waitForEnd(0));
    QCOMPARE(contents(path), QByteArray("Fauna\r\nlynx\r\nZed\r\nZed\r\nibex\r\n"));
}

QTEST_MAIN(tst_NoticePlace)
#include "tst_noticeplace.moc"
