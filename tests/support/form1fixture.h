#pragma once

#include "scriptedruntime.h"

#include <builder.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QTextEdit>
#include <memory>

// The real window, built from its definition and shown offscreen, with scripted modal boxes.
class Form1Fixture
{
public:
    // started: the window is shown and activated, so the start-up screen is in place.
    explicit Form1Fixture(bool started = true);
    // The same window over another runtime, e.g. the real one with its Qt dialogs.
    explicit Form1Fixture(controls::Runtime &otherRuntime, bool started = true);

    ScriptedRuntime runtime;

    QMainWindow *window() const { return m_window->widget(); }
    controls::Form1 &form() { return m_window->form(); }
    QWidget *widget(const char *name) const { return m_window->control(name); }
    template <typename T>
    T *widget(const char *name) const { return qobject_cast<T *>(m_window->control(name)); }
    QAction *action(const char *name) const { return m_window->menuItem(name); }

    QComboBox *Cbo1() const { return widget<QComboBox>("Cbo1"); }
    QComboBox *Cbo2() const { return widget<QComboBox>("Cbo2"); }
    QLineEdit *Txt2() const { return widget<QLineEdit>("Txt2"); }
    QListWidget *Lst1() const { return widget<QListWidget>("Lst1"); }
    QPushButton *button(const char *name) const { return widget<QPushButton>(name); }
    QTextEdit *RTB() const { return widget<QTextEdit>("RTB"); }

    void start() const;                              // shows and activates the window
    // These three return once a save they started has ended (the window runs meanwhile).
    void trigger(const char *menuItem) const;        // as a click on the menu item
    void click(const char *buttonName) const;        // a real left click on the button
    void type(QWidget *w, const QString &text) const;   // real key presses, Cyrillic included
    void pressEnter(QWidget *w) const;
    // A term added as the user adds it: the topic typed first while Cbo2 is empty, then the term
    // and Enter in Txt2.
    void addTerm(const QString &topic, const QString &term) const;
    void removeRow(int row) const;                    // a click on the row, then on Cmd2
    QStringList entries() const;                      // the items of Lst1
    static QStringList items(const QComboBox *combo); // a combo box's drop-down list
    // Runs what is posted and what that posts: the list lays itself out on a zero timer and
    // then asks for a paint, and the recovery offer comes on the next turn of the event loop.
    static void settle();
    // Runs the event loop until no save runs (at most a minute); false when one still does.
    bool waitForSave() const;

private:
    std::unique_ptr<app::Window> m_window;
};
