// The term list's view on the shown window: where its rows are, what a click, a key or a scroll
// does to them, what it paints after an edit, and what it tells accessibility clients.
#include "form1fixture.h"

#include <controls/controls.h>
#include <controls/qtlistview.h>

#include <QAccessible>
#include <QApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

constexpr int kFull = 32767;

// The real Lst1 on the shown window, the panel up, filled with "термин 0", "термин 1", ...
class ListFixture
{
public:
    explicit ListFixture(int entries, const QStringList &texts = {})
    {
        f.trigger("mnu_f1");
        QStringList filler = texts;
        for (int i = 0; i < entries; ++i)
            filler.append(u"термин %1"_s.arg(i));
        list->addItems(filler);
        Form1Fixture::settle();
    }

    Form1Fixture f;
    QListWidget *list = f.Lst1();
    QWidget *viewport = list->viewport();

    // The delegate's own answer, not the view's placement of the row.
    int rowHeight() const { return list->sizeHintForRow(0); }
    int wholeRows() const { return viewport->height() / rowHeight(); }
    QModelIndex index(int row) const { return list->model()->index(row, 0); }
    int topRow() const { return list->indexAt(QPoint(0, 0)).row(); }
    bool wholeInView(int row) const { return viewport->rect().contains(list->visualRect(index(row))); }
    void clickRow(int row) const
    {
        QTest::mouseClick(viewport, Qt::LeftButton, {}, list->visualRect(index(row)).center());
    }
    QList<int> selectedRows() const
    {
        QList<int> rows;
        for (const QModelIndex &i : list->selectionModel()->selectedIndexes())
            rows.append(i.row());
        return rows;
    }
};

// What the window shows where the widget is (its backing store, so a missed repaint stays
// visible), and what a fresh paint of the widget gives now.
QImage onScreen(QWidget *w)
{
    const QPoint at = w->mapTo(w->window(), QPoint(0, 0));
    return w->screen()
        ->grabWindow(w->window()->winId(), at.x(), at.y(), w->width(), w->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QImage freshPaint(QWidget *w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

bool near(QColor a, QColor b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
           && qAbs(a.blue() - b.blue()) <= tolerance;
}

// The rightmost column of a band of rows where something stands out from the band's background
// (taken, line by line, near its right end: a selection may shade from top to bottom).
int rightmostInk(const QImage &image, QRect band)
{
    band &= image.rect();
    const int edge = band.right() - 3;
    for (int x = edge; x >= band.left(); --x)
        for (int y = band.top() + 2; y <= band.bottom() - 2; ++y)
            if (!near(image.pixelColor(x, y), image.pixelColor(edge, y), 48))
                return x;
    return -1;
}

using Edit = std::function<void(ListFixture &)>;

} // namespace

Q_DECLARE_METATYPE(Edit)

class tst_TermListView : public QObject
{
    Q_OBJECT

private slots:
    void builtAsTheTermListView();
    void geometry_data();
    void geometry();
    void clickSelectsTheRow_data();
    void clickSelectsTheRow();
    void keys_data();
    void keys();
    void pageKeys_data();
    void pageKeys();
    void scrollTo_data();
    void scrollTo();
    void wheelScrollsByRows();
    void editsRepaintWhatMoved_data();
    void editsRepaintWhatMoved();
    void paintsEntriesInOrder();
    void focusFrameOnCurrentRow();
    void accessibility();
    void accessibleChildrenFollowEdits();
};

void tst_TermListView::builtAsTheTermListView()
{
    Form1Fixture f(false);
    QVERIFY(qobject_cast<controls::TermListWidget *>(f.Lst1()));
}

void tst_TermListView::geometry_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("points");   // 0: the window's font
    QTest::newRow("first row of a full list") << kFull << 0 << 0;
    QTest::newRow("middle of a full list") << kFull << kFull / 2 << 0;
    QTest::newRow("last row of a full list") << kFull << kFull - 1 << 0;
    QTest::newRow("last row of a short list") << 5 << 4 << 0;
    QTest::newRow("middle, after a change to a larger font") << kFull << kFull / 2 << 16;
    QTest::newRow("last row, after a change to a larger font") << kFull << kFull - 1 << 16;
}

// Each row is a band of the delegate's height under the one before it; indexAt finds it on its
// first and last pixel lines, whatever the scroll position; nothing lies below the last row.
void tst_TermListView::geometry()
{
    QFETCH(int, entries);
    QFETCH(int, row);
    QFETCH(int, points);
    ListFixture l(entries);
    if (points) {
        QFont font = l.list->font();
        font.setPointSize(points);
        l.list->setFont(font);
        Form1Fixture::settle();
    }
    const int height = l.rowHeight();
    l.list->scrollTo(l.index(row), QAbstractItemView::PositionAtCenter);
    Form1Fixture::settle();

    const QRect rect = l.list->visualRect(l.index(row));
    QCOMPARE(rect.height(), height);
    QCOMPARE(rect.width(), l.viewport->width());
    QVERIFY(l.wholeInView(row));
    for (const int y : {rect.top(), rect.center().y(), rect.bottom()})
        for (const int x : {0, l.viewport->width() - 1})
            QCOMPARE(l.list->indexAt(QPoint(x, y)).row(), row);
    QCOMPARE(l.list->indexAt(QPoint(0, rect.top() - 1)).row(), row - 1);   // -1: no row above the first
    QCOMPARE(l.list->indexAt(QPoint(0, rect.bottom() + 1)).row(), row == entries - 1 ? -1 : row + 1);
    if (row > 0)
        QCOMPARE(l.list->visualRect(l.index(row - 1)), rect.translated(0, -height));
    QCOMPARE(l.list->verticalScrollBar()->maximum(), std::max(0, entries * height - l.viewport->height()));

    if (row == entries - 1) {   // the end of the list: its last row whole, at the bottom of the view
        l.list->verticalScrollBar()->setValue(l.list->verticalScrollBar()->maximum());
        Form1Fixture::settle();
        const QRect last = l.list->visualRect(l.index(row));
        QVERIFY(l.wholeInView(row));
        if (entries * height > l.viewport->height())
            QCOMPARE(last.bottom(), l.viewport->height() - 1);
    }
}

void tst_TermListView::clickSelectsTheRow_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("top");   // the row scrolled to the top first
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("line");   // where in the row: top, centre, bottom
    QTest::newRow("first row") << kFull << 0 << 0 << u"centre"_s;
    QTest::newRow("a row in the middle, top pixel line") << kFull << 20000 << 20003 << u"top"_s;
    QTest::newRow("a row in the middle, bottom pixel line") << kFull << 20000 << 20003 << u"bottom"_s;
    QTest::newRow("last row at the end") << kFull << kFull - 1 << kFull - 1 << u"centre"_s;
    QTest::newRow("only entry") << 1 << 0 << 0 << u"centre"_s;
}

void tst_TermListView::clickSelectsTheRow()
{
    QFETCH(int, entries);
    QFETCH(int, top);
    QFETCH(int, row);
    QFETCH(QString, line);
    ListFixture l(entries);
    l.list->scrollTo(l.index(top), QAbstractItemView::PositionAtTop);
    Form1Fixture::settle();
    if (entries > 1)
        l.clickRow(row == l.topRow() ? row + 1 : l.topRow());   // another row selected before
    const QRect rect = l.list->visualRect(l.index(row));
    const int y = line == u"top" ? rect.top() : line == u"bottom" ? rect.bottom() : rect.center().y();
    QTest::mouseClick(l.viewport, Qt::LeftButton, {}, QPoint(rect.center().x(), y));

    QCOMPARE(l.selectedRows(), QList<int>{row});
    QCOMPARE(l.list->currentRow(), row);
    QCOMPARE(l.f.form().Lst1.listIndex(), row);
}

void tst_TermListView::keys_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("start");   // -1: no current row
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("expected");
    QTest::newRow("Down") << kFull << 100 << int(Qt::Key_Down) << 101;
    QTest::newRow("Up") << kFull << 100 << int(Qt::Key_Up) << 99;
    QTest::newRow("Right like Down") << kFull << 100 << int(Qt::Key_Right) << 101;
    QTest::newRow("Left like Up") << kFull << 100 << int(Qt::Key_Left) << 99;
    QTest::newRow("Up at the first row") << kFull << 0 << int(Qt::Key_Up) << 0;
    QTest::newRow("Down at the last row") << kFull << kFull - 1 << int(Qt::Key_Down) << kFull - 1;
    QTest::newRow("Home") << kFull << 20000 << int(Qt::Key_Home) << 0;
    QTest::newRow("End") << kFull << 100 << int(Qt::Key_End) << kFull - 1;
    QTest::newRow("End of a short list") << 3 << 0 << int(Qt::Key_End) << 2;
    QTest::newRow("Down with no current row") << kFull << -1 << int(Qt::Key_Down) << 0;
}

// The key moves the current row, selects it alone and scrolls it into view whole.
void tst_TermListView::keys()
{
    QFETCH(int, entries);
    QFETCH(int, start);
    QFETCH(int, key);
    QFETCH(int, expected);
    ListFixture l(entries);
    if (start >= 0) {
        l.list->scrollTo(l.index(start));
        Form1Fixture::settle();
        l.clickRow(start);
    } else {
        l.list->setFocus(Qt::MouseFocusReason);   // a mouse focus sets no current row
    }
    QTest::keyClick(l.list, Qt::Key(key));
    Form1Fixture::settle();

    QCOMPARE(l.list->currentRow(), expected);
    QCOMPARE(l.selectedRows(), QList<int>{expected});
    QVERIFY(l.wholeInView(expected));
}

void tst_TermListView::pageKeys_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("key");
    QTest::newRow("PageDown from the first row") << 0 << int(Qt::Key_PageDown);
    QTest::newRow("PageDown in the middle") << 16000 << int(Qt::Key_PageDown);
    QTest::newRow("PageDown near the end") << kFull - 3 << int(Qt::Key_PageDown);
    QTest::newRow("PageUp in the middle") << 16000 << int(Qt::Key_PageUp);
    QTest::newRow("PageUp near the start") << 2 << int(Qt::Key_PageUp);
}

// A page is the rows shown whole, less one: the row left stays in view at the other edge.
void tst_TermListView::pageKeys()
{
    QFETCH(int, start);
    QFETCH(int, key);
    ListFixture l(kFull);
    const bool down = key == Qt::Key_PageDown;
    l.list->scrollTo(l.index(start), down ? QAbstractItemView::PositionAtBottom : QAbstractItemView::PositionAtTop);
    Form1Fixture::settle();
    l.clickRow(start);
    QTest::keyClick(l.list, Qt::Key(key));
    Form1Fixture::settle();

    const int page = l.wholeRows() - 1;
    QVERIFY(page > 1);
    const int expected = std::clamp(down ? start + page : start - page, 0, kFull - 1);
    QCOMPARE(l.list->currentRow(), expected);
    QCOMPARE(l.selectedRows(), QList<int>{expected});
    QVERIFY(l.wholeInView(expected));
    QVERIFY(l.wholeInView(start));
}

void tst_TermListView::scrollTo_data()
{
    QTest::addColumn<bool>("byItem");   // QListWidget::scrollToItem, which calls QListView's scrollTo by name
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("hint");
    QTest::addColumn<QString>("place");   // where the row ends up: top, bottom, centre, unmoved
    const auto row = [](const char *name, bool byItem, int top, int r, QAbstractItemView::ScrollHint hint,
                        const QString &place) { QTest::newRow(name) << byItem << top << r << int(hint) << place; };
    row("ensure visible, below", false, 0, 20000, QAbstractItemView::EnsureVisible, u"bottom"_s);
    row("ensure visible, below, by item", true, 0, 20000, QAbstractItemView::EnsureVisible, u"bottom"_s);
    row("ensure visible, above", false, 20000, 100, QAbstractItemView::EnsureVisible, u"top"_s);
    row("ensure visible, already shown", false, 20000, 20002, QAbstractItemView::EnsureVisible, u"unmoved"_s);
    row("at the top", false, 0, 20000, QAbstractItemView::PositionAtTop, u"top"_s);
    row("at the top, by item", true, 0, 20000, QAbstractItemView::PositionAtTop, u"top"_s);
    row("at the bottom", false, 0, 20000, QAbstractItemView::PositionAtBottom, u"bottom"_s);
    row("at the centre", false, 0, 20000, QAbstractItemView::PositionAtCenter, u"centre"_s);
    row("last row at the top stops at the end", false, 0, kFull - 1, QAbstractItemView::PositionAtTop, u"bottom"_s);
    row("first row at the bottom stops at the start", false, 20000, 0, QAbstractItemView::PositionAtBottom, u"top"_s);
}

void tst_TermListView::scrollTo()
{
    QFETCH(bool, byItem);
    QFETCH(int, top);
    QFETCH(int, row);
    QFETCH(int, hint);
    QFETCH(QString, place);
    ListFixture l(kFull);
    l.list->scrollTo(l.index(top), QAbstractItemView::PositionAtTop);
    Form1Fixture::settle();
    const QRect before = l.list->visualRect(l.index(row));
    const auto scrollHint = QAbstractItemView::ScrollHint(hint);
    if (byItem)
        l.list->scrollToItem(l.list->item(row), scrollHint);
    else
        static_cast<QAbstractItemView *>(l.list)->scrollTo(l.index(row), scrollHint);
    Form1Fixture::settle();

    const QRect rect = l.list->visualRect(l.index(row));
    QVERIFY(l.wholeInView(row));
    if (place == u"top")
        QCOMPARE(rect.top(), 0);
    else if (place == u"bottom")
        QCOMPARE(rect.bottom(), l.viewport->height() - 1);
    else if (place == u"centre")
        QVERIFY2(qAbs(rect.center().y() - l.viewport->rect().center().y()) <= rect.height() / 2 + 1,
                 qPrintable(u"row at %1"_s.arg(rect.top())));
    else
        QCOMPARE(rect, before);
}

// A wheel notch moves the list by whole rows, and it never scrolls past either end.
void tst_TermListView::wheelScrollsByRows()
{
    ListFixture l(1000);
    const auto wheel = [&](int notches) {
        const QPoint at = l.viewport->rect().center();
        QWheelEvent event(at, l.viewport->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(l.viewport, &event);
        Form1Fixture::settle();
    };
    wheel(1);
    const int lines = QApplication::wheelScrollLines();
    QCOMPARE(l.topRow(), lines);
    QCOMPARE(l.list->visualRect(l.index(lines)).top(), 0);
    wheel(-2);
    QCOMPARE(l.topRow(), 0);
    QCOMPARE(l.list->visualRect(l.index(0)).top(), 0);
    l.list->scrollToBottom();
    wheel(1);
    QCOMPARE(l.list->visualRect(l.index(999)).bottom(), l.viewport->height() - 1);
}

void tst_TermListView::editsRepaintWhatMoved_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("top");   // scrolled to the top before the edit
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<QString>("scroll");   // unmoved; end: the last row at the bottom; empty

    const auto add = [](ListFixture &l) { l.f.form().Lst1.addItem(u"новый термин"_s); };
    QTest::newRow("add at the end, out of sight: no scrolling") << 1000 << 500 << Edit(add) << u"unmoved"_s;
    QTest::newRow("add at the end, in sight") << 3 << 0 << Edit(add) << u"unmoved"_s;
    QTest::newRow("add to the end while it shows") << 1000 << 990 << Edit(add) << u"unmoved"_s;
    // A list not much longer than the view: each edit resizes the slider.
    QTest::newRow("add at the end of a list of a few pages") << 50 << 0 << Edit(add) << u"unmoved"_s;
    QTest::newRow("remove above the shown rows of a list of a few pages")
        << 50 << 10 << Edit([](ListFixture &l) { l.f.form().Lst1.removeItem(0); }) << u"unmoved"_s;
    QTest::newRow("insert above the shown rows")
        << kFull - 1 << 20000 << Edit([](ListFixture &l) { l.list->insertItem(5, u"вставка"_s); }) << u"unmoved"_s;
    QTest::newRow("remove above the shown rows")
        << kFull << 20000 << Edit([](ListFixture &l) { l.f.form().Lst1.removeItem(5); }) << u"unmoved"_s;
    QTest::newRow("remove a shown row, selected")
        << kFull << 20000 << Edit([](ListFixture &l) {
               l.clickRow(20003);
               l.f.form().Lst1.removeItem(l.f.form().Lst1.listIndex());
           })
        << u"unmoved"_s;
    QTest::newRow("remove the last row at the end")
        << kFull << kFull - 1 << Edit([](ListFixture &l) { l.f.form().Lst1.removeItem(kFull - 1); }) << u"end"_s;
    QTest::newRow("clear") << kFull << 20000 << Edit([](ListFixture &l) { l.f.form().Lst1.clear(); }) << u"empty"_s;
}

// After an edit the window shows just what a fresh paint of the list gives: the rows that moved
// were painted again. The rows in view stay where the scroll position puts them.
void tst_TermListView::editsRepaintWhatMoved()
{
    QFETCH(int, entries);
    QFETCH(int, top);
    QFETCH(Edit, edit);
    QFETCH(QString, scroll);
    ListFixture l(entries);
    l.list->scrollTo(l.index(top), QAbstractItemView::PositionAtTop);
    Form1Fixture::settle();
    const int offset = l.list->verticalScrollBar()->value();
    const int topRow = l.topRow();
    edit(l);
    Form1Fixture::settle();

    QCOMPARE(onScreen(l.viewport), freshPaint(l.viewport));
    if (l.list->verticalScrollBar()->isVisible())
        QCOMPARE(onScreen(l.list->verticalScrollBar()), freshPaint(l.list->verticalScrollBar()));
    if (scroll == u"unmoved") {
        QCOMPARE(l.list->verticalScrollBar()->value(), offset);
        QCOMPARE(l.topRow(), topRow);
    } else if (scroll == u"end") {
        QCOMPARE(l.list->visualRect(l.index(l.list->count() - 1)).bottom(), l.viewport->height() - 1);
    } else {
        QCOMPARE(l.topRow(), -1);
        QCOMPARE(l.list->verticalScrollBar()->maximum(), 0);
    }
}

// Each entry is painted in its own row, in order, on the list's background; the selected one on
// the highlight; nothing below the last row.
void tst_TermListView::paintsEntriesInOrder()
{
    const QString letter = u"Ш"_s;
    ListFixture l(0, {letter.repeated(1), letter.repeated(3), letter.repeated(6), letter.repeated(10)});
    l.list->setFocus();
    l.clickRow(2);
    Form1Fixture::settle();
    const QImage image = freshPaint(l.viewport);
    const QColor base = l.list->palette().color(QPalette::Base);
    const QColor highlight = l.list->palette().color(QPalette::Active, QPalette::Highlight);
    const int height = l.rowHeight();

    int previous = -1;
    for (int row = 0; row < 4; ++row) {
        const QRect band(0, row * height, image.width(), height);
        const QColor background = image.pixelColor(band.right() - 3, band.center().y());
        QVERIFY2(row == 2 ? near(background, highlight, 16) : background == base, qPrintable(background.name()));
        const int right = rightmostInk(image, band);
        QVERIFY2(right > previous, qPrintable(u"row %1 ends at %2, the row above at %3"_s.arg(row).arg(right).arg(previous)));
        previous = right;
    }
    const QImage below = image.copy(0, 4 * height, image.width(), image.height() - 4 * height);
    QImage blank(below.size(), below.format());
    blank.fill(base);
    QCOMPARE(below, blank);
    QCOMPARE(onScreen(l.viewport), image);
}

// Tab into the list: its current row shows the focus frame, and loses it with the focus.
void tst_TermListView::focusFrameOnCurrentRow()
{
    ListFixture l(5);
    const int height = l.rowHeight();
    const auto rows = [&] { return onScreen(l.viewport).copy(0, 0, l.viewport->width(), 3 * height); };
    const QImage unfocused = rows();
    l.f.Cbo1()->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(l.f.Cbo1(), Qt::Key_Tab);
    QVERIFY(l.list->hasFocus());
    Form1Fixture::settle();
    const QImage focused = rows();
    QCOMPARE(l.list->currentRow(), 0);
    QVERIFY(l.selectedRows().isEmpty());

    QVERIFY(focused.copy(0, 0, focused.width(), height) != unfocused.copy(0, 0, focused.width(), height));
    QCOMPARE(focused.copy(0, height, focused.width(), 2 * height), unfocused.copy(0, height, focused.width(), 2 * height));
    l.f.Cbo1()->setFocus(Qt::OtherFocusReason);
    Form1Fixture::settle();
    QCOMPARE(rows(), unfocused);
}

// The list as an accessibility client sees it: named, one child per entry with its text, and each
// child where the row is on the screen.
void tst_TermListView::accessibility()
{
    ListFixture l(1000);
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(l.list);
    QVERIFY(list);
    QCOMPARE(list->role(), QAccessible::List);
    QCOMPARE(list->text(QAccessible::Name), u"Список терминов"_s);
    QCOMPARE(list->childCount(), 1000);
    l.f.form().Lst1.addItem(u"последний"_s);
    QCOMPARE(list->childCount(), 1001);
    QCOMPARE(list->child(0)->text(QAccessible::Name), u"термин 0"_s);
    QCOMPARE(list->child(1000)->text(QAccessible::Name), u"последний"_s);

    l.list->scrollTo(l.index(600), QAbstractItemView::PositionAtTop);
    Form1Fixture::settle();
    const QRect row = l.list->visualRect(l.index(601));
    QCOMPARE(list->child(601)->rect(), QRect(l.viewport->mapToGlobal(row.topLeft()), row.size()));
    QVERIFY(!list->child(601)->state().invisible);
    QVERIFY(list->child(0)->state().invisible);
}

// A client keeps the children it has asked for: through removals, adds and a clear each one
// still names its own entry at its present row, and the child of an entry that went is gone.
void tst_TermListView::accessibleChildrenFollowEdits()
{
    ListFixture l(5);
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(l.list);
    QList<QAccessible::Id> ids;
    for (int row = 0; row < 5; ++row)
        ids.append(QAccessible::uniqueId(list->child(row)));
    const auto shows = [&](const QStringList &texts) {
        QCOMPARE(list->childCount(), texts.size());
        for (int row = 0; row < texts.size(); ++row) {
            QAccessibleInterface *child = list->child(row);
            QCOMPARE(child->text(QAccessible::Name), texts.at(row));
            QCOMPARE(list->indexOfChild(child), row);
            QCOMPARE(child->tableCellInterface()->rowIndex(), row);
            QCOMPARE(child->parent(), list);
        }
    };

    l.f.form().Lst1.removeItem(1);
    QVERIFY(!QAccessible::accessibleInterface(ids.at(1)));
    QCOMPARE(list->child(1), QAccessible::accessibleInterface(ids.at(2)));   // the same child, one row up
    shows({u"термин 0"_s, u"термин 2"_s, u"термин 3"_s, u"термин 4"_s});
    if (QTest::currentTestFailed())
        return;
    l.f.form().Lst1.addItem(u"новый"_s);
    shows({u"термин 0"_s, u"термин 2"_s, u"термин 3"_s, u"термин 4"_s, u"новый"_s});
    if (QTest::currentTestFailed())
        return;

    // Selection through the list's table and the child's toggle.
    QAccessibleTableInterface *table = list->tableInterface();
    QVERIFY(table->selectRow(2));
    QCOMPARE(l.selectedRows(), QList<int>{2});
    QCOMPARE(table->selectedRows(), QList<int>{2});
    QVERIFY(list->child(2)->state().selected);
    list->child(2)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QCOMPARE(l.selectedRows(), QList<int>());

    l.f.form().Lst1.clear();
    QCOMPARE(list->childCount(), 0);
    QVERIFY(!list->child(0));
    for (int row : {0, 2, 3, 4})
        QVERIFY(!QAccessible::accessibleInterface(ids.at(row)));
}

QTEST_MAIN(tst_TermListView)
#include "tst_termlistview.moc"
