#pragma once

#include <controls/form1.h>

#include <cstdint>

// The term-entry panel: subject and topic histories, the enabling of the add button, and the
// term list with its add, remove and clear.
namespace termlist {

inline constexpr std::int16_t kMaxEntries = 32767;   // counts and indexes are 16-bit

void Cbo1_KeyPress(controls::Form1 &f, std::int16_t &keyAscii);
void Cbo2_KeyPress(controls::Form1 &f, std::int16_t &keyAscii);
void Cbo2_Change(controls::Form1 &f);
void Txt2_Change(controls::Form1 &f);
void Txt2_KeyPress(controls::Form1 &f, std::int16_t &keyAscii);
void Cmd1_Click(controls::Form1 &f);
void Cmd2_Click(controls::Form1 &f);
void Cmd3_Click(controls::Form1 &f);

} // namespace termlist
