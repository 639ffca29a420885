// The built program on KDE's desktop, with its own decoration (Breeze), and the environment a KDE
// session gives its programs: on Wayland, KWin in a window of Xvfb, where the program goes left to
// choose and KWin draws the frame (told the window's fixed size, KWin offers no maximize, full screen
// or tiling); on X11, KWin as the window manager of Xvfb.
#include "desktoptest.h"
#include "programenv.h"


using namespace Qt::StringLiterals;
using namespace desktoptest;

namespace {

const QSize kOutput(1280, 1024);   // KWin's window, inside Xvfb's 1400 by 1100 screen
const QString kSocket = u"sarvalon-kde"_s;
const QFont kTitleFont(u"DejaVu Sans"_s, 10);   // the widest of Debian's common faces
// Breeze's title bar of a box besides the title: the icon on the left, minimize and close on the
// right, each with its margins.
constexpr int kBreezeTitleBarRoom = 120;

} // namespace

class tst_Kde : public DesktopTest
{
    Q_OBJECT

public:
    tst_Kde() : DesktopTest(kOutput) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void keepsItsSizeAndWorks_data();
    void keepsItsSizeAndWorks();

private:
    void startOnX11();

    QString m_kwinExecutable;
    std::unique_ptr<QProcess> m_kwin;
};

void tst_Kde::initTestCase()
{
    m_kwinExecutable = findCompositor(u"kwin_wayland"_s, "kwin-wayland");
    if (m_kwinExecutable.isEmpty())
        return;
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("KWin's shortcuts need a session bus: run under dbus-run-session");
}

// Each test gets a desktop of its own, with Breeze's title bars in a face the test knows. On
// Wayland, a compositor with Meta+F for full screen (KDE binds no key to it). It runs from a copy
// of the binary: a container refuses the installed one's file capability ("Operation not
// permitted"), and KWin takes its own platform only under its own name.
void tst_Kde::init()
{
    QFETCH(bool, onX11);
    cleanup();   // after a failed init() Qt Test calls no cleanup()
    CHECKED(newFolder());   // KWin's and the program's
    const QString config = m_dir->filePath(u"home/.config"_s);
    QVERIFY(QDir().mkpath(config));
    QFile globals(config + u"/kdeglobals"_s);
    QVERIFY(globals.open(QIODevice::WriteOnly));
    globals.write("[WM]\nactiveFont=" + kTitleFont.toString().toUtf8() + "\n");
    globals.close();
    QFile decoration(config + u"/kwinrc"_s);   // KDE's own, which a KDE desktop has
    QVERIFY(decoration.open(QIODevice::WriteOnly));
    decoration.write("[org.kde.kdecoration2]\nlibrary=org.kde.breeze\ntheme=Breeze\n");
    decoration.close();
    if (onX11) {
        CHECKED(startOnX11());
        return;
    }
    QFile shortcuts(config + u"/kglobalshortcutsrc"_s);
    QVERIFY(shortcuts.open(QIODevice::WriteOnly));
    shortcuts.write("[kwin]\nWindow Fullscreen=Meta+F,none,Make Window Fullscreen\n"
                    "Window Minimize=Meta+PgDown,Meta+PgDown,Minimize Window\n");
    shortcuts.close();
    QFile locker(config + u"/kscreenlockerrc"_s);   // no screen locker over the window when idle
    QVERIFY(locker.open(QIODevice::WriteOnly));
    locker.write("[Daemon]\nAutolock=false\nLockOnResume=false\n");
    locker.close();
    QVERIFY(QDir().mkpath(m_dir->filePath(u"bin"_s)));
    const QString kwin = m_dir->filePath(u"bin/kwin_wayland"_s);
    QVERIFY(QFile::copy(m_kwinExecutable, kwin));

    m_kwin = std::make_unique<QProcess>();
    m_kwin->setProcessEnvironment(m_env);
    m_kwin->setProcessChannelMode(QProcess::MergedChannels);
    m_kwin->start(kwin, {u"--x11-display"_s, m_env.value(u"DISPLAY"_s), u"--width"_s, QString::number(kOutput.width()),
                         u"--height"_s, QString::number(kOutput.height()), u"--xwayland"_s, u"--socket"_s, kSocket});
    const QString socket = QDir(m_env.value(u"XDG_RUNTIME_DIR"_s)).filePath(kSocket);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket) || m_kwin->state() == QProcess::NotRunning, kTimeout);
    if (!QFile::exists(socket))
        QSKIP(qPrintable(u"KWin did not start: "_s + QString::fromLocal8Bit(m_kwin->readAll()).right(400)));

    m_env.insert(u"XDG_SESSION_TYPE"_s, u"wayland"_s);   // a KDE session on Wayland, with a display set
    m_env.insert(u"XDG_CURRENT_DESKTOP"_s, u"KDE"_s);
    m_env.insert(u"WAYLAND_DISPLAY"_s, kSocket);
    m_env.insert(u"WAYLAND_DEBUG"_s, u"1"_s);
}

// KWin as the X server's window manager, in a KDE session on X11.
void tst_Kde::startOnX11()
{
    m_env.insert(u"XDG_SESSION_TYPE"_s, u"x11"_s);
    m_env.insert(u"XDG_CURRENT_DESKTOP"_s, u"KDE"_s);
    QProcessEnvironment env = m_env;
    env.insert(u"KWIN_COMPOSE"_s, u"N"_s);   // screenshots of the X server: composited, it shows what was there before
    CHECKED(startWindowManager({u"kwin_x11"_s, "kwin-x11", {}, kTitleFont, kBreezeTitleBarRoom}, env));
}

void tst_Kde::cleanup()
{
    endProgram("tst_kde");
    endWindowManager();
    if (m_kwin) {
        m_kwin->terminate();
        if (!m_kwin->waitForFinished(kTimeout))
            m_kwin->kill();
    }
    m_kwin.reset();
    m_dir.reset();
}

void tst_Kde::keepsItsSizeAndWorks_data()
{
    QTest::addColumn<bool>("onX11");
    QTest::newRow("Wayland") << false;
    QTest::newRow("X11") << true;
}

// Maximize (Meta+PgUp), tiling to either half (Meta+Left, Meta+Right), full screen: the window
// stays at its size and the program idle, and KWin never configures it maximized or tiled. On X11
// the same requests by EWMH, as KWin's keys and menus send them.
void tst_Kde::keepsItsSizeAndWorks()
{
    QFETCH(bool, onX11);
    CHECKED(startedWithTheKeyboard(m_env));
    if (onX11) {
        CHECKED(offersNoOtherSize(false));
        CHECKED(requestsOfTheWindowManager());
        const QString window = focusedXWindow();
        CHECKED(termSavedAndEnded([&] { QVERIFY(!runOnXDisplay(u"wmctrl"_s, {u"-i"_s, u"-c"_s, window}).contains(u"Cannot"_s)); }));
        return;
    }
    m_minimizers = {[this] { key("super+Next"); }};
    m_titleFont = kTitleFont;
    m_titleBarRoom = kBreezeTitleBarRoom;
    m_titleSuffix = u" <2>"_s;
    CHECKED(usedThroughTheDesktop({"super+Prior", "super+Left", "super+Right", "super+f"}, "super+Left"));

    static const QRegularExpression configured(u"xdg_toplevel@\\d+\\.configure\\((\\d+), (\\d+), "_s);
    for (QRegularExpressionMatchIterator it = configured.globalMatch(protocol().left(m_answered.value(2))); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QSize size(match.captured(1).toInt(), match.captured(2).toInt());
        QVERIFY2(size.isNull() || size.width() < kOutput.width() / 2,
                 qPrintable(u"KWin configured a window at %1 by %2"_s.arg(size.width()).arg(size.height())));
    }
}

QTEST_MAIN(tst_Kde)
#include "tst_kde.moc"
