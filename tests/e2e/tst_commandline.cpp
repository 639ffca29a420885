// The command line of the built program: what each argument list prints and how the program ends,
// with no display to open a window on, and the start where Qt can't start its platform.
#include "checked.h"
#include "programenv.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The limit holds for each wait separately, so a run() of a program that hangs can take longer
// than this before it returns.
constexpr int kTimeout = 10000;   // ms; the machine may be busy
// Compared as a whole line: help prints it first on standard output, and a refused argument list
// prints it second on standard error.
const QString kUsage = u"Использование: sarvalon [-h | --help] [-v | --version] [параметры Qt]"_s;

// What one run() saw of the program. The output counts only when finished is true, so the tests
// check that first.
struct Run
{
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QStringList out, err;   // lines
};

// The newline that ends the last line is no line of its own: "a\nb\n" gives "a" and "b". Empty
// output splits into one empty string, which is dropped too, so a silent channel gives an empty
// list, as the tests expect. Only one empty piece goes: "a\n\n" keeps its blank second line.
QStringList lines(const QByteArray &bytes)
{
    QStringList all = QString::fromUtf8(bytes).split(u'\n');
    if (!all.isEmpty() && all.last().isEmpty())
        all.removeLast();
    return all;
}

// Runs the program with no display of any kind in its environment, plus `extra`.
Run run(const QStringList &arguments, const QStringList &extra = {})
{
    // The test may itself run under a display or with a platform set. Removing these names before
    // `extra` is added leaves the program with just the ones the row gives.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s, u"XDG_CURRENT_DESKTOP"_s})
        env.remove(name);
    // Splits at the first "=" only: "DISPLAY=:90" gives DISPLAY and ":90", and a further "=" would
    // stay in the value.
    for (const QString &setting : extra)
        env.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(qEnvironmentVariable("SARVALON_EXECUTABLE"), arguments);
    Run result;
    result.finished = process.waitForStarted(kTimeout) && process.waitForFinished(kTimeout);
    // Reached when the program didn't start or didn't end in time, for instance because it opened
    // a window and stays. Killing it here leaves no process behind, and finished stays false, so
    // the caller still fails.
    if (!result.finished)
        process.kill(), process.waitForFinished(kTimeout);
    result.status = process.exitStatus();
    result.code = process.exitCode();
    // Both channels are read after the end: QProcess collects them while it waits, so the program
    // can't block on a full pipe.
    result.out = lines(process.readAllStandardOutput());
    result.err = lines(process.readAllStandardError());
    return result;
}

// A display number that no X server here listens on.
QString freeDisplay()
{
    // The socket or the lock file alone makes a number taken. If only /tmp/.X90-lock exists and
    // nothing for 91, the result is ":91".
    for (int n = 90;; ++n) {
        if (!QFileInfo::exists(u"/tmp/.X11-unix/X%1"_s.arg(n)) && !QFileInfo::exists(u"/tmp/.X%1-lock"_s.arg(n)))
            return u":%1"_s.arg(n);
    }
}

// Fixed messages hold characters that mean something in a pattern, so they are escaped, and the
// anchors refuse anything before or after. A pattern rather than a string lets these rows share a
// column with the one whose plugin list varies.
QRegularExpression exactly(const QString &line)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(QRegularExpression::escape(line)));
}

} // namespace

// The two table-driven tests hand a row to run() and compare the finished Run with it. The last
// two expect the window to open, so the program doesn't end by itself: they keep their own
// QProcess, watch for the window while the program runs, then stop it. Rows and tests that need an
// X server, weston or Qt's Wayland plugin are skipped where these are absent.
class tst_CommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void arguments_data();
    void arguments();
    void startFails_data();
    void startFails();
    void qtOptionsReachQt();
    void gnomeFallsBackToWaylandQuietly();

private:
    // A member because startFails_data() writes its path into rows that startFails() uses later:
    // the folder has to outlive the function that names it.
    QTemporaryDir m_runtimeDir;   // a session's runtime folder, with no compositor's socket in it
};

// A failure here makes Qt Test run none of the tests, so a missing program is reported once and
// not by every row. An unset variable ends here too.
void tst_CommandLine::initTestCase()
{
    QVERIFY2(QFileInfo(qEnvironmentVariable("SARVALON_EXECUTABLE")).isExecutable(),
             "SARVALON_EXECUTABLE names the program to test");
}

void tst_CommandLine::arguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");   // first line of standard output; empty: none at all
    QTest::addColumn<QString>("err");   // first line of standard error, followed by the usage line

    // The macro has to be a string literal: the three adjacent literals join into one, and the
    // empty last one carries the suffix that makes it a QString.
    const QString version = u"sarvalon " SARVALON_VERSION ""_s;
    QTest::newRow("--help") << QStringList{"--help"} << 0 << kUsage << QString();
    QTest::newRow("-h") << QStringList{"-h"} << 0 << kUsage << QString();
    QTest::newRow("--version") << QStringList{"--version"} << 0 << version << QString();
    QTest::newRow("-v") << QStringList{"-v"} << 0 << version << QString();
    // Each value has to be taken together with its option. If "Fusion" or ":0" were read as an
    // argument of its own, the program would end with status 2, and if -reverse took a value, it
    // would swallow -display.
    QTest::newRow("Qt's options first") << QStringList{"-style", "Fusion", "-reverse", "-display", ":0", "-v"} << 0
                                        << version << QString();
    QTest::newRow("Qt's options with two dashes and =")
        << QStringList{"--platform", "offscreen", "-style=Fusion", "--qwindowtitle", "Окно", "-h"} << 0 << kUsage
        << QString();
    QTest::newRow("unknown long option") << QStringList{"--verbose"} << 2 << QString()
                                         << u"sarvalon: неизвестный параметр «--verbose»"_s;
    QTest::newRow("unknown short option") << QStringList{"-V"} << 2 << QString()
                                          << u"sarvalon: неизвестный параметр «-V»"_s;
    // The first bad argument decides: a --help after it doesn't turn the error into help.
    QTest::newRow("unknown option before help") << QStringList{"--fast", "--help"} << 2 << QString()
                                                << u"sarvalon: неизвестный параметр «--fast»"_s;
    QTest::newRow("a file name") << QStringList{"list.txt"} << 2 << QString()
                                 << u"sarvalon: лишний аргумент «list.txt»"_s;
    QTest::newRow("a lone dash") << QStringList{"-"} << 2 << QString() << u"sarvalon: лишний аргумент «-»"_s;
    // The option is known, but the list ends where its value should be, so the message differs
    // from the one for an unknown option.
    QTest::newRow("Qt's option without its value") << QStringList{"-platform"} << 2 << QString()
                                                   << u"sarvalon: параметру «-platform» нужно значение"_s;
}

// No display is set, so a program that tried to open its window would end with status 1 instead.
void tst_CommandLine::arguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);

    const Run r = run(arguments);
    QVERIFY(r.finished);
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.code, code);
    // value(0) is an empty string when there are no lines, so this also holds for rows that expect
    // silence. Where text is expected only the first line is compared, and help may print more
    // below it.
    QCOMPARE(r.out.value(0), out);
    // An empty first line with text after it would pass the comparison above, so silence is
    // checked separately.
    if (out.isEmpty())
        QCOMPARE(r.out, QStringList());
    if (err.isEmpty()) {
        QCOMPARE(r.err, QStringList());
    } else {
        // Exactly two lines: the reason, then the usage.
        QCOMPARE(r.err, (QStringList{err, kUsage}));
    }
}

void tst_CommandLine::startFails_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");   // "DISPLAY=" alone: this test's X server, when there is none
    QTest::addColumn<QRegularExpression>("err");

    // Looked up once, so that the settings and the expected messages of all rows name the same
    // display.
    const QString display = freeDisplay();
    const QString working = u"DISPLAY="_s + qEnvironmentVariable("DISPLAY");
    // The folder holds no socket, so Wayland fails in these rows even when the test runs inside a
    // Wayland session.
    const QString runtimeDir = u"XDG_RUNTIME_DIR="_s + m_runtimeDir.path();
    QTest::newRow("no display set")
        << QStringList() << QStringList()
        << exactly(u"sarvalon: нет дисплея, на котором открыть окно: не заданы ни DISPLAY, ни WAYLAND_DISPLAY"_s);
    QTest::newRow("a display that refuses") << QStringList() << QStringList{u"DISPLAY="_s + display}
                                            << exactly(u"sarvalon: не удалось открыть дисплей «%1»"_s.arg(display));
    QTest::newRow("a display named by -display")
        << QStringList{u"-display"_s, display} << QStringList()
        << exactly(u"sarvalon: не удалось открыть дисплей «%1»"_s.arg(display));
    QTest::newRow("the X platform named by -platform")
        << QStringList{u"-platform"_s, u"xcb"_s} << QStringList{u"DISPLAY="_s + display}
        << exactly(u"sarvalon: не удалось открыть дисплей «%1»"_s.arg(display));
    // Qt lists the plugins there are in an order of its own.
    QTest::newRow("no such platform, on a working display")
        << QStringList{u"-platform"_s, u"nosuch"_s} << QStringList{working}
        << QRegularExpression(u"^sarvalon: нет платформенного модуля Qt «nosuch»; доступны: ([a-z0-9-]+, )*xcb(, [a-z0-9-]+)*$"_s);
    // The X display works, so an unwanted fallback from the chosen Wayland to X would open a
    // window and fail the row. With WAYLAND_DISPLAY unset, the message names libwayland's default,
    // wayland-0.
    QTest::newRow("Wayland with no compositor, on a working X display")
        << QStringList() << QStringList{u"QT_QPA_PLATFORM=wayland"_s, runtimeDir, working}
        << exactly(u"sarvalon: не удалось подключиться к композитору Wayland «wayland-0»"_s);
    // The reasons stand in the order in which the platforms were tried, joined by "; ". The GNOME
    // row below expects them the other way round.
    QTest::newRow("Wayland, then X, neither there")
        << QStringList() << QStringList{u"QT_QPA_PLATFORM=wayland;xcb"_s, u"WAYLAND_DISPLAY=wayland-9"_s, runtimeDir,
                                        u"DISPLAY="_s + display}
        << exactly(u"sarvalon: не удалось подключиться к композитору Wayland «wayland-9»; не удалось открыть дисплей «%1»"_s
                       .arg(display));
    // On GNOME X11 comes first, unless the user chose: then on a working display no window opens.
    QTest::newRow("GNOME: X, then Wayland, neither there")
        << QStringList() << QStringList{u"XDG_CURRENT_DESKTOP=ubuntu:GNOME"_s, u"WAYLAND_DISPLAY=wayland-9"_s, runtimeDir,
                                        u"DISPLAY="_s + display}
        << exactly(u"sarvalon: не удалось открыть дисплей «%1»; не удалось подключиться к композитору Wayland «wayland-9»"_s
                       .arg(display));
    // Only the Wayland reason may appear: an explicit choice switches off GNOME's X-first order.
    // The next row makes the same choice through the environment.
    QTest::newRow("GNOME: Wayland chosen by -platform")
        << QStringList{u"-platform"_s, u"wayland"_s} << QStringList{u"XDG_CURRENT_DESKTOP=GNOME"_s, runtimeDir, working}
        << exactly(u"sarvalon: не удалось подключиться к композитору Wayland «wayland-0»"_s);
    QTest::newRow("GNOME: Wayland chosen by QT_QPA_PLATFORM")
        << QStringList() << QStringList{u"XDG_CURRENT_DESKTOP=GNOME"_s, u"QT_QPA_PLATFORM=wayland"_s, runtimeDir, working}
        << exactly(u"sarvalon: не удалось подключиться к композитору Wayland «wayland-0»"_s);
}

// One line that says why and status 1: no abort, so no core dump, and none of Qt's own lines.
void tst_CommandLine::startFails()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(QRegularExpression, err);
    // Matches a whole list element, so "DISPLAY=:90" doesn't count, only the bare "DISPLAY=" that
    // `working` becomes when this test has no display.
    if (environment.contains(u"DISPLAY="_s))
        QSKIP("needs an X server");

    const Run r = run(arguments, environment);
    QVERIFY(r.finished);
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.code, 1);
    // Has to come before r.err[0] is read, which needs at least one line.
    QCOMPARE(r.err.size(), 1);
    QVERIFY2(err.match(r.err[0]).hasMatch(), qPrintable(r.err[0]));
    QCOMPARE(r.out, QStringList());
}

// Under the X server this test runs in: with only -display to say where, the window opens there.
void tst_CommandLine::qtOptionsReachQt()
{
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        QSKIP("needs an X server");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With DISPLAY gone, the program can learn the server's name only from its -display option.
    env.remove(u"DISPLAY"_s);
    env.remove(u"QT_QPA_PLATFORM"_s);
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(qEnvironmentVariable("SARVALON_EXECUTABLE"),
                  {u"-display"_s, display, u"-platform"_s, u"xcb"_s, u"-style"_s, u"Fusion"_s});
    QVERIFY(program.waitForStarted(kTimeout));
    // Looks for the title in quotes among the children of the root window. xwininfo prints names
    // in the locale's encoding, so it gets a UTF-8 one for the Cyrillic title.
    const auto windowShown = [] {
        QProcess tree;
        QProcessEnvironment utf8 = QProcessEnvironment::systemEnvironment();
        utf8.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
        tree.setProcessEnvironment(utf8);
        tree.start(u"xwininfo"_s, {u"-root"_s, u"-children"_s});
        tree.waitForFinished(kTimeout);
        return QString::fromUtf8(tree.readAllStandardOutput()).contains(u"\"Сарвалон\""_s);
    };
    // An early end of the program also stops the wait, so that failure shows at once and not after
    // the full timeout.
    QTRY_VERIFY_WITH_TIMEOUT(windowShown() || program.state() == QProcess::NotRunning, kTimeout);
    // Noted before kill(), after which the state would say nothing about how the program fared.
    // The check comes last, when the process has already been stopped.
    const bool running = program.state() == QProcess::Running;
    program.kill();
    program.waitForFinished(kTimeout);
    QVERIFY2(running, "the program ended instead of showing its window");
}

// A GNOME session whose XWayland can't be reached (DISPLAY names no server): the window opens on
// Wayland (weston, headless) and the program says nothing of the X display it tried first.
void tst_CommandLine::gnomeFallsBackToWaylandQuietly()
{
    const QString weston = QStandardPaths::findExecutable(u"weston"_s);
    if (weston.isEmpty())
        QSKIP("weston is not installed (Debian package weston)");
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) + u"/platforms/libqwayland-generic.so"_s))
        QSKIP("Qt's Wayland platform is not installed (Debian package qt6-wayland)");
    // Declared before the compositor and its guard, so it is destroyed after them: weston is
    // stopped before its runtime folder is removed.
    QTemporaryDir dir;
    QProcessEnvironment env;
    CHECKED(programEnvironment(dir, env));
    const QString socket = u"sarvalon-fallback"_s;
    QProcess compositor;
    compositor.setProcessEnvironment(env);
    // One merged channel, so that the skip message below can quote whatever weston printed, on
    // either output.
    compositor.setProcessChannelMode(QProcess::MergedChannels);
    compositor.start(weston, {u"--backend=headless-backend.so"_s, u"--socket="_s + socket, u"--idle-time=0"_s});
    // Runs on every way out of the function, since QSKIP and a failed QVERIFY return from it.
    const auto stopCompositor = qScopeGuard([&compositor] {
        compositor.terminate();
        if (!compositor.waitForFinished(kTimeout))
            compositor.kill(), compositor.waitForFinished(kTimeout);
    });
    // weston creates the socket under the name given by --socket in its XDG_RUNTIME_DIR. The
    // program gets the same folder and name, which is how it finds this compositor.
    const QString socketPath = QDir(env.value(u"XDG_RUNTIME_DIR"_s)).filePath(socket);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socketPath) || compositor.state() == QProcess::NotRunning, kTimeout);
    if (!QFile::exists(socketPath))
        QSKIP(qPrintable(u"weston did not start: "_s + QString::fromLocal8Bit(compositor.readAll()).right(400)));

    const QString display = freeDisplay();
    // From here env is the program's: weston is already running and no longer affected. GNOME
    // makes the program try X first, and DISPLAY names no server, so it has to go on to Wayland.
    env.insert(u"XDG_CURRENT_DESKTOP"_s, u"GNOME"_s);
    env.insert(u"XDG_SESSION_TYPE"_s, u"wayland"_s);
    env.insert(u"WAYLAND_DISPLAY"_s, socket);
    env.insert(u"DISPLAY"_s, display);
    env.insert(u"WAYLAND_DEBUG"_s, u"1"_s);   // the protocol says when the window is there
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(qEnvironmentVariable("SARVALON_EXECUTABLE"));
    QVERIFY(program.waitForStarted(kTimeout));
    // Each read empties the process's buffer, so the pieces are gathered here. Otherwise a message
    // split between two reads, or one from an earlier read, would be missed.
    QByteArray err;
    const auto windowShown = [&] {
        err += program.readAllStandardError();
        return err.contains("xdg_toplevel@") && err.contains(".set_title(\"Сарвалон\")");
    };
    QTRY_VERIFY_WITH_TIMEOUT(windowShown() || program.state() == QProcess::NotRunning, kTimeout);
    const bool running = program.state() == QProcess::Running;
    program.terminate();
    if (!program.waitForFinished(kTimeout))
        program.kill(), program.waitForFinished(kTimeout);
    // Takes in what was printed after the last poll, up to the end, so that late complaints are
    // checked as well.
    err += program.readAllStandardError();
    QStringList said;   // by the program and Qt, apart from the protocol
    // libwayland's debug lines start with "[" and a time stamp. They are left out because they
    // aren't messages to the user.
    for (const QString &line : lines(err)) {
        if (!line.startsWith(u'['))
            said.append(line);
    }
    QVERIFY2(running, qPrintable(u"the program ended instead of showing its window: "_s + said.join(u" | "_s)));
    // Other messages are allowed. Only a line that mentions xcb or the display tried, such as
    // ":90", shows that the failed first attempt was reported.
    for (const QString &line : std::as_const(said))
        QVERIFY2(!line.contains(u"xcb"_s) && !line.contains(display), qPrintable(line));
}

// No QGuiApplication, so the test itself needs no display, and the rows without one can run on a
// machine that has no X server.
QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
