// Saving a full term list against the floor: writing the same, already encoded bytes safely by hand.
// Both write to a folder on the disk a user's files live on (the build folder's disk by default;
// SARVALON_BENCH_DIR names another).
#include <form1fixture.h>

#include <termlist/cp1251.h>
#include <termlist/termlistfile.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "benchmain.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kFullList = 32767;

QString benchFolder()
{
    const QByteArray chosen = qgetenv("SARVALON_BENCH_DIR");
    return chosen.isEmpty() ? QCoreApplication::applicationDirPath() : QString::fromLocal8Bit(chosen);
}

QTemporaryDir &scratch()
{
    static QTemporaryDir dir(benchFolder() + u"/bench_save-XXXXXX"_s);
    return dir;
}

// A realistic list: a topic line and terms of mixed Cyrillic and Latin, about 20 characters each.
QStringList fullList()
{
    QStringList entries{u"Термодинамика"_s};
    for (int i = 1; i < kFullList; ++i)
        entries.append(u"термин №%1 — Ёлка eta"_s.arg(i));
    return entries;
}

Form1Fixture *g_window = nullptr;   // the real window with a full list, made in main()

Form1Fixture &window()
{
    return *g_window;
}

void BM_SaveTermList(benchmark::State &state)
{
    Form1Fixture &f = window();
    for (auto _ : state) {
        bool saved = false;
        termlist::saveTermList(f.form(), [&saved](bool ok) { saved = ok; });
        if (!f.waitForSave() || !saved) {
            state.SkipWithError("the save failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * QFile(f.form().Cmdg.fileName()).size());
}

QByteArray encoded(const QStringList &entries)
{
    QByteArray bytes;
    for (const QString &entry : entries) {
        termlist::appendCp1251(bytes, entry);
        bytes.append("\r\n", 2);
    }
    return bytes;
}

// The floor: one write, fdatasync and rename of bytes encoded beforehand, no Qt file classes.
void BM_WriteSyncRename(benchmark::State &state)
{
    const QByteArray bytes = encoded(fullList());
    const QByteArray target = QFile::encodeName(scratch().filePath(u"plain.txt"_s));
    const QByteArray temporary = target + ".tmp";
    for (auto _ : state) {
        const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        const bool ok = fd >= 0 && ::write(fd, bytes.constData(), bytes.size()) == bytes.size()
                        && ::fdatasync(fd) == 0 && ::close(fd) == 0
                        && std::rename(temporary.constData(), target.constData()) == 0;
        if (!ok) {
            state.SkipWithError("the plain write failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// The parts of a save, to see where the time beyond the floor goes.
void BM_PartReadEntries(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(window().form().Lst1.entries());
}

void BM_PartEncode(benchmark::State &state)
{
    const QStringList entries = fullList();
    QByteArray bytes(entries.join(QString()).size(), Qt::Uninitialized);
    for (auto _ : state) {
        qsizetype replaced = 0;
        char *out = bytes.data();
        for (const QString &entry : entries)
            out = termlist::encodeCp1251(entry, out, replaced);
        benchmark::DoNotOptimize(out);
    }
}

void BM_PartQSaveFile(benchmark::State &state)   // fsync where the floor has fdatasync
{
    const QByteArray bytes = encoded(fullList());
    for (auto _ : state) {
        QSaveFile file(scratch().filePath(u"qsavefile.txt"_s));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(bytes) != bytes.size()
            || !file.commit()) {
            state.SkipWithError("QSaveFile failed");
            break;
        }
    }
}

} // namespace

// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true to mix the two over time.
BENCHMARK(BM_WriteSyncRename)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SaveTermList)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PartReadEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartQSaveFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!scratch().isValid()) {
        std::fprintf(stderr, "no scratch folder under %s\n", qPrintable(benchFolder()));
        return 1;
    }
    std::fprintf(stderr, "writing under %s\n", qPrintable(QDir::toNativeSeparators(scratch().path())));
    Form1Fixture fixture;
    for (const QString &entry : fullList())
        fixture.form().Lst1.addItem(entry);
    fixture.form().Cmdg.setFileName(scratch().filePath(u"list.txt"_s));
    g_window = &fixture;

    return runBenchmarks(argc, argv);
}
