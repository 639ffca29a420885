// The built program on Wayland: weston, Debian's reference compositor, runs with its X11 backend
// inside Xvfb, so that real clicks (xdotool) reach Qt's own title bar, and the screen is read from
// screenshots of the X server. What the program and weston say to each other (WAYLAND_DEBUG) shows
// when the compositor has configured a state and when a box has opened.
#include "desktoptest.h"
#include "programenv.h"

#include <QDeadlineTimer>


#include <csignal>

using namespace Qt::StringLiterals;
using namespace desktoptest;

namespace {

const QSize kOutput(1000, 700);
const QSize kMaximized = kOutput;   // weston shows no panel
const QString kSocket = u"sarvalon-test"_s;   // weston's output, inside Xvfb's 1024 by 768 screen

// Qt's own title bar on Wayland: 30 pixels high with a border of 3 on the other sides, its buttons
// 18 wide, 5 apart and 8 from the right edge: close, then maximize, then minimize.
constexpr int kTitleBarHeight = 30;
constexpr int kBorder = 3;
constexpr int kCloseFromRight = 8 + 18 / 2;
constexpr int kMaximizeFromRight = 8 + 18 + 5 + 18 / 2;

} // namespace

class tst_Wayland : public DesktopTest
{
    Q_OBJECT

public:
    tst_Wayland() : DesktopTest(kOutput) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void keepsItsSize_data();
    void keepsItsSize();
    void termSavedAndCloseAsks();
    void recoveryOffer();
    void noticeLeavesTheBoxes();
    void endWhileTheDiskHangs_data();
    void endWhileTheDiskHangs();

private:
    void startProgram();
    void waitForStateAndBack(QSize configured, qsizetype from) const;
    void waitForWindow();
    QPoint titleBarButton(int fromRight) const;

    QString m_westonExecutable;
    std::unique_ptr<QProcess> m_weston;
    int m_titleBarTop = 0;
};

void tst_Wayland::initTestCase()
{
    m_westonExecutable = findCompositor(u"weston"_s, "weston");
}

// Each test gets a compositor of its own: nothing a test leaves in weston (where its pointer is,
// where it places the next window) reaches the next one.
void tst_Wayland::init()
{
    cleanup();   // after a failed init() Qt Test calls no cleanup()
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    CHECKED(programEnvironment(*m_dir, m_env));   // weston's and the program's
    const QString runtime = m_env.value(u"XDG_RUNTIME_DIR"_s);

    // No on-screen keyboard: weston's own would open over the list whenever a box takes the caret.
    // No panel: weston places a window anywhere on its output, and the panel would hide the top of
    // its title bar (its buttons then missed the clicks).
    const QString config = m_dir->filePath(u"weston.ini"_s);
    QFile ini(config);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[input-method]\npath=\n[shell]\npanel-position=none\n");
    ini.close();

    m_weston = std::make_unique<QProcess>();
    m_weston->setProcessEnvironment(m_env);
    m_weston->setProcessChannelMode(QProcess::MergedChannels);
    m_weston->start(m_westonExecutable, {u"--backend=x11-backend.so"_s, u"--socket="_s + kSocket, u"--config="_s + config,
                                         u"--idle-time=0"_s, u"--width=%1"_s.arg(kOutput.width()),
                                         u"--height=%1"_s.arg(kOutput.height())});
    const QString socket = QDir(runtime).filePath(kSocket);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket) || m_weston->state() == QProcess::NotRunning, kTimeout);
    if (!QFile::exists(socket))
        QSKIP(qPrintable(u"weston did not start: "_s + QString::fromLocal8Bit(m_weston->readAll()).right(400)));

    CHECKED(startProgram());
    CHECKED(waitForWindow());
}

void tst_Wayland::startProgram()
{
    QProcessEnvironment env = m_env;
    env.remove(u"DISPLAY"_s);   // Wayland alone
    env.insert(u"QT_QPA_PLATFORM"_s, u"wayland"_s);
    env.insert(u"WAYLAND_DISPLAY"_s, kSocket);
    env.insert(u"WAYLAND_DEBUG"_s, u"1"_s);
    DesktopTest::startProgram(env);
}

// The window at its defined size, and its title bar found while it shows alone.
void tst_Wayland::waitForWindow()
{
    CHECKED(waitForClient());
    m_titleBarTop = qtTitleBarTop(grabScreen());
}

void tst_Wayland::cleanup()
{
    endProgram("tst_wayland");
    if (m_weston) {
        m_weston->terminate();
        if (!m_weston->waitForFinished(kTimeout))
            m_weston->kill();
    }
    m_weston.reset();
    m_dir.reset();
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

QPoint tst_Wayland::titleBarButton(int fromRight) const
{
    return QPoint(m_client.right() + kBorder + 1 - fromRight, m_titleBarTop + kTitleBarHeight / 2);
}

void tst_Wayland::keepsItsSize_data()
{
    QTest::addColumn<bool>("button");   // else the keys
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<QSize>("configured");   // the size the compositor asks for
    QTest::addColumn<bool>("dragged");        // the frame's corner dragged outwards first
    QTest::newRow("the title bar's maximize button") << true << QByteArray() << kMaximized << false;
    QTest::newRow("weston's maximize key") << false << QByteArray("super+shift+m") << kMaximized << false;
    QTest::newRow("weston's full-screen key") << false << QByteArray("super+shift+f") << kOutput << false;
    // A size of the compositor's own held off first: a maximize must still be drawn as configured.
    QTest::newRow("a corner dragged, then weston's maximize key") << false << QByteArray("super+shift+m") << kMaximized
                                                                  << true;
}

// A maximize or full-screen request leaves the program running with its window at its size, after
// the compositor has configured the window in that state. Where the window goes back to is the
// compositor's choice.
void tst_Wayland::keepsItsSize()
{
    QFETCH(bool, button);
    QFETCH(QByteArray, keys);
    QFETCH(QSize, configured);
    QFETCH(bool, dragged);
    CHECKED(click(m_client.topLeft() + QPoint(4, 4)));   // the keyboard's focus to the window
    if (dragged) {
        const QPoint corner = m_client.bottomRight() + QPoint(kBorder - 1, kBorder - 1);
        const auto at = [](QPoint p) { return QStringList{u"mousemove"_s, QString::number(p.x()), QString::number(p.y())}; };
        const QStringList pause{u"sleep"_s, u"0.1"_s};
        QVERIFY(xdotool(at(corner) + pause + QStringList{u"mousedown"_s, u"1"_s} + pause + at(corner + QPoint(40, 40)) + pause
                        + at(corner + QPoint(120, 90)) + pause + QStringList{u"mouseup"_s, u"1"_s}));
        CHECKED(waitForWindow());
        QCOMPARE(m_program->state(), QProcess::Running);
    }
    for (int i = 0; i < 2; ++i) {   // twice: a window back from the state can be sent there again
        const qsizetype from = protocol().size();
        if (button)
            CHECKED(click(titleBarButton(kMaximizeFromRight)));
        else
            CHECKED(key(keys.constData()));
        CHECKED(waitForStateAndBack(configured, from));
        CHECKED(waitForWindow());
        QCOMPARE(m_program->state(), QProcess::Running);
    }
}

// A term typed and saved arrives in the file; the close control asks before unsaved terms go, the
// question box shows its title whole in Qt's title bar, comes back when its minimize button is
// clicked and keeps its size when maximized, Esc goes back, and Return (Да) saves to the file's
// name and ends.
void tst_Wayland::termSavedAndCloseAsks()
{
    const QString path = m_dir->filePath(u"terms.txt"_s);
    CHECKED(termTypedAndSaved(path));

    CHECKED(addTerm(u"ibex"_s, 3));
    qsizetype from = protocol().size();
    CHECKED(click(titleBarButton(kCloseFromRight)));
    CHECKED(waitForBox(&from));   // "Сохранить список терминов перед выходом?"
    m_titleFont = qtTitleFont();
    m_titleBarRoom = kQtTitleBarRoom;
    CHECKED(boxWholeOnWayland());
    m_minimizers = {[this] { clickQtMinimizeOfTheBox(); }};
    CHECKED(boxBackOnWayland(&from));
    CHECKED(key("super+shift+m"));   // weston maximizes the box, which has the keyboard
    CHECKED(waitForStateAndBack(kMaximized, from));
    CHECKED(key("Escape"));
    CHECKED(waitForBoxGone(from, QString()));
    QCOMPARE(m_program->state(), QProcess::Running);

    from = protocol().size();
    CHECKED(click(titleBarButton(kCloseFromRight)));
    CHECKED(waitForBox(&from));
    CHECKED(key("Return"));
    CHECKED(waitForEnd(0));
    QCOMPARE(contents(path), QByteArray("Fauna\r\nlynx\r\nibex\r\n"));
}

// The terms of a program ended by a signal are offered at the next start, and Return (Да) takes
// them back into the list.
void tst_Wayland::recoveryOffer()
{
    CHECKED(chooseFirstFileMenuItem());
    CHECKED(click(onScreen("Cbo2").center()));
    CHECKED(type(u"Flora"_s));
    CHECKED(addTerm(u"moss"_s, 2));
    QCOMPARE(listLines(), 2);
    QVERIFY(::kill(pid_t(m_program->processId()), SIGTERM) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_program->state(), QProcess::NotRunning, kTimeout);

    CHECKED(startProgram());
    qsizetype from = 0;
    CHECKED(waitForBox(&from));   // the main window
    CHECKED(waitForBox(&from));   // "Восстановить несохранённый список терминов?"
    CHECKED(key("Return"));
    CHECKED(waitForBoxGone(from, QString()));
    CHECKED(waitForWindow());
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
    CHECKED(saveFirstTime(u"terms.txt"_s));
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromLatin1(contents(path)),
                              (QStringList{u"Fauna"_s} + terms).join(u"\r\n"_s) + u"\r\n"_s, kTimeout);
}

// "Выход" → Нет, or a signal, while every sync of the program hangs: the window goes from the
// compositor's output at once, though the program then waits on the disk, and the program ends
// within 6 s; a signal during that end ends it by the signal.
void tst_Wayland::endWhileTheDiskHangs_data()
{
    QTest::addColumn<bool>("exitQuestion");   // "Выход" answered Нет; else only the signal
    QTest::addColumn<int>("signal");          // sent once the window has gone; 0: none
    QTest::newRow("Выход, Нет") << true << 0;
    QTest::newRow("Выход, Нет, then SIGTERM") << true << int(SIGTERM);
    QTest::newRow("SIGTERM while the window shows") << false << int(SIGTERM);
}

void tst_Wayland::endWhileTheDiskHangs()
{
    QFETCH(bool, exitQuestion);
    QFETCH(int, signal);
    endProgram("tst_wayland");
    QTRY_VERIFY_WITH_TIMEOUT(darkGreenArea(grabScreen(), kOutput).isEmpty(), kTimeout);   // weston fades it out
    m_env.insert(u"LD_PRELOAD"_s, QStringLiteral(SARVALON_HUNG_SYNC));
    m_env.insert(u"SARVALON_SLOW_SYNC"_s, u"60"_s);
    CHECKED(startProgram());
    CHECKED(waitForWindow());
    CHECKED(chooseFirstFileMenuItem());
    CHECKED(click(onScreen("Cbo2").center()));
    CHECKED(type(u"Flora"_s));
    CHECKED(addTerm(u"moss"_s, 2));

    const pid_t pid = pid_t(m_program->processId());
    QDeadlineTimer ended(6000);
    if (exitQuestion) {
        CHECKED(click(QPoint(m_client.left() + 20, m_client.top() - 10)));   // "Файл"
        QTRY_VERIFY_WITH_TIMEOUT(QColor(grabScreen().pixel(m_client.topLeft() + QPoint(10, 10))) != kDarkGreen, kTimeout);
        qsizetype from = protocol().size();
        CHECKED(key("Up"));   // its last item, "Выход"
        CHECKED(key("Return"));
        CHECKED(waitForBox(&from));   // "Сохранить список терминов перед выходом?"
        CHECKED(key("Tab"));
        ended = QDeadlineTimer(6000);
        CHECKED(key("space"));   // Нет
    } else {
        CHECKED(click(onScreen("Lst1").center()));   // the keyboard to the list: no text box is asked to hide
        QVERIFY(::kill(pid, signal) == 0);
    }
    QTRY_VERIFY2_WITH_TIMEOUT(darkGreenArea(grabScreen(), kOutput).isEmpty(), "the window is still on the screen", 2000);
    if (exitQuestion && signal != 0)
        QVERIFY(::kill(pid, signal) == 0);
    QVERIFY2(m_program->waitForFinished(int(ended.remainingTime())), "the end waits on the disk");
    QCOMPARE(m_program->exitStatus(), signal != 0 ? QProcess::CrashExit : QProcess::NormalExit);
    QCOMPARE(m_program->exitCode(), signal);
}

QTEST_MAIN(tst_Wayland)
#include "tst_wayland.moc"
