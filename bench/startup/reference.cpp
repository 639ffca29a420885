// The start-up yardstick: the same window as the program (widgets, fonts, colours, menus,
// translation), written out directly in code, with no definition tables, bindings or handlers.
// With --first-screen, the second yardstick: only what the program's first screen shows, the menu
// bar and the welcome text, centred, as they look there.
// With --boxes, the yardstick for boxes as well: it opens on the welcome text as the program does,
// "Создать термин" shows the term panel, its "Очистить список" and "Записать в файл" open Qt's
// own question box and save dialog, and "Настройка" → "Слова" → "длина" → "не более" Qt's
// input box.

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFont>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QTranslator>

#include <map>
#include <string_view>

using namespace Qt::StringLiterals;

namespace {

// Works in twips at 15 to a pixel, which is 1440 to the inch at 96 dpi. Integer division drops a
// remainder, so the coordinates are kept to multiples of 15: 7695 by 5895 gives 513 by 393 pixels.
QRect twips(int left, int top, int width, int height)
{
    return QRect(left / 15, top / 15, width / 15, height / 15);
}

// The role is the caller's choice because widgets paint their backgrounds from different ones:
// Window for frames and labels, Button for push buttons, Base for text fields. Changing a copy of
// the palette leaves the other roles as inherited.
void fill(QWidget *w, QColor colour, QPalette::ColorRole role = QPalette::Window)
{
    QPalette p = w->palette();
    p.setColor(role, colour);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

const QColor kPale(192, 255, 192);
const QColor kGreen(0, 255, 0);

// The parent owns the widget, so no caller deletes it. The place is relative to the parent's top
// left corner and no layout corrects it later. The object name is what openBoxes() searches for.
template <typename W> W *make(QWidget *parent, const char *name, QRect place)
{
    auto *w = new W(parent);
    w->setObjectName(QLatin1String(name));
    w->setGeometry(place);
    return w;
}

QGroupBox *frame(QWidget *parent, const char *name, const QString &title, QRect place)
{
    auto *f = make<QGroupBox>(parent, name, place);
    f->setTitle(title);
    fill(f, kPale);
    return f;
}

QPushButton *button(QWidget *parent, const char *name, const QString &caption, QRect place, QColor colour)
{
    auto *b = make<QPushButton>(parent, name, place);
    b->setText(caption);
    // Outside a dialog this is off by default; with it on, Enter presses the focused button as
    // Space does.
    b->setAutoDefault(true);
    fill(b, colour, QPalette::Button);
    return b;
}

QLabel *label(QWidget *parent, const char *name, const QString &caption, QRect place)
{
    auto *l = make<QLabel>(parent, name, place);
    l->setText(caption);
    fill(l, kPale);
    return l;
}

// Has to be made editable first: the completer and the edit text belong to the line edit, which
// only an editable combo box has. Qt gives that line edit a completer of its own, removed here by
// the null. The text is shown without becoming an item of the list.
QComboBox *combo(QWidget *parent, const char *name, const QString &text, QRect place)
{
    auto *c = make<QComboBox>(parent, name, place);
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setCompleter(nullptr);
    c->setEditText(text);
    return c;
}

QTextEdit *richText(QWidget *parent, const char *name, const QString &text, const QFont &font, QRect place)
{
    auto *t = make<QTextEdit>(parent, name, place);
    t->setFont(font);
    t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Sets the format of text inserted from now on. setPlainText() keeps it because the cursor is
    // still at the start of the empty document, so this has to come before the text.
    t->setCurrentFont(font);
    t->setPlainText(text);
    return t;
}

// The size is a double because some are fractions, such as 8.5 and 13.5. The face may be missing
// on the system; the substitutions that main() registers then supply another.
QFont font(const char *face, double points, bool bold = false, bool italic = false)
{
    QFont f{QString::fromLatin1(face)};
    f.setPointSizeF(points);
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

// Frm1 takes 513 by 393 pixels at (8, 16), inside the 533 by 420 client. Frm2 is a child of Frm1,
// so its buttons count from Frm2's corner: Cmd1 at y 240 lies at 4320 + 240 = 4560 twips within
// Frm1.
void buildTermPanel(QWidget *client)
{
    QGroupBox *frm1 = frame(client, "Frm1", u"Запишите новую тему"_s, twips(120, 240, 7695, 5895));
    QGroupBox *frm2 = frame(frm1, "Frm2", u"Управление"_s, twips(0, 4320, 4245, 1455));
    button(frm2, "Cmd1", u"Добавить термин в список"_s, twips(120, 240, 2055, 495), kGreen);
    button(frm2, "Cmd2", u"Удалить термин из списка"_s, twips(2280, 240, 1815, 495), kGreen);
    button(frm2, "Cmd3", u"Очистить список"_s, twips(120, 840, 2055, 495), QColor(255, 0, 0));
    button(frm2, "Cmd4", u"Записать в файл"_s, twips(2280, 840, 1815, 495), kGreen);
    QComboBox *cbo2 = combo(frm1, "Cbo2", QString(), twips(720, 1080, 3495, 315));
    make<QListWidget>(frm1, "Lst1", twips(4320, 240, 3255, 5520))->setUniformItemSizes(true);
    QComboBox *cbo1 = combo(frm1, "Cbo1", u"Combo2"_s, twips(1320, 360, 2895, 315));
    auto *text1 = make<QLineEdit>(frm1, "Text1", twips(120, 1680, 495, 375));
    text1->setFont(font("MS Sans Serif", 12));
    text1->setText(u"Text1"_s);
    QTextEdit *rtb1 = richText(frm1, "RTB1", u"RichTextBox1"_s, font("MS Shell Dlg", 8.5), twips(120, 2400, 4095, 1815));
    auto *txt2 = make<QLineEdit>(frm1, "Txt2", twips(1440, 1680, 2775, 405));
    txt2->setText(u"Text2"_s);
    // The labels come after the fields because setBuddy() needs the finished widget.
    label(frm1, "Lbl4", u"Описание"_s, twips(120, 2160, 2655, 255))->setBuddy(rtb1);
    label(frm1, "Lbl3", u"Термин"_s, twips(720, 1800, 615, 255))->setBuddy(txt2);
    label(frm1, "Lbl2", u"Тема"_s, twips(120, 1200, 495, 255))->setBuddy(cbo2);
    label(frm1, "Lbl1", u"Предмет"_s, twips(240, 360, 855, 255))->setBuddy(cbo1);
}

// Has the same rectangle as Frm1 and is made after it and the welcome text. Later siblings lie on
// top, so the board covers both while it is visible.
void buildGameBoard(QWidget *client)
{
    QGroupBox *frm3 = frame(client, "Frm3", u"Игра"_s, twips(120, 240, 7695, 5895));
    QPushButton *next = button(frm3, "Command1", u"Дальше"_s, twips(2760, 4800, 1935, 615), QColor(0, 128, 0));
    next->setFont(font("MS Sans Serif", 13.5));
    // The index is the number in the cell's name, not its reading order: cell 16 is at the right
    // end of the second row, cell 5 at its left.
    static const QPoint cells[25] = {
        {1200, 360},  {2280, 360},  {3240, 360},  {4200, 360},  {5160, 360},  {1200, 1200}, {2160, 1200},
        {1200, 2040}, {2280, 2040}, {3240, 2040}, {4200, 2040}, {5160, 2040}, {2280, 2880}, {3360, 2880},
        {4320, 2880}, {5280, 2880}, {5160, 1200}, {4200, 1200}, {3240, 1200}, {1200, 2880}, {5160, 3720},
        {2280, 3720}, {3240, 3720}, {4200, 3720}, {1200, 3720},
    };
    // The cells are 33 pixels square and at least 56 apart, so they don't overlap and counting
    // down affects only the order of the children.
    for (int i = 24; i >= 0; --i) {
        auto *cell = make<QLabel>(frm3, "Lbl5", twips(cells[i].x(), cells[i].y(), 495, 495));
        // Replaces the shared name from make() with a distinct one, Lbl5_24 down to Lbl5_0.
        cell->setObjectName(QStringLiteral("Lbl5_%1").arg(i));
        cell->setText(u"Label1"_s);
        cell->setFrameShape(QFrame::Box);
        cell->setLineWidth(1);
    }
}

void buildMenu(QMenuBar *bar)
{
    // An empty parent means the menu bar, and the caption "-" a separator. A parent has to stand
    // before its children in the table, since menus.at() throws for a name not yet entered.
    struct Item {
        const char *name;
        const char *parent;
        const char16_t *caption;
    };
    static const Item items[] = {
        {"mnu_f", "", u"Файл"}, {"mnu_f1", "mnu_f", u"Создать термин"}, {"mnu_f2", "mnu_f", u"Открыть"},
        {"mnu_f3", "mnu_f", u"Сохранить"}, {"mnu_f4", "mnu_f", u"Закрыть"}, {"mnu_f5", "mnu_f", u"-"},
        {"mnu_f6", "mnu_f", u"Печать"}, {"mnu_f7", "mnu_f", u"-"}, {"mnu_f8", "mnu_f", u"Выход"},
        {"mnu_v", "", u"Вид"}, {"mnu_v1", "mnu_v", u"Объекты"}, {"mnu_v2", "mnu_v", u"Расположение"},
        {"mnu_v2_1", "mnu_v2", u"Строка"}, {"mnu_v2_2", "mnu_v2", u"Круг"},
        {"mnu_v3", "mnu_v", u"Панели инструментов"}, {"mnu_v3_1", "mnu_v3", u"Стандартная"},
        {"mnu_v3_2", "mnu_v3", u"Форматирование"}, {"mnu_v3_3", "mnu_v3", u"Игра"},
        {"mnu_n", "", u"Настройка"}, {"mnu_n1", "mnu_n", u"Шрифт"}, {"mnu_n1_1", "mnu_n1", u"Игры"},
        {"mnu_n1_2", "mnu_n1", u"Списков"}, {"mnu_n2", "mnu_n", u"Фон"}, {"mnu_n3", "mnu_n", u"Слова"},
        {"mnu_n3_1", "mnu_n3", u"длина"}, {"mnu_n3_1_1", "mnu_n3_1", u"все"},
        {"mnu_n3_1_2", "mnu_n3_1", u"не более"}, {"mnu_n3_2", "mnu_n3", u"количество"},
        {"mnu_n3_2_1", "mnu_n3_2", u"все"}, {"mnu_n3_2_2", "mnu_n3_2", u"не более"},
        {"mnu_i", "", u"Игра"}, {"mnu_i1", "mnu_i", u"Начать игру"}, {"mnu_i2", "mnu_i", u"Сохранить игру"},
        {"mnu_i3", "mnu_i", u"Закончить игру"},
        {"mnu_hlp", "", u"Помощь"}, {"mnu_hlp1", "mnu_hlp", u"Справка"}, {"mnu_hlp2", "mnu_hlp", u"О программе"},
    };
    // Found in a pass of its own, because an entry must become a menu or an action before its
    // children are reached: mnu_v2 is a submenu only because mnu_v2_1 names it. The string_view
    // keys point into literals, which outlive both maps.
    std::map<std::string_view, bool> hasChildren;
    for (const Item &item : items)
        hasChildren[item.parent] = true;
    std::map<std::string_view, QMenu *> menus;
    for (const Item &item : items) {
        const QString caption = QString::fromUtf16(item.caption);
        QMenu *parent = *item.parent ? menus.at(item.parent) : nullptr;
        if (hasChildren.count(item.name)) {
            QMenu *menu = parent ? parent->addMenu(caption) : bar->addMenu(caption);
            menu->setObjectName(QLatin1String(item.name));
            menus[item.name] = menu;
        } else if (caption == u"-") {
            // Separators and plain actions use the parent unchecked, so each must be below a menu;
            // the table's top-level entries all have children.
            parent->addSeparator()->setObjectName(QLatin1String(item.name));
        } else {
            parent->addAction(caption)->setObjectName(QLatin1String(item.name));
        }
    }
}

// Qt's own boxes behind the buttons, and the term panel behind its menu item.
void openBoxes(QMainWindow &window)
{
    // findChild() gives null for an unknown name, so the panel, the board and the menu have to be
    // built before this runs.
    auto *terms = window.findChild<QGroupBox *>(u"Frm1"_s);
    // A child hidden explicitly stays hidden when its window is shown, so the welcome text is
    // uncovered at the start.
    terms->hide();
    window.findChild<QGroupBox *>(u"Frm3"_s)->hide();
    QObject::connect(window.findChild<QAction *>(u"mnu_f1"_s), &QAction::triggered, terms, &QWidget::show);
    // The static call runs its own event loop until the box is closed. The answer is dropped and
    // the list stays as it is.
    QObject::connect(window.findChild<QPushButton *>(u"Cmd3"_s), &QPushButton::clicked, &window, [&window] {
        QMessageBox::question(&window, window.windowTitle(), u"ОЧИСТИТЬ СПИСОК?"_s, QMessageBox::Ok | QMessageBox::Cancel);
    });
    // Looked up by name, as mnu_n3_2_2 has the same caption.
    QObject::connect(window.findChild<QAction *>(u"mnu_n3_1_2"_s), &QAction::triggered, &window, [&window] {
        QInputDialog::getText(&window, u"Установка"_s, u"Длина слова не более?"_s);
    });
    QObject::connect(window.findChild<QPushButton *>(u"Cmd4"_s), &QPushButton::clicked, &window, [&window] {
        // The option makes Qt draw its own dialog instead of asking the platform for one. The
        // chosen path is dropped and nothing is written.
        QFileDialog::getSaveFileName(&window, u"Сохранить список терминов"_s, QString(),
                                     u"Текстовые файлы (*.txt);;Все файлы (*)"_s, nullptr,
                                     QFileDialog::DontUseNativeDialog);
    });
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Registered before the first font is used; the faces are tried in this order when the
    // requested one is missing.
    for (const char *face : {"MS Sans Serif", "MS Shell Dlg"})
        QFont::insertSubstitutions(QLatin1String(face), {u"PT Sans"_s, u"Liberation Sans"_s, u"DejaVu Sans"_s});
    QApplication::setFont(font("MS Sans Serif", 8));
    // Installing doesn't transfer ownership, so the translator lives in main() until the event
    // loop has ended. If loading fails, Qt's own texts simply stay untranslated.
    QTranslator qtbase;
    if (qtbase.load(QLocale(QLocale::Russian, QLocale::Russia), u"qtbase"_s, u"_"_s,
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtbase);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));

    QMainWindow window;
    window.setObjectName(u"Form1"_s);
    window.setWindowTitle(u"Сарвалон"_s);
    auto *client = new QWidget;
    client->setFixedSize(533, 420);
    fill(client, QColor(0, 128, 0));
    window.setCentralWidget(client);
    // Ties the window to its size hint, the fixed client plus the menu bar, so it can't be
    // resized.
    window.layout()->setSizeConstraint(QLayout::SetFixedSize);
    const bool firstScreen = QCoreApplication::arguments().contains(u"--first-screen"_s);
    if (!firstScreen)
        buildTermPanel(client);
    // Made between the panel and the board, which puts it above the first and below the second.
    QTextEdit *rtb = richText(client, "RTB", firstScreen ? u"Добро пожаловать!!!"_s : u"Добро пожаловать!"_s,
                              font("MS Sans Serif", 24, true, true), twips(1920, 2160, 4095, 1695));
    fill(rtb, kPale, QPalette::Base);
    // Alignment applies to the paragraph at the cursor, so it follows the text; the welcome is a
    // single paragraph and is centred whole.
    if (firstScreen)
        rtb->setAlignment(Qt::AlignHCenter);
    else
        buildGameBoard(client);
    buildMenu(window.menuBar());
    if (QCoreApplication::arguments().contains(u"--boxes"_s))
        openBoxes(window);

    window.show();
    window.activateWindow();
    return app.exec();
}
