// The end of the program by "Выход" → Нет, from the click to the process's end, while every sync
// of the recovery copy takes 0, 1 or 3 s or hangs (60 s): the program of the copy's signal tests,
// the real window offscreen, ended as the program is. Also the time until the window hid.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "benchmain.h"

using namespace Qt::StringLiterals;

namespace {

// Reads the child's lines until it writes line; false when it ends or the deadline passes first.
bool waitForLine(QProcess &child, const QByteArray &line, QDeadlineTimer deadline)
{
    for (;;) {
        while (child.canReadLine()) {
            if (child.readLine().chopped(1) == line)
                return true;
        }
        if (deadline.hasExpired() || !child.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
}

void BM_EndAfterExitQuestion(benchmark::State &state)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"XDG_STATE_HOME"_s, home.path());
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"SARVALON_SLOW_SYNC"_s, QString::number(state.range(0)));
    double hiddenSeconds = 0;
    for (auto _ : state) {
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(SARVALON_RECOVERY_CHILD), {});
        child.write("кот\n");
        if (!waitForLine(child, "added", QDeadlineTimer(20000))) {
            state.SkipWithError("the child did not start");
            break;
        }
        QElapsedTimer sinceClick;
        sinceClick.start();
        child.write("/mnu_f8\n");
        if (!waitForLine(child, "hidden", QDeadlineTimer(20000))) {
            state.SkipWithError("the window did not hide");
            break;
        }
        hiddenSeconds += double(sinceClick.nsecsElapsed()) / 1e9;
        if (!child.waitForFinished(70000)) {
            state.SkipWithError("the program did not end");
            break;
        }
        state.SetIterationTime(double(sinceClick.nsecsElapsed()) / 1e9);
    }
    state.counters["hidden_ms"] = benchmark::Counter(hiddenSeconds * 1000, benchmark::Counter::kAvgIterations);
}

} // namespace

BENCHMARK(BM_EndAfterExitQuestion)
    ->ArgName("sync_s")
    ->Arg(0)->Arg(1)->Arg(3)->Arg(60)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    return runBenchmarks(argc, argv);
}
