#include "qtcontrols.h"

#include "runtimeerror.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QStylePainter>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>

#include <limits>

namespace controls {

namespace {
bool isLineBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029);
}

// The line edit hands its whole text to the validator after every key, so this pass runs over a
// long text each time: without branches, which the compiler turns into vector instructions.
bool hasLineBreak(QStringView text)
{
    const char16_t *chars = text.utf16();
    unsigned found = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = chars[i];
        found |= unsigned(c == u'\n') | unsigned(c == u'\r') | unsigned((c | 1) == 0x2029);   // U+2028, U+2029
    }
    return found != 0;
}

// A single-line box: any length (Qt stops at 32,767 characters and cuts a longer paste), no line breaks.
void makeSingleLine(QLineEdit *edit)
{
    edit->setMaxLength(std::numeric_limits<int>::max());
    edit->setValidator(new LineBreakValidator(edit));
}

// A panel that is shown is drawn above the panels it overlaps: it is the one the user asked for.
void setPanelVisible(QWidget *panel, bool visible)
{
    panel->setVisible(visible);
    if (visible) {
        panel->raise();
        return;
    }
    // With no shown control to take it, Qt leaves the focus in the hidden panel, and typed keys
    // would still reach its boxes (Enter adding a term no one sees).
    QWidget *focus = panel->window()->focusWidget();
    if (focus && panel->isAncestorOf(focus))   // the panel itself included
        focus->clearFocus();
}
} // namespace

QValidator::State LineBreakValidator::validate(QString &input, int &pos) const
{
    if (!hasLineBreak(input))
        return Acceptable;
    QString out;
    out.reserve(input.size());
    int newPos = pos;
    for (qsizetype i = 0; i < input.size(); ++i) {
        const QChar c = input.at(i);
        if (c == u'\r' && i + 1 < input.size() && input.at(i + 1) == u'\n') {
            out += u' ';
            if (i + 1 < pos)
                --newPos;   // CR LF is two characters, the space one
            ++i;
        } else {
            out += isLineBreak(c) ? QChar(u' ') : c;
        }
    }
    input = out;
    pos = newPos;
    return Acceptable;
}

void ShortTextDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    if (option->text.size() <= kShownCharacters)
        return;
    qsizetype cut = kShownCharacters;
    if (option->text.at(cut - 1).isHighSurrogate())
        --cut;   // never half a character
    option->text = option->text.left(cut) + u'…';
}

void WrappingButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);   // bevel and focus frame only
    QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    if (m_graphical) {
        constexpr int kBevel = 2;   // the style's border and focus frame stay visible
        painter.fillRect(rect().adjusted(kBevel, kBevel, -kBevel, -kBevel), palette().button());
        if (isDown())
            area.translate(1, 1);   // pressed: the caption moves in, the face keeps its colour
    }
    painter.drawItemText(area, Qt::AlignCenter | Qt::TextWordWrap, palette(), isEnabled(), caption,
                         QPalette::ButtonText);
}

void ColouredPanel::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), m_back);
}

void ColouredFrame::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    option.palette = m_colours.resolve(palette());
    option.palette.setCurrentColorGroup(palette().currentColorGroup());
    option.textColor = option.palette.color(QPalette::WindowText);   // styles differ in the role they take
    painter.fillRect(rect(), option.palette.window());
    painter.drawComplexControl(QStyle::CC_GroupBox, option);
}

void QtFrame::setVisible(bool visible)
{
    if (visible && m_buildContents)
        m_buildContents();
    setPanelVisible(m_widget, visible);
}

bool QtFrame::isVisible() const
{
    return m_widget->isVisibleTo(m_widget->parentWidget());
}


void QtCommandButton::setEnabled(bool enabled)
{
    m_button->setEnabled(enabled);
}

bool QtCommandButton::isEnabled() const
{
    return m_button->isEnabled();
}

QtComboBox::QtComboBox(LaterWidget<QComboBox> combo, Order order)
    : m_combo(std::move(combo)), m_order(order), m_collator(QLocale(QLocale::Russian, QLocale::Russia))
{
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    m_combo.whenAttached([this] { setUp(); });
}

void QtComboBox::setUp()
{
    m_combo->setInsertPolicy(QComboBox::NoInsert);   // only the KeyPress handlers add items
    m_combo->setCompleter(nullptr);                  // the text stays exactly as typed
    makeSingleLine(m_combo->lineEdit());
    m_combo->setItemDelegate(new ShortTextDelegate(m_combo.get()));
}

QString QtComboBox::text() const
{
    return m_combo->currentText();
}

void QtComboBox::setText(const QString &text)
{
    m_combo->setEditText(text);
}

int QtComboBox::sortedPosition(const QString &item) const
{
    // Upper bound: a new item goes after the items that compare equal to it.
    int low = 0;
    int high = m_combo->count();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (m_collator.compare(item, m_combo->itemText(middle)) < 0)
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

void QtComboBox::addItem(const QString &item)
{
    if (m_combo->count() >= kMaxItems)
        return;   // a full history stops growing; ending the program over it would lose the term list
    QComboBox *combo = m_combo.get();
    QLineEdit *edit = combo->lineEdit();
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();
    // Qt selects the first item added to an empty box and shows it in the field; the field keeps its text.
    const QSignalBlocker quietCombo(combo);
    const QSignalBlocker quietEdit(edit);
    const int position = m_order == Order::Sorted ? sortedPosition(item) : m_combo->count();
    m_combo->insertItem(position, item);
    m_combo->setCurrentIndex(-1);
    edit->setText(text);
    edit->setCursorPosition(cursor);
}

QtTextBox::QtTextBox(LaterWidget<QLineEdit> edit) : m_edit(std::move(edit))
{
    m_edit.whenAttached([this] { makeSingleLine(m_edit.get()); });
}

QString QtTextBox::text() const
{
    return m_edit->text();
}

void QtTextBox::setText(const QString &text)
{
    m_edit->setText(text);
}

void QtTextBox::setFocus()
{
    m_edit->setFocus(Qt::OtherFocusReason);
}

QtListBox::QtListBox(LaterWidget<QListWidget> list) : m_list(std::move(list))
{
    m_list.whenAttached([this] { setUp(); });
}

void QtListBox::setUp()
{
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setItemDelegate(new ShortTextDelegate(m_list.get()));

    // The copy follows every change, whoever makes it, so a save reads it in one step.
    const QAbstractItemModel *model = m_list->model();
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &m_watch, [this](const QModelIndex &, int first, int last) {
        for (int row = first; row <= last; ++row)
            m_entries.insert(row, m_list->item(row)->text());
        if (m_observer)
            m_observer->inserted(first, last, m_entries);
    });
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, &m_watch, [this](const QModelIndex &, int first, int last) {
        m_entries.remove(first, last - first + 1);
        if (m_observer)
            m_observer->removed(first, last, m_entries);
        if (m_entries.isEmpty() && m_onEmptied)
            m_onEmptied();
    });
    QObject::connect(model, &QAbstractItemModel::dataChanged, &m_watch,
                     [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                         for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                             m_entries[row] = m_list->item(row)->text();
                         if (m_observer)
                             m_observer->replaced(m_entries);
                     });
    QObject::connect(model, &QAbstractItemModel::modelReset, &m_watch, [this] { reread(); });
    QObject::connect(model, &QAbstractItemModel::layoutChanged, &m_watch, [this] { reread(); });
    QObject::connect(model, &QAbstractItemModel::rowsMoved, &m_watch, [this] { reread(); });
    for (int i = 0; i < m_list->count(); ++i)   // what the list holds as built: no change to tell
        m_entries.append(m_list->item(i)->text());
}

void QtListBox::reread()
{
    const bool hadEntries = !m_entries.isEmpty();
    m_entries.clear();
    m_entries.reserve(m_list->count());
    for (int i = 0; i < m_list->count(); ++i)
        m_entries.append(m_list->item(i)->text());
    if (m_observer)
        m_observer->replaced(m_entries);
    if (hadEntries && m_entries.isEmpty() && m_onEmptied)
        m_onEmptied();
}

std::int16_t QtListBox::listCount() const
{
    return static_cast<std::int16_t>(m_entries.size());
}

std::int16_t QtListBox::listIndex() const
{
    if (!m_list.isBuilt())
        return -1;   // nothing to select yet
    // The current row can be valid while nothing is selected: only the selection counts.
    const QModelIndexList selected = m_list->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? std::int16_t(-1) : static_cast<std::int16_t>(selected.first().row());
}

void QtListBox::checkIndex(std::int16_t index) const
{
    if (index < 0 || index >= m_entries.size())
        throw RuntimeError("Недопустимый индекс списка");
}

QString QtListBox::list(std::int16_t index) const
{
    checkIndex(index);
    return m_entries.at(index);
}

QStringList QtListBox::entries() const
{
    return m_entries;
}

void QtListBox::addItem(const QString &item)
{
    if (m_entries.size() >= kMaxEntries)
        throw RuntimeError("Список заполнен");
    m_list->addItem(item);
}

void QtListBox::removeItem(std::int16_t index)
{
    checkIndex(index);
    delete m_list->takeItem(index);
    // Qt moves the selection to a neighbour; nothing the user chose is selected any more.
    m_list->selectionModel()->clear();
}

void QtListBox::clear()
{
    m_list->clear();
}

void QtListBox::setFocus()
{
    m_list->setFocus(Qt::OtherFocusReason);
}

QtRichTextBox::QtRichTextBox(QTextEdit *edit) : m_edit(edit) {}

QString QtRichTextBox::text() const
{
    return m_edit->toPlainText();
}

void QtRichTextBox::setText(const QString &text)
{
    m_edit->setPlainText(text);
}

void QtRichTextBox::setVisible(bool visible)
{
    setPanelVisible(m_edit, visible);
}

bool QtRichTextBox::isVisible() const
{
    return m_edit->isVisibleTo(m_edit->parentWidget());
}

void QtRichTextBox::setSelAlignment(int alignment)
{
    Qt::Alignment align = Qt::AlignLeft;
    if (alignment == 1)
        align = Qt::AlignRight;
    else if (alignment == 2)
        align = Qt::AlignHCenter;
    const QSignalBlocker quiet(m_edit);   // setting the alignment emits textChanged; it is no change
    QTextCursor cursor(m_edit->document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setAlignment(align);
    cursor.mergeBlockFormat(format);
}

} // namespace controls
