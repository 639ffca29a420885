// Run-time errors: one that no handler traps is reported and ends the program; the trapping
// handlers end silently; no exception leaves for Qt.
#include <form1fixture.h>

#include <dispatch.h>

#include <controls/qtruntime.h>
#include <controls/runtimeerror.h>

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>
#include <stdexcept>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(std::function<void()>)

class TestDispatch : public QObject
{
    Q_OBJECT

private slots:
    void untrappedError_data();
    void untrappedError();
    void errorInsideASignal();
    void keyCodeReachesTheHandler();
    void trappingHandlersEndSilently();
    void fatalShowsTheErrorAndEnds();
};

void TestDispatch::untrappedError_data()
{
    QTest::addColumn<std::function<void()>>("steps");
    QTest::addColumn<QString>("reported");   // part of the message; empty: nothing reported
    QTest::newRow("no error") << std::function<void()>([] {}) << QString();
    QTest::newRow("run-time error") << std::function<void()>([] { throw controls::RuntimeError("Overflow"); })
                                    << u"Overflow"_s;
    QTest::newRow("other standard exception")
        << std::function<void()>([] { throw std::out_of_range("index 5"); }) << u"index 5"_s;
    QTest::newRow("anything else thrown") << std::function<void()>([] { throw 42; }) << u"Ошибка"_s;
}

void TestDispatch::untrappedError()
{
    QFETCH(std::function<void()>, steps);
    QFETCH(QString, reported);

    Form1Fixture f;
    bool afterError = false;
    app::dispatch(f.form(), [&] {
        steps();
        afterError = true;
    });
    if (reported.isEmpty()) {
        QVERIFY(afterError);
        QVERIFY(f.runtime.fatals.isEmpty());
    } else {
        QVERIFY(!afterError);   // the handler stops at the error
        QCOMPARE(f.runtime.fatals.size(), 1);
        QVERIFY2(f.runtime.fatals.first().contains(reported), qPrintable(f.runtime.fatals.first()));
    }
    QCOMPARE(f.runtime.ends, 0);   // ending is the runtime's part of fatal()
}

void TestDispatch::errorInsideASignal()
{
    // As the window binds its events: a slot that runs a handler through dispatch.
    Form1Fixture f;
    QAction action;
    QObject::connect(&action, &QAction::triggered, [&] {
        app::dispatch(f.form(), [&] { f.form().Lst1.removeItem(3); });   // no entry 3: a run-time error
    });
    action.trigger();
    QCOMPARE(f.runtime.fatals.size(), 1);
    action.trigger();
    QCOMPARE(f.runtime.fatals.size(), 2);
}

void TestDispatch::keyCodeReachesTheHandler()
{
    Form1Fixture f;
    static std::int16_t seen = 0;
    std::int16_t code = controls::kEnter;
    app::dispatch(f.form(), [](controls::Form1 &, std::int16_t &keyAscii) { seen = keyAscii; }, code);
    QCOMPARE(seen, controls::kEnter);
    app::dispatch(f.form(), [](controls::Form1 &, std::int16_t &) { throw controls::RuntimeError("Overflow"); }, code);
    QCOMPARE(f.runtime.fatals.size(), 1);
}

void TestDispatch::trappingHandlersEndSilently()
{
    // Remove with nothing selected, and a refused word length: errors inside a trap.
    Form1Fixture f;
    f.trigger("mnu_f1");
    f.form().Lst1.addItem(u"Тема"_s);
    f.click("Cmd2");
    f.runtime.inputBoxAnswers = QStringList{u"много"_s};
    f.trigger("mnu_n3_1_2");
    QCOMPARE(f.entries(), QStringList{u"Тема"_s});
    QVERIFY(f.runtime.fatals.isEmpty());
    QVERIFY(f.runtime.boxes.isEmpty());
    QCOMPARE(f.runtime.ends, 0);
}

void TestDispatch::fatalShowsTheErrorAndEnds()
{
    // The real runtime: a critical box with the window's caption, then the event loop ends with 1.
    controls::QtRuntime real;
    Form1Fixture f(real);
    real.setWindow(f.window());

    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    auto *poll = new QTimer(this);
    QDeadlineTimer deadline(5000);
    connect(poll, &QTimer::timeout, [&, poll] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box && !deadline.hasExpired())
            return;
        poll->stop();
        if (!box)
            return;
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        QTest::keyClick(box, Qt::Key_Return);
    });
    poll->start(10);

    QEventLoop loop;
    QTimer::singleShot(0, [&] {
        app::dispatch(f.form(), [] { throw controls::RuntimeError("Overflow"); });
    });
    QTimer::singleShot(10000, &loop, [&] { loop.exit(-1); });   // the box never came
    const int code = loop.exec();
    QCOMPARE(code, 1);
    QCOMPARE(title, u"Сарвалон"_s);
    QVERIFY2(text.contains(u"Overflow"_s), qPrintable(text));
    QCOMPARE(icon, QMessageBox::Critical);
}

QTEST_MAIN(TestDispatch)
#include "tst_dispatch.moc"
