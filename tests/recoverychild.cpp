// The real window with its recovery copy, offscreen, ended as the program is: each line on standard
// input is a term, typed and added, then answered with "added" on standard output; the line
// "/mnu_f8" chooses "Выход" and "/close" the close control, each answered Нет. It says "hidden" when
// the window hides and "loop ended" when the event loop has returned.
// With SARVALON_SLOW_SYNC=N every fsync and fdatasync takes N seconds, as on NFS or a USB stick;
// with SARVALON_TELL_SYNCS set, each sync of a folder says "folder synced" once it has returned.
#include <form1fixture.h>
#include <slowsync.h>

#include <recovery.h>

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

void say(const char *line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A sync as slow as the disk is made; a folder's says so once it has returned, when asked.
int slowly(bool dataOnly, int fd)
{
    const int result = slowsync::sync(dataOnly, fd, false);
    static const bool told = qEnvironmentVariableIsSet("SARVALON_TELL_SYNCS");
    struct stat file {};
    if (told && result == 0 && ::fstat(fd, &file) == 0 && S_ISDIR(file.st_mode))
        say("folder synced");
    return result;
}

// The boxes answered from a script, the end as the program's own runtime ends it.
class ChildRuntime : public ScriptedRuntime
{
public:
    void end() override { QCoreApplication::exit(0); }
};

// Says when the window hides.
class Hidden : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Hide)
            say("hidden");
        return false;
    }
};

} // namespace
extern "C" int fsync(int fd)
{
    return slowly(false, fd);
}

extern "C" int fdatasync(int fd)
{
    return slowly(true, fd);
}

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    ChildRuntime runtime;
    Form1Fixture f(runtime, false);
    Hidden hidden;
    f.window()->installEventFilter(&hidden);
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
            const QByteArray line = pending.first(end);
            pending.remove(0, end + 1);
            if (line == "/mnu_f8" || line == "/close") {
                runtime.msgBoxAnswers = {int(controls::MsgResult::No)};
                if (line == "/mnu_f8")
                    f.trigger("mnu_f8");
                else
                    f.window()->close();
                continue;
            }
            f.type(f.Txt2(), QString::fromUtf8(line));
            f.pressEnter(f.Txt2());
            say("added");
        }
    });
    say("ready");
    const int status = application.exec();
    say("loop ended");
    return app::endProgram(recovery, status);
}
