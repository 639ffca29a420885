// The cost of editing a long term list on the shown window: one add, one removal, one keystroke,
// each with the event processing that lays out and paints the result.
#include "form1fixture.h"

#include <termlist/termlisteditor.h>

#include <QApplication>
#include <QTest>

#include <benchmark/benchmark.h>

#include "benchmain.h"

#include <memory>

namespace {

// The list lays itself out on a zero timer and then asks for a paint: three rounds see both through.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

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

// The shown window with the panel up, a topic typed and the list filled to `entries`.
std::unique_ptr<Form1Fixture> windowWith(int entries)
{
    auto f = std::make_unique<Form1Fixture>();
    f->trigger("mnu_f1");
    f->type(f->Cbo2(), QStringLiteral("Тема"));
    QStringList filler;
    filler.reserve(entries);
    for (int i = 0; i < entries; ++i)
        filler.append(QStringLiteral("термин %1").arg(i));
    f->Lst1()->addItems(filler);
    f->type(f->Txt2(), QStringLiteral("t"));
    settle();
    return f;
}

void BM_Add(benchmark::State &state)
{
    const auto f = windowWith(static_cast<int>(state.range(0)));
    QListWidget *list = f->Lst1();
    PaintCounter counter(list->viewport());
    int timedPaints = 0;
    for (auto _ : state) {
        const int before = counter.paints;
        termlist::Cmd1_Click(f->form());
        settle();
        timedPaints += counter.paints - before;

        state.PauseTiming();
        delete list->takeItem(list->count() - 1);
        f->form().Txt2.setText(QStringLiteral("новый термин"));
        settle();
        state.ResumeTiming();
    }
    if (list->count() != state.range(0))
        state.SkipWithError("the list size changed");
    state.counters["paints"] = benchmark::Counter(timedPaints, benchmark::Counter::kAvgIterations);
}

void BM_Remove(benchmark::State &state)
{
    const auto f = windowWith(static_cast<int>(state.range(0)));
    QListWidget *list = f->Lst1();
    PaintCounter counter(list->viewport());
    int timedPaints = 0;
    const int row = list->count() / 2;
    for (auto _ : state) {
        state.PauseTiming();
        list->scrollToItem(list->item(row));
        list->item(row)->setSelected(true);   // as the user's click on it does
        settle();
        state.ResumeTiming();

        const int before = counter.paints;
        termlist::Cmd2_Click(f->form());
        settle();
        timedPaints += counter.paints - before;

        state.PauseTiming();
        list->insertItem(row, QStringLiteral("термин"));
        settle();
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
        settle();
    }
    if (!f->button("Cmd1")->isEnabled())
        state.SkipWithError("Cmd1 disabled");
}

constexpr int kSizes[] = {10, 1000, 32766};

void sizes(benchmark::internal::Benchmark *b)
{
    for (const int size : kSizes)
        b->Arg(size);
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Add)->Apply(sizes);
BENCHMARK(BM_Remove)->Apply(sizes);
BENCHMARK(BM_Keystroke)->Apply(sizes);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return runBenchmarks(argc, argv);
}
