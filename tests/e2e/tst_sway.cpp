// The built program under sway, a tiling Wayland compositor, with its X11 backend in a window of
// Xvfb: the window floats at its size; its requests (full screen, tiling, a size of its own) leave
// it at that size without a loop; a term typed and saved reaches the file, a box's title shows
// whole in sway's title bar, and sway's close request asks first. sway refuses to run as root:
// there it runs as nobody, with a runtime folder and a copy of the X server's authority of its own.
#include "desktoptest.h"

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace desktoptest;

namespace {

const QSize kOutput(1024, 768);   // the X11 backend's window, at the top left of Xvfb's screen
const QFont kTitleFont(u"DejaVu Sans Mono"_s, 10);   // "font monospace 10" in sway's settings
constexpr int kTitleBarRoom = 2 * 5 + 2 * 2;   // sway's title padding and borders, on both sides
constexpr uid_t kNobody = 65534;

} // namespace

class tst_Sway : public DesktopTest
{
    Q_OBJECT

public:
    tst_Sway() : DesktopTest(kOutput) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void keepsItsSizeAndWorks();

private:
    void swaymsg(const QString &command) const;

    QString m_swayExecutable;
    std::unique_ptr<QTemporaryDir> m_swayDir;   // open to sway's user
    std::unique_ptr<QProcess> m_sway;
    QString m_ipc;
};

void tst_Sway::initTestCase()
{
    m_swayExecutable = findCompositor(u"sway"_s, "sway");
}

void tst_Sway::init()
{
    cleanup();   // after a failed init() Qt Test calls no cleanup()
    CHECKED(newFolder());
    m_swayDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_swayDir->isValid());
    QVERIFY(QFile::setPermissions(m_swayDir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup
                                                         | QFile::ExeOther | QFile::ReadOther | QFile::ReadGroup));
    const QString runtime = m_swayDir->filePath(u"runtime"_s);
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString config = m_swayDir->filePath(u"config"_s);
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("output * bg #000000 solid_color\nfont monospace 10\n");
    file.close();
    QVERIFY(QFile::setPermissions(config, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

    QProcessEnvironment env = m_env;
    env.insert(u"XDG_RUNTIME_DIR"_s, runtime);
    env.insert(u"WLR_BACKENDS"_s, u"x11"_s);
    env.insert(u"WLR_RENDERER"_s, u"pixman"_s);
    QStringList command{m_swayExecutable, u"-c"_s, config};
    if (geteuid() == 0) {
        const QString authority = m_swayDir->filePath(u"Xauthority"_s);
        if (!qEnvironmentVariableIsEmpty("XAUTHORITY")) {
            QVERIFY(QFile::copy(qEnvironmentVariable("XAUTHORITY"), authority));
            QVERIFY(::chown(QFile::encodeName(authority).constData(), kNobody, kNobody) == 0);
            env.insert(u"XAUTHORITY"_s, authority);
        }
        QVERIFY(::chown(QFile::encodeName(runtime).constData(), kNobody, kNobody) == 0);
        env.insert(u"HOME"_s, m_swayDir->path());
        command = QStringList{u"setpriv"_s, u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s} + command;
    }
    m_sway = std::make_unique<QProcess>();
    m_sway->setProcessEnvironment(env);
    m_sway->setProcessChannelMode(QProcess::MergedChannels);
    m_sway->start(command.takeFirst(), command);
    const QString socket = QDir(runtime).filePath(u"wayland-1"_s);
    const auto ready = [&] {
        m_ipc.clear();
        const QStringList ipc = QDir(runtime).entryList({u"sway-ipc.*.sock"_s}, QDir::System);
        if (!ipc.isEmpty())
            m_ipc = QDir(runtime).filePath(ipc.first());
        return (QFile::exists(socket) && !m_ipc.isEmpty()) || m_sway->state() == QProcess::NotRunning;
    };
    QTRY_VERIFY_WITH_TIMEOUT(ready(), kTimeout);
    if (m_sway->state() == QProcess::NotRunning)
        QSKIP(qPrintable(u"sway did not start: "_s + QString::fromLocal8Bit(m_sway->readAll()).right(400)));

    m_env.insert(u"WAYLAND_DISPLAY"_s, socket);   // a path: the program keeps its own runtime folder
    m_env.insert(u"QT_QPA_PLATFORM"_s, u"wayland"_s);
    m_env.remove(u"DISPLAY"_s);
    m_env.insert(u"WAYLAND_DEBUG"_s, u"1"_s);
}

void tst_Sway::cleanup()
{
    endProgram("tst_sway");
    if (m_sway) {
        m_sway->terminate();
        if (!m_sway->waitForFinished(kTimeout))
            m_sway->kill();
    }
    m_sway.reset();
    m_swayDir.reset();
    m_dir.reset();
}

void tst_Sway::swaymsg(const QString &command) const
{
    QProcess msg;
    msg.start(u"swaymsg"_s, {u"-s"_s, m_ipc, command});
    QVERIFY(msg.waitForFinished(kTimeout));
    QVERIFY2(msg.exitCode() == 0, qPrintable(command + u": "_s + QString::fromLocal8Bit(msg.readAll())));
}

// Full screen, tiled, a size of sway's own, floating again and tiled at the end: the window keeps
// its size each time, the program stays idle and no loop starts while it is tiled. Then, floating,
// a term typed and saved arrives in the file, and sway's close request asks first: Return (Да)
// saves the later term and ends.
void tst_Sway::keepsItsSizeAndWorks()
{
    m_titleFont = kTitleFont;
    m_titleBarRoom = kTitleBarRoom;
    CHECKED(startedWithTheKeyboard(m_env));
    for (const QString &request : {u"fullscreen enable"_s, u"fullscreen disable"_s, u"floating disable"_s,
                                   u"resize set 900 700"_s, u"floating enable"_s, u"floating disable"_s}) {
        CHECKED(swaymsg(request));
        CHECKED(waitForClient());
    }
    CHECKED(waitForIdle());
    CHECKED(settledWithoutLoop());
    // sway moves a window it floats only with the window's next frame: "Файл" opened and closed
    // draws one.
    CHECKED(swaymsg(u"floating enable"_s));
    CHECKED(waitForClient());
    CHECKED(click(QPoint(m_client.left() + 20, m_client.top() - 10)));
    CHECKED(key("Escape"));
    CHECKED(waitForClient());
    CHECKED(termSavedAndEnded([this] { swaymsg(u"kill"_s); }));
}

QTEST_MAIN(tst_Sway)
#include "tst_sway.moc"
