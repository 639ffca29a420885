// A save on a slow disk never makes the window's thread wait on it. Each row is a save, started as
// the user starts it, in a program of its own (this one, run again with the row's name): every
// sync of the saved file's folder and of the recovery folder takes 3 s (SARVALON_SLOW_SYNC=N
// changes that), and the calls on those folders that the crash-state recorder sees are logged
// with the thread that made them. It must hold:
//   - the window's thread makes no sync, write, rename, link, unlink or new file there: the
//     waiting for the copy, the file's writing, syncing and renaming and the folders' syncs all
//     happen on other threads;
//   - no handler runs the event loop: no timer fires inside the delivery of another event (the
//     scripted boxes have no loop of their own);
//   - the window answers meanwhile: a timer ticks while the save runs;
//   - the save's outcome is as before: the file holds the list (or, after a signal, the old
//     content or the new), a failure is told, a close request or "Выход" waits for the save.

#include "recorder.h"

#include <form1fixture.h>
#include <recovery.h>
#include <termlist/termlistfile.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using controls::MsgResult;

namespace {

constexpr const char kRowFlag[] = "--save-row";
const QString kTopic = u"Тема"_s;
const QByteArray kListBytes("\xd2\xe5\xec\xe0\r\n\xea\xee\xf2\r\n\xb8\xe6\r\n");   // Тема, кот, ёж

// Counts how deep event deliveries nest: a timer's event delivered inside another event's
// delivery means that a handler ran the event loop.
class NestingApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (event->type() == QEvent::Timer && m_depth > 0)
            ++nestedTimers;
        ++m_depth;
        const bool result = QApplication::notify(receiver, event);
        --m_depth;
        return result;
    }
    int nestedTimers = 0;

private:
    int m_depth = 0;
};

bool changesTheDisk(const crash::Call &call)
{
    const QLatin1StringView name(call.name);
    if (name.contains("write"_L1) || name.contains("sync"_L1) || name.contains("rename"_L1) || name.contains("link"_L1)
        || name.contains("truncate"_L1) || name.contains("mkdir"_L1))
        return true;
    return name.startsWith("open"_L1) && (call.flags & (O_CREAT | O_TRUNC | O_WRONLY | O_RDWR)) != 0;
}

// One row, in this process: what the window's thread did to the disk goes to the log, one line a
// call, written at once (a signal may end the program); the outcome follows at the end.
int runRow(int argc, char *argv[])
{
    const QString row = QString::fromLocal8Bit(argv[2]);
    const QString base = QString::fromLocal8Bit(argv[3]);
    const int log = ::open(argv[4], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const auto say = [log](const QString &line) {
        const QByteArray bytes = (line + u'\n').toUtf8();
        [[maybe_unused]] const ssize_t n = ::write(log, bytes.constData(), size_t(bytes.size()));
    };
    NestingApplication application(argc, argv);
    const QString files = base + u"/files"_s;
    const QString state = base + u"/state"_s;
    QDir().mkpath(files);
    QDir().mkpath(state);

    // Recorded from the start, so the copy's descriptors are known too; slow once the list is typed.
    const std::thread::id window = std::this_thread::get_id();
    const auto slow = row == u"a signal on a quicker disk" ? std::chrono::milliseconds(200)
                      : std::chrono::milliseconds(1000 * (qEnvironmentVariableIsSet("SARVALON_SLOW_SYNC")
                                                              ? qEnvironmentVariableIntValue("SARVALON_SLOW_SYNC")
                                                              : 3));
    std::atomic<bool> watching{false};
    crash::startRecording({{files, u"files"_s}, {state, u"state"_s}});
    crash::setGate([&](const crash::Call &call) {
        const QLatin1StringView name(call.name);
        if (!call.done && watching && (name == "fsync"_L1 || name == "fdatasync"_L1))
            std::this_thread::sleep_for(slow);
        if (!call.done && watching && std::this_thread::get_id() == window && changesTheDisk(call))
            say(u"window's thread: %1 %2"_s.arg(QLatin1StringView(call.name), call.label));
    });

    Form1Fixture f(false);
    app::Recovery recovery(f.form(), f.window(), state + u"/sarvalon"_s);
    app::endOnSignals([&recovery] { recovery.copy().flushBeforeEnd(); });
    f.start();
    Form1Fixture::settle();
    f.trigger("mnu_f1");
    f.addTerm(kTopic, u"кот"_s);
    f.addTerm(kTopic, u"ёж"_s);
    recovery.copy().flush();


    const QString list = files + u"/list.txt"_s;
    f.runtime.saveFileNames = {list};
    int ticksWhileSaving = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] { ticksWhileSaving += termlist::saveRunning(f.form()); });
    ticks.start(20);
    application.nestedTimers = 0;   // the start's own waits are no handler's
    watching = true;
    // Timed from before the click, so that they come in the save whatever the handler does.
    if (row == u"a close request")
        QTimer::singleShot(500, f.window(), [&f] { f.window()->close(); });
    if (row == u"a signal")
        QTimer::singleShot(1500, [] { ::kill(::getpid(), SIGTERM); });
    if (row == u"a signal on a quicker disk")   // while the save waits for the copy's sync
        QTimer::singleShot(100, [] { ::kill(::getpid(), SIGTERM); });
    if (row == u"the menu") {
        f.action("mnu_f3")->trigger();
    } else if (row == u"the exit question's Да") {
        f.runtime.msgBoxAnswers = {MsgResult::Yes};
        f.action("mnu_f8")->trigger();
    } else {
        if (row == u"a failed save's dialog chain")
            f.form().Cmdg.setFileName(files + u"/nosuch/list.txt"_s);
        QTest::mouseClick(f.button("Cmd4"), Qt::LeftButton);
    }
    QTimer ended;
    QDeadlineTimer deadline(std::chrono::seconds(60));
    QObject::connect(&ended, &QTimer::timeout, [&] {
        if (deadline.hasExpired())
            say(u"the save did not end"_s);
        if (!termlist::saveRunning(f.form()) || deadline.hasExpired())
            QCoreApplication::quit();
    });
    ended.start(50);
    application.exec();
    watching = false;
    crash::setGate(nullptr);
    crash::stopRecording();
    QStringList boxes;
    for (const ScriptedRuntime::Box &box : std::as_const(f.runtime.boxes))
        boxes << box.prompt.section(u'\n', 0, 0);
    say(u"nested timers: %1"_s.arg(application.nestedTimers));
    say(u"ticks while saving: %1"_s.arg(ticksWhileSaving));
    say(u"boxes: %1"_s.arg(boxes.join(u" / "_s)));
    say(u"dialogs: %1"_s.arg(f.runtime.saveDialogs.size()));
    say(u"ends: %1"_s.arg(f.runtime.ends));
    return 0;
}

QString lineStarting(const QStringList &lines, const QString &start)
{
    for (const QString &line : lines) {
        if (line.startsWith(start))
            return line.mid(start.size());
    }
    return QString();
}

} // namespace

class tst_SaveThread : public QObject
{
    Q_OBJECT

private slots:
    void windowNeverWaitsOnTheDisk_data();
    void windowNeverWaitsOnTheDisk();
};

void tst_SaveThread::windowNeverWaitsOnTheDisk_data()
{
    QTest::addColumn<QString>("boxes");   // the first line of each box, in order
    QTest::addColumn<int>("dialogs");
    QTest::addColumn<int>("ends");
    const QString failed = u"Не удалось записать файл «%1»."_s;
    QTest::newRow("the button") << QString() << 1 << 0;
    QTest::newRow("the menu") << QString() << 1 << 0;
    QTest::newRow("the exit question's Да") << u"Сохранить список терминов перед выходом?"_s << 1 << 1;
    QTest::newRow("a failed save's dialog chain") << u"FAILED"_s << 1 << 0;
    // Asked once the save has ended: the list is saved then, so the program ends at once.
    QTest::newRow("a close request") << QString() << 1 << 1;
    QTest::newRow("a signal") << QString() << 1 << 0;
    // Every sync 0.2 s: the save ends within the signal's 5 s, before the program does.
    QTest::newRow("a signal on a quicker disk") << QString() << 1 << 0;
}

void tst_SaveThread::windowNeverWaitsOnTheDisk()
{
    QFETCH(QString, boxes);
    QFETCH(int, dialogs);
    QFETCH(int, ends);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString logFile = base.filePath(u"log"_s);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kRowFlag), QString::fromUtf8(QTest::currentDataTag()), base.path(), logFile});
    QVERIFY(child.waitForFinished(120000));
    QFile file(logFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QStringList onWindow;
    for (const QString &line : lines) {
        if (line.startsWith(u"window's thread:"))
            onWindow << line;
    }
    QVERIFY2(onWindow.isEmpty(), qPrintable(onWindow.join(u'\n')));
    QVERIFY2(!lines.contains(u"the save did not end"_s), qPrintable(lines.join(u'\n')));
    const QByteArray saved = [&] {
        QFile list(base.filePath(u"files/list.txt"_s));
        return list.open(QIODevice::ReadOnly) ? list.readAll() : QByteArray();
    }();
    if (QByteArrayView(QTest::currentDataTag()).startsWith("a signal")) {
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);   // ended by the signal, in the save
        if (QByteArrayView(QTest::currentDataTag()) == "a signal on a quicker disk")
            QCOMPARE(saved, kListBytes);
        else
            QVERIFY2(saved.isEmpty() || saved == kListBytes, saved.constData());   // never a part of it
        const QStringList left = QDir(base.filePath(u"files"_s)).entryList(QDir::Files | QDir::Hidden);
        QVERIFY2(left.isEmpty() || left == QStringList{u"list.txt"_s}, qPrintable(left.join(u' ')));   // no temporary file
        return;
    }
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(lineStarting(lines, u"nested timers: "_s), u"0"_s);
    QVERIFY2(lineStarting(lines, u"ticks while saving: "_s).toInt() > 10, qPrintable(lines.join(u'\n')));
    QCOMPARE(saved, kListBytes);
    if (boxes == u"FAILED")
        boxes = u"Не удалось записать файл «%1»."_s.arg(QDir::toNativeSeparators(base.filePath(u"files/nosuch/list.txt"_s)));
    QCOMPARE(lineStarting(lines, u"boxes: "_s), boxes);
    QCOMPARE(lineStarting(lines, u"dialogs: "_s).toInt(), dialogs);
    QCOMPARE(lineStarting(lines, u"ends: "_s).toInt(), ends);
}

int main(int argc, char *argv[])
{
    if (argc == 5 && qstrcmp(argv[1], kRowFlag) == 0)
        return runRow(argc, argv);
    QApplication application(argc, argv);
    tst_SaveThread test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_savethread.moc"
