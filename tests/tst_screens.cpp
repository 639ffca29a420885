// Which panels the menu commands show, the two messages and their format, the end of the program,
// and the commands that do nothing.
#include <form1fixture.h>

#include <controls/qtruntime.h>

#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// RTB holds this text from start-up until the first mnu_i3 puts kWhatNext in its place. The text
// outlives hiding the panel, so the rows below expect a message even where RTB isn't shown.
const QString kWelcome = u"Добро пожаловать!!!"_s;
const QString kWhatNext = u"Что дальше?"_s;

// The panel that the user sees at a point of the client area.
QString panelAt(QMainWindow *window, QPoint point)
{
    QWidget *central = window->centralWidget();
    // childAt returns the innermost visible child, the topmost where several overlap, and skips
    // hidden ones. The point must be in the central widget's coordinates.
    QWidget *w = central->childAt(point);
    // Climbs from an inner control, such as a viewport or a button, to the direct child of the
    // central widget. With no child at the point, w is null from the start and the name comes back
    // empty.
    while (w && w->parentWidget() != central)
        w = w->parentWidget();
    return w ? w->objectName() : QString();
}

// Where the message panel lies, inside the area of both frames.
QPoint messageCentre(Form1Fixture &f)
{
    // The geometry is in the coordinates of RTB's parent, which panelAt needs, and it is there
    // even while RTB is hidden.
    return f.RTB()->geometry().center();
}

void runCommands(Form1Fixture &f, const QStringList &commands)
{
    for (const QString &command : commands) {
        if (command == u"activate") {
            // What Qt delivers when the window becomes active again, e.g. after a dialog closed.
            QEvent activate(QEvent::WindowActivate);
            // sendEvent delivers at once, so the window has handled the activation before the next
            // command runs, and the event may live on the stack.
            QCoreApplication::sendEvent(f.window(), &activate);
        } else {
            f.trigger(command.toLatin1().constData());
        }
    }
}

// Answers the next modal dialog once it is open; gives up after a few seconds.
void whenDialogOpens(std::function<void(QWidget *)> answer)
{
    // A modal dialog blocks its caller in an event loop of its own. A timer still fires in that
    // loop, so this function must be called before the dialog is opened.
    auto *poll = new QTimer;
    // The lambda shares ownership of the deadline, because this function has returned long before
    // the timer ticks.
    auto deadline = std::make_shared<QDeadlineTimer>(5000);
    QObject::connect(poll, &QTimer::timeout, [poll, deadline, answer] {
        if (QWidget *dialog = QApplication::activeModalWidget()) {
            // The timer is deleted only when control is back in the event loop, so the lambda's
            // captures stay valid during answer. Stopping it first keeps a tick from calling
            // answer again if answer runs events itself.
            poll->deleteLater();
            poll->stop();
            answer(dialog);
        } else if (deadline->hasExpired()) {
            // On a timeout answer is never called. A caller that depends on it has to keep a flag
            // of its own, as activationAfterRealDialog does with answered.
            poll->deleteLater();
            poll->stop();
        }
    });
    poll->start(10);
}

// Everything of the window that a handler could change, as one comparable list.
QStringList snapshot(Form1Fixture &f)
{
    QStringList s;
    for (const char *panel : {"Frm1", "Frm3", "RTB"})
        s << u"%1 %2"_s.arg(QLatin1StringView(panel), f.widget(panel)->isVisible() ? "shown" : "hidden");
    // isVisible is also true for a panel covered by another. After "mnu_i1 mnu_f1" both frames
    // count as shown, and only this entry tells that Frm1 lies on top.
    s << u"on top: "_s + panelAt(f.window(), messageCentre(f));
    s << u"RTB: "_s + f.RTB()->toPlainText() << u"RTB1: "_s + f.widget<QTextEdit>("RTB1")->toPlainText();
    s << u"Cbo1: "_s + f.Cbo1()->currentText() << u"Cbo1 items: "_s + Form1Fixture::items(f.Cbo1()).join(u'|');
    s << u"Cbo2: "_s + f.Cbo2()->currentText() << u"Cbo2 items: "_s + Form1Fixture::items(f.Cbo2()).join(u'|');
    s << u"Txt2: "_s + f.Txt2()->text() << u"Text1: "_s + f.widget<QLineEdit>("Text1")->text();
    s << u"Lst1: "_s + f.entries().join(u'|') << u"Lst1 row: %1"_s.arg(f.Lst1()->currentRow());
    s << u"Cmd1 enabled: %1"_s.arg(f.button("Cmd1")->isEnabled());
    // These counts catch a command that leaves the window as it was but opens a dialog, ends the
    // program or reports a fatal error.
    s << u"boxes %1 inputs %2 saves %3 ends %4 fatals %5"_s.arg(f.runtime.boxes.size())
             .arg(f.runtime.inputBoxes.size())
             .arg(f.runtime.saveDialogs.size())
             .arg(f.runtime.ends)
             .arg(f.runtime.fatals.size());
    return s;
}

} // namespace

// The class keeps no state: each test function builds its own form, so no row depends on what an
// earlier one did.
class TestScreens : public QObject
{
    Q_OBJECT

private slots:
    void commands_data();
    void commands();
    void termEntryStartsWithEmptyBoxes_data();
    void termEntryStartsWithEmptyBoxes();
    void activationAfterRealDialog_data();
    void activationAfterRealDialog();
    void userEditStaysCentred();
    void exitAndCloseAgree_data();
    void exitAndCloseAgree();
    void commandsWithoutAction_data();
    void commandsWithoutAction();
    void keysReachNoHiddenControl_data();
    void keysReachNoHiddenControl();
};

// The rows follow three rules. mnu_f1 shows Frm1 and hides RTB but leaves Frm3 alone; mnu_i1 shows
// Frm3 and hides the other two; mnu_i3 shows RTB and hides Frm3 but leaves Frm1 alone. So "mnu_i1
// mnu_f1 mnu_i3" ends with Frm1 and RTB shown and RTB on top.
void TestScreens::commands_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<bool>("frm1");
    QTest::addColumn<bool>("frm3");
    QTest::addColumn<bool>("rtb");
    QTest::addColumn<QString>("onTop");   // the panel seen where the message panel lies
    QTest::addColumn<QString>("message");

    const auto row = [](const char *name, const QString &commands, bool frm1, bool frm3, bool rtb, const char *onTop,
                        const QString &message) {
        // The start-up row has an empty command string. Without SkipEmptyParts it would split into
        // one empty name, which runCommands would try to trigger.
        QTest::newRow(name) << commands.split(u' ', Qt::SkipEmptyParts) << frm1 << frm3 << rtb
                            << QString::fromLatin1(onTop) << message;
    };
    row("start-up: message only", "", false, false, true, "RTB", kWelcome);
    row("term entry", "mnu_f1", true, false, false, "Frm1", kWelcome);
    row("term entry twice", "mnu_f1 mnu_f1", true, false, false, "Frm1", kWelcome);
    row("game board", "mnu_i1", false, true, false, "Frm3", kWelcome);
    row("game board twice", "mnu_i1 mnu_i1", false, true, false, "Frm3", kWelcome);
    row("end of game at start-up", "mnu_i3", false, false, true, "RTB", kWhatNext);
    row("end of game twice", "mnu_i3 mnu_i3", false, false, true, "RTB", kWhatNext);
    row("game board, then its end", "mnu_i1 mnu_i3", false, false, true, "RTB", kWhatNext);
    row("game board, end, term entry alone", "mnu_i1 mnu_i3 mnu_f1", true, false, false, "Frm1", kWhatNext);
    row("end of game over term entry", "mnu_f1 mnu_i3", true, false, true, "RTB", kWhatNext);
    row("term entry + message, term entry", "mnu_f1 mnu_i3 mnu_f1", true, false, false, "Frm1", kWhatNext);
    row("term entry + message, game board", "mnu_f1 mnu_i3 mnu_i1", false, true, false, "Frm3", kWhatNext);
    row("term entry over game board", "mnu_i1 mnu_f1", true, true, false, "Frm1", kWelcome);
    row("term entry + game board, term entry", "mnu_i1 mnu_f1 mnu_f1", true, true, false, "Frm1", kWelcome);
    row("term entry + game board, game board", "mnu_i1 mnu_f1 mnu_i1", false, true, false, "Frm3", kWelcome);
    row("term entry + game board, end of game", "mnu_i1 mnu_f1 mnu_i3", true, false, true, "RTB", kWhatNext);
    // The window is activated again after every dialog: the start-up screen does not come back.
    row("activation again keeps term entry", "mnu_f1 activate", true, false, false, "Frm1", kWelcome);
    row("activation again keeps both frames", "mnu_i1 mnu_f1 activate", true, true, false, "Frm1", kWelcome);
    row("activation again keeps the message", "mnu_f1 mnu_i3 activate", true, false, true, "RTB", kWhatNext);
}

void TestScreens::commands()
{
    QFETCH(QStringList, commands);
    QFETCH(bool, frm1);
    QFETCH(bool, frm3);
    QFETCH(bool, rtb);
    QFETCH(QString, onTop);
    QFETCH(QString, message);

    Form1Fixture f;
    runCommands(f, commands);

    QCOMPARE(f.widget("Frm1")->isVisible(), frm1);
    QCOMPARE(f.widget("Frm3")->isVisible(), frm3);
    QCOMPARE(f.RTB()->isVisible(), rtb);
    // Visibility alone can't tell which of two shown panels covers the other.
    QCOMPARE(panelAt(f.window(), messageCentre(f)), onTop);

    QCOMPARE(f.RTB()->toPlainText(), message);
    const QTextDocument *document = f.RTB()->document();
    // Neither message has a line break, so a single block holds it all and checking the alignment
    // of the first one is enough.
    QCOMPARE(document->blockCount(), 1);
    // The mask drops the vertical flags, which are no part of this check.
    QCOMPARE(document->firstBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QTextCursor cursor(f.RTB()->document());
    // charFormat describes the character before the cursor, so the positions run from 1 to the
    // length inclusive. For the 11 characters of kWhatNext that is 1 to 11; position 0 has no
    // character before it.
    for (int i = 1; i <= message.size(); ++i) {
        cursor.setPosition(i);
        // A character format holds only the properties set on it. resolve takes the others from
        // the document's default font, which gives the font the text is drawn with.
        const QFont font = cursor.charFormat().font().resolve(document->defaultFont());
        QCOMPARE(font.pointSizeF(), 24.0);
        QVERIFY(font.bold());
        QVERIFY(font.italic());
        // Without PT Sans on the machine Qt substitutes another family, so the family is compared
        // only where it is installed.
        if (QFontDatabase::families().contains(u"PT Sans"_s))
            QCOMPARE(QFontInfo(font).family(), u"PT Sans"_s);
    }

    QVERIFY(f.runtime.boxes.isEmpty());
    QVERIFY(f.runtime.fatals.isEmpty());
    QCOMPARE(f.runtime.ends, 0);
}

void TestScreens::termEntryStartsWithEmptyBoxes_data()
{
    // The boxes are filled while Frm1 is shown. These commands then hide it or not before mnu_f1
    // runs a second time, and the result must be the same.
    QTest::addColumn<QStringList>("between");   // commands after the boxes were filled
    QTest::newRow("term entry again") << QStringList{};
    QTest::newRow("after a game") << QStringList{u"mnu_i1"_s, u"mnu_i3"_s};
    QTest::newRow("over the game board") << QStringList{u"mnu_i1"_s};
}

void TestScreens::termEntryStartsWithEmptyBoxes()
{
    // The boxes are emptied each time; the histories and the term list stay.
    QFETCH(QStringList, between);
    Form1Fixture f;
    f.trigger("mnu_f1");
    f.form().Cbo1.addItem(u"Физика"_s);
    f.form().Cbo2.addItem(u"Тема"_s);
    f.form().Lst1.addItem(u"Тема"_s);
    f.form().Lst1.addItem(u"Термин"_s);
    f.type(f.Cbo1(), u"Химия"_s);
    f.type(f.Cbo2(), u"Вода"_s);
    f.type(f.Txt2(), u"Лёд"_s);
    // Cmd1 must be enabled while the boxes are filled, or finding it disabled at the end would
    // prove nothing.
    QVERIFY(f.button("Cmd1")->isEnabled());
    runCommands(f, between);
    f.trigger("mnu_f1");

    QCOMPARE(f.Cbo1()->currentText(), QString());
    QCOMPARE(f.Cbo2()->currentText(), QString());
    QCOMPARE(f.Txt2()->text(), QString());
    QVERIFY(!f.button("Cmd1")->isEnabled());
    // "Химия" and "Вода" were typed but never added, so they must not turn up in the histories
    // either.
    QCOMPARE(Form1Fixture::items(f.Cbo1()), QStringList{u"Физика"_s});
    QCOMPARE(Form1Fixture::items(f.Cbo2()), QStringList{u"Тема"_s});
    QCOMPARE(f.entries(), (QStringList{u"Тема"_s, u"Термин"_s}));
    QVERIFY(f.widget("Frm1")->isVisible());
}

void TestScreens::activationAfterRealDialog_data()
{
    QTest::addColumn<bool>("inputBox");
    QTest::newRow("message box") << false;
    QTest::newRow("input box of the word-length command") << true;
}

void TestScreens::activationAfterRealDialog()
{
    QFETCH(bool, inputBox);
    // This test needs dialogs that really open, in place of the recorded ones the other tests
    // count in f.runtime. Declared before the form, the runtime is destroyed after it.
    controls::QtRuntime real;
    Form1Fixture f(real);
    real.setWindow(f.window());
    f.trigger("mnu_f1");

    int activations = 0;
    struct Counter : QObject
    {
        // A local class can't use the function's own variables, so it reaches the counter through
        // a pointer.
        int *count = nullptr;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::WindowActivate)
                ++*count;
            // False lets the event go on to the window; true would swallow the activation that is
            // being tested.
            return false;
        }
    } counter;
    counter.count = &activations;
    f.window()->installEventFilter(&counter);

    bool answered = false;
    // Set up before either dialog opens, because both calls below return only once the dialog is
    // closed.
    whenDialogOpens([&](QWidget *dialog) {
        answered = true;
        // The cast requires the modal widget to be a QDialog, as QMessageBox and QInputDialog are.
        static_cast<QDialog *>(dialog)->reject();
    });
    if (inputBox)
        f.trigger("mnu_n3_1_2");
    else
        real.msgBox(u"Проверка"_s, controls::MsgButtons::OkCancel, controls::MsgIcon::None);
    QVERIFY(answered);

    f.window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window()));
    // Without at least one activation the checks below would pass even if activating brought the
    // start-up screen back.
    QVERIFY(activations > 0);
    QVERIFY(f.widget("Frm1")->isVisible());
    QVERIFY(!f.RTB()->isVisible());
    QCOMPARE(f.RTB()->toPlainText(), kWelcome);
}

void TestScreens::userEditStaysCentred()
{
    Form1Fixture f;
    // The spy starts after the form is built, so setting the welcome text isn't counted.
    QSignalSpy changes(f.RTB(), &QTextEdit::textChanged);
    f.RTB()->setFocus();
    QTest::keyClick(f.RTB(), Qt::Key_End, Qt::ControlModifier);
    f.type(f.RTB(), u" Ура"_s);
    QTest::keyClick(f.RTB(), Qt::Key_Return);
    f.type(f.RTB(), u"да"_s);

    QCOMPARE(f.RTB()->toPlainText(), kWelcome + u" Ура\nда"_s);
    // Four keys for " Ура", one Return and two for "да" make 7.
    QCOMPARE(changes.count(), 7);   // one change a key: centring the text is no change of it
    // Return opens a second block, which must be centred like the first.
    for (QTextBlock block = f.RTB()->document()->firstBlock(); block.isValid(); block = block.next())
        QCOMPARE(block.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
}

void TestScreens::exitAndCloseAgree_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QList<int>>("answers");
    QTest::newRow("empty list") << QStringList() << QList<int>();
    QTest::newRow("unsaved terms, Cancel") << QStringList{u"Тема"_s, u"Термин"_s}
                                           << QList<int>{controls::MsgResult::Cancel};
    QTest::newRow("unsaved terms, No") << QStringList{u"Тема"_s, u"Термин"_s} << QList<int>{controls::MsgResult::No};
}

// The menu's form sets the outcome and the closed one has to match it. Both get the same list and
// the same answers, so a difference can come only from the way out.
void TestScreens::exitAndCloseAgree()
{
    // "Выход" and the window's close control take the same way out.
    QFETCH(QStringList, entries);
    QFETCH(QList<int>, answers);

    Form1Fixture byMenu;
    Form1Fixture byClose;
    for (Form1Fixture *f : {&byMenu, &byClose}) {
        f->trigger("mnu_f1");
        for (const QString &entry : entries)
            f->form().Lst1.addItem(entry);
        f->runtime.msgBoxAnswers = answers;
    }

    byMenu.trigger("mnu_f8");
    const bool endedByMenu = byMenu.runtime.ends == 1;
    // close returns false when the window refuses the close event, and the window then stays
    // visible.
    const bool closed = byClose.window()->close();
    QCOMPARE(closed, !byClose.window()->isVisible());

    QCOMPARE(closed, endedByMenu);
    QCOMPARE(byClose.runtime.ends, 0);   // the closed window itself ends the program
    // The counts are compared first: a mismatch leaves the test here, so the loop never reads past
    // the end of the shorter list.
    QCOMPARE(byClose.runtime.boxes.size(), byMenu.runtime.boxes.size());
    for (qsizetype i = 0; i < byMenu.runtime.boxes.size(); ++i)
        QCOMPARE(byClose.runtime.boxes.at(i).prompt, byMenu.runtime.boxes.at(i).prompt);
    QVERIFY(byMenu.runtime.fatals.isEmpty() && byClose.runtime.fatals.isEmpty());
    if (entries.isEmpty()) {
        QVERIFY(endedByMenu);
        QVERIFY(byMenu.runtime.boxes.isEmpty());
    }
    // A program that goes on must have kept its terms and its panel.
    if (!endedByMenu) {
        QCOMPARE(byMenu.entries(), entries);
        QVERIFY(byMenu.widget("Frm1")->isVisible());
    }
}

void TestScreens::commandsWithoutAction_data()
{
    QTest::addColumn<QString>("name");
    for (const char *item : {"mnu_f2", "mnu_f4", "mnu_f6", "mnu_v1", "mnu_v2_1", "mnu_v2_2", "mnu_v3_1", "mnu_v3_2",
                             "mnu_v3_3", "mnu_n1_1", "mnu_n1_2", "mnu_n2", "mnu_n3_1_1", "mnu_n3_2_1", "mnu_n3_2_2",
                             "mnu_i2", "mnu_hlp1", "mnu_hlp2", "Command1"})
        QTest::newRow(item) << QString::fromLatin1(item);
}

void TestScreens::commandsWithoutAction()
{
    // Every box and the list get some content before the snapshot, so a command that clears or
    // changes one of them shows up as a difference.
    QFETCH(QString, name);
    Form1Fixture f;
    f.trigger("mnu_f1");
    f.type(f.Cbo1(), u"Физика"_s);
    f.type(f.Cbo2(), u"Тема"_s);
    f.type(f.Txt2(), u"Слово"_s);
    f.form().Lst1.addItem(u"Тема"_s);
    f.form().Lst1.addItem(u"Термин"_s);
    f.trigger("mnu_i1");   // the game board, so that "Дальше" can be clicked
    const QStringList before = snapshot(f);

    const QByteArray item = name.toLatin1();
    // The list mixes actions with the button Command1. A name that yields no action is clicked as
    // a button.
    if (QAction *action = f.action(item.constData()))
        action->trigger();
    else
        f.click(item.constData());

    QCOMPARE(snapshot(f), before);
}

void TestScreens::keysReachNoHiddenControl_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("focus");   // the focused control after them, empty for none
    const auto row = [](const char *name, const QString &commands, const char *focus) {
        QTest::newRow(name) << commands.split(u' ') << QString::fromLatin1(focus);
    };
    row("game board after the term box had the focus", "mnu_f1 mnu_i1", "");
    row("end of game after Дальше had the focus", "mnu_i1 mnu_i3", "");
    row("game board, end, game board again", "mnu_f1 mnu_i1 mnu_i3 mnu_i1", "");
    row("game board over term entry + message", "mnu_f1 mnu_i3 mnu_i1", "Command1");
}

// A command that hides the focused control moves the focus to the next shown control, or to
// none: keys typed then never reach a hidden box.
void TestScreens::keysReachNoHiddenControl()
{
    QFETCH(QStringList, commands);
    QFETCH(QString, focus);
    Form1Fixture f;
    runCommands(f, commands);
    // The window's own focusWidget is used because it names the focused child even while the
    // window isn't active, where QApplication's would be null.
    const QWidget *focused = f.window()->focusWidget();
    QCOMPARE(focused ? focused->objectName() : QString(), focus);

    const QStringList before = snapshot(f);
    // The keys go to the native window, so Qt picks the receiver by focus as it does for a
    // keyboard. Sent straight to a widget, they would bypass the very choice being tested.
    QTest::sendKeyEvent(QTest::Click, f.window()->windowHandle(), Qt::Key_unknown, u"x"_s, Qt::NoModifier);
    // Return is tried as well, since it can press a button where a letter does nothing. In the
    // last row Command1 has the focus, and it too must leave the snapshot unchanged.
    QTest::keyClick(f.window()->windowHandle(), Qt::Key_Return);
    QCOMPARE(snapshot(f), before);
}

QTEST_MAIN(TestScreens)
#include "tst_screens.moc"
