#pragma once

class QApplication;

namespace controls {

// Every box keeps its size, its title whole and no minimize or maximize control. On Wayland, every
// window of a fixed size keeps that size whatever the compositor asks: a maximize or full-screen
// request (Qt's own title bar offers one), a tiled size, an edge dragged; where the compositor draws
// the frame, it is told the fixed size and offers none of them.
void keepWindowSizes(QApplication &application);

} // namespace controls
