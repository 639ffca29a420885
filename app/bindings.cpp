/*
 * Ties the window's controls and menu items to their handlers in one constant table. The window
 * builder walks the rows once, finds each target by name and connects its function. A KeyPress row
 * must hold a KeyHandler and the other rows a Handler, since std::get throws on the wrong one.
 */
#include "screens.h"
#include "windowdef.h"

#include <settings/wordlength.h>
#include <termlist/termlisteditor.h>
#include <termlist/termlistfile.h>

namespace app {

namespace {

// Exactly these events have a handler; nothing else of the window is handled.
const Binding kBindings[] = {
    {"Form1", Event::Activate, Form1_Activate},
    {"mnu_f1", Event::Click, mnu_f1_Click},
    {"mnu_f8", Event::Click, mnu_f8_Click},
    {"mnu_i1", Event::Click, mnu_i1_Click},
    {"mnu_i3", Event::Click, mnu_i3_Click},
    {"RTB", Event::Change, RTB_Change},
    {"Cbo1", Event::KeyPress, termlist::Cbo1_KeyPress},
    {"Cbo2", Event::Change, termlist::Cbo2_Change},
    {"Cbo2", Event::KeyPress, termlist::Cbo2_KeyPress},
    {"Txt2", Event::Change, termlist::Txt2_Change},
    {"Txt2", Event::KeyPress, termlist::Txt2_KeyPress},
    {"Cmd1", Event::Click, termlist::Cmd1_Click},
    {"Cmd2", Event::Click, termlist::Cmd2_Click},
    {"Cmd3", Event::Click, termlist::Cmd3_Click},
    {"Cmd4", Event::Click, termlist::Cmd4_Click},
    {"mnu_f3", Event::Click, termlist::mnu_f3_Click},
    {"mnu_n3_1_2", Event::Click, settings::mnu_n3_1_2_Click},
};

} // namespace

// The span views a static array, so it stays valid after the call.
std::span<const Binding> form1Bindings()
{
    return kBindings;
}

} // namespace app
