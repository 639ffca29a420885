// One key press into a box that holds a long text, with the event processing that lays out and
// paints the result: the window's term and topic boxes against a bare QLineEdit and a bare
// editable QComboBox of the same size and font, which take any length the same way.
// Under callgrind, count only the timed keys:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*pressTimedKey*' bench_longtext
#include "form1fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
#include <QStyleFactory>
#include <QTest>

#include <benchmark/benchmark.h>

#include "benchmain.h"

#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

QString longText(qsizetype size)
{
    const QString words = u"длинный вставленный текст "_s;
    QString text;
    text.reserve(size);
    while (text.size() < size)
        text += words;
    text.truncate(size);
    return text;
}

// With a screen reader's bridge on, Qt holds each key back until the accessibility registry has
// answered for it: waits until the keys sent have arrived.
template <typename Arrived> void waitUntil(Arrived arrived)
{
    const QDeadlineTimer deadline(5000);
    while (!arrived() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
}

// A typed character or a backspace, in turn, so the text keeps its length; then what it posts
// (the layout and the paint).
void pressKey(QWidget *target, const QLineEdit *edit, bool erase)
{
    const qsizetype before = edit->text().size();
    if (erase)
        QTest::keyClick(target, Qt::Key_Backspace);
    else
        QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, u"ы"_s, Qt::NoModifier);
    waitUntil([&] { return edit->text().size() != before; });
    Form1Fixture::settle();
}

[[gnu::noinline]] void pressTimedKey(QWidget *target, const QLineEdit *edit, bool erase)
{
    pressKey(target, edit, erase);
}

void typeInto(benchmark::State &state, QWidget *target, QLineEdit *edit)
{
    const qsizetype size = edit->text().size();
    // The first keys of a process are slower than the later ones: two untimed keys, so that the
    // box measured first does not pay for that.
    pressKey(target, edit, false);
    pressKey(target, edit, true);
    bool erase = false;
    for (auto _ : state) {
        pressTimedKey(target, edit, erase);
        erase = !erase;
    }
    if (edit->text().size() != size + (erase ? 1 : 0))
        state.SkipWithError("the keys did not reach the box");
    state.counters["characters"] = double(size);
    state.counters["accessibility"] = QAccessible::isActive() ? 1 : 0;   // a screen reader's bridge is on
}

void activate(QWidget *window)
{
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        qWarning("the window did not become active");
}

// The window with the term-entry panel up and a topic, so every key runs the enabling rule.
std::unique_ptr<Form1Fixture> termPanel()
{
    auto f = std::make_unique<Form1Fixture>();
    f->trigger("mnu_f1");
    f->type(f->Cbo2(), u"Тема"_s);
    f->type(f->Txt2(), u"т"_s);
    waitUntil([&] { return f->Txt2()->text() == u"т"_s; });
    Form1Fixture::settle();
    return f;
}

void BM_TermBox(benchmark::State &state)
{
    const auto f = termPanel();
    f->form().Txt2.setText(longText(state.range(0)));
    f->Txt2()->setFocus();
    Form1Fixture::settle();
    typeInto(state, f->Txt2(), f->Txt2());
}

void BM_TopicBox(benchmark::State &state)
{
    const auto f = termPanel();
    f->form().Cbo2.setText(longText(state.range(0)));
    f->Cbo2()->setFocus();
    Form1Fixture::settle();
    typeInto(state, f->Cbo2(), f->Cbo2()->lineEdit());
}

// The bare widgets sit in a plain window in the platform's own style, with the font and size of
// the window's box, and nothing of the program's connected to them.
struct BareWindow
{
    BareWindow(const QWidget *like) : style(QStyleFactory::create(u"Fusion"_s))
    {
        window.setStyle(style.get());
        window.resize(like->window()->size());
        window.setFont(like->font());
    }
    std::unique_ptr<QStyle> style;
    QWidget window;
};

void BM_BareLineEdit(benchmark::State &state)
{
    const auto f = termPanel();   // the same fonts and substitutions in the process
    BareWindow bare(f->Txt2());
    auto *edit = new QLineEdit(&bare.window);
    edit->setStyle(bare.style.get());
    edit->setGeometry(f->Txt2()->geometry());
    edit->setMaxLength(std::numeric_limits<int>::max());
    edit->setText(longText(state.range(0)));
    activate(&bare.window);
    edit->setFocus();
    Form1Fixture::settle();
    typeInto(state, edit, edit);
}

void BM_BareComboBox(benchmark::State &state)
{
    const auto f = termPanel();
    BareWindow bare(f->Cbo2());
    auto *combo = new QComboBox(&bare.window);
    combo->setStyle(bare.style.get());
    combo->setEditable(true);
    combo->setGeometry(f->Cbo2()->geometry());
    combo->lineEdit()->setMaxLength(std::numeric_limits<int>::max());
    combo->setEditText(longText(state.range(0)));
    activate(&bare.window);
    combo->setFocus();
    Form1Fixture::settle();
    typeInto(state, combo, combo->lineEdit());
}

void sizes(benchmark::internal::Benchmark *b)
{
    // Real time: a key held back by the accessibility bridge waits without using the processor.
    b->Arg(1000)->Arg(110000)->Arg(960000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
}

BENCHMARK(BM_TermBox)->Apply(sizes);
BENCHMARK(BM_BareLineEdit)->Apply(sizes);
BENCHMARK(BM_TopicBox)->Apply(sizes);
BENCHMARK(BM_BareComboBox)->Apply(sizes);

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))   // a run under an X server may ask for xcb
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return runBenchmarks(argc, argv);
}
