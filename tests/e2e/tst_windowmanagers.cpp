// The built program under X11 window managers of Debian's desktops, one a row, each on the test's
// own X server: the window manager's requests by EWMH (maximize, full screen, a size of its own)
// leave the window at its size without a loop, the boxes show their titles whole and come back
// when minimized, and a term typed reaches the file.
#include "desktoptest.h"

using namespace Qt::StringLiterals;
using namespace desktoptest;

namespace {

const QSize kScreen(1400, 1100);   // the X server's, as CMakeLists.txt starts it

} // namespace

class tst_WindowManagers : public DesktopTest
{
    Q_OBJECT

public:
    tst_WindowManagers() : DesktopTest(kScreen) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void keepsItsSizeAndWorks_data();
    void keepsItsSizeAndWorks();
};

void tst_WindowManagers::initTestCase()
{
    if (!hasXServerAndProgram())
        return;
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("the window managers look for their settings on a session bus: run under dbus-run-session");
}

void tst_WindowManagers::init()
{
    QFETCH(WindowManager, windowManager);
    cleanup();   // after a failed init() Qt Test calls no cleanup()
    CHECKED(newFolder());
    CHECKED(startWindowManager(windowManager, m_env));
}

void tst_WindowManagers::cleanup()
{
    endProgram("tst_windowmanagers");
    endWindowManager();
    m_dir.reset();
}

void tst_WindowManagers::keepsItsSizeAndWorks_data()
{
    QTest::addColumn<WindowManager>("windowManager");
    // Xfce's, without its compositor; its title font by default, bold, and a box's title bar with
    // the menu button on the left and minimize and close on the right.
    QFont xfce(u"Sans"_s, 9);
    xfce.setBold(true);
    QTest::newRow("xfwm4") << WindowManager{u"xfwm4"_s, "xfwm4", {u"--compositor=off"_s}, xfce, 80};
}

void tst_WindowManagers::keepsItsSizeAndWorks()
{
    CHECKED(startedWithTheKeyboard(m_env));
    CHECKED(offersNoOtherSize(false));
    CHECKED(requestsOfTheWindowManager());
    const QString window = focusedXWindow();
    CHECKED(termSavedAndEnded([&] { QVERIFY(!runOnXDisplay(u"wmctrl"_s, {u"-i"_s, u"-c"_s, window}).contains(u"Cannot"_s)); }));
}

QTEST_MAIN(tst_WindowManagers)
#include "tst_windowmanagers.moc"
