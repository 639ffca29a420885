#pragma once

#include <functional>

class QWidget;

namespace controls {

// Runs work once the window's first frame is drawn and the program has nothing else to do: what
// the start need not show waits until the user sees the window. Call it before the window is shown.
void afterFirstFrame(QWidget *window, std::function<void()> work);

} // namespace controls
