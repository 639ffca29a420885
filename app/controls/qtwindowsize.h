#pragma once

class QApplication;

namespace controls {

// Every box keeps its size and its title whole. On Wayland, every window of a fixed size keeps that
// size whatever the compositor asks: a maximize or full-screen request (Qt's own title bar offers
// one), a tiled size, an edge dragged; where the compositor draws the frame, it is told the fixed
// size and offers no maximize or tiling.
void keepWindowSizes(QApplication &application);

} // namespace controls
