#pragma once

#include <controls/form1.h>

// Writing the term list to a text file, one entry per line.
namespace termlist {

// Writes every entry of the list to the file named by Cmdg; true when the file now holds the list.
// A name is asked for while there is none, and after the list has become empty.
bool saveTermList(controls::Form1 &f);

// Makes f's list, each time it becomes empty, give up the file it was saved to.
void watchForNewList(controls::Form1 &f);

void Cmd4_Click(controls::Form1 &f);
void mnu_f3_Click(controls::Form1 &f);

// Whether a save now would write the same bytes as the last successful save.
bool holdsSavedList(const controls::Form1 &f);

// Asked before the program ends: true when no unsaved term would be lost, or the user agrees.
bool mayDiscardTermList(controls::Form1 &f);

} // namespace termlist
