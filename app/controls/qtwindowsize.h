#pragma once

class QApplication;

namespace controls {

// On Wayland, every window of a fixed size keeps that size whatever the compositor asks: a
// maximize or full-screen request (Qt's own title bar offers one) and an edge dragged.
void keepFixedSizesOnWayland(QApplication &application);

} // namespace controls
