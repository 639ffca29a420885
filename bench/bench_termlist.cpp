// The cost of editing a long term list on the shown window: one add, one removal, one keystroke,
// each with the event processing that lays out and paints the result.
#include "form1fixture.h"

#include <recovery.h>
#include <termlist/copyformat.h>
#include <termlist/recoverycopy.h>
#include <termlist/termlisteditor.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include "benchmain.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>

#include <dlfcn.h>
#include <malloc.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

// The heap in use, counted by every allocation of the program, so a run can show the most that a
// piece of work needed: the C library's allocator, wrapped.
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {

std::atomic<long long> g_heap{0};
std::atomic<long long> g_heapPeak{0};

void *counted(void *p)
{
    if (p) {
        const long long now = g_heap += static_cast<long long>(malloc_usable_size(p));
        long long peak = g_heapPeak.load(std::memory_order_relaxed);
        while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now)) {
        }
    }
    return p;
}

void uncount(void *p)
{
    if (p)
        g_heap -= static_cast<long long>(malloc_usable_size(p));
}

} // namespace

extern "C" {
void *malloc(size_t size) { return counted(__libc_malloc(size)); }
void *calloc(size_t n, size_t size) { return counted(__libc_calloc(n, size)); }
void *realloc(void *p, size_t size)
{
    uncount(p);
    return counted(__libc_realloc(p, size));
}
void free(void *p)
{
    uncount(p);
    __libc_free(p);
}
void *memalign(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }
void *aligned_alloc(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }
int posix_memalign(void **out, size_t alignment, size_t size)
{
    *out = counted(__libc_memalign(alignment, size));
    return *out ? 0 : ENOMEM;
}
}

// The syncs, slowed on demand to 2 s each, as on NFS or a USB stick under write-back.
namespace {
std::atomic<bool> g_slowSyncs{false};

template <typename Call>
int slowSync(const char *name, int fd)
{
    if (g_slowSyncs)
        std::this_thread::sleep_for(std::chrono::seconds(2));
    static const auto real = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
    return real(fd);
}
} // namespace

extern "C" int fsync(int fd)
{
    return slowSync<int (*)(int)>("fsync", fd);
}

extern "C" int fdatasync(int fd)
{
    return slowSync<int (*)(int)>("fdatasync", fd);
}

namespace {

// Counts the paints of the list, so a run can show that the timed part drew the change.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *w) { w->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The shown window with the panel up, a topic typed and the list filled to `entries`; with a
// recovery copy (in a folder on the disk) that follows the list, or without one.
struct Window
{
    std::unique_ptr<Form1Fixture> f;
    std::unique_ptr<QTemporaryDir> state;
    std::unique_ptr<app::Recovery> recovery;

    Form1Fixture *operator->() const { return f.get(); }
};

Window windowWith(int entries, bool copy = false)
{
    Window w;
    w.f = std::make_unique<Form1Fixture>();
    Form1Fixture *f = w.f.get();
    if (copy) {
        w.state = std::make_unique<QTemporaryDir>(QDir::currentPath() + u"/bench-state-XXXXXX"_s);
        w.recovery = std::make_unique<app::Recovery>(f->form(), f->window(), w.state->filePath(u"sarvalon"_s));
    }
    f->trigger("mnu_f1");
    f->type(f->Cbo2(), QStringLiteral("Тема"));
    QStringList filler;
    filler.reserve(entries);
    for (int i = 0; i < entries; ++i)
        filler.append(QStringLiteral("термин %1").arg(i));
    f->Lst1()->addItems(filler);
    f->type(f->Txt2(), QStringLiteral("t"));
    Form1Fixture::settle();
    if (w.recovery)
        w.recovery->copy().flush();
    return w;
}

void label(benchmark::State &state)
{
    state.SetLabel(state.range(1) ? "copy on" : "copy off");
}

void BM_Add(benchmark::State &state)
{
    label(state);
    const auto f = windowWith(static_cast<int>(state.range(0)), state.range(1) != 0);
    QListWidget *list = f->Lst1();
    PaintCounter counter(list->viewport());
    int timedPaints = 0;
    for (auto _ : state) {
        const int before = counter.paints;
        termlist::Cmd1_Click(f->form());
        Form1Fixture::settle();
        timedPaints += counter.paints - before;

        state.PauseTiming();
        delete list->takeItem(list->count() - 1);
        f->form().Txt2.setText(QStringLiteral("новый термин"));
        Form1Fixture::settle();
        state.ResumeTiming();
    }
    if (list->count() != state.range(0))
        state.SkipWithError("the list size changed");
    state.counters["paints"] = benchmark::Counter(timedPaints, benchmark::Counter::kAvgIterations);
}

void BM_Remove(benchmark::State &state)
{
    label(state);
    const auto f = windowWith(static_cast<int>(state.range(0)), state.range(1) != 0);
    QListWidget *list = f->Lst1();
    PaintCounter counter(list->viewport());
    int timedPaints = 0;
    const int row = list->count() / 2;
    for (auto _ : state) {
        state.PauseTiming();
        list->scrollToItem(list->item(row));
        list->item(row)->setSelected(true);   // as the user's click on it does
        Form1Fixture::settle();
        state.ResumeTiming();

        const int before = counter.paints;
        termlist::Cmd2_Click(f->form());
        Form1Fixture::settle();
        timedPaints += counter.paints - before;

        state.PauseTiming();
        list->insertItem(row, QStringLiteral("термин"));
        Form1Fixture::settle();
        state.ResumeTiming();
    }
    if (list->count() != state.range(0) || !list->selectedItems().isEmpty())
        state.SkipWithError("the removal did not take place");
    state.counters["paints"] = benchmark::Counter(timedPaints, benchmark::Counter::kAvgIterations);
}

// A real key into the term box: its Change runs the enabling rule. Typing and erasing alternate
// so the text, and the state of Cmd1, stay the same.
void BM_Keystroke(benchmark::State &state)
{
    const auto f = windowWith(static_cast<int>(state.range(0)));
    QLineEdit *term = f->Txt2();
    term->setFocus();
    bool typed = false;
    for (auto _ : state) {
        if (typed)
            QTest::keyClick(term, Qt::Key_Backspace);
        else
            QTest::sendKeyEvent(QTest::Click, term, Qt::Key_unknown, QStringLiteral("ы"), Qt::NoModifier);
        typed = !typed;
        Form1Fixture::settle();
    }
    if (!f->button("Cmd1")->isEnabled())
        state.SkipWithError("Cmd1 disabled");
}

// From an add to the moment the copy on the disk holds it, synced: the wall time of the writer
// thread's write and fdatasync, as a kill would find the copy.
void BM_AddToSyncedCopy(benchmark::State &state)
{
    const auto f = windowWith(static_cast<int>(state.range(0)), true);
    QListWidget *list = f->Lst1();
    for (auto _ : state) {
        termlist::Cmd1_Click(f->form());
        f.recovery->copy().flush();

        state.PauseTiming();
        delete list->takeItem(list->count() - 1);
        f->form().Txt2.setText(QStringLiteral("новый термин"));
        f.recovery->copy().flush();
        state.ResumeTiming();
    }
}

// With every sync of the copy taking 2 s: from a change (an add, then a removal, in turn) to the
// moment its record is in the kernel (the copy's files have grown), as a kill would find them.
// "most ms" is the slowest change.
void BM_ChangeReachesKernel(benchmark::State &state)
{
    const auto f = windowWith(static_cast<int>(state.range(0)), true);
    const QString folder = f.state->filePath(u"sarvalon"_s);
    const auto bytesInFolder = [&folder] {
        qint64 total = 0;
        for (const QString &name : QDir(folder).entryList(QDir::Files)) {
            struct stat info {};
            if (::stat(QFile::encodeName(QDir(folder).filePath(name)).constData(), &info) == 0)
                total += info.st_size;
        }
        return total;
    };
    g_slowSyncs = true;
    double most = 0;
    controls::ListBox &list = f->form().Lst1;
    bool add = true;
    for (auto _ : state) {
        const qint64 before = bytesInFolder();
        const auto start = std::chrono::steady_clock::now();
        if (add)
            list.addItem(QStringLiteral("новый термин"));
        else
            list.removeItem(std::int16_t(list.listCount() - 1));
        add = !add;
        while (bytesInFolder() == before) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) {
                state.SkipWithError("the change did not reach the kernel within 10 s");
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        most = std::max(most, seconds * 1000);
        state.SetIterationTime(seconds);
    }
    g_slowSyncs = false;
    state.counters["most ms"] = most;
}

// The copy written whole (as after a save, at a restore, and each time the appended records
// outgrow the list): a new file, fsync, rename, fsync of the folder.
void BM_WholeCopy(benchmark::State &state)
{
    const auto f = windowWith(static_cast<int>(state.range(0)), true);
    const QStringList entries = f->form().Lst1.entries();
    for (auto _ : state) {
        f.recovery->copy().replaced(entries);
        f.recovery->copy().flush();
    }
}

// What the copy itself adds to a change on the GUI thread: an insert and a removal as the list
// box reports them, each queued as a record for the writer thread.
void BM_CopyFollowsChange(benchmark::State &state)
{
    QTemporaryDir folder(QDir::currentPath() + u"/bench-state-XXXXXX"_s);
    termlist::RecoveryCopy copy(folder.filePath(u"sarvalon"_s));
    QStringList entries;
    for (int i = 0; i < state.range(0); ++i)
        entries.append(QStringLiteral("термин %1").arg(i));
    copy.replaced(entries);
    copy.flush();
    const int row = int(entries.size());   // at the end: the list's own moves are not the copy's cost
    for (auto _ : state) {
        entries.insert(row, QStringLiteral("новый термин"));
        copy.inserted(row, row, entries);
        entries.remove(row);
        copy.removed(row, row, entries);
    }
    state.counters["per change"] = benchmark::Counter(2 * state.iterations(), benchmark::Counter::kIsRate
                                                                                  | benchmark::Counter::kInvert);
}

// A start reading a left-over copy of the longest list: its header, then its records a piece at
// a time. "heap / file" is the most heap the reading needed, the list it gives included, over
// the size of the file; "beyond the list / file" what it needed on top of the list it gives.
void BM_ReadLeftOver(benchmark::State &state)
{
    QTemporaryDir dir(QDir::currentPath() + u"/bench-state-XXXXXX"_s);
    const QString folder = dir.filePath(u"sarvalon"_s);
    QDir().mkpath(folder);
    QStringList entries{u"Тема"_s};
    for (int i = 1; i < termlist::copyformat::kMaxEntries; ++i)
        entries.append(u"термин %1"_s.arg(i));
    const QByteArray bytes = termlist::copyformat::whole(entries, QString());
    QFile file(QDir(folder).filePath(u"00000000000000aa.copy"_s));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        state.SkipWithError("the copy can't be written");
        return;
    }
    file.close();
    entries.clear();
    long long most = 0;
    long long beyond = 0;
    for (auto _ : state) {
        termlist::RecoveryCopy copy(folder);
        const long long before = g_heap;
        g_heapPeak = before;
        std::optional<termlist::LeftOverCopy> left = copy.takeLeftOver();
        most = std::max(most, g_heapPeak - before);
        beyond = std::max(beyond, g_heapPeak - g_heap);
        if (!left || left->entries.size() != termlist::copyformat::kMaxEntries)
            state.SkipWithError("the copy was not read whole");
    }
    state.counters["heap / file"] = double(most) / double(bytes.size());
    state.counters["beyond the list / file"] = double(beyond) / double(bytes.size());
    state.counters["file MB"] = double(bytes.size()) / 1e6;
}

// A start meeting a 1 GB file of garbage under a copy's name: given up after its first bytes.
void BM_ReadGarbage(benchmark::State &state)
{
    QTemporaryDir dir(QDir::currentPath() + u"/bench-state-XXXXXX"_s);
    const QString folder = dir.filePath(u"sarvalon"_s);
    QDir().mkpath(folder);
    const QString name = QDir(folder).filePath(u"00000000000000aa.copy"_s);
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(1) << 30)) {   // sparse: zeros
        state.SkipWithError("the file can't be made");
        return;
    }
    file.close();
    long long most = 0;
    for (auto _ : state) {
        termlist::RecoveryCopy copy(folder);
        const long long before = g_heap;
        g_heapPeak = before;
        if (copy.takeLeftOver())
            state.SkipWithError("garbage offered");
        most = std::max(most, g_heapPeak - before);
        state.PauseTiming();
        QFile::rename(name + u".damaged"_s, name);
        state.ResumeTiming();
    }
    state.counters["heap MB"] = double(most) / 1e6;
}

constexpr int kSizes[] = {10, 1000, 32766};

void sizes(benchmark::internal::Benchmark *b)
{
    for (const int size : kSizes)
        b->Arg(size);
    b->Unit(benchmark::kMicrosecond);
}

// Each size with the recovery copy off, then on.
void sizesWithCopy(benchmark::internal::Benchmark *b)
{
    b->ArgsProduct({{std::begin(kSizes), std::end(kSizes)}, {0, 1}});
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Add)->Apply(sizesWithCopy);
BENCHMARK(BM_Remove)->Apply(sizesWithCopy);
BENCHMARK(BM_Keystroke)->Apply(sizes);
BENCHMARK(BM_CopyFollowsChange)->Arg(10)->Arg(32766);
// Time: the wall time until the copy is synced; CPU: the work of both threads in that time.
BENCHMARK(BM_AddToSyncedCopy)->Arg(10)->Arg(32766)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ChangeReachesKernel)->Arg(10)->Arg(32766)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLeftOver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadGarbage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeCopy)->Arg(32766)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return runBenchmarks(argc, argv);
}
