#pragma once

#include <controls/form1.h>

#include <chrono>
#include <functional>

// Writing the term list to a text file, one entry per line.
namespace termlist {

// Starts writing every entry of the list to the file named by Cmdg. A name is asked for while
// there is none, and after the list has become empty. The save is a state of the program, not a
// wait inside the handler: its disk work (waiting for the recovery copy, writing, syncing,
// renaming, the folder's sync) runs on a thread of its own while the window goes on drawing and
// answering under the wait cursor, and what the user is told comes after it. Once the save has
// ended, done runs on the window's thread, true when the file holds the list. While a save runs
// another one is not started, and done is not called.
void saveTermList(controls::Form1 &f, std::function<void(bool saved)> done = {});

// A save runs: nothing that changes the list or starts another save is taken.
bool saveRunning(const controls::Form1 &f);
// next runs on the window's thread once the running save has ended (in place of an earlier one
// that still waits); at once when none runs.
void whenSaveEnds(controls::Form1 &f, std::function<void()> next);
// Waits until the disk work of a running save has returned, for the end of what it uses (the
// recovery copy). What it tells the user is dropped when nothing runs the event loop afterwards.
void finishSaveOnDisk(controls::Form1 &f);

// For an end by a signal, from any thread: waits until no save is writing its file, or until the
// deadline; true when none is.
bool waitForSavesOnDisk(std::chrono::steady_clock::time_point deadline);

// Makes f's list, each time it becomes empty, give up the file it was saved to.
void watchForNewList(controls::Form1 &f);

void Cmd4_Click(controls::Form1 &f);
void mnu_f3_Click(controls::Form1 &f);

// Whether a save now would write the same bytes as the last successful save.
bool holdsSavedList(const controls::Form1 &f);

// Asked before the program ends: true when no unsaved term would be lost, or the user agrees now.
// Да starts a save and returns false; savedThenEnd runs once that save has succeeded.
bool mayDiscardTermList(controls::Form1 &f, std::function<void()> savedThenEnd);

} // namespace termlist
