#pragma once

class QWidget;

namespace controls {

// A window of a fixed size keeps it whatever the desktop asks: a maximized or full-screen state is
// left at once (on X11 too: xfwm4 grants full screen to a fixed-size window), and on Wayland a size
// the compositor configures by itself (a tiled window, an edge dragged) is undone without starting
// a loop of resizes.
void keepFixedSize(QWidget *window, bool wayland);

} // namespace controls
