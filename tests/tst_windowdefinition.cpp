// The window definition as data: the mistakes a table can hold, caught before any widget exists.
#include <windowdef.h>

#include <QHash>
#include <QSet>
#include <QTest>

#include <map>
#include <set>

using namespace app;

namespace {

// Scans the menu rows for an equal name and returns the address of the row itself, not a copy, or
// null when no row matches. The binding test relies on that null to tell a control name from a
// menu item name.
const MenuItemDef *findMenuItem(QByteArrayView name)
{
    for (const MenuItemDef &item : form1Menu()) {
        if (name == item.name)
            return &item;
    }
    return nullptr;
}

// A row counts as a parent as soon as one row names it in its parent field. Wrapping the field in
// QByteArrayView compares the characters; two plain char pointers would compare addresses.
bool hasChildren(const MenuItemDef &item)
{
    for (const MenuItemDef &other : form1Menu()) {
        if (QByteArrayView(other.parent) == item.name)
            return true;
    }
    return false;
}

} // namespace

// The slots share no state. Each one reads the tables afresh through the form1 functions and
// checks one rule, so they can run alone or in any order.
class TestWindowDefinition : public QObject
{
    Q_OBJECT

private slots:
    void namesAreUnique();
    void containersAreFramesOrTheWindow();
    void menuParentsComeBeforeTheirChildren();
    void tabIndexesRunOnceFromZero();
    void placesAreWholePixels();
    void cellsAreIndexedInOrder();
    void bindingsNameWhatTheyBind();
};

void TestWindowDefinition::namesAreUnique()
{
    QSet<QString> names{QString::fromLatin1(form1Window().name)};
    // A failed QVERIFY2 returns from the lambda only, so the loops below carry on with the next
    // name. A repeated name is not inserted again, which also leaves the final count short.
    const auto add = [&](const QString &name) {
        QVERIFY2(!name.isEmpty(), "a nameless row");
        QVERIFY2(!names.contains(name), qPrintable(name + QStringLiteral(" twice")));
        names.insert(name);
    };
    for (const ControlDef &def : form1Controls())
        add(QString::fromLatin1(def.name));
    add(QString::fromLatin1(form1CellArray().name));
    // A cell row holds an index, not a name. Its name is built from the array, as index 7 gives
    // Lbl5_7, so a control already using such a name would be caught here.
    for (const CellDef &cell : form1Cells())
        add(cellName(form1CellArray(), cell.index));
    for (const MenuItemDef &item : form1Menu())
        add(QString::fromLatin1(item.name));
    // The window, 20 controls, the array, its 25 cells and 37 menu items.
    QCOMPARE(names.size(), 1 + 20 + 1 + 25 + 37);
}

void TestWindowDefinition::containersAreFramesOrTheWindow()
{
    const QByteArrayView window = form1Window().name;
    QSet<QByteArrayView> seen;
    for (const ControlDef &def : form1Controls()) {
        const QByteArrayView container = def.container;
        if (container != window) {
            // QVERIFY2 leaves the test when the lookup yields null, so the kind is read only from
            // a control that was found.
            const ControlDef *parent = findControl(container);
            QVERIFY2(parent, def.name);
            QVERIFY2(parent->kind == Kind::Frame, def.name);
            QVERIFY2(seen.contains(container), def.name);   // a container comes before its children
        }
        // Added only after the checks, so a frame that names itself as its container fails:
        // findControl finds it, but it has not been seen yet.
        seen.insert(def.name);
    }
    const ControlDef *cellContainer = findControl(form1CellArray().container);
    QVERIFY(cellContainer);
    QCOMPARE(cellContainer->kind, Kind::Frame);
    // The control that the array follows must sit in the same container as the array, or the two
    // would not be siblings.
    const ControlDef *follows = findControl(form1CellArray().follows);
    QVERIFY(follows);
    QCOMPARE(QByteArrayView(follows->container), QByteArrayView(form1CellArray().container));
}

void TestWindowDefinition::menuParentsComeBeforeTheirChildren()
{
    QSet<QByteArrayView> seen;
    int topLevel = 0;
    for (const MenuItemDef &item : form1Menu()) {
        const QByteArrayView parent = item.parent;
        if (parent.isEmpty()) {
            ++topLevel;
            QVERIFY2(hasChildren(item), item.name);   // a menu of the bar opens a menu
        } else {
            // This check must precede the next one: a parent already seen is a row of the menu, so
            // findMenuItem cannot return null where its caption is read.
            QVERIFY2(seen.contains(parent), item.name);
            QVERIFY2(findMenuItem(parent)->caption != kSeparator, item.name);
        }
        QVERIFY2(QByteArrayView(item.name).startsWith("mnu_"), item.name);
        QVERIFY2(!item.caption.isEmpty(), item.name);
        QVERIFY2(!item.caption.contains(u'&'), item.name);   // no access keys
        seen.insert(item.name);
    }
    QCOMPARE(topLevel, 5);
    QCOMPARE(form1Menu().size(), std::size_t(37));
}

void TestWindowDefinition::tabIndexesRunOnceFromZero()
{
    // A multiset sorts the indexes and keeps duplicates. A plain set would drop a repeated index
    // and hide the mistake.
    std::multiset<int> indexes;
    for (const ControlDef &def : form1Controls()) {
        // A CommonDialog takes no place in the tab order: its index must be -1, and it stays out
        // of the sequence checked below.
        if (def.kind == Kind::CommonDialog)
            QCOMPARE(def.tabIndex, -1);
        else
            indexes.insert(def.tabIndex);
    }
    for (const CellDef &cell : form1Cells())
        indexes.insert(cell.tabIndex);
    // The 25 cells leave 19 controls with a tab index, that is the 20 controls less one
    // CommonDialog.
    QCOMPARE(indexes.size(), std::size_t(44));
    int expected = 0;
    // In ascending order each index must equal its position. With 0, 1, 1 the third comparison is
    // 1 against 2 and fails; with 0, 2 the second one does.
    for (const int index : indexes)
        QCOMPARE(index, expected++);
}

void TestWindowDefinition::placesAreWholePixels()
{
    // Every twips value converts without a remainder, so no control is off by a pixel.
    const auto check = [](const char *name, Twips t) {
        // Zero and exact negative multiples also leave no remainder, so this says nothing about a
        // usable size. Positive width and height are checked separately for the controls.
        for (const int v : {t.left, t.top, t.width, t.height})
            QVERIFY2(v % kTwipsPerPixel == 0, name);
    };
    check(form1Window().name, form1Window().clientArea);
    for (const ControlDef &def : form1Controls()) {
        check(def.name, def.place);
        if (def.kind != Kind::CommonDialog)
            QVERIFY2(def.place.width > 0 && def.place.height > 0, def.name);
    }
    const CellArrayDef &array = form1CellArray();
    // A cell stores only its left and top; width and height are common to the array. Both are
    // joined here into one rectangle, and a failure is reported under the array's name.
    for (const CellDef &cell : form1Cells())
        check(array.name, Twips{cell.left, cell.top, array.width, array.height});
}

void TestWindowDefinition::cellsAreIndexedInOrder()
{
    const auto cells = form1Cells();
    QCOMPARE(cells.size(), std::size_t(25));
    // Position and index must agree, so that cells[i] is the cell with index i.
    for (std::size_t i = 0; i < cells.size(); ++i)
        QCOMPARE(cells[i].index, int(i));
    QCOMPARE(cellName(form1CellArray(), 7), QStringLiteral("Lbl5_7"));
}

void TestWindowDefinition::bindingsNameWhatTheyBind()
{
    const auto bindings = form1Bindings();
    QCOMPARE(bindings.size(), std::size_t(17));
    // The key holds the name as a QByteArray so that pairs are ordered by its characters. One
    // control may have several bindings, but only one for each event.
    std::set<std::pair<QByteArray, Event>> events;
    // Untyped pointers let both kinds of handler share one set.
    std::set<const void *> handlers;
    for (const Binding &b : bindings) {
        const QByteArray control(b.control);
        QVERIFY2(events.insert({control, b.event}).second, b.control);
        // std::get throws when the variant holds the other type, so the held alternative is tested
        // first.
        const void *handler = std::holds_alternative<Handler>(b.handler)
                                  ? reinterpret_cast<const void *>(std::get<Handler>(b.handler))
                                  : reinterpret_cast<const void *>(std::get<KeyHandler>(b.handler));
        QVERIFY2(handler, b.control);
        QVERIFY2(handlers.insert(handler).second, b.control);   // each handler bound once
        // Works in both directions: a KeyPress needs a KeyHandler, and any other event must not
        // have one.
        QCOMPARE(std::holds_alternative<KeyHandler>(b.handler), b.event == Event::KeyPress);

        const ControlDef *def = findControl(control);
        const MenuItemDef *item = findMenuItem(control);
        switch (b.event) {
        case Event::Activate:
            QCOMPARE(control, QByteArray(form1Window().name));
            break;
        case Event::Click:
            // A clickable menu item is a leaf. Separators and items that open a submenu are
            // rejected, and a name outside the menu must belong to a command button.
            if (item) {
                QVERIFY2(item->caption != kSeparator && !hasChildren(*item), b.control);
            } else {
                QVERIFY2(def && def->kind == Kind::CommandButton, b.control);
            }
            break;
        case Event::Change:
            QVERIFY2(def && (def->kind == Kind::ComboBox || def->kind == Kind::TextBox
                             || def->kind == Kind::RichTextBox), b.control);
            break;
        case Event::KeyPress:
            // Narrower than Change: a RichTextBox may report changes but has no key binding.
            QVERIFY2(def && (def->kind == Kind::ComboBox || def->kind == Kind::TextBox), b.control);
            break;
        }
    }
}

// No application object is created, which is enough because the tests only read tables and build
// no widget.
QTEST_APPLESS_MAIN(TestWindowDefinition)
#include "tst_windowdefinition.moc"
