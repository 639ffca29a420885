#pragma once

#include <QListWidget>

namespace controls {

// A QListWidget whose rows all have the height of the first one and sit one under another, so
// a row's place follows from its number. QListView lays out every row again after each insert
// or removal; this view never runs that layout, so an add or a removal costs the same at 10
// entries as at 32,767. The wheel and the arrows of the scroll bar move it by whole rows. It has
// no hidden rows and no horizontal scrolling (an entry wider than the list is cut). The model, the items and the selection are QListWidget's.
class TermListWidget : public QListWidget
{
    Q_OBJECT

public:
    explicit TermListWidget(QWidget *parent = nullptr);

    QRect visualRect(const QModelIndex &index) const override;
    QModelIndex indexAt(const QPoint &point) const override;
    void doItemsLayout() override;

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

    int horizontalOffset() const override;
    int verticalOffset() const override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    bool isIndexHidden(const QModelIndex &index) const override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void updateGeometries() override;
    QSize viewportSizeHint() const override;

private:
    int rowHeight() const;
    int rowAt(int y) const;   // the row under viewport coordinate y, whether it exists or not
    int wholeRowsShown() const;
    bool isListRow(const QModelIndex &index) const;
    void rowsChanged(int first);

    mutable int m_rowHeight = 0;   // 0: ask the delegate again
};

} // namespace controls
