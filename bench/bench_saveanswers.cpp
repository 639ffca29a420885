// The longest the window goes without answering while a save runs, with every sync of the disk
// taking 0, 1 or 3 s (a USB stick, a network home): a timer asks the window's thread to run every
// millisecond from the click on "Записать в файл" to the save's end, and the longest gap between
// two of its turns is the figure (longest_gap_ms). The recovery copy and the file are in a folder
// on the disk the build is on.
#include <form1fixture.h>
#include <recovery.h>
#include <slowsync.h>
#include <termlist/termlistfile.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "benchmain.h"

#include <algorithm>

using namespace Qt::StringLiterals;

extern "C" int fsync(int fd)
{
    return slowsync::sync(false, fd, false);
}

extern "C" int fdatasync(int fd)
{
    return slowsync::sync(true, fd, false);
}

namespace {

void BM_LongestGapDuringASave(benchmark::State &state)
{
    QTemporaryDir dir(QCoreApplication::applicationDirPath() + u"/bench_saveanswers-XXXXXX"_s);
    Form1Fixture f(false);
    app::Recovery recovery(f.form(), f.window(), dir.filePath(u"state/sarvalon"_s));
    f.start();
    Form1Fixture::settle();
    f.trigger("mnu_f1");
    f.form().Cmdg.setFileName(dir.filePath(u"list.txt"_s));
    qint64 longest = 0;
    int term = 0;
    for (auto _ : state) {
        state.PauseTiming();
        slowsync::delay() = 0;
        f.addTerm(u"Тема"_s, u"термин %1"_s.arg(++term));   // a change, so the save waits for the copy too
        slowsync::delay() = int(state.range(0));
        QElapsedTimer sinceTurn;
        qint64 gap = 0;
        QTimer turns;
        QObject::connect(&turns, &QTimer::timeout, [&] {
            gap = std::max(gap, sinceTurn.restart());
        });
        turns.start(1);
        state.ResumeTiming();
        sinceTurn.start();
        QTest::mouseClick(f.button("Cmd4"), Qt::LeftButton);
        gap = std::max(gap, sinceTurn.restart());   // the click's own handler
        if (!f.waitForSave()) {
            state.SkipWithError("the save did not end");
            break;
        }
        gap = std::max(gap, sinceTurn.elapsed());
        longest = std::max(longest, gap);
    }
    slowsync::delay() = 0;
    state.counters["longest_gap_ms"] = double(longest);
}

} // namespace

BENCHMARK(BM_LongestGapDuringASave)->Arg(0)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LongestGapDuringASave)->Arg(1000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LongestGapDuringASave)->Arg(3000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
