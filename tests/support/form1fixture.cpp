/*
 * Drives the real window with simulated keys and clicks and reads its lists back. A constructor
 * prepares the application, builds the window and, if asked, shows it; a QApplication must exist
 * by then, since qApp is dereferenced. Menu items, button clicks and Return end in waitForSave(),
 * whose result they drop, so a save that outlasts the deadline leaves just a warning.
 */
#include "form1fixture.h"

#include <startup.h>
#include <termlist/termlistfile.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QTest>

namespace {
void prepareOnce()
{
    // Lasts for the process, so a second fixture in one test program skips the preparation.
    static bool prepared = false;
    if (!prepared) {
        app::prepareApplication(*qApp);
        prepared = true;
    }
}
} // namespace

// Binds a reference to runtime before that member is constructed; the other constructor uses it in
// its body, when the members exist.
Form1Fixture::Form1Fixture(bool started) : Form1Fixture(runtime, started) {}

Form1Fixture::Form1Fixture(controls::Runtime &otherRuntime, bool started)
{
    prepareOnce();
    m_window = std::make_unique<app::Window>(otherRuntime);
    if (started)
        start();
}

void Form1Fixture::start() const
{
    window()->show();
    window()->activateWindow();
    if (!QTest::qWaitForWindowActive(window()))
        qWarning("Form1Fixture: the window did not become active");
}

void Form1Fixture::trigger(const char *menuItem) const
{
    action(menuItem)->trigger();
    waitForSave();
}

void Form1Fixture::click(const char *buttonName) const
{
    QTest::mouseClick(button(buttonName), Qt::LeftButton);
    waitForSave();
}

void Form1Fixture::type(QWidget *w, const QString &text) const
{
    // keyClicks() can't map Cyrillic to keys: send each character as its own key event.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

void Form1Fixture::pressEnter(QWidget *w) const
{
    QTest::keyClick(w, Qt::Key_Return);
    waitForSave();
}

void Form1Fixture::addTerm(const QString &topic, const QString &term) const
{
    if (Cbo2()->currentText().isEmpty())
        type(Cbo2(), topic);
    // setText() replaces what the box holds, while typing inserts at the cursor: 101 characters
    // are set, 100 are typed.
    if (term.size() > 100)
        Txt2()->setText(term);   // typing it key by key takes seconds
    else
        type(Txt2(), term);
    pressEnter(Txt2());
}

void Form1Fixture::removeRow(int row) const
{
    QListWidget *list = Lst1();
    // visualItemRect() gives viewport coordinates, so the viewport gets the click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    click("Cmd2");
}

QStringList Form1Fixture::entries() const
{
    QStringList all;
    for (int i = 0; i < Lst1()->count(); ++i)
        all.append(Lst1()->item(i)->text());
    return all;
}

QStringList Form1Fixture::items(const QComboBox *combo)
{
    QStringList all;
    for (int i = 0; i < combo->count(); ++i)
        all.append(combo->itemText(i));
    return all;
}

void Form1Fixture::settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

bool Form1Fixture::waitForSave() const
{
    controls::Form1 &f = m_window->form();
    for (QDeadlineTimer deadline(60000); termlist::saveRunning(f) && !deadline.hasExpired();)
        QTest::qWait(1);
    // The loop also ends at the deadline, so ask again which of the two ended it.
    if (termlist::saveRunning(f)) {
        qWarning("Form1Fixture: the save did not end");
        return false;
    }
    return true;
}
