#pragma once

#include <controls/form1.h>

#include <functional>

// Which of the three panels are shown, the two messages, and the end of the program.
namespace app {

inline constexpr int kCentre = 2;

void Form1_Activate(controls::Form1 &f);
void mnu_f1_Click(controls::Form1 &f);
void mnu_f8_Click(controls::Form1 &f);
void mnu_i1_Click(controls::Form1 &f);
void mnu_i3_Click(controls::Form1 &f);
void RTB_Change(controls::Form1 &f);

// The one way out, for "Выход" and the window's close control alike: true when the program may end
// now. Otherwise endLater runs if the program may end later: after the save that the exit
// question's Да started has succeeded, or after a running save has ended and the question, if
// asked then, was answered so.
bool mayEnd(controls::Form1 &f, std::function<void()> endLater);

} // namespace app
