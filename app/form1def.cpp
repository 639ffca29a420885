/*
 * Describes one window as constant tables: the window itself, its controls, a grid of like cells
 * and the menu. Nothing is built here; the functions at the end hand out read-only views of the
 * tables, which live as long as the program. Rows refer to each other by name (a control to its
 * container, a label to the control it names, a menu item to its parent), and the compiler checks
 * none of these links, so a renamed row must be renamed wherever it is mentioned.
 */
#include "windowdef.h"

namespace app {

namespace {

// kPaleGreen backs the frames and the labels on them alike; a label given another colour would
// stand out as a patch on its frame.
constexpr Rgb kDarkGreen{0, 128, 0};
constexpr Rgb kPaleGreen{192, 255, 192};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kRed{255, 0, 0};

// These views own no text. They may point at literals, which last for the whole run, but not at a
// temporary QString.
constexpr QStringView kSansSerif = u"MS Sans Serif";
constexpr QStringView kShellDlg = u"MS Shell Dlg";

// The numbers fit together as left, top, width and height, counted from the container's corner:
// Frm1 ends at 120 + 7695 = 7815 across and 240 + 5895 = 6135 down, within the window's 7995 by
// 6300. A control that grows has to be checked against its container in the same way.
constexpr WindowDef kWindow{
    .name = "Form1",
    .caption = u"Сарвалон",
    .backColour = kDarkGreen,
    .clientArea = {3765, 2490, 7995, 6300},
    .defaultFont = {.face = kSansSerif, .pointSize = 8},
};

// In the order of the definition: each container is followed by its children.
const ControlDef kControls[] = {
    {.name = "Frm1", .kind = Kind::Frame, .caption = u"Запишите новую тему",
     .place = {120, 240, 7695, 5895}, .backColour = kPaleGreen, .tabIndex = 0},
    {.name = "Frm2", .kind = Kind::Frame, .container = "Frm1", .caption = u"Управление",
     .place = {0, 4320, 4245, 1455}, .backColour = kPaleGreen, .tabIndex = 11},
    {.name = "Cmd1", .kind = Kind::CommandButton, .container = "Frm2", .caption = u"Добавить термин в список",
     .place = {120, 240, 2055, 495}, .backColour = kGreen, .tabIndex = 15, .graphical = true},
    {.name = "Cmd2", .kind = Kind::CommandButton, .container = "Frm2", .caption = u"Удалить термин из списка",
     .place = {2280, 240, 1815, 495}, .backColour = kGreen, .tabIndex = 14, .graphical = true},
    {.name = "Cmd3", .kind = Kind::CommandButton, .container = "Frm2", .caption = u"Очистить список",
     .place = {120, 840, 2055, 495}, .backColour = kRed, .tabIndex = 13, .graphical = true},
    {.name = "Cmd4", .kind = Kind::CommandButton, .container = "Frm2", .caption = u"Записать в файл",
     .place = {2280, 840, 1815, 495}, .backColour = kGreen, .tabIndex = 12, .graphical = true},
    {.name = "Cbo2", .kind = Kind::ComboBox, .container = "Frm1",
     .place = {720, 1080, 3495, 315}, .tabIndex = 10},
    {.name = "Lst1", .kind = Kind::ListBox, .container = "Frm1",
     .place = {4320, 240, 3255, 5520}, .tabIndex = 9, .accessibleName = u"Список терминов"},
    {.name = "Cbo1", .kind = Kind::ComboBox, .container = "Frm1", .caption = u"Combo2",
     .place = {1320, 360, 2895, 315}, .tabIndex = 8, .sorted = true},
    {.name = "Text1", .kind = Kind::TextBox, .container = "Frm1", .caption = u"Text1",
     .place = {120, 1680, 495, 375}, .tabIndex = 7, .font = FontDef{.face = kSansSerif, .pointSize = 12},
     .accessibleName = u"Поле Text1"},
    // No back colour: the system's window background, which is a rich-text box's own.
    {.name = "RTB1", .kind = Kind::RichTextBox, .container = "Frm1",
     .place = {120, 2400, 4095, 1815}, .tabIndex = 5,
     .richText = RichTextDef{.text = u"RichTextBox1", .font = {.face = kShellDlg, .pointSize = 8.5}}},
    {.name = "Txt2", .kind = Kind::TextBox, .container = "Frm1", .caption = u"Text2",
     .place = {1440, 1680, 2775, 405}, .tabIndex = 4},
    {.name = "Lbl4", .kind = Kind::Label, .container = "Frm1", .caption = u"Описание",
     .place = {120, 2160, 2655, 255}, .backColour = kPaleGreen, .tabIndex = 6, .labelFor = "RTB1"},
    {.name = "Lbl3", .kind = Kind::Label, .container = "Frm1", .caption = u"Термин",
     .place = {720, 1800, 615, 255}, .backColour = kPaleGreen, .tabIndex = 3, .labelFor = "Txt2"},
    {.name = "Lbl2", .kind = Kind::Label, .container = "Frm1", .caption = u"Тема",
     .place = {120, 1200, 495, 255}, .backColour = kPaleGreen, .tabIndex = 2, .labelFor = "Cbo2"},
    {.name = "Lbl1", .kind = Kind::Label, .container = "Frm1", .caption = u"Предмет",
     .place = {240, 360, 855, 255}, .backColour = kPaleGreen, .tabIndex = 1, .labelFor = "Cbo1"},
    {.name = "RTB", .kind = Kind::RichTextBox,
     .place = {1920, 2160, 4095, 1695}, .backColour = kPaleGreen, .tabIndex = 18,
     .font = FontDef{.face = kSansSerif, .pointSize = 24, .bold = true, .italic = true},
     .richText = RichTextDef{.text = u"Добро пожаловать!",
                             .font = {.face = kSansSerif, .pointSize = 24, .bold = true, .italic = true}},
     .accessibleName = u"Сообщение"},
    {.name = "Frm3", .kind = Kind::Frame, .caption = u"Игра",
     .place = {120, 240, 7695, 5895}, .backColour = kPaleGreen, .tabIndex = 16},
    {.name = "Command1", .kind = Kind::CommandButton, .container = "Frm3", .caption = u"Дальше",
     .place = {2760, 4800, 1935, 615}, .backColour = kDarkGreen, .tabIndex = 43,
     .font = FontDef{.face = kSansSerif, .pointSize = 13.5}, .graphical = true},
    // The cells of Lbl5 come here, after Command1: see kCellArray.
    {.name = "Cmdg", .kind = Kind::CommonDialog},
};

// What the cells have in common is stated once here; a row of kCells adds only what differs. The
// name in follows gives the cells their position among the controls, between Command1 and Cmdg, so
// it must stay the name of a row in kControls.
constexpr CellArrayDef kCellArray{
    .name = "Lbl5",
    .container = "Frm3",
    .follows = "Command1",
    .caption = u"Label1",
    .accessibleDescription = u"Клетка",
    .width = 495,
    .height = 495,
};

// Each row holds the cell's index, its two coordinates and its tab index. Cells that share the
// third number form a row of five, but the indexes do not run along it: at 1200 they are 5, 6, 18,
// 17, 16 from left to right. The columns are not quite even either (2160 in one row, 2280 in
// others), so a position cannot be computed from an index. The tab indexes skip 18, which RTB has;
// together with kControls they use 0 to 43 once each.
constexpr CellDef kCells[] = {
    {0, 1200, 360, 17},   {1, 2280, 360, 19},   {2, 3240, 360, 20},   {3, 4200, 360, 21},
    {4, 5160, 360, 22},   {5, 1200, 1200, 23},  {6, 2160, 1200, 24},  {7, 1200, 2040, 25},
    {8, 2280, 2040, 26},  {9, 3240, 2040, 27},  {10, 4200, 2040, 28}, {11, 5160, 2040, 29},
    {12, 2280, 2880, 30}, {13, 3360, 2880, 31}, {14, 4320, 2880, 32}, {15, 5280, 2880, 33},
    {16, 5160, 1200, 34}, {17, 4200, 1200, 35}, {18, 3240, 1200, 36}, {19, 1200, 2880, 37},
    {20, 5160, 3720, 38}, {21, 2280, 3720, 39}, {22, 3240, 3720, 40}, {23, 4200, 3720, 41},
    {24, 1200, 3720, 42},
};

// The second field alone sets the nesting, up to four levels deep: mnu_n, mnu_n3, mnu_n3_1,
// mnu_n3_1_1. A parent stands before its children, so one pass can build the tree; keep that order
// when adding items. Captions repeat under different parents, so only the name identifies an item,
// and separators have names of their own too.
constexpr MenuItemDef kMenu[] = {
    {"mnu_f", "", u"Файл"},
    {"mnu_f1", "mnu_f", u"Создать термин"},
    {"mnu_f2", "mnu_f", u"Открыть"},
    {"mnu_f3", "mnu_f", u"Сохранить"},
    {"mnu_f4", "mnu_f", u"Закрыть"},
    {"mnu_f5", "mnu_f", kSeparator},
    {"mnu_f6", "mnu_f", u"Печать"},
    {"mnu_f7", "mnu_f", kSeparator},
    {"mnu_f8", "mnu_f", u"Выход"},
    {"mnu_v", "", u"Вид"},
    {"mnu_v1", "mnu_v", u"Объекты"},
    {"mnu_v2", "mnu_v", u"Расположение"},
    {"mnu_v2_1", "mnu_v2", u"Строка"},
    {"mnu_v2_2", "mnu_v2", u"Круг"},
    {"mnu_v3", "mnu_v", u"Панели инструментов"},
    {"mnu_v3_1", "mnu_v3", u"Стандартная"},
    {"mnu_v3_2", "mnu_v3", u"Форматирование"},
    {"mnu_v3_3", "mnu_v3", u"Игра"},
    {"mnu_n", "", u"Настройка"},
    {"mnu_n1", "mnu_n", u"Шрифт"},
    {"mnu_n1_1", "mnu_n1", u"Игры"},
    {"mnu_n1_2", "mnu_n1", u"Списков"},
    {"mnu_n2", "mnu_n", u"Фон"},
    {"mnu_n3", "mnu_n", u"Слова"},
    {"mnu_n3_1", "mnu_n3", u"длина"},
    {"mnu_n3_1_1", "mnu_n3_1", u"все"},
    {"mnu_n3_1_2", "mnu_n3_1", u"не более"},
    {"mnu_n3_2", "mnu_n3", u"количество"},
    {"mnu_n3_2_1", "mnu_n3_2", u"все"},
    {"mnu_n3_2_2", "mnu_n3_2", u"не более"},
    {"mnu_i", "", u"Игра"},
    {"mnu_i1", "mnu_i", u"Начать игру"},
    {"mnu_i2", "mnu_i", u"Сохранить игру"},
    {"mnu_i3", "mnu_i", u"Закончить игру"},
    {"mnu_hlp", "", u"Помощь"},
    {"mnu_hlp1", "mnu_hlp", u"Справка"},
    {"mnu_hlp2", "mnu_hlp", u"О программе"},
};

} // namespace

const WindowDef &form1Window()
{
    return kWindow;
}

// The order matters to a caller that builds in one pass: a container comes before its children,
// and a label after the control in its labelFor. Frm1 and Frm3 have the same place, so when both
// are shown one covers the other.
std::span<const ControlDef> form1Controls()
{
    return kControls;
}

// Searches kControls from the start for an exact match and gives null when there is none. Cells
// and menu items are in tables of their own, so "Lbl5" and "mnu_f" both give null. The result
// points into the table and must not be deleted.
const ControlDef *findControl(QByteArrayView name)
{
    const auto def = std::ranges::find_if(kControls, [&](const ControlDef &c) { return name == c.name; });
    return def == std::end(kControls) ? nullptr : &*def;
}

const CellArrayDef &form1CellArray()
{
    return kCellArray;
}

std::span<const CellDef> form1Cells()
{
    return kCells;
}

std::span<const MenuItemDef> form1Menu()
{
    return kMenu;
}

// Index 7 of Lbl5 gives "Lbl5_7". The index is not checked against the table, so 25 gives a name
// that no cell has. The array's name goes in first, so it must not hold a marker such as "%1",
// which the second arg would then replace.
QString cellName(const CellArrayDef &array, int index)
{
    return QStringLiteral("%1_%2").arg(QLatin1StringView(array.name)).arg(index);
}

} // namespace app
