#pragma once

#include "controls.h"

#include <QCollator>
#include <QPushButton>
#include <QValidator>

class QComboBox;
class QLineEdit;
class QListWidget;
class QTextEdit;

// The control operations over Qt widgets. Each adapter also sets up its widget so that Qt does
// nothing by itself that the handlers don't ask for.
namespace controls {

// Turns every line break that reaches a single-line box (typed, pasted or set) into one space.
class LineBreakValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString &input, int &pos) const override;
};

// A command button whose caption wraps onto a second line instead of being clipped.
class WrappingButton : public QPushButton
{
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent *event) override;
};

class QtFrame : public Frame
{
public:
    explicit QtFrame(QWidget *widget) : m_widget(widget) {}
    void setVisible(bool visible) override;
    bool isVisible() const override;

private:
    QWidget *m_widget;
};

class QtCommandButton : public CommandButton
{
public:
    explicit QtCommandButton(QPushButton *button) : m_button(button) {}
    void setEnabled(bool enabled) override;
    bool isEnabled() const override;

private:
    QPushButton *m_button;
};

class QtComboBox : public ComboBox
{
public:
    enum class Order { Entry, Sorted };
    static constexpr int kMaxItems = 32767;

    QtComboBox(QComboBox *combo, Order order);
    QString text() const override;
    void setText(const QString &text) override;
    void addItem(const QString &item) override;

private:
    int sortedPosition(const QString &item) const;

    QComboBox *m_combo;
    Order m_order;
    QCollator m_collator;
};

class QtTextBox : public TextBox
{
public:
    explicit QtTextBox(QLineEdit *edit);
    QString text() const override;
    void setText(const QString &text) override;
    void setFocus() override;

private:
    QLineEdit *m_edit;
};

class QtListBox : public ListBox
{
public:
    static constexpr int kMaxEntries = 32767;

    explicit QtListBox(QListWidget *list);
    std::int16_t listCount() const override;
    std::int16_t listIndex() const override;
    QString list(std::int16_t index) const override;
    QStringList entries() const override;
    void addItem(const QString &item) override;
    void removeItem(std::int16_t index) override;
    void clear() override;
    void setFocus() override;
    void setObserver(ListObserver *observer) override { m_observer = observer; }

private:
    void checkIndex(std::int16_t index) const;
    void reread();

    QListWidget *m_list;
    QStringList m_entries;   // follows the list's model: reading the entries walks no items
    ListObserver *m_observer = nullptr;
    QObject m_watch;         // the context of the model connections; they end with the adapter
};

class QtRichTextBox : public RichTextBox
{
public:
    explicit QtRichTextBox(QTextEdit *edit);
    QString text() const override;
    void setText(const QString &text) override;
    void setVisible(bool visible) override;
    bool isVisible() const override;
    void setSelAlignment(int alignment) override;

private:
    QTextEdit *m_edit;
};

} // namespace controls
