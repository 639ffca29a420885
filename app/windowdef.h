#pragma once

#include "twips.h"

#include <controls/form1.h>

#include <QByteArrayView>
#include <QStringView>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

// The window as data: its settings, its controls, the game-board cells, the menu tree and the
// event bindings. The builder makes the window from these tables and nothing else.
namespace app {

enum class Kind { Frame, CommandButton, ComboBox, ListBox, TextBox, RichTextBox, Label, CommonDialog };

struct Rgb
{
    int red = 0;
    int green = 0;
    int blue = 0;
};

struct FontDef
{
    QStringView face = {};
    double pointSize = 8;
    bool bold = false;
    bool italic = false;
};

// The initial content of a rich-text box: one left-aligned paragraph in one format.
struct RichTextDef
{
    QStringView text = {};
    FontDef font = {};
};

struct WindowDef
{
    const char *name = "";
    QStringView caption = {};
    Rgb backColour = {};
    Twips clientArea = {};   // left and top from the screen's corner; the platform places the window
    FontDef defaultFont = {};
};

// Every field has a default, so a row says only what differs from its kind.
struct ControlDef
{
    const char *name = "";
    Kind kind = Kind::Label;
    const char *container = "Form1";
    QStringView caption = {};            // caption, or the initial text of a box
    Twips place = {};
    std::optional<Rgb> backColour = {};  // none: the platform's colour for the kind
    int tabIndex = -1;                   // -1: the control has no tab index
    std::optional<FontDef> font = {};
    bool graphical = false;              // a command button drawn in its back colour
    bool sorted = false;                 // a combo box whose list is kept in alphabetical order
    std::optional<RichTextDef> richText = {};
    const char *labelFor = nullptr;      // the box that this label names, for screen readers
    QStringView accessibleName = {};     // for a control that no label names
};

// The game-board cells: a label array whose elements share every setting but place and tab index.
struct CellArrayDef
{
    const char *name = "";
    const char *container = "";
    const char *follows = "";   // the control after which the definition lists the cells
    QStringView caption = {};
    QStringView accessibleDescription = {};   // followed by the cell's number: where it is on the board
    int width = 0;
    int height = 0;
};

struct CellDef
{
    int index = 0;
    int left = 0;
    int top = 0;
    int tabIndex = 0;
};

struct MenuItemDef
{
    const char *name = "";
    const char *parent = "";   // "" for the menu bar
    QStringView caption = {};  // "-" is a separator
};

enum class Event { Activate, Click, Change, KeyPress };

using Handler = void (*)(controls::Form1 &);
using KeyHandler = void (*)(controls::Form1 &, std::int16_t &keyAscii);

struct Binding
{
    const char *control = "";
    Event event = Event::Click;
    std::variant<Handler, KeyHandler> handler;
};

inline constexpr QStringView kSeparator = u"-";

const WindowDef &form1Window();
std::span<const ControlDef> form1Controls();
const ControlDef *findControl(QByteArrayView name);   // nullptr when the window has none of that name
const CellArrayDef &form1CellArray();
std::span<const CellDef> form1Cells();   // by index, 0 to 24
std::span<const MenuItemDef> form1Menu();
std::span<const Binding> form1Bindings();

// The object name of one cell of a label array: "Lbl5_7" for Lbl5(7).
QString cellName(const CellArrayDef &array, int index);

} // namespace app
