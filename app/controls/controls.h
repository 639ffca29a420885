#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

// The operations that handlers use on the controls of the window, one small interface per kind.
// Counts, indexes and key codes are 16-bit, as the handlers see them.
namespace controls {

inline constexpr std::int16_t kEnter = 13;

class Frame
{
public:
    virtual ~Frame() = default;
    virtual void setVisible(bool visible) = 0;   // hides or shows the frame with its contents
    virtual bool isVisible() const = 0;
};

class CommandButton
{
public:
    virtual ~CommandButton() = default;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
};

class ComboBox
{
public:
    virtual ~ComboBox() = default;
    virtual QString text() const = 0;
    virtual void setText(const QString &text) = 0;   // raises Change when the text differs
    virtual void addItem(const QString &item) = 0;   // sorted boxes insert in order; the edit text stays
};

class TextBox
{
public:
    virtual ~TextBox() = default;
    virtual QString text() const = 0;
    virtual void setText(const QString &text) = 0;   // raises Change when the text differs
    virtual void setFocus() = 0;
};

// Told of each change of a list box's entries, whoever makes it; entries is the whole list after
// the change. Rows first..last are the ones inserted, or the ones removed, in one step.
class ListObserver
{
public:
    virtual ~ListObserver() = default;
    virtual void inserted(int first, int last, const QStringList &entries) = 0;
    virtual void removed(int first, int last, const QStringList &entries) = 0;
    virtual void replaced(const QStringList &entries) = 0;   // cleared, or changed as a whole
};

class ListBox
{
public:
    virtual ~ListBox() = default;
    virtual std::int16_t listCount() const = 0;
    virtual std::int16_t listIndex() const = 0;              // -1 while nothing is selected
    virtual QString list(std::int16_t index) const = 0;      // throws RuntimeError outside 0..count-1
    virtual QStringList entries() const = 0;                 // all entries in order
    virtual void addItem(const QString &item) = 0;           // throws RuntimeError when the list is full
    virtual void removeItem(std::int16_t index) = 0;         // throws RuntimeError outside 0..count-1
    virtual void clear() = 0;
    virtual void setFocus() = 0;
    virtual void setObserver(ListObserver *observer) = 0;   // nullptr: none
    // Runs after each change that leaves a list that had entries empty, whoever makes it.
    virtual void setOnEmptied(std::function<void()> handler) = 0;
};

class RichTextBox
{
public:
    virtual ~RichTextBox() = default;
    virtual QString text() const = 0;
    virtual void setText(const QString &text) = 0;   // raises Change
    virtual void setVisible(bool visible) = 0;
    virtual bool isVisible() const = 0;
    virtual void setSelAlignment(int alignment) = 0; // 0 left, 1 right, 2 centre; raises no Change
};

// Holds the file name of the save dialog; it has no place on the screen.
class CommonDialog
{
public:
    QString fileName() const { return m_fileName; }
    void setFileName(const QString &name) { m_fileName = name; }

private:
    QString m_fileName;
};

} // namespace controls
