/*
 * Supplies Qt's accessibility layer with interfaces for two of the program's widget classes, an
 * editable combo box and the term list. installAccessibleInterfaces registers programInterface,
 * which Qt then calls with a class name and an object, and which answers with an
 * AccessibleComboBox, an AccessibleTermList or null. The term list creates an AccessibleListItem
 * the first time a client asks for a row, registers it with Qt and keeps its id in m_items under
 * the item's pointer. An entry's row is worked out afresh on each call, so insertions need no
 * bookkeeping. Removals and resets do: the model's "about to" signals drop the interfaces while
 * their items still exist.
 */
#include "qtaccessible.h"

#include "qtlistview.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QHash>
#include <QLineEdit>
#include <QPointer>

namespace controls {

namespace {

// Qt's combo box interface with another name: the view and the line edit as children, the text as
// the value, and the actions that open and close the drop-down list.
class AccessibleComboBox : public QAccessibleWidget
{
public:
    explicit AccessibleComboBox(QComboBox *combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return comboBox()->currentText();   // an editable box's current text is its edit text
        return QAccessibleWidget::text(t);      // Name: the accessible name, else the buddy's caption
    }

    // The numbering that child() and indexOfChild() must share: 0 is the drop-down view, 1 the
    // line edit, which exists only while the box is editable.
    int childCount() const override { return comboBox()->isEditable() ? 2 : 1; }

    QAccessibleInterface *child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(comboBox()->view());
        if (index == 1 && comboBox()->isEditable())
            return QAccessible::queryAccessibleInterface(comboBox()->lineEdit());
        return nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Compares the widgets behind the interfaces, not the interface pointers, so it needs no
        // lookup of the children's interfaces.
        if (child->object() == comboBox()->view())
            return 0;
        if (comboBox()->isEditable() && child->object() == comboBox()->lineEdit())
            return 1;
        return -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        // Null for a box that isn't editable, hence the test below. The point comes in screen
        // coordinates, so the edit's rectangle is moved there before the comparison.
        QLineEdit *edit = comboBox()->lineEdit();
        if (edit && QRect(edit->mapToGlobal(QPoint(0, 0)), edit->size()).contains(x, y))
            return child(1);
        return nullptr;
    }

    // The box is its line edit's focus proxy: the line edit never has the focus, but it is where the caret is.
    QAccessibleInterface *focusChild() const override
    {
        return comboBox()->isEditable() ? child(1) : nullptr;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }

    void doAction(const QString &actionName) override
    {
        if (actionName != showMenuAction() && actionName != pressAction())
            return;
        // Both actions toggle: each closes an open list and opens a closed one.
        if (comboBox()->view()->isVisible())
            comboBox()->hidePopup();
        else
            comboBox()->showPopup();
    }

    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QComboBox *comboBox() const { return static_cast<QComboBox *>(object()); }
};

// One entry of the term list, as Qt's own list item: its text, its place, selected and current.
class AccessibleListItem : public QAccessibleInterface,
                           public QAccessibleTableCellInterface,
                           public QAccessibleActionInterface
{
public:
    // The list forgets the interface before the item leaves it.
    AccessibleListItem(QListWidget *list, const QListWidgetItem *item) : m_list(list), m_item(item) {}

    // The casts are needed because the result is a void pointer: each base class sits at its own
    // address inside the object, and the caller will take the pointer for exactly the base it
    // asked for.
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface *>(this);
        if (t == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }

    // False once the list widget is destroyed (m_list is then null) or the list no longer knows
    // the item (its row is -1). The methods that read the item's data or flags check this first.
    bool isValid() const override { return m_list && index().isValid(); }
    // A list item is no QObject, so Qt can't find this interface through an object;
    // AccessibleTermList::child registers it by id instead.
    QObject *object() const override { return nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_list.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    void setText(QAccessible::Text, const QString &) override {}

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return QString();
        if (t == QAccessible::Name) {
            const QString text = m_item->data(Qt::AccessibleTextRole).toString();
            return text.isEmpty() ? m_item->text() : text;
        }
        if (t == QAccessible::Description)
            return m_item->data(Qt::AccessibleDescriptionRole).toString();
        return QString();
    }

    QRect rect() const override
    {
        if (!isValid())
            return QRect();
        // visualRect answers in the viewport's coordinates, while clients expect the screen's, so
        // the corner is mapped and the size kept.
        const QRect row = m_list->visualRect(index());
        return QRect(m_list->viewport()->mapToGlobal(row.topLeft()), row.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State st;
        if (!isValid()) {
            st.invalid = true;
            return st;
        }
        const QRect shown(m_list->mapToGlobal(QPoint(0, 0)), m_list->size());
        // Scrolled out of view counts as invisible. For a list 200 pixels high with its top at y =
        // 100, the last line shown is 299, so a row that starts at 300 is invisible, and one that
        // starts at 290 is not.
        st.invisible = !shown.intersects(rect());
        st.selected = isSelected();
        // The list's current item, whether or not the list itself has the keyboard focus;
        // AccessibleTermList::focusChild asks for both.
        st.focused = m_list->currentItem() == m_item;
        const Qt::ItemFlags flags = m_item->flags();
        st.selectable = st.focusable = bool(flags & Qt::ItemIsSelectable);
        st.editable = bool(flags & Qt::ItemIsEditable);
        st.disabled = !(flags & Qt::ItemIsEnabled);
        return st;
    }

    bool isSelected() const override { return isValid() && m_item->isSelected(); }
    int columnIndex() const override { return 0; }
    int rowIndex() const override { return m_list ? m_list->row(m_item) : -1; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QList<QAccessibleInterface *> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    QAccessibleInterface *table() const override { return parent(); }

    QStringList actionNames() const override { return {toggleAction()}; }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
    void doAction(const QString &actionName) override
    {
        if (actionName != toggleAction() || !isValid())
            return;
        // ClearAndSelect drops any earlier selection: with row 2 selected, toggling row 5 leaves 5
        // alone selected. Toggling 5 again leaves nothing selected.
        const auto command = isSelected() ? QItemSelectionModel::Deselect : QItemSelectionModel::ClearAndSelect;
        m_list->selectionModel()->select(index(), command);
    }

private:
    // The row from the item: Qt's list model remembers each item's row, so this is quick. (A
    // persistent index would cost every removal a walk over all the rows a client has asked for.)
    QModelIndex index() const { return m_list ? m_list->model()->index(m_list->row(m_item), 0) : QModelIndex(); }

    // Becomes null by itself when the widget is destroyed, which the methods here test for.
    QPointer<QListWidget> m_list;
    // Not owned. Even isValid() hands this pointer to the list, so the interface must be gone
    // before the item is deleted.
    const QListWidgetItem *m_item;
};

// The term list as Qt's own list interface describes it: one child per entry. The children are kept
// by their items, whose rows the list model keeps, so a change of the list renumbers nothing here.
class AccessibleTermList : public QAccessibleWidget, public QAccessibleTableInterface
{
public:
    explicit AccessibleTermList(QListWidget *list) : QAccessibleWidget(list, QAccessible::List)
    {
        QAbstractItemModel *model = list->model();
        // The signal comes before the rows go, so item(row) still finds each one and the row
        // numbers don't shift during the loop. After the removal the same numbers would name other
        // items, or none.
        QObject::connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, &m_watch,
                         [this](const QModelIndex &, int first, int last) {
                             for (int row = first; row <= last; ++row)
                                 forget(this->list()->item(row));
                         });
        QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, &m_watch, [this] {
            // Walks the hash, not the list, so only rows that a client has asked for cost
            // anything. Each forget() removes the entry it was given, so the first key is fetched
            // anew every time and the loop ends.
            while (!m_items.isEmpty())
                forget(m_items.constBegin().key());
        });
    }

    ~AccessibleTermList() override
    {
        // Registration handed the row interfaces to Qt's cache, so they are deleted there by id,
        // not with delete.
        for (QAccessible::Id id : std::as_const(m_items))
            QAccessible::deleteAccessibleInterface(id);
    }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    int childCount() const override { return list()->count(); }

    QAccessibleInterface *child(int index) const override
    {
        QListWidgetItem *item = list()->item(index);
        if (!item)
            return nullptr;
        // A missing item gives id 0, which Qt assigns to no interface. A known item gets the same
        // interface back wherever it has moved: after an insertion above it, what was child(4) is
        // returned as child(5).
        if (const QAccessible::Id id = m_items.value(item))
            return QAccessible::accessibleInterface(id);
        auto *iface = new AccessibleListItem(list(), item);
        // From here Qt's cache owns the interface. The id must be kept, since forget() and the
        // destructor delete through it.
        m_items.insert(item, QAccessible::registerAccessibleInterface(iface));
        return iface;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // These tests make the cast below valid: only a list item whose parent is this very list
        // can be one of the interfaces that child() made.
        if (!child || child->role() != QAccessible::ListItem || child->parent() != this)
            return -1;
        return static_cast<const AccessibleListItem *>(child)->rowIndex();
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        // indexAt expects viewport coordinates. A point below the last row gives an invalid index,
        // and so no child.
        const QModelIndex index = list()->indexAt(list()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }

    QAccessibleInterface *focusChild() const override
    {
        const QModelIndex current = list()->currentIndex();
        return list()->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
    }

    // The table of one column that a list is.
    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    // A row out of range also gives null, through child().
    QAccessibleInterface *cellAt(int row, int column) const override { return column == 0 ? child(row) : nullptr; }
    int columnCount() const override { return 1; }
    int rowCount() const override { return list()->count(); }
    QString columnDescription(int) const override { return QString(); }
    QString rowDescription(int) const override { return QString(); }
    int selectedCellCount() const override { return int(selectedRows().size()); }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return int(selectedRows().size()); }
    QList<int> selectedColumns() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectColumn(int) override { return false; }

    QList<QAccessibleInterface *> selectedCells() const override
    {
        QList<QAccessibleInterface *> cells;
        for (int row : selectedRows())
            cells.append(child(row));
        return cells;
    }

    QList<int> selectedRows() const override
    {
        QList<int> rows;
        for (const QModelIndex &index : list()->selectionModel()->selectedIndexes())
            rows.append(index.row());
        return rows;
    }

    bool isRowSelected(int row) const override
    {
        // A row out of range gives an invalid index, which the selection model reports as not
        // selected.
        return list()->selectionModel()->isSelected(list()->model()->index(row, 0));
    }

    bool selectRow(int row) override
    {
        const QModelIndex index = list()->model()->index(row, 0);
        if (!index.isValid() || list()->selectionMode() == QAbstractItemView::NoSelection)
            return false;
        // The selection model doesn't enforce the view's mode, so it is done here. With row 2
        // selected, selecting row 5 leaves only 5 in a single-selection list, but 2 and 5 in the
        // other modes.
        const bool single = list()->selectionMode() == QAbstractItemView::SingleSelection;
        list()->selectionModel()->select(index, single ? QItemSelectionModel::ClearAndSelect
                                                       : QItemSelectionModel::Select);
        return true;
    }

    bool unselectRow(int row) override
    {
        const QModelIndex index = list()->model()->index(row, 0);
        if (!index.isValid())
            return false;
        list()->selectionModel()->select(index, QItemSelectionModel::Deselect);
        return true;
    }

    // Inserted rows need nothing: a child is found by its item. Removed ones went before they left.
    void modelChange(QAccessibleTableModelChangeEvent *) override {}

private:
    QListWidget *list() const { return static_cast<QListWidget *>(object()); }

    // Does nothing for an item no client has asked for. The entry must leave the hash along with
    // the interface: a later item could be allocated at the same address and would find a dead id.
    void forget(const QListWidgetItem *item)
    {
        if (const QAccessible::Id id = m_items.take(item))
            QAccessible::deleteAccessibleInterface(id);
    }

    // Filled on demand by child(), which is const, hence mutable. Each key is an item still in the
    // list; the pointers serve only as keys and are not dereferenced through the hash.
    mutable QHash<const QListWidgetItem *, QAccessible::Id> m_items;
    QObject m_watch;   // the context of the model connections; they end with the interface
};

QAccessibleInterface *programInterface(const QString &className, QObject *object)
{
    // The casts below are unchecked and rely on the class name, which Qt takes from the object's
    // own class or one of its bases. Null means "not ours", and Qt goes on to its other factories.
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1StringView(NamedComboBox::staticMetaObject.className()))
        return new AccessibleComboBox(static_cast<QComboBox *>(object));
    if (className == QLatin1StringView(TermListWidget::staticMetaObject.className()))
        return new AccessibleTermList(static_cast<QListWidget *>(object));
    return nullptr;
}

} // namespace

void installAccessibleInterfaces()
{
    // Asked for these classes' names before their Qt base classes', so they come ahead of Qt's own.
    static const bool installed = [] {
        // The static's initializer runs once, so however many widgets call this function, the
        // factory is installed a single time.
        QAccessible::installFactory(programInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

NamedComboBox::NamedComboBox(QWidget *parent) : QComboBox(parent)
{
    // Done in the constructor so that the factory is in place before a client can ask for this
    // box's interface.
    installAccessibleInterfaces();
}

} // namespace controls
