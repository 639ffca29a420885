// The real window with its recovery copy, offscreen, ended by signals as the program is: each line
// on standard input is a term, typed and added, then answered with "added" on standard output.
// With SARVALON_SLOW_SYNC=N every fsync and fdatasync takes N seconds, as on NFS or a USB stick.
#include <form1fixture.h>
#include <slowsync.h>

#include <recovery.h>

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;

extern "C" int fsync(int fd)
{
    return slowsync::sync(false, fd, false);
}

extern "C" int fdatasync(int fd)
{
    return slowsync::sync(true, fd, false);
}

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    Form1Fixture f(false);
    app::Recovery recovery(f.form(), f.window());
    app::endOnSignals([&recovery] { recovery.copy().flushBeforeEnd(); });
    f.start();
    Form1Fixture::settle();
    f.trigger("mnu_f1");
    f.type(f.Cbo2(), u"Тема"_s);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, n);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            f.type(f.Txt2(), QString::fromUtf8(pending.first(end)));
            f.pressEnter(f.Txt2());
            pending.remove(0, end + 1);
            std::fputs("added\n", stdout);
            std::fflush(stdout);
        }
    });
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return application.exec();
}
