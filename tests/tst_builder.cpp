// The built window against the window's settings, written out here a second time: places,
// colours, captions, fonts, cells, menus and focus order as the user meets them, and the panels
// that the start does not show built when first needed.
#include <form1fixture.h>

#include <QAccessible>
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <map>

using namespace Qt::StringLiterals;

namespace {

// Builds a window through a Form1Fixture in each test and reads back widget properties, grabbed
// pixels, actions and accessibility data to compare with literal tables. The tables give places in
// twips, which this factor turns into pixels. A panel is filled only when something needs it, so
// tests that search the widget tree directly first build both panels through builtWindow, while
// builtPanels looks at the tree without causing a build. Tests that need focus or the start-up
// state show the window, and the others pass false and read it unshown. A new control has to be
// entered in controls_data, in the name list of everyDefinedControlIsBuilt and in the total of
// accessibleNames.
constexpr int kTwipsPerPixel = 15;

// The division is an integer one and drops any remainder. The places in the tables divide evenly:
// a cell side of 495 twips gives 33 pixels, and a left edge of 4320 gives 288.
QRect pixels(int left, int top, int width, int height)
{
    return QRect(left / kTwipsPerPixel, top / kTwipsPerPixel, width / kTwipsPerPixel, height / kTwipsPerPixel);
}

// The checks on the family really drawn depend on what is installed on the machine, so callers
// skip them when this is false instead of failing.
bool hasPtSans()
{
    return QFontDatabase::families().contains(QStringLiteral("PT Sans"));
}

// The caption or text that a control shows.
QString shownText(QWidget *w)
{
    // The casts try classes that don't derive from one another, so at most one matches and their
    // order doesn't matter. A list widget matches none and gives the empty string, which is what
    // the Lst1 row expects.
    if (auto *box = qobject_cast<QGroupBox *>(w))
        return box->title();
    if (auto *button = qobject_cast<QPushButton *>(w))
        return button->text();
    if (auto *combo = qobject_cast<QComboBox *>(w))
        return combo->currentText();
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        return edit->text();
    if (auto *rich = qobject_cast<QTextEdit *>(w))
        return rich->toPlainText();
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    return QString();
}

// A point of the control where only its background is painted.
QColor backgroundPixel(QWidget *w)
{
    if (auto *rich = qobject_cast<QTextEdit *>(w)) {
        // The viewport is grabbed rather than the whole edit, so that the frame and any scroll
        // bars stay out of the picture.
        const QImage image = rich->viewport()->grab().toImage();
        // Three pixels in from the bottom right corner is clear of text that starts at the top
        // left.
        return image.pixelColor(image.width() - 3, image.height() - 3);
    }
    const QImage image = w->grab().toImage();
    // The corner used for the other kinds would fall on a button's bevel, so a button is sampled
    // at its left edge, halfway down: for Cmd1, 33 pixels high, that is the point (3, 16).
    if (qobject_cast<QPushButton *>(w))
        return image.pixelColor(3, image.height() / 2);   // beside the caption, inside the bevel
    return image.pixelColor(image.width() - 3, image.height() - 3);
}

// The font that a character of a rich text is drawn in.
QFont fontAt(const QTextEdit *edit, int position)
{
    QTextCursor cursor(edit->document());
    // A cursor's charFormat is that of the character before it, so the cursor has to stand one
    // past the wanted one: position 0 is read with the cursor at 1.
    cursor.setPosition(position + 1);
    // A character format holds only the properties set on it, and resolve fills in the rest from
    // the document's default font.
    return cursor.charFormat().font().resolve(edit->document()->defaultFont());
}

// The window with every panel built, as the controls are asked for by name, not yet shown.
std::unique_ptr<Form1Fixture> builtWindow()
{
    auto f = std::make_unique<Form1Fixture>(false);
    // Asking the fixture for a panel by name is what builds its controls, so the returned widget
    // isn't needed. Without this loop findChildren would miss whatever lies in the two panels.
    for (const char *panel : {"Frm1", "Frm3"})
        f->widget(panel);
    return f;
}

// The panels whose controls exist, seen without asking for any control by name (which builds it).
QStringList builtPanels(const Form1Fixture &f)
{
    // The result keeps the order of the loop, not the order of building, so expected lists have to
    // name Frm1 before Frm3.
    QStringList built;
    for (const char *panel : {"Frm1", "Frm3"}) {
        // The group boxes themselves have to exist from the start, because the found pointer is
        // used unchecked; only their children come later. Going through f.widget here would build
        // the panel and spoil the answer.
        if (!f.window()->findChild<QGroupBox *>(QLatin1StringView(panel))->children().isEmpty())
            built << QString::fromLatin1(panel);
    }
    return built;
}

} // namespace

// Qt Test finds the tests as private slots and runs each once for every row that the slot of the
// same name ending in _data adds. The order of addColumn calls there has to match the order of the
// streamed values, and the QFETCH names and types have to match the columns.
class TestBuilder : public QObject
{
    Q_OBJECT

private slots:
    void controls_data();
    void controls();
    void everyDefinedControlIsBuilt();
    void window();
    void panelsBuiltWhenFirstNeeded_data();
    void panelsBuiltWhenFirstNeeded();
    void initialRichText_data();
    void initialRichText();
    void cellsByRow();
    void menuTree();
    void focusOrder_data();
    void focusOrder();
    void accessibleNames();
    void altHighlightsMenuTitle();
};

void TestBuilder::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QColor>("back");   // invalid: the kind's own colour
    QTest::addColumn<double>("points");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<QString>("buddy");

    // A default-constructed QColor is invalid, so rows that pass none skip the colour check in
    // controls.
    const QColor darkGreen(0, 128, 0), pale(192, 255, 192), green(0, 255, 0), red(255, 0, 0), none;
    // The defaults describe a plain control at 8 points, so a row spells out only what differs.
    // The control name doubles as the row's tag, which lets a single control be run from the
    // command line.
    const auto row = [&](const char *name, const char *kind, const char *container, const QString &text, QRect place,
                         QColor back, double points = 8, bool bold = false, bool italic = false,
                         const char *buddy = "") {
        QTest::newRow(name) << QString::fromLatin1(name) << QByteArray(kind) << QString::fromLatin1(container)
                            << text << place << back << points << bold << italic << QString::fromLatin1(buddy);
    };
    row("Frm1", "QGroupBox", "Form1", u"Запишите новую тему"_s, pixels(120, 240, 7695, 5895), pale);
    row("Frm2", "QGroupBox", "Frm1", u"Управление"_s, pixels(0, 4320, 4245, 1455), pale);
    row("Cmd1", "QPushButton", "Frm2", u"Добавить термин в список"_s, pixels(120, 240, 2055, 495), green);
    row("Cmd2", "QPushButton", "Frm2", u"Удалить термин из списка"_s, pixels(2280, 240, 1815, 495), green);
    row("Cmd3", "QPushButton", "Frm2", u"Очистить список"_s, pixels(120, 840, 2055, 495), red);
    row("Cmd4", "QPushButton", "Frm2", u"Записать в файл"_s, pixels(2280, 840, 1815, 495), green);
    row("Cbo2", "QComboBox", "Frm1", QString(), pixels(720, 1080, 3495, 315), none);
    row("Lst1", "QListWidget", "Frm1", QString(), pixels(4320, 240, 3255, 5520), none);
    row("Cbo1", "QComboBox", "Frm1", u"Combo2"_s, pixels(1320, 360, 2895, 315), none);
    row("Text1", "QLineEdit", "Frm1", u"Text1"_s, pixels(120, 1680, 495, 375), none, 12);
    // The expected background comes from the application palette, not a fixed colour, so the row
    // holds under a light or a dark theme.
    row("RTB1", "QTextEdit", "Frm1", u"RichTextBox1"_s, pixels(120, 2400, 4095, 1815),
        QApplication::palette().color(QPalette::Base));
    row("Txt2", "QLineEdit", "Frm1", u"Text2"_s, pixels(1440, 1680, 2775, 405), none);
    row("Lbl4", "QLabel", "Frm1", u"Описание"_s, pixels(120, 2160, 2655, 255), pale, 8, false, false, "RTB1");
    row("Lbl3", "QLabel", "Frm1", u"Термин"_s, pixels(720, 1800, 615, 255), pale, 8, false, false, "Txt2");
    row("Lbl2", "QLabel", "Frm1", u"Тема"_s, pixels(120, 1200, 495, 255), pale, 8, false, false, "Cbo2");
    row("Lbl1", "QLabel", "Frm1", u"Предмет"_s, pixels(240, 360, 855, 255), pale, 8, false, false, "Cbo1");
    row("RTB", "QTextEdit", "Form1", u"Добро пожаловать!"_s, pixels(1920, 2160, 4095, 1695), pale, 24, true, true);
    row("Frm3", "QGroupBox", "Form1", u"Игра"_s, pixels(120, 240, 7695, 5895), pale);
    row("Command1", "QPushButton", "Frm3", u"Дальше"_s, pixels(2760, 4800, 1935, 615), darkGreen, 13.5);
}

void TestBuilder::controls()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, kind);
    QFETCH(QString, container);
    QFETCH(QString, text);
    QFETCH(QRect, place);
    QFETCH(QColor, back);
    QFETCH(double, points);
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    QFETCH(QString, buddy);

    const std::unique_ptr<Form1Fixture> built = builtWindow();   // not shown, so not yet activated
    Form1Fixture &f = *built;
    // The search goes over the whole tree instead of through the fixture's lookup, so a second
    // widget with the same name shows up as a size of 2.
    const QList<QWidget *> found = f.window()->findChildren<QWidget *>(name);
    QCOMPARE(found.size(), 1);   // the control name is its object name, and no other widget's
    QWidget *w = found.first();

    // inherits also accepts a subclass, so a control may be a specialised widget as long as it
    // derives from the kind in the table.
    QVERIFY2(w->inherits(kind), w->metaObject()->className());
    QWidget *parent = w->parentWidget();
    // A main window keeps its content in the central widget, so a control placed directly on the
    // form has that as its parent and not the window named in the table.
    if (container == u"Form1")
        QCOMPARE(parent, f.window()->centralWidget());
    else
        QCOMPARE(parent->objectName(), container);
    // The geometry is relative to the parent, as the places in the table are. Cmd1 is expected at
    // (8, 16) inside Frm2, wherever Frm2 itself lies.
    QCOMPARE(w->geometry(), place);
    QCOMPARE(shownText(w), text);
    QVERIFY(w->isEnabled());

    // This is the requested size in points, which doesn't depend on the screen's resolution or on
    // the family that is found.
    QCOMPARE(w->font().pointSizeF(), points);
    QCOMPARE(w->font().bold(), bold);
    QCOMPARE(w->font().italic(), italic);
    // QFontInfo tells which family is really used after font matching, while QFont gives only the
    // one asked for.
    if (hasPtSans())
        QCOMPARE(QFontInfo(w->font()).family(), QStringLiteral("PT Sans"));

    if (back.isValid())   // a graphical button's face too: flat in its colour, not shaded by the style
        QCOMPARE(backgroundPixel(w).name(), back.name());

    if (auto *label = qobject_cast<QLabel *>(w)) {
        QVERIFY(!label->wordWrap());
        QCOMPARE(label->buddy() ? label->buddy()->objectName() : QString(), buddy);
    }
    if (auto *combo = qobject_cast<QComboBox *>(w)) {
        QVERIFY(combo->isEditable());
        // The text of an editable combo box is independent of its items, so Cbo1 can show Combo2
        // with an empty list.
        QCOMPARE(combo->count(), 0);
    }
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        QVERIFY(!edit->isReadOnly());
    if (auto *list = qobject_cast<QListWidget *>(w)) {
        QCOMPARE(list->count(), 0);
        QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    }
}

void TestBuilder::everyDefinedControlIsBuilt()
{
    // The table above holds every control with a place; the common dialog has none on the screen.
    const std::unique_ptr<Form1Fixture> built = builtWindow();
    Form1Fixture &f = *built;
    QStringList named;
    for (QWidget *w : f.window()->findChildren<QWidget *>()) {
        const QString name = w->objectName();
        // Left out are the helper widgets that Qt names itself with the prefix qt_, the board
        // cells, which cellsByRow checks, and the menus, which menuTree checks.
        if (!name.isEmpty() && !name.startsWith(u"qt_") && !name.startsWith(u"Lbl5_")
            && !qobject_cast<QMenu *>(w) && !qobject_cast<QMenuBar *>(w))
            named << name;
    }
    // findChildren follows the widget tree, not the table, so both lists are sorted first. The
    // list may hold a name twice, so a duplicate control makes the comparison fail as a missing
    // one does.
    named.sort();
    QStringList expected{"Frm1", "Frm2", "Cmd1", "Cmd2", "Cmd3", "Cmd4", "Cbo2", "Lst1", "Cbo1", "Text1",
                         "RTB1", "Txt2", "Lbl4", "Lbl3", "Lbl2", "Lbl1", "RTB", "Frm3", "Command1"};
    expected.sort();
    QCOMPARE(named, expected);
    QVERIFY(f.form().Cmdg.fileName().isEmpty());   // the common dialog holds no file name
}

void TestBuilder::window()
{
    Form1Fixture f;
    QMainWindow *w = f.window();
    QCOMPARE(w->objectName(), QStringLiteral("Form1"));
    QCOMPARE(w->windowTitle(), QStringLiteral("Сарвалон"));

    QWidget *client = w->centralWidget();
    QCOMPARE(client->size(), QSize(533, 420));
    // QRect's bottom is top + height - 1, the last row inside the rectangle, so the client area
    // starts one below it.
    QCOMPARE(client->y(), w->menuBar()->geometry().bottom() + 1);   // the client area lies below the menu bar
    QCOMPARE(client->grab().toImage().pixelColor(2, 2), QColor(0, 128, 0));

    // Fixed: the platform can't size it, the user can't maximise it, and no control moves.
    QCOMPARE(w->minimumSize(), w->maximumSize());
    // The menu bar's height depends on style and font and is therefore read from the window,
    // whereas the client height is fixed at 420.
    QCOMPARE(w->size(), QSize(533, 420 + w->menuBar()->height()));
    QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(w->windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(w->windowFlags() & Qt::WindowCloseButtonHint);
    const QRect lst1 = f.Lst1()->geometry();
    // The request is larger than the maximum size and has to be cut back to it. The events are
    // processed before the second look, so that a late resize or layout pass would be noticed.
    w->resize(900, 700);
    QCoreApplication::processEvents();
    QCOMPARE(w->size(), QSize(533, 420 + w->menuBar()->height()));
    QCOMPARE(client->size(), QSize(533, 420));
    QCOMPARE(f.Lst1()->geometry(), lst1);
}

void TestBuilder::panelsBuiltWhenFirstNeeded_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("built");
    const auto row = [](const char *name, const char *steps, QStringList built) {
        // SkipEmptyParts makes an empty string into no steps. Without it the start-up row would
        // hold one empty step and trigger an action with no name. "mnu_f1 mnu_i1" gives two steps,
        // run in that order.
        QTest::newRow(name) << QString::fromLatin1(steps).split(u' ', Qt::SkipEmptyParts) << built;
    };
    row("start-up", "", {});
    row("end of game at start-up", "mnu_i3", {});
    row("save of the empty list from the menu", "mnu_f3", {});
    row("game board", "mnu_i1", {"Frm3"});
    row("term entry", "mnu_f1", {"Frm1"});
    row("term entry, game board", "mnu_f1 mnu_i1", {"Frm1", "Frm3"});
    row("a term added by the program", "addItem", {"Frm1"});
    row("a screen reader connected", "screenReader", {"Frm1", "Frm3"});
}

// A panel that the start does not show is built when it is shown, or when an operation needs one
// of its controls, and then works as one built at once.
void TestBuilder::panelsBuiltWhenFirstNeeded()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, built);
    // Until builtPanels has been asked, nothing here may reach for a control by name, since that
    // alone would build its panel.
    Form1Fixture f;
    for (const QString &step : steps) {
        if (step == u"addItem") {
            f.form().Lst1.addItem(u"Тема"_s);   // as a restored list is filled, the panel hidden
        } else if (step == u"screenReader") {
            QAccessible::setActive(true);
            // The accessibility state belongs to the whole application, so it is switched off
            // again for the rows and tests that follow. The panels stay built.
            QAccessible::setActive(false);
        } else {
            f.trigger(step.toLatin1().constData());
        }
    }
    // This has to come before the second half, where mnu_f1 shows the entry panel and so builds it
    // in any case.
    QCOMPARE(builtPanels(f), built);
    if (steps.contains(u"addItem")) {
        // The entry was added while the panel had no controls. Showing the panel now must bring up
        // the list with that entry in it, and a term added by hand must follow it.
        f.trigger("mnu_f1");
        QCOMPARE(f.entries(), QStringList{u"Тема"_s});
        f.addTerm(QString(), u"Термин"_s);   // the topic stays empty: mnu_f1 emptied the boxes
        QCOMPARE(f.entries(), (QStringList{u"Тема"_s, u"Термин"_s}));
    }
}

void TestBuilder::initialRichText_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("face");
    QTest::addColumn<double>("points");
    QTest::addColumn<bool>("boldItalic");
    // The face is the family asked for, which need not be the one drawn. The 8.5 points are those
    // of the characters in the document; the widget's own font is 8 points in controls_data.
    QTest::newRow("description box") << "RTB1" << "RichTextBox1" << "MS Shell Dlg" << 8.5 << false;
    QTest::newRow("message panel") << "RTB" << u"Добро пожаловать!"_s << "MS Sans Serif" << 24.0 << true;
}

void TestBuilder::initialRichText()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, face);
    QFETCH(double, points);
    QFETCH(bool, boldItalic);

    Form1Fixture f(false);
    auto *edit = f.widget<QTextEdit>(name.toLatin1().constData());
    QVERIFY(edit);
    QCOMPARE(edit->toPlainText(), text);
    QCOMPARE(edit->document()->blockCount(), 1);
    // The alignment flags carry a vertical part as well, so only the horizontal bits are compared.
    QCOMPARE(edit->document()->firstBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    // Each character is checked by itself, because a rich text can change its format at any
    // position and a look at the first would miss a run in another font.
    for (int i = 0; i < text.size(); ++i) {
        const QFont font = fontAt(edit, i);
        // A font set through its list of families has the requested face first there; family()
        // serves as the fallback when the list is empty.
        QCOMPARE(font.families().value(0, font.family()), face);
        QCOMPARE(font.pointSizeF(), points);
        QCOMPARE(font.bold(), boldItalic);
        QCOMPARE(font.italic(), boldItalic);
        if (hasPtSans())
            QCOMPARE(QFontInfo(font).family(), QStringLiteral("PT Sans"));
    }
    // The window isn't shown, so isVisible would be false. isVisibleTo tells whether the edit
    // would appear if the window did, which needs the panels between them not to be hidden.
    QVERIFY(edit->isVisibleTo(f.window()));
    QVERIFY(!edit->isReadOnly());
}

void TestBuilder::cellsByRow()
{
    // Seen on the screen: five rows of five, by top, each from left to right, with the cells' indexes.
    const std::map<int, QList<QPair<int, int>>> rows{
        {360, {{0, 1200}, {1, 2280}, {2, 3240}, {3, 4200}, {4, 5160}}},
        {1200, {{5, 1200}, {6, 2160}, {18, 3240}, {17, 4200}, {16, 5160}}},
        {2040, {{7, 1200}, {8, 2280}, {9, 3240}, {10, 4200}, {11, 5160}}},
        {2880, {{19, 1200}, {12, 2280}, {13, 3360}, {14, 4320}, {15, 5280}}},
        {3720, {{24, 1200}, {21, 2280}, {22, 3240}, {23, 4200}, {20, 5160}}},
    };
    Form1Fixture f(false);
    QWidget *board = f.widget("Frm3");
    // The maps sort by top and then by left, so walking them gives the cells in reading order,
    // whatever order they were created in. Two cells at one place would overwrite each other and
    // leave a row too short.
    std::map<int, std::map<int, QLabel *>> seen;   // top, left -> cell
    for (QLabel *cell : board->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (cell->objectName().startsWith(u"Lbl5_"))
            seen[cell->y()][cell->x()] = cell;
    }
    // The sizes are compared before the iterators move, here for the rows and below for the cells,
    // because a failed QCOMPARE returns and so keeps them from running past the end.
    QCOMPARE(seen.size(), rows.size());
    auto row = seen.begin();
    for (const auto &[top, cells] : rows) {
        // The table is sorted by top too, so both maps advance together. The second row's 1200
        // twips have to meet a key of 80.
        QCOMPARE(row->first, top / kTwipsPerPixel);
        QCOMPARE(row->second.size(), std::size_t(cells.size()));
        auto cell = row->second.begin();
        for (const auto &[index, left] : cells) {
            QLabel *label = cell->second;
            // The index is part of the name and doesn't follow the position: the third cell of the
            // second row is Lbl5_18, at x 216 and y 80.
            QCOMPARE(label->objectName(), QStringLiteral("Lbl5_%1").arg(index));
            QCOMPARE(label->geometry(), pixels(left, top, 495, 495));
            QCOMPARE(label->text(), QStringLiteral("Label1"));
            QCOMPARE(label->frameShape(), QFrame::Box);
            QVERIFY(!label->wordWrap());
            QVERIFY(label->isVisibleTo(f.window()));
            ++cell;
        }
        ++row;
    }
}

void TestBuilder::menuTree()
{
    // Depth, name and caption of every item, from the left menu to the right, top to bottom.
    const QStringList expected{
        "0 mnu_f Файл",          "1 mnu_f1 Создать термин", "1 mnu_f2 Открыть",     "1 mnu_f3 Сохранить",
        "1 mnu_f4 Закрыть",      "1 mnu_f5 -",              "1 mnu_f6 Печать",      "1 mnu_f7 -",
        "1 mnu_f8 Выход",        "0 mnu_v Вид",             "1 mnu_v1 Объекты",     "1 mnu_v2 Расположение",
        "2 mnu_v2_1 Строка",     "2 mnu_v2_2 Круг",         "1 mnu_v3 Панели инструментов",
        "2 mnu_v3_1 Стандартная", "2 mnu_v3_2 Форматирование", "2 mnu_v3_3 Игра",   "0 mnu_n Настройка",
        "1 mnu_n1 Шрифт",        "2 mnu_n1_1 Игры",         "2 mnu_n1_2 Списков",   "1 mnu_n2 Фон",
        "1 mnu_n3 Слова",        "2 mnu_n3_1 длина",        "3 mnu_n3_1_1 все",     "3 mnu_n3_1_2 не более",
        "2 mnu_n3_2 количество", "3 mnu_n3_2_1 все",        "3 mnu_n3_2_2 не более", "0 mnu_i Игра",
        "1 mnu_i1 Начать игру",  "1 mnu_i2 Сохранить игру", "1 mnu_i3 Закончить игру", "0 mnu_hlp Помощь",
        "1 mnu_hlp1 Справка",    "1 mnu_hlp2 О программе",
    };
    Form1Fixture f(false);
    QStringList seen;
    // A lambda can't name itself while its type is being deduced, so the recursion goes through a
    // std::function. A failed check leaves only the current call; the failure is still recorded
    // for the test.
    std::function<void(const QList<QAction *> &, int)> walk = [&](const QList<QAction *> &actions, int depth) {
        for (QAction *action : actions) {
            // A separator is written as a dash, as in the expected list, so mnu_f5 reads "1 mnu_f5
            // -".
            const QString caption = action->isSeparator() ? QStringLiteral("-") : action->text();
            // The name and caption go in with one arg call, which doesn't look for place markers
            // in the text it has just inserted.
            seen << QStringLiteral("%1 %2 %3").arg(depth).arg(action->objectName(), caption);
            QVERIFY2(action->isSeparator() || !action->text().isEmpty(), qPrintable(action->objectName()));
            // In an action's text an ampersand marks an access key, so its absence shows that the
            // item has none.
            QVERIFY2(!action->text().contains(u'&'), qPrintable(action->objectName()));
            QVERIFY2(action->shortcut().isEmpty(), qPrintable(action->objectName()));
            QVERIFY2(action->isEnabled() && action->isVisible() && !action->isCheckable(),
                     qPrintable(action->objectName()));
            // The fixture's lookup by name has to give this very action; a second action of the
            // same name would be caught here.
            QCOMPARE(f.action(action->objectName().toLatin1().constData()), action);
            if (QMenu *menu = action->menu())
                walk(menu->actions(), depth + 1);
        }
    };
    // Depth 0 stands for the titles on the bar, and each submenu is listed right after its own
    // item, one level deeper. The comparison therefore checks nesting and order as well as
    // captions.
    walk(f.window()->menuBar()->actions(), 0);
    QCOMPARE(seen, expected);
}

void TestBuilder::focusOrder_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<bool>("cmd1Enabled");
    QTest::addColumn<QStringList>("order");
    // The order as Tab reaches the controls from Txt2. Each row ends with Txt2 itself, so that the
    // test also proves that the chain closes.
    const QStringList entry{"RTB1", "Text1", "Cbo1", "Lst1", "Cbo2", "Cmd4", "Cmd3", "Cmd2"};
    QTest::newRow("add button enabled") << QStringList{"mnu_f1"} << true << entry + QStringList{"Cmd1", "Txt2"};
    QTest::newRow("add button disabled") << QStringList{"mnu_f1"} << false << entry + QStringList{"Txt2"};
    QTest::newRow("message panel shown too")
        << QStringList{"mnu_f1", "mnu_i3"} << true << entry + QStringList{"Cmd1", "RTB", "Txt2"};
    QTest::newRow("game board shown too")
        << QStringList{"mnu_i1", "mnu_f1"} << true << entry + QStringList{"Cmd1", "Command1", "Txt2"};
}

void TestBuilder::focusOrder()
{
    QFETCH(QStringList, commands);
    QFETCH(bool, cmd1Enabled);
    QFETCH(QStringList, order);

    Form1Fixture f;
    for (const QString &command : commands)
        f.trigger(command.toLatin1().constData());
    // The state is set after the commands, so that nothing they do to the button can override it.
    // Tab passes over a disabled button, which makes the second row one press shorter: 9 instead
    // of 10.
    f.button("Cmd1")->setEnabled(cmd1Enabled);
    f.Txt2()->setFocus();
    // Focus is given only in an active window, so this stops the test with a clear message before
    // any key is sent.
    QCOMPARE(QApplication::focusWidget(), f.Txt2());
    QStringList seen;
    for (int i = 0; i < order.size(); ++i) {
        // The key goes to whichever widget has the focus at that moment, as it would from a
        // keyboard, so one wrong step shifts all later names in the list.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(seen, order);
}

// Walks the tree a screen reader walks and compares each control's name with what the screen shows
// beside or on it, after text was typed into every box: a caption names its control, a label its box.
void TestBuilder::accessibleNames()
{
    // Boxes that no caption names, by the names the window gives them.
    const QHash<QString, QString> unlabelled{
        {"Lst1", u"Список терминов"_s}, {"Text1", u"Поле Text1"_s}, {"RTB", u"Сообщение"_s}};
    Form1Fixture f;
    f.trigger("mnu_f1");
    // The typed texts differ from the captions on purpose: Txt2 holds Термин1 but has to be called
    // Термин after its label. A name taken from the content would be noticed.
    f.type(f.Cbo1(), u"Предмет1"_s);
    f.type(f.Cbo2(), u"Тема1"_s);
    f.type(f.Txt2(), u"Термин1"_s);
    f.trigger("mnu_i1");   // the game board too

    QHash<const QWidget *, QString> labelOf;   // box -> the caption of its label
    for (const QLabel *label : f.window()->findChildren<QLabel *>()) {
        if (label->buddy())
            labelOf.insert(label->buddy(), label->text());
    }

    QStringList checked;
    std::function<void(QAccessibleInterface *)> walk = [&](QAccessibleInterface *iface) {
        // Some accessible items, such as the entries of a list, have no object behind them. Both
        // casts then give null and the item is only walked through.
        QObject *object = iface->object();
        const QString name = iface->text(QAccessible::Name);
        if (auto *action = qobject_cast<QAction *>(object); action && !action->isSeparator()) {
            QCOMPARE(name, action->text());
            checked << action->objectName();
        }
        auto *w = qobject_cast<QWidget *>(object);
        const QString control = w ? w->objectName() : QString();
        // Inner widgets that the fixture doesn't find under their own name are passed over here,
        // but their children are still visited.
        if (w && f.widget(control.toLatin1().constData()) == w) {
            QString expected;
            // The label's caption comes first, then the fixed names for boxes without one, and the
            // control's own text last, which suits buttons, panels and labels.
            if (labelOf.contains(w))
                expected = labelOf.value(w);
            else if (unlabelled.contains(control))
                expected = unlabelled.value(control);
            else
                expected = shownText(w);
            QVERIFY2(!expected.isEmpty(), qPrintable(control));
            QVERIFY2(name == expected, qPrintable(control + u": "_s + name));
            if (auto *combo = qobject_cast<QComboBox *>(w)) {
                QCOMPARE(iface->text(QAccessible::Value), combo->currentText());
                QCOMPARE(iface->role(), QAccessible::ComboBox);
                // Focus inside an editable combo box lies in its line edit, so that has to carry
                // the same name for a screen reader to announce it.
                QCOMPARE(iface->focusChild()->text(QAccessible::Name), expected);   // the line edit
            }
            // mid(5) cuts off the prefix Lbl5_. The indexes start at 0 and the spoken numbers at
            // 1, so Lbl5_0 is Клетка 1 and Lbl5_24 is Клетка 25.
            if (control.startsWith(u"Lbl5_"))
                QCOMPARE(iface->text(QAccessible::Description),
                         u"Клетка %1"_s.arg(control.mid(5).toInt() + 1));
            checked << control;
        }
        // The limit of 100 children keeps the walk short should some item report a huge number of
        // them.
        for (int i = 0; i < iface->childCount() && i < 100; ++i) {
            walk(iface->child(i));
            // A failed check inside the lambda ends only the innermost call, so each level has to
            // ask and stop; the same question is put once more after the outermost call.
            if (QTest::currentTestFailed())
                return;
        }
    };
    walk(QAccessible::queryAccessibleInterface(f.window()));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(f.Cbo2()->currentText(), u"Тема1"_s);
    // Every control and cell, and every menu item but the two separators.
    QCOMPARE(checked.size(), 19 + 25 + 37 - 2);
}

// Alt puts the menu bar into keyboard mode: the current title is drawn in the highlight, the arrows
// move it, Esc gives the focus back. The menus have no access keys that could show it instead.
void TestBuilder::altHighlightsMenuTitle()
{
    Form1Fixture f;
    f.trigger("mnu_f1");
    f.Txt2()->setFocus();
    QMenuBar *bar = f.window()->menuBar();
    const QColor highlight = bar->palette().color(QPalette::Highlight);
    // Counts the pixels of the title's rectangle that have exactly the highlight colour and asks
    // for more than half. The caption's own pixels don't match, so the whole area can't be
    // demanded: a title of 60 by 20 pixels needs more than 600 of its 1200.
    const auto highlighted = [&](const char *menu) {
        const QImage image = bar->grab().toImage();
        const QRect title = bar->actionGeometry(f.action(menu));
        int shaded = 0;
        for (int y = title.top(); y <= title.bottom(); ++y)
            for (int x = title.left(); x <= title.right(); ++x)
                shaded += image.pixelColor(x, y) == highlight;
        return shaded * 2 > title.width() * title.height();
    };
    // Checked before any key is pressed, so that a highlight found later is known to come from
    // Alt.
    QVERIFY(!highlighted("mnu_f"));

    // The menu bar reacts to Alt pressed and released with no other key between, so the two events
    // are sent one after the other.
    QTest::keyPress(f.Txt2(), Qt::Key_Alt, Qt::AltModifier);
    QTest::keyRelease(f.Txt2(), Qt::Key_Alt);
    QVERIFY(bar->hasFocus());
    QVERIFY(highlighted("mnu_f"));
    QVERIFY(!highlighted("mnu_v"));
    // The bar has the focus now, so the arrow and Esc go to it and no longer to Txt2.
    QTest::keyClick(bar, Qt::Key_Right);
    QVERIFY(!highlighted("mnu_f"));
    QVERIFY(highlighted("mnu_v"));
    QTest::keyClick(bar, Qt::Key_Escape);
    // Esc has to return the focus to the very box that had it before Alt, so that typing can go on
    // where it stopped.
    QCOMPARE(QApplication::focusWidget(), f.Txt2());
    QVERIFY(!highlighted("mnu_v"));
}

// Supplies a main with a QApplication, which widgets need. The class is declared in a source file,
// so the meta-object code generated for it has to be included below.
QTEST_MAIN(TestBuilder)
#include "tst_builder.moc"
