#include "qtlistview.h"

#include "qtaccessible.h"

#include <QAccessible>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include <algorithm>

namespace controls {

namespace {

int floorDiv(int a, int b)
{
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// A scroll bar that is painted again only where what it shows changes. Over thousands of rows an
// add or a removal changes the range but seldom moves the slider by a pixel, and painting the whole
// bar costs more than painting the rows.
class RowScrollBar : public QScrollBar
{
public:
    explicit RowScrollBar(QWidget *parent) : QScrollBar(Qt::Vertical, parent) { m_shown = look(); }

protected:
    void sliderChange(SliderChange change) override
    {
        const Look was = m_shown;
        m_shown = look();
        if (change == SliderOrientationChange || m_shown.empty != was.empty || m_shown.atStart != was.atStart
            || m_shown.atEnd != was.atEnd)
            QScrollBar::sliderChange(change);   // the arrows may change too: all of it
        else if (m_shown.slider != was.slider)   // Fusion draws its frame a pixel outside the rectangle
            update(m_shown.slider.united(was.slider).adjusted(-3, -3, 3, 3));
    }

    void paintEvent(QPaintEvent *event) override
    {
        m_shown = look();   // a resize or a new style moves the slider without a sliderChange
        QScrollBar::paintEvent(event);
    }

private:
    struct Look
    {
        QRect slider;
        bool empty, atStart, atEnd;
    };

    Look look() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                minimum() == maximum(), value() == minimum(), value() == maximum()};
    }

    Look m_shown;
};

} // namespace

TermListWidget::TermListWidget(QWidget *parent) : QListWidget(parent)
{
    installAccessibleInterfaces();
    setUniformItemSizes(true);   // what the view assumes; QListView's own layout never runs
    // Per pixel, QListView::scrollTo (which QListWidget::scrollToItem calls by name) needs no
    // layout of its own, only visualRect.
    setVerticalScrollMode(ScrollPerPixel);
    auto *bar = new RowScrollBar(this);
    setVerticalScrollBar(bar);
    // QAbstractItemView connected these to the bar it made, which is gone now.
    connect(bar, &QScrollBar::valueChanged, this, &TermListWidget::verticalScrollbarValueChanged);
    connect(bar, &QScrollBar::actionTriggered, this, &TermListWidget::verticalScrollbarAction);
    // QAbstractItemView has no handler that runs after the rows are gone; the scroll range and
    // the rows below the removed ones need it.
    connect(model(), &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &parent, int first, int) {
        if (parent == rootIndex())
            rowsChanged(first);
    });
}

int TermListWidget::rowHeight() const
{
    if (m_rowHeight > 0)
        return m_rowHeight;
    const QModelIndex first = model()->index(0, modelColumn(), rootIndex());
    if (!first.isValid())
        return std::max(1, fontMetrics().height());   // nothing to measure, nothing to place
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    m_rowHeight = std::max(1, itemDelegateForIndex(first)->sizeHint(option, first).height());
    return m_rowHeight;
}

int TermListWidget::rowAt(int y) const
{
    return floorDiv(y + verticalScrollBar()->value(), rowHeight());
}

int TermListWidget::wholeRowsShown() const
{
    return std::max(1, viewport()->height() / rowHeight());
}

bool TermListWidget::isListRow(const QModelIndex &index) const
{
    return index.isValid() && index.model() == model() && index.parent() == rootIndex()
           && index.column() == modelColumn();
}

QRect TermListWidget::visualRect(const QModelIndex &index) const
{
    if (!isListRow(index))
        return QRect();
    const int height = rowHeight();
    return QRect(-horizontalOffset(), index.row() * height - verticalScrollBar()->value(), viewport()->width(),
                 height);
}

QModelIndex TermListWidget::indexAt(const QPoint &point) const
{
    if (point.x() < 0 || point.x() >= viewport()->width())
        return QModelIndex();
    const int row = rowAt(point.y());
    if (row < 0 || row >= model()->rowCount(rootIndex()))
        return QModelIndex();
    return model()->index(row, modelColumn(), rootIndex());
}

void TermListWidget::doItemsLayout()
{
    m_rowHeight = 0;
    QAbstractItemView::doItemsLayout();   // the scroll range and a repaint; no walk over the rows
}

void TermListWidget::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_rowHeight = 0;
    QListWidget::changeEvent(event);
}

void TermListWidget::resizeEvent(QResizeEvent *event)
{
    QAbstractItemView::resizeEvent(event);   // QListView's would lay out every row again
}

void TermListWidget::paintEvent(QPaintEvent *event)
{
    const int count = model()->rowCount(rootIndex());
    const QRect area = event->rect();
    const int first = std::max(0, rowAt(area.top()));
    const int last = std::min(count - 1, rowAt(area.bottom()));
    if (first > last)
        return;

    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QStyle::State state = option.state;
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const QItemSelectionModel *selection = selectionModel();
    QPainter painter(viewport());
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model()->index(row, modelColumn(), rootIndex());
        option.rect = visualRect(index);
        option.state = state;
        if (selection && selection->isSelected(index))
            option.state |= QStyle::State_Selected;
        if (state & QStyle::State_Enabled) {
            if (model()->flags(index) & Qt::ItemIsEnabled) {
                option.palette.setCurrentColorGroup(QPalette::Normal);
            } else {
                option.state &= ~QStyle::State_Enabled;
                option.palette.setCurrentColorGroup(QPalette::Disabled);
            }
        }
        if (focus && index == current)
            option.state |= QStyle::State_HasFocus;
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

void TermListWidget::scrollContentsBy(int dx, int dy)
{
    viewport()->scroll(dx, dy);
}

void TermListWidget::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);   // past QListView's own layout
}

void TermListWidget::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);   // QListView's would lay out every row
    if (parent == rootIndex())
        rowsChanged(start);
}

void TermListWidget::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);   // moves the current row away
}

// The rows from `first` down have moved: the scroll range follows the count, and only the part
// of the viewport from `first` down is painted again.
void TermListWidget::rowsChanged(int first)
{
    updateGeometries();
    const int y = std::max(0, first * rowHeight() - verticalScrollBar()->value());
    if (y < viewport()->height())
        viewport()->update(0, y, viewport()->width(), viewport()->height() - y);
}

// QListView announces these with its own layout's numbering; here the child is the row.
void TermListWidget::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
#if QT_CONFIG(accessibility)
    if (QAccessible::isActive()) {
        const auto announce = [this](const QItemSelection &rows, QAccessible::Event type) {
            if (rows.isEmpty() || !isListRow(rows.first().topLeft()))
                return;
            QAccessibleEvent event(this, type);
            event.setChild(rows.first().top());
            QAccessible::updateAccessibility(&event);
        };
        announce(selected, QAccessible::SelectionAdd);
        announce(deselected, QAccessible::SelectionRemove);
    }
#endif
    QAbstractItemView::selectionChanged(selected, deselected);
}

void TermListWidget::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
#if QT_CONFIG(accessibility)
    if (QAccessible::isActive() && isListRow(current)) {
        QAccessibleEvent event(this, QAccessible::Focus);
        event.setChild(current.row());
        QAccessible::updateAccessibility(&event);
    }
#endif
    QAbstractItemView::currentChanged(current, previous);
}

int TermListWidget::horizontalOffset() const
{
    return horizontalScrollBar()->value();
}

int TermListWidget::verticalOffset() const
{
    return verticalScrollBar()->value();
}

// Left and Right move like Up and Down, as in a list box of one column.
QModelIndex TermListWidget::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int count = model()->rowCount(rootIndex());
    if (count == 0)
        return QModelIndex();
    const QModelIndex current = currentIndex();
    if (!isListRow(current))
        return model()->index(0, modelColumn(), rootIndex());
    const int page = std::max(1, wholeRowsShown() - 1);
    int row = current.row();
    switch (cursorAction) {
    case MoveUp:
    case MoveLeft:
    case MovePrevious:
        --row;
        break;
    case MoveDown:
    case MoveRight:
    case MoveNext:
        ++row;
        break;
    case MovePageUp:
        row -= page;
        break;
    case MovePageDown:
        row += page;
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = count - 1;
        break;
    }
    return model()->index(std::clamp(row, 0, count - 1), modelColumn(), rootIndex());
}

bool TermListWidget::isIndexHidden(const QModelIndex &) const
{
    return false;
}

void TermListWidget::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    const QRect area = rect.normalized();
    const int first = std::max(0, rowAt(area.top()));
    const int last = std::min(model()->rowCount(rootIndex()) - 1, rowAt(area.bottom()));
    QItemSelection rows;
    if (first <= last && area.right() >= 0 && area.left() < viewport()->width())
        rows.select(model()->index(first, modelColumn(), rootIndex()), model()->index(last, modelColumn(), rootIndex()));
    selectionModel()->select(rows, command);
}

QRegion TermListWidget::visualRegionForSelection(const QItemSelection &selection) const
{
    const int height = rowHeight();
    const int offset = verticalScrollBar()->value();
    const int top = rowAt(0);
    const int bottom = rowAt(viewport()->height() - 1);
    QRegion region;
    for (const QItemSelectionRange &range : selection) {
        if (!range.isValid() || range.model() != model() || range.parent() != rootIndex()
            || range.left() > modelColumn() || range.right() < modelColumn())
            continue;
        const int first = std::max(range.top(), top);
        const int last = std::min(range.bottom(), bottom);
        if (first <= last)
            region += QRect(0, first * height - offset, viewport()->width(), (last - first + 1) * height);
    }
    return region;
}

void TermListWidget::updateGeometries()
{
    const int height = rowHeight();
    const int shown = viewport()->height();
    QScrollBar *bar = verticalScrollBar();
    bar->setRange(0, std::max(0, model()->rowCount(rootIndex()) * height - shown));   // the last row shows whole
    bar->setSingleStep(height);
    bar->setPageStep(shown);
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
}

QSize TermListWidget::viewportSizeHint() const
{
    const QModelIndex first = model()->index(0, modelColumn(), rootIndex());
    if (!first.isValid())
        return QAbstractItemView::viewportSizeHint();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    return QSize(itemDelegateForIndex(first)->sizeHint(option, first).width(),
                 model()->rowCount(rootIndex()) * rowHeight());
}

} // namespace controls
