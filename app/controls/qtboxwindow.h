#pragma once

class QDialog;
class QWidget;

namespace controls {

// A modal window (a question, the input box, the save dialog) while it waits for an answer: it
// stays on the screen, since the window it blocks takes no input meanwhile; one that the desktop
// minimizes comes back at once, and takes the keyboard back from the window it blocks. A question
// or the input box is also made wide enough for its title to show whole in the desktop's title
// bar, with what the desktop adds to it.
void keepBoxInSight(QWidget *window);

// QDialog::exec() for a modal window kept in sight: on Wayland, a box that comes back is a new
// window, and its loop is run again for it.
int execInSight(QDialog &dialog);

} // namespace controls
