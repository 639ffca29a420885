// The built program on GNOME's Wayland desktop: mutter, GNOME's compositor, nested in Xvfb with
// XWayland, and the environment a GNOME session gives its programs. Left to choose, the program
// goes to XWayland, where GNOME draws the frame; on Wayland, when the user asks for it, Qt draws
// the frame, and the desktop's tiling must not start a loop of resizes.
#include "desktoptest.h"
#include "programenv.h"


using namespace Qt::StringLiterals;
using namespace desktoptest;

namespace {

const QSize kOutput(1280, 1024);   // mutter's window, inside Xvfb's 1400 by 1100 screen
const QString kSocket = u"sarvalon-gnome"_s;

} // namespace

class tst_Gnome : public DesktopTest
{
    Q_OBJECT

public:
    tst_Gnome() : DesktopTest(kOutput) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void keepsItsSizeAndWorks_data();
    void keepsItsSizeAndWorks();

private:
    void wordLengthBoxKeepsItsSize();

    std::unique_ptr<QProcess> m_mutter;
    QString m_mutterOutput;
    QString m_mutterDisplay;   // mutter's XWayland
};

void tst_Gnome::initTestCase()
{
    if (findCompositor(u"mutter"_s, "mutter").isEmpty())
        return;
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("mutter needs a session bus: run under dbus-run-session");
}

// Each test gets a compositor of its own, with Super+F for full screen (GNOME binds no key to it)
// in a settings file of its own.
void tst_Gnome::init()
{
    cleanup();   // after a failed init() Qt Test calls no cleanup()
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    CHECKED(programEnvironment(*m_dir, m_env));   // mutter's and the program's
    const QString settings = m_dir->filePath(u"home/.config/glib-2.0/settings"_s);
    QVERIFY(QDir().mkpath(settings));
    QFile keyfile(settings + u"/keyfile"_s);
    QVERIFY(keyfile.open(QIODevice::WriteOnly));
    keyfile.write("[org/gnome/desktop/wm/keybindings]\ntoggle-fullscreen=['<Super>f']\n");
    keyfile.close();

    QProcessEnvironment env = m_env;
    env.insert(u"GSETTINGS_BACKEND"_s, u"keyfile"_s);
    env.insert(u"MUTTER_DEBUG_DUMMY_MODE_SPECS"_s, u"%1x%2"_s.arg(kOutput.width()).arg(kOutput.height()));
    m_mutter = std::make_unique<QProcess>();
    m_mutter->setProcessEnvironment(env);
    m_mutter->setProcessChannelMode(QProcess::MergedChannels);
    m_mutterOutput.clear();
    m_mutter->start(u"mutter"_s, {u"--nested"_s, u"--wayland"_s, u"--wayland-display="_s + kSocket});
    static const QRegularExpression display(u"Using public X11 display (:\\d+)"_s);
    const QString socket = QDir(m_env.value(u"XDG_RUNTIME_DIR"_s)).filePath(kSocket);
    QRegularExpressionMatch found;
    const auto ready = [&] {
        m_mutterOutput += QString::fromLocal8Bit(m_mutter->readAll());
        found = display.match(m_mutterOutput);
        return (found.hasMatch() && QFile::exists(socket)) || m_mutter->state() == QProcess::NotRunning;
    };
    QTRY_VERIFY_WITH_TIMEOUT(ready(), kTimeout);
    if (m_mutter->state() == QProcess::NotRunning)
        QSKIP(qPrintable(u"mutter did not start: "_s + m_mutterOutput.right(400)));
    m_mutterDisplay = found.captured(1);
    const QStringList authority = QDir(m_env.value(u"XDG_RUNTIME_DIR"_s)).entryList({u".mutter-Xwaylandauth.*"_s}, QDir::Files | QDir::Hidden);
    QVERIFY2(!authority.isEmpty(), "mutter keeps no XWayland authority file");

    env = m_env;
    env.insert(u"XDG_SESSION_TYPE"_s, u"wayland"_s);   // a GNOME session on Wayland
    env.insert(u"XDG_CURRENT_DESKTOP"_s, u"GNOME"_s);
    env.insert(u"WAYLAND_DISPLAY"_s, kSocket);
    env.insert(u"DISPLAY"_s, m_mutterDisplay);
    env.insert(u"XAUTHORITY"_s, QDir(m_env.value(u"XDG_RUNTIME_DIR"_s)).filePath(authority.first()));
    env.insert(u"WAYLAND_DEBUG"_s, u"1"_s);
    m_env = env;
}

void tst_Gnome::cleanup()
{
    endProgram("tst_gnome");
    if (m_mutter) {
        m_mutter->terminate();
        if (!m_mutter->waitForFinished(kTimeout))
            m_mutter->kill();
    }
    m_mutter.reset();
    m_dir.reset();
}

void tst_Gnome::keepsItsSizeAndWorks_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("onXWayland");
    QTest::newRow("the program's choice: XWayland") << QStringList() << true;
    QTest::newRow("the user's choice: Wayland") << QStringList{u"-platform"_s, u"wayland"_s} << false;
}

// Maximize (Super+Up), full screen, tiling to either half (Super+Left, Super+Right): the window
// stays at its size and the program idle.
void tst_Gnome::keepsItsSizeAndWorks()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, onXWayland);
    CHECKED(startProgram(m_env, arguments));
    CHECKED(waitForClient());
    m_xDisplay = onXWayland ? m_env.value(u"DISPLAY"_s) : QString();
    m_xAuthority = m_env.value(u"XAUTHORITY"_s);
    CHECKED(click(m_client.topLeft() + QPoint(4, 4)));
    qsizetype from = 0;
    CHECKED(waitForBox(&from));   // the main window has the keyboard, on mutter's X display or on Wayland
    QCOMPARE(protocol().contains(u"wl_display@1.get_registry"_s), !onXWayland);
    if (onXWayland) {
        CHECKED(offersNoOtherSize(false));
        CHECKED(wordLengthBoxKeepsItsSize());
    } else {
        // mutter's own key, and Qt's button
        m_minimizers = {[this] { key("super+h"); }, [this] { clickQtMinimizeOfTheBox(); }};
        m_titleFont = qtTitleFont();
        m_titleBarRoom = kQtTitleBarRoom;
    }
    CHECKED(usedThroughTheDesktop({"super+Up", "super+f", "super+Left", "super+Right"}, "super+Left"));
}

// "Настройка" → "Слова" → "длина" → "не более" asks for the word length in a box ("Установка"),
// which can't be made into a strip or minimized away from the window; Esc goes back.
void tst_Gnome::wordLengthBoxKeepsItsSize()
{
    const QString window = focusedXWindow();
    const QPoint settingsMenu(m_client.left() + 108, m_client.top() - 10);
    CHECKED(click(settingsMenu));
    QTRY_VERIFY_WITH_TIMEOUT(QColor(grabScreen().pixel(settingsMenu + QPoint(0, 20))) != kDarkGreen, kTimeout);
    CHECKED(key("Up"));   // "Слова", the last item
    CHECKED(key("Right"));   // "длина"
    CHECKED(key("Right"));   // "все"
    CHECKED(key("Down"));   // "не более"
    qsizetype from = 0;
    CHECKED(key("Return"));
    CHECKED(waitForBox(&from));
    CHECKED(offersNoOtherSize(true));
    CHECKED(key("Escape"));
    CHECKED(waitForBoxGone(from, window));
}

QTEST_MAIN(tst_Gnome)
#include "tst_gnome.moc"
