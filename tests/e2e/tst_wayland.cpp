// The built program on Wayland: weston, Debian's reference compositor, runs with its X11 backend
// inside Xvfb, so that real clicks (xdotool) reach Qt's own title bar, and the screen is read from
// screenshots of the X server. What the program and weston say to each other (WAYLAND_DEBUG) shows
// when the compositor has configured a state and when a box has opened.
#include "checked.h"

#include <twips.h>
#include <windowdef.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLibraryInfo>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kTimeout = 15000;   // ms; weston and the program share a busy machine
const QSize kOutput(1000, 700);
const QSize kMaximized(1000, 668);   // weston's panel takes 32 rows
const QString kSocket = u"sarvalon-test"_s;   // weston's output, inside Xvfb's 1024 by 768 screen
const QColor kDarkGreen(0, 128, 0);
const QColor kLightGreen(192, 255, 192);

// Qt's own title bar on Wayland: 30 pixels high with a border of 3 on the other sides, its buttons
// 18 wide, 5 apart and 8 from the right edge: close, then maximize, then minimize.
constexpr int kTitleBarHeight = 30;
constexpr int kBorder = 3;
constexpr int kCloseFromRight = 8 + 18 / 2;
constexpr int kMaximizeFromRight = 8 + 18 + 5 + 18 / 2;

// A control's rectangle in the client area: its place plus the places of its containers.
QRect definedRect(const char *name)
{
    const app::ControlDef *def = app::findControl(name);
    const QRect place = app::toPixels(def->place);
    if (std::strcmp(def->container, app::form1Window().name) == 0)
        return place;
    return place.translated(definedRect(def->container).topLeft());
}

bool xdotool(const QStringList &arguments)
{
    return QProcess::execute(u"xdotool"_s, arguments) == 0;
}

QImage grabScreen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

// The rectangle the window's dark green covers: the client area below the menu bar, while the
// message panel, or the term-entry panel inside its margins, shows.
QRect darkGreenArea(const QImage &screen)
{
    QRect area;
    for (int y = 0; y < kOutput.height(); ++y) {
        for (int x = 0; x < kOutput.width(); ++x) {
            if (QColor(screen.pixel(x, y)) == kDarkGreen)
                area |= QRect(x, y, 1, 1);
        }
    }
    return area;
}

// The lines of text in a region: runs of rows that hold ink (dark pixels on a light background),
// across gaps of up to two rows (the dot of an "i").
int textLines(const QImage &image, const QRect &region)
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

} // namespace

class tst_Wayland : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void keepsItsSize_data();
    void keepsItsSize();
    void termSavedAndCloseAsks();
    void recoveryOffer();
    void noticeLeavesTheBoxes();

private:
    void startProgram();
    QString protocol() const;   // what the program said and heard so far
    void waitForProtocol(const QRegularExpression &message, qsizetype from,
                         QRegularExpressionMatch *found = nullptr) const;
    void waitForBox(qsizetype *from) const;
    void waitForStateAndBack(QSize configured, qsizetype from) const;
    void waitForEnd(int exitCode) const;
    void waitForClient();

    void click(QPoint screen) const;
    void type(const QString &text) const;
    void key(const char *keysym) const;
    void chooseFirstFileMenuItem() const;   // "Создать термин"
    void addTerm(const QString &term) const;
    void saveFirstTime(const QString &path) const;
    int listLines() const { return textLines(grabScreen(), onScreen("Lst1").adjusted(3, 3, -3, -3)); }

    QRect onScreen(const char *control) const { return definedRect(control).translated(m_client.topLeft()); }
    int titleBarTop() const;
    QPoint titleBarButton(int fromRight) const;

    QString m_executable;
    QString m_westonExecutable;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_runtime;   // XDG_RUNTIME_DIR of weston and the program
    std::unique_ptr<QProcess> m_weston;
    std::unique_ptr<QProcess> m_program;
    mutable QString m_protocol;
    mutable QStringDecoder m_decoder{QStringDecoder::Utf8};
    QRect m_client;   // on the screen
    int m_titleBarTop = 0;
};

void tst_Wayland::initTestCase()
{
    QVERIFY2(QGuiApplication::platformName() == u"xcb"_s,
             "needs a real X server: run under xvfb-run with QT_QPA_PLATFORM=xcb");
    m_executable = qEnvironmentVariable("SARVALON_EXECUTABLE");
    QVERIFY2(!m_executable.isEmpty(), "SARVALON_EXECUTABLE names the program to test");
    m_westonExecutable = QStandardPaths::findExecutable(u"weston"_s);
    if (m_westonExecutable.isEmpty())
        QSKIP("weston is not installed (Debian package weston)");
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) + u"/platforms/libqwayland-generic.so"_s))
        QSKIP("Qt's Wayland platform is not installed (Debian package qt6-wayland)");
}

// Each test gets a compositor of its own: nothing a test leaves in weston (where its pointer is,
// where it places the next window) reaches the next one.
void tst_Wayland::init()
{
    cleanup();   // after a failed init() Qt Test calls no cleanup()
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_runtime = m_dir->filePath(u"runtime"_s);
    QVERIFY(QDir().mkdir(m_runtime));
    // The compositor refuses a runtime folder that others may enter.
    QVERIFY(QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(QDir().mkdir(m_dir->filePath(u"home"_s)));

    // No on-screen keyboard: weston's own would open over the list whenever a box takes the caret.
    const QString config = m_dir->filePath(u"weston.ini"_s);
    QFile ini(config);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[input-method]\npath=\n");
    ini.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"XDG_RUNTIME_DIR"_s, m_runtime);
    env.insert(u"HOME"_s, m_dir->filePath(u"home"_s));
    m_weston = std::make_unique<QProcess>();
    m_weston->setProcessEnvironment(env);
    m_weston->setProcessChannelMode(QProcess::MergedChannels);
    m_weston->start(m_westonExecutable, {u"--backend=x11-backend.so"_s, u"--socket="_s + kSocket, u"--config="_s + config,
                                         u"--idle-time=0"_s, u"--width=%1"_s.arg(kOutput.width()),
                                         u"--height=%1"_s.arg(kOutput.height())});
    const QString socket = QDir(m_runtime).filePath(kSocket);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket) || m_weston->state() == QProcess::NotRunning, kTimeout);
    if (!QFile::exists(socket))
        QSKIP(qPrintable(u"weston did not start: "_s + QString::fromLocal8Bit(m_weston->readAll()).right(400)));

    CHECKED(startProgram());
    CHECKED(waitForClient());
}

void tst_Wayland::startProgram()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        env.remove(QString::fromLatin1(name));   // Wayland alone, and no user files touched
    env.insert(u"QT_QPA_PLATFORM"_s, u"wayland"_s);
    env.insert(u"WAYLAND_DISPLAY"_s, kSocket);
    env.insert(u"XDG_RUNTIME_DIR"_s, m_runtime);
    env.insert(u"HOME"_s, m_dir->filePath(u"home"_s));
    env.insert(u"WAYLAND_DEBUG"_s, u"1"_s);
    m_program = std::make_unique<QProcess>();
    m_program->setProcessEnvironment(env);
    m_program->setWorkingDirectory(m_dir->path());
    m_program->setProcessChannelMode(QProcess::SeparateChannels);
    m_protocol.clear();
    m_decoder.resetState();
    m_program->start(m_executable, {});
    QVERIFY2(m_program->waitForStarted(kTimeout), qPrintable(m_program->errorString()));
}

// The window maps at its defined size: a client area of 533 by 420 pixels, once drawn.
void tst_Wayland::waitForClient()
{
    const QSize defined = app::toPixelSize(app::form1Window().clientArea);
    QRect before;
    const auto shown = [&] {
        const QRect now = darkGreenArea(grabScreen());
        const bool still = now == before && now.size() == defined;
        before = now;
        return still;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(shown(), qPrintable(u"the client area is %1 by %2"_s.arg(before.width()).arg(before.height())),
                              kTimeout);
    m_client = before;
    m_titleBarTop = titleBarTop();
}

void tst_Wayland::cleanup()
{
    if (QTest::currentTestFailed()) {
        const QString shot = u"tst_wayland-%1.png"_s.arg(QString::fromLatin1(QTest::currentTestFunction()));
        if (grabScreen().save(shot))
            qInfo("screen at the failure: %s", qPrintable(QDir(shot).absolutePath()));
        qInfo("the program's last words:\n%s", qPrintable(protocol().right(3000)));
    }
    if (m_program && m_program->state() != QProcess::NotRunning) {
        m_program->kill();
        m_program->waitForFinished(kTimeout);
    }
    m_program.reset();
    if (m_weston) {
        m_weston->terminate();
        if (!m_weston->waitForFinished(kTimeout))
            m_weston->kill();
    }
    m_weston.reset();
    m_dir.reset();
}

QString tst_Wayland::protocol() const
{
    if (m_program)
        m_protocol += m_decoder(m_program->readAllStandardError());
    return m_protocol;
}

// Waits until the protocol shows a message at or beyond the offset from.
void tst_Wayland::waitForProtocol(const QRegularExpression &message, qsizetype from,
                                  QRegularExpressionMatch *found) const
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

// A window of the program opens, its main window or a box, and has the keyboard: a new top-level
// surface of the compositor's shell, and the keyboard's entry into that surface.
void tst_Wayland::waitForBox(qsizetype *from) const
{
    static const QRegularExpression toplevel(
        u"get_xdg_surface\\(new id xdg_surface@(\\d+), wl_surface@(\\d+)\\)\\n[^\\n]*-> xdg_surface@\\1\\.get_toplevel\\("_s);
    QRegularExpressionMatch found;
    CHECKED(waitForProtocol(toplevel, *from, &found));
    const QRegularExpression entered(u"wl_keyboard@\\d+\\.enter\\(\\d+, wl_surface@%1,"_s.arg(found.captured(2)));
    CHECKED(waitForProtocol(entered, found.capturedEnd(), &found));
    *from = found.capturedEnd();
}

// The compositor configures a window at the size of a maximized or full-screen state, and later at
// a size of the window's own choosing (0 by 0): it is back in its normal state.
void tst_Wayland::waitForStateAndBack(QSize configured, qsizetype from) const
{
    const QRegularExpression inState(
        u"xdg_toplevel@\\d+\\.configure\\(%1, %2, "_s.arg(configured.width()).arg(configured.height()));
    QRegularExpressionMatch found;
    CHECKED(waitForProtocol(inState, from, &found));
    static const QRegularExpression normal(u"xdg_toplevel@\\d+\\.configure\\(0, 0, "_s);
    CHECKED(waitForProtocol(normal, found.capturedEnd()));
}

void tst_Wayland::waitForEnd(int exitCode) const
{
    QTRY_COMPARE_WITH_TIMEOUT(m_program->state(), QProcess::NotRunning, kTimeout);
    QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program->exitCode(), exitCode);
}

void tst_Wayland::click(QPoint screen) const
{
    // Weston's X11 backend moves its pointer by the X pointer's steps, from where it was, and the
    // two drift apart. Where the X pointer enters its window, it puts its own there: so the click
    // comes from outside, with a pause for weston to see the entry.
    const QString outside = QString::number(kOutput.width() + 10);
    const QString pause = u"0.05"_s;
    QVERIFY(xdotool({u"mousemove"_s, outside, outside, u"sleep"_s, pause, u"mousemove"_s, QString::number(screen.x()),
                     QString::number(screen.y()), u"sleep"_s, pause, u"click"_s, u"1"_s}));
}

void tst_Wayland::type(const QString &text) const
{
    QVERIFY(xdotool({u"type"_s, u"--delay"_s, u"20"_s, u"--"_s, text}));
}

void tst_Wayland::key(const char *keysym) const
{
    QVERIFY(xdotool({u"key"_s, QString::fromLatin1(keysym)}));
}

// The title bar's top row, while the window shows alone: above the client area the menu bar and
// the title bar are one light run, and weston's patterned background begins above it.
int tst_Wayland::titleBarTop() const
{
    const QImage screen = grabScreen();
    const int x = m_client.right() - 1;   // right of the buttons
    int y = m_client.top() - 1;
    while (y > 0 && qGray(screen.pixel(x, y - 1)) > 200)
        --y;
    return y;
}

QPoint tst_Wayland::titleBarButton(int fromRight) const
{
    return QPoint(m_client.right() + kBorder + 1 - fromRight, m_titleBarTop + kTitleBarHeight / 2);
}

void tst_Wayland::chooseFirstFileMenuItem() const
{
    const QPoint fileMenu(m_client.left() + 20, m_client.top() - 10);   // "Файл", the first title
    const qsizetype from = protocol().size();
    CHECKED(click(fileMenu));
    static const QRegularExpression popup(u"-> xdg_surface@\\d+\\.get_popup\\("_s);
    CHECKED(waitForProtocol(popup, from));
    CHECKED(key("Down"));
    CHECKED(key("Return"));
    QTRY_COMPARE_WITH_TIMEOUT(QColor(grabScreen().pixel(onScreen("Cbo2").topLeft() + QPoint(10, -12))), kLightGreen,
                              kTimeout);
}

void tst_Wayland::addTerm(const QString &term) const
{
    const int before = listLines();
    CHECKED(click(onScreen("Txt2").center()));
    CHECKED(type(term));
    CHECKED(key("Return"));
    QTRY_COMPARE_WITH_TIMEOUT(listLines(), before == 0 ? 2 : before + 1, kTimeout);   // a topic line first
}

// "Записать в файл" with no name chosen yet: the save dialog asks, and path is typed there.
void tst_Wayland::saveFirstTime(const QString &path) const
{
    qsizetype from = protocol().size();
    CHECKED(click(onScreen("Cmd4").center()));
    CHECKED(waitForBox(&from));
    CHECKED(type(path));
    CHECKED(key("Return"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), kTimeout);
}

void tst_Wayland::keepsItsSize_data()
{
    QTest::addColumn<bool>("button");   // else the keys
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<QSize>("configured");   // the size the compositor asks for
    QTest::newRow("the title bar's maximize button") << true << QByteArray() << kMaximized;
    QTest::newRow("weston's maximize key") << false << QByteArray("super+shift+m") << kMaximized;
    QTest::newRow("weston's full-screen key") << false << QByteArray("super+shift+f") << kOutput;
}

// A maximize or full-screen request leaves the program running with its window at its size, after
// the compositor has configured the window in that state. Where the window goes back to is the
// compositor's choice.
void tst_Wayland::keepsItsSize()
{
    QFETCH(bool, button);
    QFETCH(QByteArray, keys);
    QFETCH(QSize, configured);
    CHECKED(click(m_client.topLeft() + QPoint(4, 4)));   // the keyboard's focus to the window
    for (int i = 0; i < 2; ++i) {   // twice: a window back from the state can be sent there again
        const qsizetype from = protocol().size();
        if (button)
            CHECKED(click(titleBarButton(kMaximizeFromRight)));
        else
            CHECKED(key(keys.constData()));
        CHECKED(waitForStateAndBack(configured, from));
        CHECKED(waitForClient());
        QCOMPARE(m_program->state(), QProcess::Running);
    }
}

// A term typed and saved arrives in the file; the close control asks before unsaved terms go, the
// question box too keeps its size when maximized, Esc goes back, and Return (Да) saves to the
// file's name and ends.
void tst_Wayland::termSavedAndCloseAsks()
{
    CHECKED(chooseFirstFileMenuItem());
    CHECKED(click(onScreen("Cbo2").center()));
    CHECKED(type(u"Fauna"_s));
    CHECKED(addTerm(u"lynx"_s));

    const QString path = m_dir->filePath(u"terms.txt"_s);
    CHECKED(saveFirstTime(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("Fauna\r\nlynx\r\n"));
    file.close();

    CHECKED(addTerm(u"ibex"_s));
    qsizetype from = protocol().size();
    CHECKED(click(titleBarButton(kCloseFromRight)));
    CHECKED(waitForBox(&from));   // "Сохранить список терминов перед выходом?"
    CHECKED(key("super+shift+m"));   // weston maximizes the box, which has the keyboard
    CHECKED(waitForStateAndBack(kMaximized, from));
    CHECKED(key("Escape"));
    static const QRegularExpression gone(u"-> xdg_toplevel@\\d+\\.destroy\\("_s);
    CHECKED(waitForProtocol(gone, from));
    QCOMPARE(m_program->state(), QProcess::Running);

    from = protocol().size();
    CHECKED(click(titleBarButton(kCloseFromRight)));
    CHECKED(waitForBox(&from));
    CHECKED(key("Return"));
    CHECKED(waitForEnd(0));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("Fauna\r\nlynx\r\nibex\r\n"));
}

// The terms of a program ended by a signal are offered at the next start, and Return (Да) takes
// them back into the list.
void tst_Wayland::recoveryOffer()
{
    CHECKED(chooseFirstFileMenuItem());
    CHECKED(click(onScreen("Cbo2").center()));
    CHECKED(type(u"Flora"_s));
    CHECKED(addTerm(u"moss"_s));
    QCOMPARE(listLines(), 2);
    QVERIFY(::kill(pid_t(m_program->processId()), SIGTERM) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_program->state(), QProcess::NotRunning, kTimeout);

    CHECKED(startProgram());
    qsizetype from = 0;
    CHECKED(waitForBox(&from));   // the main window
    CHECKED(waitForBox(&from));   // "Восстановить несохранённый список терминов?"
    CHECKED(key("Return"));
    static const QRegularExpression gone(u"-> xdg_toplevel@\\d+\\.destroy\\("_s);
    CHECKED(waitForProtocol(gone, from));
    CHECKED(waitForClient());
    CHECKED(chooseFirstFileMenuItem());
    QTRY_COMPARE_WITH_TIMEOUT(listLines(), 2, kTimeout);
}

// The recovery copy fails while terms are typed: its notice stands over the list, inside the
// window, since weston puts a window of its own wherever it likes (over the boxes too) and gives it
// the keyboard. Terms typed after real clicks on the term box all reach the list, and the file.
void tst_Wayland::noticeLeavesTheBoxes()
{
    const QString stateHome = m_dir->filePath(u"home/.local/state"_s);   // a file: no copy can be made
    QVERIFY(QDir(stateHome).removeRecursively() && QDir().mkpath(m_dir->filePath(u"home/.local"_s)));
    QFile blocker(stateHome);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    CHECKED(chooseFirstFileMenuItem());
    CHECKED(click(onScreen("Cbo2").center()));
    CHECKED(type(u"Fauna"_s));
    const QStringList terms{u"lynx"_s, u"ibex"_s, u"wolf"_s};
    CHECKED(click(onScreen("Txt2").center()));
    CHECKED(type(terms[0]));
    CHECKED(key("Return"));
    const QPoint listCorner = onScreen("Lst1").bottomLeft() + QPoint(6, -6);   // white while the list shows there
    QTRY_VERIFY2_WITH_TIMEOUT(QColor(grabScreen().pixel(listCorner)) != QColor(Qt::white), "no notice over the list",
                              kTimeout);
    static const QRegularExpression toplevel(u"-> xdg_surface@\\d+\\.get_toplevel\\("_s);
    QCOMPARE(protocol().count(toplevel), 1);   // the main window's alone: the notice is no window

    for (const QString &term : terms.sliced(1)) {
        CHECKED(click(onScreen("Txt2").center()));
        CHECKED(type(term));
        CHECKED(key("Return"));
    }
    const QString path = m_dir->filePath(u"terms.txt"_s);
    CHECKED(saveFirstTime(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLatin1(file.readAll()), (QStringList{u"Fauna"_s} + terms).join(u"\r\n"_s) + u"\r\n"_s);
}

QTEST_MAIN(tst_Wayland)
#include "tst_wayland.moc"
