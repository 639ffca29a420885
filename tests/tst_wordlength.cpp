// The word-length question: the answer brought into 4..20, a refused answer ending the command
// silently, and the real input box that asks it.
#include <form1fixture.h>

#include <controls/qtruntime.h>
#include <settings/wordlength.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QTest>
#include <QTimer>

#include <optional>

using namespace Qt::StringLiterals;

// Lets the optional travel through QVariant, which the test data columns and QFETCH use. The macro
// specializes a Qt template, so it stands outside the unnamed namespace and ahead of the first
// use.
Q_DECLARE_METATYPE(std::optional<std::int16_t>)

namespace {

// Both texts are compared with what the recording runtime noted and with what the real dialog
// shows.
const QString kPrompt = u"Длина слова не более?"_s;
const QString kTitle = u"Установка"_s;

// What the window shows and what the runtime was asked to do besides the input box.
QStringList windowState(Form1Fixture &f)
{
    QStringList s;
    for (const char *panel : {"Frm1", "Frm3", "RTB"})
        s << (f.widget(panel)->isVisible() ? u"shown"_s : u"hidden"_s);
    s << f.RTB()->toPlainText() << f.Cbo1()->currentText() << f.Cbo2()->currentText() << f.Txt2()->text()
      << f.entries().join(u'|');
    // The count of input boxes is left out on purpose: the test asks two questions between its
    // snapshots, and that number would differ even when nothing else changed.
    s << u"boxes %1 saves %2 ends %3 fatals %4"_s.arg(f.runtime.boxes.size())
             .arg(f.runtime.saveDialogs.size())
             .arg(f.runtime.ends)
             .arg(f.runtime.fatals.size());
    return s;
}

// What the real input box showed, and the answer given to it.
struct SeenDialog
{
    // Stays false when no dialog came up in time, which empty texts alone could not tell.
    bool opened = false;
    QString title;
    QString label;
    // Read before any key is sent, so it shows what the field held on opening.
    QString field;
    QStringList buttons;
};

// Call this before the code that opens the dialog. That code blocks in the dialog's own event
// loop, and the timer started here fires inside it. The answer is copied into the lambda, but seen
// is held by reference and must outlive the timer.
void answerInputBox(SeenDialog &seen, const QString &answer, bool accept)
{
    auto *poll = new QTimer;
    auto deadline = std::make_shared<QDeadlineTimer>(5000);
    QObject::connect(poll, &QTimer::timeout, [poll, deadline, &seen, answer, accept] {
        auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        // Keeps polling until a dialog is the active modal widget or five seconds have passed.
        if (!dialog && !deadline->hasExpired())
            return;
        // Stopped before any key is sent, so that no later tick can answer twice. The timer is
        // running this very lambda, hence deleteLater instead of a direct delete.
        poll->stop();
        poll->deleteLater();
        if (!dialog)
            return;
        seen.opened = true;
        seen.title = dialog->windowTitle();
        seen.label = dialog->labelText();
        seen.field = dialog->textValue();
        for (QPushButton *button : dialog->findChildren<QPushButton *>())
            seen.buttons << button->text();
        // Button order varies with platform and style. Sorted, OK comes before the Cyrillic label.
        seen.buttons.sort();
        auto *field = dialog->findChild<QLineEdit *>();
        // Each character goes in as text with an unknown key code, so no key mapping is involved.
        // An empty or null answer sends nothing.
        for (const QChar c : answer)
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
        // Return accepts the dialog and Escape rejects it. Either one ends its event loop and lets
        // the blocked call return.
        QTest::keyClick(field, accept ? Qt::Key_Return : Qt::Key_Escape);
    });
    poll->start(10);
}

} // namespace

// The first pair of slots runs many answers through the fixture's recording runtime; the second
// runs a few through a real dialog, to check what the user sees and types.
class TestWordLength : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void realInputBox_data();
    void realInputBox();
};

void TestWordLength::answers_data()
{
    QTest::addColumn<QString>("answer");   // null: Cancel
    QTest::addColumn<std::optional<std::int16_t>>("limit");
    // An optional without a value stands for every refused answer, whether cancelled, empty or
    // unreadable.
    const std::optional<std::int16_t> refused;
    const auto limit = [](int value) { return std::optional<std::int16_t>(std::int16_t(value)); };

    QTest::newRow("0 is raised to 4") << u"0"_s << limit(4);
    QTest::newRow("3 is raised to 4") << u"3"_s << limit(4);
    QTest::newRow("-7 is raised to 4") << u"-7"_s << limit(4);
    // The lowest 16-bit value is still a number and is brought into range, while 32768 below, one
    // past the highest, is refused and not lowered to 20.
    QTest::newRow("-32768 is raised to 4") << u"-32768"_s << limit(4);
    QTest::newRow("4 stays") << u"4"_s << limit(4);
    QTest::newRow("12 stays") << u"12"_s << limit(12);
    QTest::newRow("20 stays") << u"20"_s << limit(20);
    QTest::newRow("21 is lowered to 20") << u"21"_s << limit(20);
    QTest::newRow("32767 is lowered to 20") << u"32767"_s << limit(20);
    // With the rows above, every digit from 0 to 9 appears in an accepted answer.
    QTest::newRow("9 stays") << u"9"_s << limit(9);
    QTest::newRow("19 stays") << u"19"_s << limit(19);
    QTest::newRow("-9 is raised to 4") << u"-9"_s << limit(4);
    QTest::newRow("32759 is lowered to 20") << u"32759"_s << limit(20);
    QTest::newRow("spaces around the number") << u"  12 "_s << limit(12);
    QTest::newRow("plus sign") << u"+5"_s << limit(5);
    QTest::newRow("32768 is out of range") << u"32768"_s << refused;
    QTest::newRow("40000 is out of range") << u"40000"_s << refused;
    QTest::newRow("-40000 is out of range") << u"-40000"_s << refused;
    QTest::newRow("letters") << u"abc"_s << refused;
    QTest::newRow("cyrillic letters") << u"десять"_s << refused;
    QTest::newRow("a fraction") << u"1.5"_s << refused;
    QTest::newRow("digit grouping") << u"1 000"_s << refused;
    QTest::newRow("a sign alone") << u"-"_s << refused;
    QTest::newRow("a tab is no space") << u"\t12"_s << refused;
    QTest::newRow("empty field") << u""_s << refused;
    QTest::newRow("Cancel") << QString() << refused;
}

void TestWordLength::answers()
{
    QFETCH(QString, answer);
    QFETCH(std::optional<std::int16_t>, limit);

    Form1Fixture f;
    f.trigger("mnu_f1");
    // Gives the window some content first, so that a command which cleared or changed it would
    // show in the comparison.
    f.type(f.Cbo2(), u"Тема"_s);
    const QStringList before = windowState(f);

    // The question itself, and the same question through the menu item, as the user asks it.
    f.runtime.inputBoxAnswers = QStringList{answer, answer};
    QCOMPARE(settings::askWordLength(f.form()), limit);
    // The menu item returns no limit to compare, so this run is judged by the question recorded
    // and the unchanged window.
    f.trigger("mnu_n3_1_2");

    const QPair<QString, QString> asked{kPrompt, kTitle};
    // Exactly two questions also means that a refused answer is not asked for again. The extra
    // parentheses keep the commas of the braces from splitting the macro's arguments.
    QCOMPARE(f.runtime.inputBoxes, (QList<QPair<QString, QString>>{asked, asked}));
    QCOMPARE(windowState(f), before);   // no message, no end, nothing kept or changed
}

void TestWordLength::realInputBox_data()
{
    QTest::addColumn<QStringList>("answers");   // typed into one run after another
    QTest::addColumn<bool>("accept");
    QTest::addColumn<std::optional<std::int16_t>>("lastLimit");
    QTest::newRow("typed and OK") << QStringList{u"12"_s} << true << std::optional<std::int16_t>(12);
    QTest::newRow("raised to the lower bound") << QStringList{u"3"_s} << true << std::optional<std::int16_t>(4);
    // Only the last limit is compared: 30 in the first run is overwritten by 7 from the second.
    QTest::newRow("second run starts empty") << QStringList{u"30"_s, u"7"_s} << true
                                             << std::optional<std::int16_t>(7);
    QTest::newRow("empty field and OK") << QStringList{QString()} << true << std::optional<std::int16_t>();
    QTest::newRow("typed, then Esc") << QStringList{u"12"_s} << false << std::optional<std::int16_t>();
}

void TestWordLength::realInputBox()
{
    QFETCH(QStringList, answers);
    QFETCH(bool, accept);
    QFETCH(std::optional<std::int16_t>, lastLimit);

    // Declared before the fixture that is given it, so it is destroyed after it.
    controls::QtRuntime real;
    Form1Fixture f(real);
    // The window exists only once the fixture is built, so the runtime learns of it here, before
    // the first question.
    real.setWindow(f.window());

    std::optional<std::int16_t> limit;
    for (const QString &answer : answers) {
        SeenDialog seen;
        // Armed anew for each answer, and ahead of the question, because askWordLength does not
        // return until the dialog is closed.
        answerInputBox(seen, answer, accept);
        limit = settings::askWordLength(f.form());
        QVERIFY(seen.opened);
        QCOMPARE(seen.title, kTitle);
        QCOMPARE(seen.label, kPrompt);
        QCOMPARE(seen.field, QString());   // nothing of an earlier answer is kept
        QCOMPARE(seen.buttons, (QStringList{u"OK"_s, u"Отмена"_s}));
    }
    QCOMPARE(limit, lastLimit);
    QVERIFY(!QApplication::activeModalWidget());
}

// The real dialog and the form need a QApplication, which this macro creates.
QTEST_MAIN(TestWordLength)
#include "tst_wordlength.moc"
