#include "recovery.h"

#include "dispatch.h"

#include <controls/qtdialogsettings.h>
#include <termlist/termlistfile.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace app {

namespace {

// Offers a left-over copy after the window's first activation, once its Activate has run.
class FirstActivation : public QObject
{
public:
    explicit FirstActivation(controls::Form1 &form) : m_form(form) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::WindowActivate) {
            watched->removeEventFilter(this);
            // Queued: this filter runs before the one that raises Activate.
            QTimer::singleShot(0, this, [this] { dispatch(m_form, termlist::offerRecoveryCopy); });
        }
        return false;
    }

private:
    controls::Form1 &m_form;
};

constexpr std::chrono::seconds kLongestEndWait(5);   // on the disk, once the end is decided

int g_signalPipe[2] = {-1, -1};   // the handler writes the signal's number to [0]; [1] is read

extern "C" void onEndSignal(int signal)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[0], &number, 1);
    errno = saved;
}

// What the thread that takes the signals shares with the end of the program. Never destroyed: a
// signal may come while the program runs down.
struct SignalEnd
{
    std::mutex mutex;   // held by a signal's end, and by the program's end once it runs down
    std::function<void()> beforeEnd;   // gone once the copy is
    bool loopRuns = true;              // the window's thread takes posted calls
};

SignalEnd &signalEnd()
{
    static SignalEnd *const end = new SignalEnd;
    return *end;
}

// The windows go from the screen now, though the window's thread waits from here on: on Wayland
// what was asked of the compositor is sent only when the event loop is about to wait, so that is
// announced here (the announcement sends it; nothing is handled).
void hideWindows()
{
    for (QWindow *window : QGuiApplication::topLevelWindows())
        window->hide();
    if (QAbstractEventDispatcher *events = QAbstractEventDispatcher::instance())
        emit events->aboutToBlock();
}

// On the window's thread: the windows go at once, and the thread never goes back to a handler (a
// box that hides returns from its own loop), while the thread that took the signal ends the program.
void hideAndHold()
{
    hideWindows();
    for (;;)
        ::pause();
}

// Signals are taken here, not by the event loop, so they end the program at every moment: while a
// handler runs, during the end's wait on the disk, and once the event loop has returned.
void takeSignals()
{
    sigset_t ends;
    sigemptyset(&ends);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&ends, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &ends, nullptr);   // the raise below must reach this thread
    unsigned char number = 0;
    ssize_t n = 0;
    do
        n = ::read(g_signalPipe[1], &number, 1);
    while (n < 0 && errno == EINTR);
    if (n != 1)
        return;
    const auto deadline = std::chrono::steady_clock::now() + kLongestEndWait;
    SignalEnd &end = signalEnd();
    const std::lock_guard lock(end.mutex);
    if (end.loopRuns)
        QMetaObject::invokeMethod(qApp, hideAndHold, Qt::QueuedConnection);
    if (end.beforeEnd)
        end.beforeEnd();
    // A save under way ends first, within the same time: the file it writes is then the list, and
    // no temporary file of it stays beside it.
    termlist::waitForSavesOnDisk(deadline);
    ::signal(number, SIG_DFL);
    ::raise(number);
    ::_exit(128 + number);   // only if the signal did not end the program
}

} // namespace

Recovery::Recovery(controls::Form1 &form, QObject *window, const QString &folder)
    : m_form(form), m_copy(folder), m_firstActivation(std::make_unique<FirstActivation>(form))
{
    termlist::keepRecoveryCopy(m_form, m_copy);
    window->installEventFilter(m_firstActivation.get());
}

Recovery::~Recovery()
{
    termlist::finishSaveOnDisk(m_form);   // a running save waits for the copy
    m_form.Lst1.setObserver(nullptr);
    m_form.recovery = nullptr;
}

void endOnSignals(std::function<void()> beforeEnd)
{
    if (g_signalPipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    ::fcntl(g_signalPipe[0], F_SETFL, O_NONBLOCK);   // a full pipe drops a signal rather than hang the handler
    {
        const std::lock_guard lock(signalEnd().mutex);
        signalEnd().beforeEnd = std::move(beforeEnd);
    }
    std::thread(takeSignals).detach();   // it blocks in a read until a signal comes, to the end
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
            continue;   // nohup and background jobs keep their choice
        action = {};
        action.sa_handler = onEndSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
}

int endProgram(Recovery &recovery, int status)
{
    const auto deadline = std::chrono::steady_clock::now() + kLongestEndWait;
    SignalEnd &end = signalEnd();
    {
        const std::lock_guard lock(end.mutex);
        end.loopRuns = false;   // a signal from now on leaves the windows to this end
    }
    hideWindows();
    // What the file dialog remembers is written to the user's file on a thread of its own too.
    const bool finished = recovery.copy().finish(deadline) && controls::DialogSettings::waitForWriting(deadline);
    const std::lock_guard lock(end.mutex);   // a signal from now on finds nothing to flush
    end.beforeEnd = nullptr;
    if (!finished) {
        // A thread of the copy's is still in a call on the disk: nothing may be destroyed under it.
        std::fflush(nullptr);
        ::_exit(status);
    }
    return status;
}

} // namespace app
