#pragma once

// What the end-to-end tests under a compositor share: the compositor's output shows at the top left
// of the test's X server, the program's window is found on screenshots of it by its dark green, and
// real key presses and clicks (xdotool) reach the program through the compositor. On Wayland, what
// the program and the compositor say to each other (WAYLAND_DEBUG) shows when a state has been
// configured and when a box has opened; on XWayland, the keyboard's focus shows a box.
#include "checked.h"
#include "programenv.h"

#include <twips.h>
#include <windowdef.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLibraryInfo>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <functional>
#include <memory>
#include <unistd.h>

namespace desktoptest {

using namespace Qt::StringLiterals;

constexpr int kTimeout = 60000;   // ms; the compositors and the program share a busy machine
const QColor kDarkGreen(0, 128, 0);
const QColor kLightGreen(192, 255, 192);

// A control's rectangle in the client area: its place plus the places of its containers.
inline QRect definedRect(const char *name)
{
    const app::ControlDef *def = app::findControl(name);
    const QRect place = app::toPixels(def->place);
    if (std::strcmp(def->container, app::form1Window().name) == 0)
        return place;
    return place.translated(definedRect(def->container).topLeft());
}

inline bool xdotool(const QStringList &arguments)
{
    return QProcess::execute(u"xdotool"_s, arguments) == 0;
}

inline QImage grabScreen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

// The rectangle the window's dark green covers within the output: the client area below the menu
// bar, while the message panel, or the term-entry panel inside its margins, shows. Rows with a few
// dark green pixels only don't count: the program's icon, which a title bar may show, has some.
inline QRect darkGreenArea(const QImage &screen, QSize output)
{
    constexpr int kLeastInARow = 40;
    const QRgb darkGreen = kDarkGreen.rgb();
    QRect area;
    for (int y = 0; y < output.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(screen.constScanLine(y));
        int left = -1, right = -1, count = 0;
        for (int x = 0; x < output.width(); ++x) {
            if (row[x] != darkGreen)
                continue;
            if (left < 0)
                left = x;
            right = x;
            ++count;
        }
        if (count >= kLeastInARow)
            area |= QRect(QPoint(left, y), QPoint(right, y));
    }
    return area;
}

// The lines of text in a region: runs of rows that hold ink (dark pixels on a light background),
// across gaps of up to two rows (the dot of an "i").
inline int textLines(const QImage &image, const QRect &region)
{
    int lines = 0;
    int blankRows = 3;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        bool ink = false;
        for (int x = region.left(); x <= region.right() && !ink; ++x)
            ink = qGray(image.pixel(x, y)) < 128;
        lines += ink && blankRows > 2;
        blankRows = ink ? 0 : blankRows + 1;
    }
    return lines;
}

inline QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The processor time a process has used so far, in clock ticks.
inline long long cpuTicks(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();   // utime, stime
}

// Qt's own title bar on Wayland writes the title in 14 pixels of the program's face, centred on the
// whole bar, between the icon (35 pixels from the left) and the three buttons (77 from the right).
inline QFont qtTitleFont()
{
    QFont font(u"DejaVu Sans"_s);
    font.setPixelSize(14);
    return font;
}
constexpr int kQtTitleBarRoom = 2 * 77;

// An X11 window manager that a row of a test runs the program under, on the test's own X server.
struct WindowManager
{
    QString executable;
    const char *package = "";
    QStringList arguments;
    QFont titleFont;   // the face its title bars write in, as the test sets it or as its default
    int titleBarRoom = 0;   // what a title bar of a box takes besides the title: buttons, icon, padding
};

class DesktopTest : public QObject
{
protected:
    explicit DesktopTest(QSize output) : m_output(output) {}

    // What every test under a compositor needs: a real X server and the program, or the test
    // fails; the compositor and Qt's Wayland platform, or it is skipped with the reason. Returns
    // the compositor's path, empty when the test has failed or been skipped.
    static QString findCompositor(const QString &executable, const char *package)
    {
        if (!hasXServerAndProgram())
            return QString();
        const QString path = QStandardPaths::findExecutable(executable);
        if (path.isEmpty()) {
            QTest::qSkip(qPrintable(u"%1 is not installed (Debian package %2)"_s.arg(executable, QLatin1StringView(package))),
                         __FILE__, __LINE__);
            return QString();
        }
        if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) + u"/platforms/libqwayland-generic.so"_s)) {
            QTest::qSkip("Qt's Wayland platform is not installed (Debian package qt6-wayland)", __FILE__, __LINE__);
            return QString();
        }
        return path;
    }

    // A real X server and the program, or the test fails.
    static bool hasXServerAndProgram()
    {
        if (QGuiApplication::platformName() != u"xcb"_s) {
            QTest::qFail("needs a real X server: run under xvfb-run with QT_QPA_PLATFORM=xcb", __FILE__, __LINE__);
            return false;
        }
        if (qEnvironmentVariableIsEmpty("SARVALON_EXECUTABLE")) {
            QTest::qFail("SARVALON_EXECUTABLE names the program to test", __FILE__, __LINE__);
            return false;
        }
        return true;
    }

    // A folder of the test's own, with the home and runtime folder of the desktop and the program.
    void newFolder()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        CHECKED(programEnvironment(*m_dir, m_env));
    }

    // Starts the program with env, reading what it says on its standard error.
    void startProgram(const QProcessEnvironment &env, const QStringList &arguments = {})
    {
        m_program = std::make_unique<QProcess>();
        m_program->setProcessEnvironment(env);
        m_program->setWorkingDirectory(m_dir->path());
        m_program->setProcessChannelMode(QProcess::SeparateChannels);
        m_protocol.clear();
        m_decoder.resetState();
        m_seenWindows.clear();
        m_program->start(qEnvironmentVariable("SARVALON_EXECUTABLE"), arguments);
        QVERIFY2(m_program->waitForStarted(kTimeout), qPrintable(m_program->errorString()));
    }

    // The program started with env, its window drawn and given the keyboard (a click on it).
    void startedWithTheKeyboard(const QProcessEnvironment &env)
    {
        CHECKED(startProgram(env));
        CHECKED(waitForClient());
        CHECKED(click(m_client.topLeft() + QPoint(4, 4)));
        qsizetype from = 0;
        CHECKED(waitForBox(&from));   // the main window has the keyboard, a surface on Wayland
    }

    // The screen and the program's last words, when the test has failed; the program ended.
    void endProgram(const char *test)
    {
        if (QTest::currentTestFailed()) {
            const QString shot = u"%1-%2.png"_s.arg(QString::fromLatin1(test), QString::fromLatin1(QTest::currentTestFunction()));
            if (grabScreen().save(shot))
                qInfo("screen at the failure: %s", qPrintable(QDir(shot).absolutePath()));
            qInfo("the program's last words:\n%s", qPrintable(protocol().right(3000)));
            if (QFile words(shot + u".log"_s); words.open(QIODevice::WriteOnly))
                words.write(protocol().toUtf8());
            if (m_program && m_program->state() == QProcess::NotRunning)
                qInfo("the program had ended: %s %d", m_program->exitStatus() == QProcess::CrashExit ? "signal" : "exit",
                      m_program->exitCode());
        }
        if (m_program && m_program->state() != QProcess::NotRunning) {
            m_program->kill();
            m_program->waitForFinished(kTimeout);
        }
        m_program.reset();
    }

    QString protocol() const   // what the program said and heard so far
    {
        if (m_program)
            m_protocol += m_decoder(m_program->readAllStandardError());
        return m_protocol;
    }

    // Waits until the protocol shows a message at or beyond the offset from.
    void waitForProtocol(const QRegularExpression &message, qsizetype from, QRegularExpressionMatch *found = nullptr) const
    {
        QRegularExpressionMatch match;
        const auto seen = [&] {
            match = message.match(protocol(), from);
            return match.hasMatch();
        };
        QTRY_VERIFY2_WITH_TIMEOUT(seen(), qPrintable(u"no message /%1/"_s.arg(message.pattern())), kTimeout);
        if (found)
            *found = match;
    }

    // A window of the program opens, its main window or a box, and has the keyboard. On Wayland: a
    // new top-level surface of the compositor's shell, and the keyboard's entry into that surface
    // (other messages may come between). On X11 (m_xDisplay): a window that had no focus before gets it.
    void waitForBox(qsizetype *from)
    {
        if (!m_xDisplay.isEmpty()) {
            QString focused;
            bool found = false;   // once seen, for good: Qt Test asks again after its wait
            const auto newFocus = [&] {
                if (!found) {
                    focused = focusedXWindow();
                    found = !focused.isEmpty() && !m_seenWindows.contains(focused);
                }
                return found;
            };
            QTRY_VERIFY2_WITH_TIMEOUT(newFocus(), "no new window has the keyboard", kTimeout);
            m_seenWindows.insert(focused);
            return;
        }
        static const QRegularExpression toplevel(u"-> xdg_surface@(\\d+)\\.get_toplevel\\(new id xdg_toplevel@(\\d+)"_s);
        QRegularExpressionMatch found;
        CHECKED(waitForProtocol(toplevel, *from, &found));
        // The surface it was made from: ids are used again, so the last one made before.
        const QString xdgSurface = found.captured(1);
        const QString toplevelId = found.captured(2);
        const QRegularExpression made(u"get_xdg_surface\\(new id xdg_surface@%1, wl_surface@(\\d+)\\)"_s.arg(xdgSurface));
        QString surface;
        for (QRegularExpressionMatchIterator it = made.globalMatch(protocol().left(found.capturedStart())); it.hasNext();)
            surface = it.next().captured(1);
        QVERIFY2(!surface.isEmpty(), "a top-level surface that was never made");
        const QRegularExpression entered(u"wl_keyboard@\\d+\\.enter\\(\\d+, wl_surface@%1,"_s.arg(surface));
        CHECKED(waitForProtocol(entered, found.capturedEnd(), &found));
        m_boxXdgSurface = xdgSurface;
        m_boxToplevel = toplevelId;
        *from = found.capturedEnd();
        m_boxSurface = surface;
    }

    // A box has gone and the keyboard is back where it was before.
    void waitForBoxGone(qsizetype from, const QString &backTo) const
    {
        if (!m_xDisplay.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(focusedXWindow(), backTo, kTimeout);
            return;
        }
        static const QRegularExpression gone(u"-> xdg_toplevel@\\d+\\.destroy\\("_s);
        CHECKED(waitForProtocol(gone, from));
    }

    // What a command run on the program's X display prints, and its exit code.
    QString runOnXDisplay(const QString &program, const QStringList &arguments, int *exitCode = nullptr) const
    {
        QProcess query;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, m_xDisplay);
        env.insert(u"XAUTHORITY"_s, m_xAuthority);
        query.setProcessEnvironment(env);
        query.start(program, arguments);
        query.waitForFinished(kTimeout);
        if (exitCode)
            *exitCode = query.exitStatus() == QProcess::NormalExit ? query.exitCode() : -1;
        return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
    }

    // What it prints; empty where it fails.
    QString onXDisplay(const QString &program, const QStringList &arguments) const
    {
        int exitCode = 0;
        const QString output = runOnXDisplay(program, arguments, &exitCode);
        return exitCode == 0 ? output : QString();
    }

    QString focusedXWindow() const { return onXDisplay(u"xdotool"_s, {u"getwindowfocus"_s}); }

    // On X11: the window that has the keyboard can be moved and closed, and neither resized nor
    // maximized (the window manager's menu offers neither); a box tells the window
    // manager that it can't be minimized either, away from the window it blocks (KWin offers it
    // all the same: there the box comes back, see boxWholeAndInSight()).
    void offersNoOtherSize(bool box) const
    {
        const QString actions = onXDisplay(u"xprop"_s, {u"-id"_s, focusedXWindow(), u"_NET_WM_ALLOWED_ACTIONS"_s});
        QVERIFY2(actions.contains(u"_NET_WM_ACTION_CLOSE"_s), qPrintable(actions));
        // Full screen not among them: xfwm4 offers it to any window (requestsOfTheWindowManager()
        // sees that it is left at once).
        for (const QString &action : {u"RESIZE"_s, u"MAXIMIZE_HORZ"_s, u"MAXIMIZE_VERT"_s})
            QVERIFY2(!actions.contains(u"_NET_WM_ACTION_"_s + action), qPrintable(actions));
        if (!box)
            return;
        // What the program tells every window manager (Motif hints): functions given (flag 1), not
        // "all but" (function 1), neither minimize (8) nor maximize (16).
        const QString motif = onXDisplay(u"xprop"_s, {u"-id"_s, focusedXWindow(), u"_MOTIF_WM_HINTS"_s});
        const QStringList fields = motif.section(u'=', 1).split(u',');
        const uint flags = fields.value(0).trimmed().toUInt(nullptr, 16);
        const uint functions = fields.value(1).trimmed().toUInt(nullptr, 16);
        QVERIFY2((flags & 1) && !(functions & (1 | 8 | 16)), qPrintable(motif));
    }

    // Starts the window manager on the test's X server, with env (DISPLAY and XAUTHORITY its
    // own), once it manages the screen; skipped, with the reason, where it can't start.
    void startWindowManager(const WindowManager &wm, const QProcessEnvironment &env)
    {
        const QString path = QStandardPaths::findExecutable(wm.executable);
        if (path.isEmpty())
            QSKIP(qPrintable(u"%1 is not installed (Debian package %2)"_s.arg(wm.executable, QLatin1StringView(wm.package))));
        m_xDisplay = env.value(u"DISPLAY"_s);
        m_xAuthority = env.value(u"XAUTHORITY"_s);
        m_windowManager = std::make_unique<QProcess>();
        m_windowManager->setProcessEnvironment(env);
        m_windowManager->setProcessChannelMode(QProcess::MergedChannels);
        m_windowManager->start(path, wm.arguments);
        const auto managing = [&] {
            return onXDisplay(u"xprop"_s, {u"-root"_s, u"_NET_SUPPORTING_WM_CHECK"_s}).contains(u"window id"_s)
                   || m_windowManager->state() == QProcess::NotRunning;
        };
        QTRY_VERIFY_WITH_TIMEOUT(managing(), kTimeout);
        if (m_windowManager->state() == QProcess::NotRunning)
            QSKIP(qPrintable(wm.executable + u" did not start: "_s + QString::fromLocal8Bit(m_windowManager->readAll()).right(400)));
        m_titleFont = wm.titleFont;
        m_titleBarRoom = wm.titleBarRoom;
    }

    void endWindowManager()
    {
        if (m_windowManager) {
            m_windowManager->terminate();
            if (!m_windowManager->waitForFinished(kTimeout))
                m_windowManager->kill();
        }
        m_windowManager.reset();
    }

    QString xProperty(const QString &window, const char *property) const
    {
        return onXDisplay(u"xprop"_s, {u"-id"_s, window, QString::fromLatin1(property)});
    }

    // An X window's width and height, without the frame around it.
    QSize xWindowSize(const QString &window) const
    {
        const QString info = onXDisplay(u"xwininfo"_s, {u"-id"_s, window});
        static const QRegularExpression width(u"Width: (\\d+)"_s), height(u"Height: (\\d+)"_s);
        return QSize(width.match(info).captured(1).toInt(), height.match(info).captured(1).toInt());
    }

    // On X11: the window manager's requests by EWMH, as its keys and menus send them: maximize,
    // full screen, and a place and size of its own (as tiling or an edge dragged give), each left
    // at once, the window at its size and in no such state; then nothing more passes.
    void requestsOfTheWindowManager()
    {
        const QString window = focusedXWindow();
        const QSize size = xWindowSize(window);
        QVERIFY(size.isValid());
        const QList<QStringList> requests{{u"-b"_s, u"add,maximized_vert,maximized_horz"_s},
                                          {u"-b"_s, u"add,fullscreen"_s},
                                          {u"-e"_s, u"0,0,0,700,%1"_s.arg(m_output.height())}};
        for (const QStringList &request : requests) {
            int exitCode = 0;
            runOnXDisplay(u"wmctrl"_s, QStringList{u"-i"_s, u"-r"_s, window} + request, &exitCode);
            QCOMPARE(exitCode, 0);
            const auto kept = [&] {
                const QString state = xProperty(window, "_NET_WM_STATE");
                return xWindowSize(window) == size && !state.contains(u"FULLSCREEN"_s) && !state.contains(u"MAXIMIZED"_s);
            };
            QTRY_VERIFY2_WITH_TIMEOUT(kept(), qPrintable(u"%1: %2 by %3, %4"_s.arg(request.join(u' '))
                                                              .arg(xWindowSize(window).width()).arg(xWindowSize(window).height())
                                                              .arg(xProperty(window, "_NET_WM_STATE"))),
                                      kTimeout);
            CHECKED(waitForClient());
        }
        CHECKED(settledWithoutLoop());
    }

    // Once the desktop's requests are answered, nothing more passes between it and the window
    // over three seconds: a loop of resizes shows here at any rate, however little processor time
    // it takes. On X11 the window's configure events count, on Wayland the compositor's configures.
    void settledWithoutLoop()
    {
        if (!m_xDisplay.isEmpty()) {
            int exitCode = 0;
            const QString events = runOnXDisplay(u"timeout"_s, {u"3"_s, u"stdbuf"_s, u"-oL"_s, u"xev"_s, u"-id"_s, focusedXWindow(),
                                                                u"-event"_s, u"structure"_s}, &exitCode);
            QCOMPARE(exitCode, 124);   // xev watched the window until the time ran out
            QVERIFY2(!events.contains(u"ConfigureNotify"_s), qPrintable(events.right(600)));
            return;
        }
        // A configure with one state at most (activated) comes when the window gains or loses the
        // keyboard; one with more (tiled on a side, maximized) is the desktop asking again, and so
        // is a run of them beyond what a click's activations make.
        static const QRegularExpression configure(u"xdg_toplevel@\\d+\\.configure\\(\\d+, \\d+, array\\[(\\d+)\\]"_s);
        const qsizetype from = protocol().size();
        QTest::qWait(3000);   // the stretch watched
        const QString said = protocol().mid(from);
        int count = 0;
        for (QRegularExpressionMatchIterator it = configure.globalMatch(said); it.hasNext(); ++count)
            QVERIFY2(it.next().captured(1).toInt() <= 4, qPrintable(said.right(600)));
        QVERIFY2(count <= 4, qPrintable(u"%1 configures in 3 s: %2"_s.arg(count).arg(said.right(600))));
    }

    // On Wayland: the box that has the keyboard, minimized in each of the desktop's ways
    // (m_minimizers: its key, a click on Qt's own title bar), comes back at once: the keyboard
    // enters it again (it had left), or enters the box shown anew as a new top level. from moves
    // past it.
    void boxBackOnWayland(qsizetype *from)
    {
        for (const std::function<void()> &minimize : std::as_const(m_minimizers)) {
            const qsizetype before = protocol().size();
            CHECKED(minimize());
            const QRegularExpression back(
                u"wl_keyboard@\\d+\\.enter\\(\\d+, wl_surface@%1,|-> xdg_surface@\\d+\\.get_toplevel\\("_s.arg(m_boxSurface));
            QRegularExpressionMatch found;
            CHECKED(waitForProtocol(back, before, &found));
            *from = found.capturedEnd();
            if (found.captured(0).contains(u"get_toplevel"_s)) {
                *from = found.capturedStart();
                CHECKED(waitForBox(from));
            }
        }
    }

    // Where Qt draws the frame on Wayland: the main window's title bar's top row, while nothing
    // covers the window's top right: above the client area the menu bar and the title bar are one
    // light run, and the compositor's background begins above it.
    int qtTitleBarTop(const QImage &screen) const
    {
        const int x = m_client.right() - 1;   // right of the buttons
        int y = m_client.top() - 1;
        while (y > 0 && qGray(screen.pixel(x, y - 1)) > 200)
            --y;
        return y;
    }

    // Where Qt draws the frame on Wayland: the box's minimize button, found on the screen. Qt's
    // title bar is 30 rows high and its background, the palette's window colour, fills its top rows
    // from edge to edge: the box's frame is the run of that colour as wide as the box's window
    // geometry, which the program told the compositor. Its buttons are 18 wide, 5 apart and 8 from
    // the right edge: close, maximize, minimize.
    void clickQtMinimizeOfTheBox() const
    {
        const QImage screen = grabScreen();
        const QRgb background = screen.pixel(m_client.right() - 1, qtTitleBarTop(screen) + 3);
        QString width;
        const QRegularExpression geometry(u"xdg_surface@%1\\.set_window_geometry\\(\\d+, \\d+, (\\d+),"_s.arg(m_boxXdgSurface));
        for (QRegularExpressionMatchIterator it = geometry.globalMatch(protocol()); it.hasNext();)
            width = it.next().captured(1);
        const int boxWidth = width.toInt();
        for (int y = 0; y < m_output.height(); ++y) {
            for (int x = 0; x < m_output.width();) {
                int end = x;
                while (end < m_output.width() && screen.pixel(end, y) == background)
                    ++end;
                const int run = end - x;
                if (run >= boxWidth - 8 && run <= boxWidth) {
                    const int right = end + (boxWidth - run) / 2;
                    CHECKED(click(QPoint(right - 8 - 2 * 18 - 2 * 5 - 18 / 2, y + 15)));
                    return;
                }
                x = end + 1;
            }
        }
        QFAIL(qPrintable(u"no title bar %1 wide on the screen"_s.arg(boxWidth)));
    }

    // On Wayland, where the row knows the desktop's title bar (m_titleBarRoom): the box's title,
    // with what the desktop adds to a title that the window has too (m_titleSuffix), in the
    // desktop's title font, fits the box's width less the room the title bar takes besides.
    void boxWholeOnWayland()
    {
        if (m_titleBarRoom == 0)
            return;
        const auto last = [this](const QRegularExpression &said) {
            QString value;
            for (QRegularExpressionMatchIterator it = said.globalMatch(protocol()); it.hasNext();)
                value = it.next().captured(1);
            return value;
        };
        const QString title = last(QRegularExpression(u"xdg_toplevel@%1\\.set_title\\(\"(.*)\"\\)"_s.arg(m_boxToplevel)));
        static const QRegularExpression firstTitle(u"xdg_toplevel@\\d+\\.set_title\\(\"(.*)\"\\)"_s);
        const QString window = firstTitle.match(protocol()).captured(1);   // the main window's, made first
        QVERIFY(!title.isEmpty());
        const QString shown = title == window ? title + m_titleSuffix : title;
        const QRegularExpression geometry(u"xdg_surface@%1\\.set_window_geometry\\(\\d+, \\d+, (\\d+),"_s.arg(m_boxXdgSurface));
        const int needed = QFontMetrics(m_titleFont).horizontalAdvance(shown) + m_titleBarRoom;
        QTRY_VERIFY2_WITH_TIMEOUT(last(geometry).toInt() >= needed,
                                  qPrintable(u"\"%1\" needs %2 pixels, the box is %3 wide"_s.arg(shown).arg(needed).arg(last(geometry))),
                                  kTimeout);
    }

    // A box that has the keyboard on X11: its title shows whole in the title bar (the title as the
    // window manager shows it, with what it adds, in its title font, against the box's width less
    // the room its title bar takes besides), and when it is minimized it comes back at once, with
    // the keyboard.
    void boxWholeAndInSight()
    {
        const QString box = focusedXWindow();
        static const QRegularExpression quoted(u"= \"(.*)\"$"_s);
        const QString visible = quoted.match(xProperty(box, "_NET_WM_VISIBLE_NAME")).captured(1);
        const QString title = visible.isEmpty() ? quoted.match(xProperty(box, "_NET_WM_NAME")).captured(1) : visible;
        QVERIFY(!title.isEmpty());
        const int needed = QFontMetrics(m_titleFont).horizontalAdvance(title) + m_titleBarRoom;
        // A box is widened for its title once shown.
        QTRY_VERIFY2_WITH_TIMEOUT(xWindowSize(box).width() >= needed,
                                  qPrintable(u"\"%1\" needs %2 pixels, the box is %3 wide"_s.arg(title).arg(needed)
                                                 .arg(xWindowSize(box).width())),
                                  kTimeout);

        // Waits until the window manager has minimized it, or for ten seconds where it came back
        // before xdotool could see it go.
        runOnXDisplay(u"timeout"_s, {u"10"_s, u"xdotool"_s, u"windowminimize"_s, u"--sync"_s, box});
        const auto back = [&] {
            return xProperty(box, "WM_STATE").contains(u"Normal"_s) && focusedXWindow() == box;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(back(), qPrintable(xProperty(box, "WM_STATE")), kTimeout);
    }

    void waitForEnd(int exitCode) const
    {
        QTRY_COMPARE_WITH_TIMEOUT(m_program->state(), QProcess::NotRunning, kTimeout);
        QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_program->exitCode(), exitCode);
    }

    // The window shows at its defined size, the same on two screenshots: a client area of 533 by
    // 420 pixels, once drawn.
    void waitForClient()
    {
        const QSize defined = app::toPixelSize(app::form1Window().clientArea);
        QRect before;
        bool still = false;   // once seen, for good: Qt Test asks again after its wait
        const auto shown = [&] {
            if (still)
                return true;
            const QRect now = darkGreenArea(grabScreen(), m_output);
            still = now == before && now.size() == defined;
            before = now;
            return still;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(shown(), qPrintable(u"the client area is %1 by %2"_s.arg(before.width()).arg(before.height())),
                                  kTimeout);
        m_client = before;
    }

    // The program uses next to no processor time over two seconds, while it keeps running.
    void waitForIdle() const
    {
        const long ticksPerSecond = sysconf(_SC_CLK_TCK);
        const long long allowed = ticksPerSecond / 5;   // a tenth of the time
        QList<std::pair<qint64, long long>> samples;   // ms since start, ticks
        QElapsedTimer clock;
        clock.start();
        long long used = -1;
        bool seen = false;   // once seen, for good: Qt Test asks again after its wait
        const auto idle = [&] {
            if (seen)
                return true;
            const long long ticks = cpuTicks(m_program->processId());
            samples.append({clock.elapsed(), ticks});
            while (samples.size() > 1 && samples.at(1).first <= clock.elapsed() - 2000)
                samples.removeFirst();
            if (ticks < 0 || samples.first().first > clock.elapsed() - 2000)
                return false;
            used = ticks - samples.first().second;
            seen = used <= allowed;
            return seen;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(idle(), qPrintable(u"%1 of %2 clock ticks used in 2 s"_s.arg(used).arg(2 * ticksPerSecond)),
                                  kTimeout);
        QCOMPARE(m_program->state(), QProcess::Running);
    }

    void click(QPoint screen) const
    {
        // Where the X pointer enters a compositor's window, the compositor puts its own pointer
        // there (weston's moves by the X pointer's steps otherwise, and the two drift apart): so the
        // click comes from outside, with a pause for the compositor to see the entry.
        const QString outside = QString::number(m_output.width() + 10);
        const QString pause = u"0.05"_s;
        QVERIFY(xdotool({u"mousemove"_s, outside, outside, u"sleep"_s, pause, u"mousemove"_s, QString::number(screen.x()),
                         QString::number(screen.y()), u"sleep"_s, pause, u"click"_s, u"1"_s}));
    }

    void type(const QString &text) const { QVERIFY(xdotool({u"type"_s, u"--delay"_s, u"20"_s, u"--"_s, text})); }
    void key(const char *keysym) const { QVERIFY(xdotool({u"key"_s, QString::fromLatin1(keysym)})); }

    // "Создать термин", the first item of "Файл": its menu opens over the client area's top left.
    void chooseFirstFileMenuItem() const
    {
        const QPoint fileMenu(m_client.left() + 20, m_client.top() - 10);
        const QPoint underTheMenu = m_client.topLeft() + QPoint(10, 10);
        CHECKED(click(fileMenu));
        QTRY_VERIFY_WITH_TIMEOUT(QColor(grabScreen().pixel(underTheMenu)) != kDarkGreen, kTimeout);
        CHECKED(key("Down"));
        CHECKED(key("Return"));
        QTRY_COMPARE_WITH_TIMEOUT(QColor(grabScreen().pixel(onScreen("Cbo2").topLeft() + QPoint(10, -12))), kLightGreen,
                                  kTimeout);
    }

    // A term typed into "Термин" and entered: the list shows lines entries, the topic first.
    void addTerm(const QString &term, int lines) const
    {
        CHECKED(click(onScreen("Txt2").center()));
        CHECKED(type(term));
        CHECKED(key("Return"));
        QTRY_COMPARE_WITH_TIMEOUT(listLines(), lines, kTimeout);
    }

    int listLines() const { return textLines(grabScreen(), onScreen("Lst1").adjusted(3, 3, -3, -3)); }
    QRect onScreen(const char *control) const { return definedRect(control).translated(m_client.topLeft()); }

    // "Записать в файл" with no name chosen yet: the save dialog asks, and name is typed there.
    void saveFirstTime(const QString &name)
    {
        qsizetype from = protocol().size();
        CHECKED(click(onScreen("Cmd4").center()));
        CHECKED(waitForBox(&from));
        CHECKED(type(name));
        CHECKED(key("Return"));
    }

    // A subject, a topic and a term typed, saved through the save dialog into terms.txt in the
    // program's working folder, where the dialog opens; the term arrives in the file. The name alone
    // is typed: the name box's completer opens a popup for a folder typed, and on a busy machine
    // that took a "/" of a whole path.
    void termTypedAndSaved(const QString &path)
    {
        QCOMPARE(path, QDir(m_program->workingDirectory()).filePath(u"terms.txt"_s));
        CHECKED(chooseFirstFileMenuItem());
        CHECKED(click(onScreen("Cbo2").center()));
        CHECKED(type(u"Fauna"_s));
        CHECKED(addTerm(u"lynx"_s, 2));
        CHECKED(saveFirstTime(u"terms.txt"_s));
        QTRY_COMPARE_WITH_TIMEOUT(contents(path), QByteArray("Fauna\r\nlynx\r\n"), kTimeout);
    }

    // The desktop's own requests (keys, the window having the keyboard), one by one and then all at
    // once, leave the window at its size and the program idle, and the tiling key (tile) starts no
    // loop; then a term typed and saved arrives
    // in the file, and the desktop's close key asks first: Return (Да) saves the later term and ends.
    void usedThroughTheDesktop(const QList<QByteArray> &requests, const char *tile)
    {
        CHECKED(click(m_client.topLeft() + QPoint(4, 4)));   // the keyboard's focus to the window
        m_answered.clear();
        for (const QByteArray &request : requests) {
            CHECKED(key(request.constData()));
            CHECKED(waitForClient());
            m_answered.append(protocol().size());
        }
        QStringList quickly{u"key"_s};   // in the same order: the last tiles it again, to the other side
        for (const QByteArray &request : requests)
            quickly << QString::fromLatin1(request);
        QVERIFY(xdotool(quickly));
        CHECKED(waitForClient());
        CHECKED(waitForIdle());
        CHECKED(waitForClient());
        // Tiled once more (the quick requests may have ended in the normal state), and with the
        // caret blinking in a box, so that the window draws twice a second and what it has told
        // the compositor last takes effect with each drawing.
        CHECKED(key(tile));
        CHECKED(waitForClient());   // where the desktop has moved it (KWin moves a window it can't tile)
        CHECKED(chooseFirstFileMenuItem());
        CHECKED(click(onScreen("Cbo2").center()));
        CHECKED(settledWithoutLoop());
        CHECKED(termSavedAndEnded([this] { key("alt+F4"); }));
    }

    // A term typed and saved arrives in the file; the question of "Очистить список" shows whole and
    // stays in sight (on X11), and Esc keeps the list; the desktop's close request asks first, and
    // Return (Да) saves the later term and ends.
    template <typename Close> void termSavedAndEnded(Close closeRequest)
    {
        const QString path = m_dir->filePath(u"terms.txt"_s);
        CHECKED(termTypedAndSaved(path));
        const QString window = focusedXWindow();
        qsizetype from = protocol().size();
        CHECKED(click(onScreen("Cmd3").center()));
        CHECKED(waitForBox(&from));   // "ОЧИСТИТЬ СПИСОК?"
        if (!m_xDisplay.isEmpty())
            CHECKED(boxWholeAndInSight());
        else
            CHECKED(boxWholeOnWayland());
        if (m_xDisplay.isEmpty())
            CHECKED(boxBackOnWayland(&from));
        CHECKED(key("Escape"));
        CHECKED(waitForBoxGone(from, window));
        CHECKED(addTerm(u"ibex"_s, 3));
        from = protocol().size();
        CHECKED(closeRequest());
        CHECKED(waitForBox(&from));   // "Сохранить список терминов перед выходом?"
        if (!m_xDisplay.isEmpty()) {
            CHECKED(offersNoOtherSize(true));
            CHECKED(boxWholeAndInSight());
        }
        CHECKED(key("Return"));
        CHECKED(waitForEnd(0));
        QCOMPARE(contents(path), QByteArray("Fauna\r\nlynx\r\nibex\r\n"));
    }

    const QSize m_output;   // at the top left of the X screen
    std::unique_ptr<QTemporaryDir> m_dir;
    QProcessEnvironment m_env;   // the compositor's and the program's
    std::unique_ptr<QProcess> m_program;
    QString m_xDisplay;   // where the program shows on XWayland
    QString m_xAuthority;
    QSet<QString> m_seenWindows;   // on X11: those that had the keyboard
    mutable QString m_protocol;
    mutable QStringDecoder m_decoder{QStringDecoder::Utf8};
    QRect m_client;   // on the screen
    QList<qsizetype> m_answered;   // the protocol's length once each of the desktop's requests was answered
    std::unique_ptr<QProcess> m_windowManager;   // on the test's X server
    QString m_boxSurface;   // on Wayland: the last box's, its shell surface and its top level
    QString m_boxXdgSurface;
    QString m_boxToplevel;
    QString m_titleSuffix;   // what the desktop adds to the title of a window named like another
    QList<std::function<void()>> m_minimizers;   // on Wayland: each minimizes the box that has the keyboard
    QFont m_titleFont;
    int m_titleBarRoom = 0;
};

} // namespace desktoptest

Q_DECLARE_METATYPE(desktoptest::WindowManager)
