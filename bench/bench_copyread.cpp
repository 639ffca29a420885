// The memory a start takes to read a planted recovery copy, against the list it gives: one record
// of many megabytes (never ended, with a wrong CRC, or whole), and the longest list of short
// entries. Each case is read once by the start's own reading (RecoveryCopy::takeLeftOver); the
// counters are the peak resident set's growth meanwhile and the list's own size, in MiB.
// SARVALON_BENCH_RECORD_MB sets the long record's size (400 by default).
#include <peakmemory.h>

#include <termlist/copyformat.h>
#include <termlist/recoverycopy.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "benchmain.h"

#include <zlib.h>

using namespace Qt::StringLiterals;

namespace {

enum Planted { NeverEnded, WrongCrc, Whole, LongestList };

constexpr qsizetype kMiB = 1 << 20;

qsizetype recordBytes()
{
    bool ok = false;
    const qsizetype mb = qEnvironmentVariableIntValue("SARVALON_BENCH_RECORD_MB", &ok);
    return (ok && mb > 0 ? mb : 400) * kMiB;
}

// The copy planted in folder, written a MiB at a time so that the bench holds none of it.
bool plant(const QString &folder, Planted planted)
{
    namespace format = termlist::copyformat;
    QFile file(QDir(folder).filePath(u"00000000000000aa.copy"_s));
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly))
        return false;
    if (planted == LongestList) {
        QStringList entries;
        for (int i = 0; i < int(format::kMaxEntries); ++i)
            entries << u"термин номер %1"_s.arg(i);
        return file.write(format::whole(entries, u"/дом/список.txt"_s)) > 0;
    }
    file.write(format::whole({u"Тема"_s}, QString()));
    const QByteArray start = "+ 1 ";
    const QByteArray piece(kMiB, 'a');
    uLong crc = ::crc32(0L, reinterpret_cast<const Bytef *>(start.constData()), uInt(start.size()));
    for (qsizetype left = recordBytes(); left > 0; left -= piece.size())
        crc = ::crc32(crc, reinterpret_cast<const Bytef *>(piece.constData()), uInt(piece.size()));
    if (planted == WrongCrc)
        crc ^= 1;
    file.write(QByteArray::number(quint32(crc), 16).rightJustified(8, '0') + ' ' + start);
    for (qsizetype left = recordBytes(); left > 0; left -= piece.size())
        file.write(piece);
    if (planted != NeverEnded)
        file.write("\n");
    return file.flush();
}

void BM_ReadPlantedCopy(benchmark::State &state)
{
    const auto planted = Planted(state.range(0));
    qint64 peak = 0;
    qint64 listBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const QString folder = dir.filePath(u"sarvalon"_s);
        if (!plant(folder, planted)) {
            state.SkipWithError("can't plant the copy");
            return;
        }
        termlist::RecoveryCopy copy(folder);
        const PeakMemory memory;
        state.ResumeTiming();
        std::optional<termlist::LeftOverCopy> left = copy.takeLeftOver();
        state.PauseTiming();
        peak = memory.growth();
        listBytes = 0;
        for (const QString &entry : left ? left->entries : QStringList())
            listBytes += entry.size() * qint64(sizeof(QChar)) + qint64(sizeof(QString));
        left.reset();
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = double(peak) / kMiB;
    state.counters["list_MiB"] = double(listBytes) / kMiB;
}

} // namespace

BENCHMARK(BM_ReadPlantedCopy)
    ->ArgName("planted")
    ->Arg(NeverEnded)
    ->Arg(WrongCrc)
    ->Arg(Whole)
    ->Arg(LongestList)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}
