// The notice that the recovery copy can't be kept, in a real X server under a window manager
// (openbox, whose focus-stealing prevention is what decides where keys go): it comes while the
// user types, stands beside the window, and takes neither the keyboard focus nor a term. A save
// to a disk gone read-only, which lets the list be saved elsewhere; and a save to a slow disk,
// during which the window keeps drawing. Keys and clicks are real
// (XTEST, through xdotool); windows are found by name and their places asked of the X server.
#include "checked.h"
#include "programenv.h"

#include <twips.h>
#include <windowdef.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QPixmap>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <QElapsedTimer>

#include <memory>

#include <poll.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kTimeout = 10000;   // ms; the X server is shared with a busy machine
constexpr int kClientWidth = 533;
constexpr int kClientHeight = 420;
const QString kCaption = u"Сарвалон"_s;

// What a command-line tool printed, or an empty result with ok false when it failed.
struct Output
{
    bool ok = false;
    QString text;
};

Output run(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"LC_ALL"_s, u"C.UTF-8"_s);   // window names are read and matched in UTF-8
    tool.setProcessEnvironment(env);
    tool.start(program, arguments);
    const bool done = tool.waitForFinished(kTimeout);
    const bool ok = done && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    return {ok, QString::fromUtf8(ok ? tool.readAllStandardOutput() : tool.readAllStandardError())};
}

// The shown windows of that exact title ("Сарвалон": the main window and the program's boxes).
QStringList shownWindows(const QString &title = kCaption)
{
    const Output found = run(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u'^' + title + u'$'});
    return found.text.split(u'\n', Qt::SkipEmptyParts);   // none found: xdotool fails, and the list is empty
}

QString activeWindow()
{
    return run(u"xdotool"_s, {u"getactivewindow"_s}).text.trimmed();
}

// A window's client area on the screen, without the window manager's frame. (xdotool's
// getwindowgeometry adds the frame's offset once more under a reparenting window manager.)
QRect geometry(const QString &id)
{
    const QString info = run(u"xwininfo"_s, {u"-id"_s, id}).text;
    const auto value = [&](const char *label) {
        const QRegularExpression line(u"^\\s*%1:\\s*(-?\\d+)$"_s.arg(QLatin1StringView(label)),
                                      QRegularExpression::MultilineOption);
        return line.match(info).captured(1).toInt();
    };
    return {value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height")};
}

// A window with the window manager's frame around it (_NET_FRAME_EXTENTS: left, right, top, bottom).
QRect withFrame(const QString &id)
{
    const QString extents = run(u"xprop"_s, {u"-id"_s, id, u"_NET_FRAME_EXTENTS"_s}).text.section(u'=', 1);
    const QStringList sides = extents.split(u',');
    const auto side = [&](int i) { return sides.value(i).trimmed().toInt(); };
    return geometry(id).adjusted(-side(0), -side(2), side(1), side(3));
}

// A control of the term-entry panel, in the window's client area below the menu bar.
QRect rectInClient(const char *name)
{
    const app::ControlDef *control = app::findControl(name);
    const app::ControlDef *panel = app::findControl(control->container);
    return app::toPixels(control->place).translated(app::toPixels(panel->place).topLeft());
}

QPoint centreInClient(const char *name)
{
    return rectInClient(name).center();
}

// Asks a window to draw itself again, as the X server does when something uncovers it (an Expose
// of all of it), and sees it draw (a DAMAGE report of its contents).
class RepaintProbe
{
public:
    explicit RepaintProbe(const QString &window)
        : m_connection(xcb_connect(nullptr, nullptr)), m_window(window.toUInt(nullptr, 0))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_query_extension_reply_t *damage = xcb_get_extension_data(m_connection, &xcb_damage_id);
        if (!damage || !damage->present)
            return;
        m_damageEvent = damage->first_event + XCB_DAMAGE_NOTIFY;
        std::free(xcb_damage_query_version_reply(m_connection, xcb_damage_query_version(m_connection, 1, 1), nullptr));
        m_damage = xcb_generate_id(m_connection);
        xcb_damage_create(m_connection, m_damage, m_window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        xcb_flush(m_connection);
        m_ok = true;
    }
    ~RepaintProbe() { xcb_disconnect(m_connection); }

    bool ok() const { return m_ok; }

    // The ms from the request to the window's drawing; -1 when it did not draw within timeout.
    qint64 repaint(int timeout)
    {
        xcb_damage_subtract(m_connection, m_damage, XCB_NONE, XCB_NONE);   // the next drawing reports again
        // A round trip: every report of an earlier drawing is here before the request.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection))
            std::free(event);
        xcb_clear_area(m_connection, 1, m_window, 0, 0, 0, 0);
        xcb_flush(m_connection);
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < timeout) {
            pollfd readable{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&readable, 1, 5);
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                const bool drawn = (event->response_type & 0x7f) == m_damageEvent;
                std::free(event);
                if (drawn)
                    return waited.elapsed();
            }
        }
        return -1;
    }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_window;
    xcb_damage_damage_t m_damage = 0;
    int m_damageEvent = 0;
    bool m_ok = false;
};

} // namespace

class tst_RecoveryNotice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void typingGoesOnPastTheNotice();
    void saveWhereTheDiskWentReadOnly();
    void saveOnASlowDisk();

private:
    // Starts the program and waits for its window to have the focus; window: its id.
    void startProgram(const QProcessEnvironment &env, QString &window);
    // Real input; false when xdotool failed.
    static bool click(QPoint screen);
    static bool type(const QString &text);
    static bool key(const QString &keysym);
    bool chooseFileMenuItem(const QString &keysym) const;   // Down: the first item, Up: the last
    // "Создать термин", the topic, then each term and Enter.
    bool typeList(const QString &topic, const QStringList &terms) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_windowManager;
    std::unique_ptr<QProcess> m_program;
    QRect m_client;   // the main window's client area below the menu bar, on the screen
    int m_menuBarHeight = 0;
};

void tst_RecoveryNotice::initTestCase()
{
    QVERIFY2(QGuiApplication::platformName() == u"xcb"_s,
             "needs a real X server: run under xvfb-run with QT_QPA_PLATFORM=xcb");
    QVERIFY2(!qEnvironmentVariable("SARVALON_EXECUTABLE").isEmpty(), "SARVALON_EXECUTABLE names the program to test");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());

    startOpenbox(*m_dir, m_windowManager);
}

void tst_RecoveryNotice::cleanupTestCase()
{
    if (m_windowManager) {
        m_windowManager->terminate();
        m_windowManager->waitForFinished(kTimeout);
    }
    m_dir.reset();
}

void tst_RecoveryNotice::cleanup()
{
    if (QTest::currentTestFailed()) {   // what the screen showed, for the one who reads the failure
        const QString shot = u"tst_recoverynotice-%1.png"_s.arg(QString::fromLatin1(QTest::currentTestFunction()));
        if (QGuiApplication::primaryScreen()->grabWindow(0).save(shot))
            qInfo("screen at the failure: %s", qPrintable(QDir(shot).absolutePath()));
    }
    if (m_program && m_program->state() != QProcess::NotRunning) {
        m_program->kill();
        m_program->waitForFinished(kTimeout);
    }
    m_program.reset();
}

bool tst_RecoveryNotice::click(QPoint screen)
{
    return run(u"xdotool"_s, {u"mousemove"_s, QString::number(screen.x()), QString::number(screen.y()), u"click"_s,
                              u"1"_s})
        .ok;
}

bool tst_RecoveryNotice::type(const QString &text)
{
    return run(u"xdotool"_s, {u"type"_s, u"--delay"_s, u"15"_s, u"--"_s, text}).ok;
}

bool tst_RecoveryNotice::key(const QString &keysym)
{
    return run(u"xdotool"_s, {u"key"_s, keysym}).ok;
}

bool tst_RecoveryNotice::chooseFileMenuItem(const QString &keysym) const
{
    // "Файл" is the first title; a menu opened by a click has no item chosen until a key chooses one.
    return click(m_client.topLeft() + QPoint(15, -m_menuBarHeight / 2)) && key(keysym) && key(u"Return"_s);
}

bool tst_RecoveryNotice::typeList(const QString &topic, const QStringList &terms) const
{
    if (!chooseFileMenuItem(u"Down"_s) || !click(m_client.topLeft() + centreInClient("Cbo2")) || !type(topic)
        || !click(m_client.topLeft() + centreInClient("Txt2")))
        return false;
    return std::all_of(terms.begin(), terms.end(), [](const QString &term) { return type(term) && key(u"Return"_s); });
}

void tst_RecoveryNotice::startProgram(const QProcessEnvironment &env, QString &window)
{
    m_program = std::make_unique<QProcess>();
    m_program->setProcessEnvironment(env);
    m_program->setProcessChannelMode(QProcess::ForwardedChannels);
    m_program->start(qEnvironmentVariable("SARVALON_EXECUTABLE"), {});
    QVERIFY2(m_program->waitForStarted(kTimeout), qPrintable(m_program->errorString()));
    const auto started = [&] {
        const QStringList shown = shownWindows();
        window = shown.value(0);
        return shown.size() == 1 && activeWindow() == window;   // the window manager gave it the focus
    };
    QTRY_VERIFY_WITH_TIMEOUT(started(), kTimeout);
    const QRect outer = geometry(window);
    QCOMPARE(outer.width(), kClientWidth);
    m_menuBarHeight = outer.height() - kClientHeight;
    m_client = outer.adjusted(0, m_menuBarHeight, 0, 0);
}

void tst_RecoveryNotice::typingGoesOnPastTheNotice()
{
    // $XDG_STATE_HOME a folder at the start, a regular file once the window shows: the copy's
    // folder can't be made again, and the first term fails.
    const QString stateHome = m_dir->filePath(u"state"_s);
    QVERIFY(QDir().mkpath(stateHome));
    QProcessEnvironment env;
    CHECKED(programEnvironment(*m_dir, env));
    env.insert(u"XDG_STATE_HOME"_s, stateHome);

    QString window;
    CHECKED(startProgram(env, window));
    QVERIFY(QDir(stateHome).removeRecursively());
    QFile file(stateHome);
    QVERIFY(file.open(QIODevice::WriteOnly));

    // "Создать термин", the topic, then two terms typed without a pause: the first one's failure
    // comes while the second is typed.
    QVERIFY(chooseFileMenuItem(u"Down"_s));
    QVERIFY(click(m_client.topLeft() + centreInClient("Cbo2")));
    QVERIFY(type(u"Mechanics"_s));
    QVERIFY(click(m_client.topLeft() + centreInClient("Txt2")));
    const QStringList terms{u"alpha"_s, u"beta"_s, u"gamma"_s, u"delta"_s};
    for (const QString &term : terms.first(2))
        QVERIFY(type(term) && key(u"Return"_s));
    QString notice;
    const auto noticeShown = [&] {
        const QStringList shown = shownWindows();
        notice = shown.size() == 2 ? shown.at(shown.at(0) == window ? 1 : 0) : QString();
        return !notice.isEmpty();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(noticeShown(), "no notice stayed: one that took the focus is closed by a term's Enter",
                              kTimeout);
    QCOMPARE(activeWindow(), window);

    // Beside the window: neither a box to type into nor the window's frame is under it.
    const QRect noticeFrame = withFrame(notice);
    QVERIFY2(!noticeFrame.intersects(withFrame(window)),
             qPrintable(u"notice at %1,%2 %3x%4"_s.arg(noticeFrame.x()).arg(noticeFrame.y()).arg(noticeFrame.width())
                            .arg(noticeFrame.height())));
    for (const char *box : {"Cbo1", "Cbo2", "Txt2"})
        QVERIFY2(!noticeFrame.intersects(rectInClient(box).translated(m_client.topLeft())), box);

    // Typed while the notice is up, each after a click on the term box.
    for (const QString &term : terms.sliced(2))
        QVERIFY(click(m_client.topLeft() + centreInClient("Txt2")) && type(term) && key(u"Return"_s));
    QCOMPARE(activeWindow(), window);

    // "Выход": its question comes after every key above was handled, and the notice is still up.
    QVERIFY(chooseFileMenuItem(u"Up"_s));
    QTRY_COMPARE_WITH_TIMEOUT(shownWindows().size(), 3, kTimeout);
    QVERIFY(shownWindows().contains(notice));
    QVERIFY(key(u"Return"_s));   // Да: the list is saved
    QTRY_COMPARE_WITH_TIMEOUT(shownWindows(u"Сохранить список терминов"_s).size(), 1, kTimeout);
    QVERIFY(type(m_dir->filePath(u"terms"_s)) && key(u"Return"_s));
    QTRY_COMPARE_WITH_TIMEOUT(m_program->state(), QProcess::NotRunning, kTimeout);
    QCOMPARE(m_program->exitCode(), 0);

    QFile list(m_dir->filePath(u"terms.txt"_s));
    QVERIFY(list.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLatin1(list.readAll()), QStringList(QStringList{u"Mechanics"_s} + terms).join(u"\r\n"_s) + u"\r\n"_s);
}

// Saved once to a small disk that then goes read-only (a stick remounted so): at "Выход", Да fails,
// and the save dialog that follows at once saves the list elsewhere, so the program ends with
// nothing lost. Mounting needs root.
void tst_RecoveryNotice::saveWhereTheDiskWentReadOnly()
{
    if (::geteuid() != 0)
        QSKIP("mounting a small tmpfs needs root");
    const QString disk = m_dir->filePath(u"disk"_s);
    QVERIFY(QDir().mkpath(disk));
    const Output mounted = run(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=64k"_s, u"tmpfs"_s, disk});
    if (!mounted.ok)
        QSKIP(qPrintable(u"can't mount a small tmpfs here: "_s + mounted.text));
    const auto unmount = qScopeGuard([&] { run(u"umount"_s, {u"-l"_s, disk}); });

    QProcessEnvironment env;
    CHECKED(programEnvironment(*m_dir, env));
    QString window;
    CHECKED(startProgram(env, window));
    QVERIFY(typeList(u"Mechanics"_s, {u"alpha"_s}));
    const QString onDisk = disk + u"/list.txt"_s;
    QVERIFY(click(m_client.topLeft() + centreInClient("Cmd4")));   // "Записать в файл"
    QTRY_COMPARE_WITH_TIMEOUT(shownWindows(u"Сохранить список терминов"_s).size(), 1, kTimeout);
    QVERIFY(type(onDisk) && key(u"Return"_s));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(onDisk), kTimeout);
    QVERIFY2(run(u"mount"_s, {u"-o"_s, u"remount,ro"_s, disk}).ok, "the disk can't be remounted read-only");

    QVERIFY(click(m_client.topLeft() + centreInClient("Txt2")) && type(u"beta"_s) && key(u"Return"_s));
    QVERIFY(chooseFileMenuItem(u"Up"_s));   // "Выход"
    QTRY_COMPARE_WITH_TIMEOUT(shownWindows().size(), 2, kTimeout);
    QVERIFY(key(u"Return"_s));   // Да: the save to the read-only disk fails
    const auto failureShown = [&] {
        const QStringList shown = shownWindows();
        return shown.size() == 2 && activeWindow() != window && shown.contains(activeWindow());
    };
    QTRY_VERIFY_WITH_TIMEOUT(failureShown(), kTimeout);
    QVERIFY(key(u"Return"_s));   // OK: the dialog follows at once
    QTRY_COMPARE_WITH_TIMEOUT(shownWindows(u"Сохранить список терминов"_s).size(), 1, kTimeout);
    QCOMPARE(m_program->state(), QProcess::Running);
    const QString elsewhere = m_dir->filePath(u"elsewhere.txt"_s);
    QVERIFY(key(u"ctrl+a"_s) && type(elsewhere) && key(u"Return"_s));   // in place of the proposed name
    QTRY_COMPARE_WITH_TIMEOUT(m_program->state(), QProcess::NotRunning, kTimeout);
    QCOMPARE(m_program->exitCode(), 0);

    QFile saved(elsewhere);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("Mechanics\r\nalpha\r\nbeta\r\n"));
    QFile old(onDisk);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("Mechanics\r\nalpha\r\n"));
}

// Every sync of a file on the disk takes 3 s, as on a USB stick or a network home: from the click
// on "Записать в файл" (the first save asks for a name) until the file holds the list and a second
// more, the window draws within 200 ms each time it is asked to (a generous bound: it answers in
// a few ms; the disk work is off its thread, and so is the file dialog's own settings file).
void tst_RecoveryNotice::saveOnASlowDisk()
{
    QTemporaryDir memory(u"/dev/shm/tst_recoverynotice-XXXXXX"_s);   // the runtime folder is in memory on a desktop
    if (!memory.isValid())
        QSKIP("no folder in memory (/dev/shm) for the runtime folder");
    QProcessEnvironment env;
    CHECKED(programEnvironment(*m_dir, env));
    QVERIFY(QFile::setPermissions(memory.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    env.insert(u"XDG_RUNTIME_DIR"_s, memory.path());
    env.insert(u"XDG_STATE_HOME"_s, m_dir->filePath(u"slow-state"_s));
    env.insert(u"LD_PRELOAD"_s, QStringLiteral(SARVALON_SLOW_SYNC_LIBRARY));
    env.insert(u"SARVALON_SLOW_SYNC"_s, u"3"_s);
    QString window;
    CHECKED(startProgram(env, window));
    QVERIFY(typeList(u"Mechanics"_s, {u"alpha"_s, u"beta"_s}));

    RepaintProbe probe(window);
    QVERIFY2(probe.ok(), "the X server's DAMAGE extension is needed");
    const QString listFile = m_dir->filePath(u"slow.txt"_s);
    QVERIFY(click(m_client.topLeft() + centreInClient("Cmd4")));   // "Записать в файл"
    QTRY_COMPARE_WITH_TIMEOUT(shownWindows(u"Сохранить список терминов"_s).size(), 1, kTimeout);
    QVERIFY(type(listFile) && key(u"Return"_s));
    const QByteArray expected("Mechanics\r\nalpha\r\nbeta\r\n");
    const auto saved = [&] {
        QFile file(listFile);
        return file.open(QIODevice::ReadOnly) && file.readAll() == expected;
    };
    QList<qint64> answers;
    QElapsedTimer sinceSaved;
    QElapsedTimer all;
    all.start();
    while ((!sinceSaved.isValid() || sinceSaved.elapsed() < 1000) && all.elapsed() < 60000) {
        answers.append(probe.repaint(2000));
        if (!sinceSaved.isValid() && saved())
            sinceSaved.start();
        QTest::qWait(100);
    }
    QVERIFY2(sinceSaved.isValid(), "the file was never written whole");
    const qint64 longest = *std::max_element(answers.begin(), answers.end());
    const bool unanswered = answers.contains(-1);
    QVERIFY2(!unanswered && longest < 200,
             qPrintable(u"%1 requests in %2 ms, the slowest answered in %3 ms%4"_s.arg(answers.size()).arg(all.elapsed())
                            .arg(longest).arg(unanswered ? u", some not within 2 s"_s : QString())));
    qInfo("%lld requests to draw while the save ran, the slowest answered in %lld ms", qint64(answers.size()), longest);
    // What the dialog remembers reaches the user's own file, from another thread.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_dir->filePath(u"home/.config/QtProject.conf"_s)), 20000);
    QVERIFY(chooseFileMenuItem(u"Up"_s));   // "Выход": the list is saved, the program ends
    QTRY_COMPARE_WITH_TIMEOUT(m_program->state(), QProcess::NotRunning, 30000);
    QCOMPARE(m_program->exitCode(), 0);
}

QTEST_MAIN(tst_RecoveryNotice)
#include "tst_recoverynotice.moc"
