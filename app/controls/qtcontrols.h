#pragma once

#include "controls.h"

#include <QCollator>
#include <QGroupBox>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QValidator>

#include <functional>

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

// Draws an item's text as its first characters and "…" when it is longer than any row can show:
// Qt lays out the whole text to cut it, and a megabyte-long entry would take seconds a paint.
class ShortTextDelegate : public QStyledItemDelegate
{
public:
    static constexpr qsizetype kShownCharacters = 1000;

    using QStyledItemDelegate::QStyledItemDelegate;
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};

// A command button whose caption wraps onto a second line instead of being clipped.
class WrappingButton : public QPushButton
{
public:
    using QPushButton::QPushButton;
    // A graphical button's face is its palette's button colour exactly, not the style's shading
    // of it (which lightens a dark colour until its caption's colour no longer reads well).
    void setGraphical(bool graphical) { m_graphical = graphical; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_graphical = false;
};

// A container in colours of its own that stay its own: a palette set on it would pass them on to
// the platform's boxes inside, whose colours follow the theme.
class ColouredPanel : public QWidget
{
public:
    ColouredPanel(const QColor &back, QWidget *parent) : QWidget(parent), m_back(back) {}

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_back;
};

// A frame drawn in colours of its own (its back colour and its caption's), which its children
// don't inherit.
class ColouredFrame : public QGroupBox
{
public:
    // colours: the roles that the frame fixes; the others are the widget's own.
    ColouredFrame(const QString &title, const QPalette &colours, QWidget *parent)
        : QGroupBox(title, parent), m_colours(colours)
    {
    }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPalette m_colours;
};

// A control's widget, which may come later: the panels that the start does not show are built
// when first shown or used. An operation that needs the widget builds its panel, which attaches
// the widget, so a control not yet built behaves as a built hidden one.
template <typename W>
class LaterWidget
{
public:
    explicit LaterWidget(W *widget) : m_widget(widget) {}
    explicit LaterWidget(std::function<void()> build) : m_build(std::move(build)) {}

    bool isBuilt() const { return m_widget != nullptr; }
    // Sets the widget up as the control wants it: at once when built, else when attached.
    void whenAttached(std::function<void()> setUp)
    {
        m_setUp = std::move(setUp);
        if (m_widget)
            m_setUp();
    }
    void attach(W *widget)
    {
        m_widget = widget;
        if (m_setUp)
            m_setUp();
    }
    W *get() const
    {
        if (!m_widget && m_build)
            m_build();
        return m_widget;
    }
    W *operator->() const { return get(); }

private:
    W *m_widget = nullptr;
    std::function<void()> m_build;
    std::function<void()> m_setUp;
};

class QtFrame : public Frame
{
public:
    // buildContents: builds the controls inside, before the frame is first shown; none when built.
    explicit QtFrame(QWidget *widget, std::function<void()> buildContents = {})
        : m_widget(widget), m_buildContents(std::move(buildContents))
    {
    }
    void setVisible(bool visible) override;
    bool isVisible() const override;

private:
    QWidget *m_widget;
    std::function<void()> m_buildContents;
};

class QtCommandButton : public CommandButton
{
public:
    explicit QtCommandButton(LaterWidget<QPushButton> button) : m_button(std::move(button)) {}
    void attach(QPushButton *button) { m_button.attach(button); }
    bool isBuilt() const { return m_button.isBuilt(); }
    void setEnabled(bool enabled) override;
    bool isEnabled() const override;

private:
    LaterWidget<QPushButton> m_button;
};

class QtComboBox : public ComboBox
{
public:
    enum class Order { Entry, Sorted };
    static constexpr int kMaxItems = 32767;

    QtComboBox(LaterWidget<QComboBox> combo, Order order);
    void attach(QComboBox *combo) { m_combo.attach(combo); }
    bool isBuilt() const { return m_combo.isBuilt(); }
    QString text() const override;
    void setText(const QString &text) override;
    void addItem(const QString &item) override;

private:
    int sortedPosition(const QString &item) const;
    void setUp();

    LaterWidget<QComboBox> m_combo;
    Order m_order;
    QCollator m_collator;
};

class QtTextBox : public TextBox
{
public:
    explicit QtTextBox(LaterWidget<QLineEdit> edit);
    void attach(QLineEdit *edit) { m_edit.attach(edit); }
    bool isBuilt() const { return m_edit.isBuilt(); }
    QString text() const override;
    void setText(const QString &text) override;
    void setFocus() override;

private:
    LaterWidget<QLineEdit> m_edit;
};

class QtListBox : public ListBox
{
public:
    static constexpr int kMaxEntries = 32767;

    explicit QtListBox(LaterWidget<QListWidget> list);
    void attach(QListWidget *list) { m_list.attach(list); }
    bool isBuilt() const { return m_list.isBuilt(); }
    std::int16_t listCount() const override;
    std::int16_t listIndex() const override;
    QString list(std::int16_t index) const override;
    QStringList entries() const override;
    void addItem(const QString &item) override;
    void removeItem(std::int16_t index) override;
    void clear() override;
    void setFocus() override;
    void setObserver(ListObserver *observer) override { m_observer = observer; }
    void setOnEmptied(std::function<void()> handler) override { m_onEmptied = std::move(handler); }

private:
    void checkIndex(std::int16_t index) const;
    void setUp();
    void reread();

    LaterWidget<QListWidget> m_list;
    QStringList m_entries;   // follows the list's model: reading the entries walks no items
    ListObserver *m_observer = nullptr;
    std::function<void()> m_onEmptied;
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
