#include "recovery.h"

#include "dispatch.h"

#include <termlist/termlistfile.h>

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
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

int g_signalPipe[2] = {-1, -1};   // the handler writes the signal's number to [0]; [1] is watched

extern "C" void onEndSignal(int signal)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[0], &number, 1);
    errno = saved;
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
    auto *notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [beforeEnd = std::move(beforeEnd)] {
        unsigned char number = 0;
        if (::read(g_signalPipe[1], &number, 1) != 1)
            return;
        beforeEnd();
        ::signal(number, SIG_DFL);
        ::raise(number);
        ::_exit(128 + number);   // only if the signal did not end the program
    });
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

} // namespace app
