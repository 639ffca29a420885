#pragma once

// What the window does with the recovery copy: follow the list, tell a failure, offer a left-over copy.

#include "recoverycopy.h"

#include <controls/form1.h>

namespace termlist {

// Makes copy follow the term list of f; the first failure to write it is told in a notice.
void keepRecoveryCopy(controls::Form1 &f, RecoveryCopy &copy);
// After a successful save: what the list holds is in the file.
void recoveryCopySaved(controls::Form1 &f);
// The program ends with the user's answer for the list.
void discardRecoveryCopy(controls::Form1 &f);
// Offers the newest left-over copy, named by its topic, size, time and file (and, on a line of
// its own, that the file was written after the copy's last change, when it was): Да restores its
// entries and file name, Нет removes it.
void offerRecoveryCopy(controls::Form1 &f);

} // namespace termlist
