#pragma once

class QApplication;

namespace controls {

// Every window, once shown, keeps its fixed size whatever the desktop asks, and every modal box
// stays in sight with its title whole (qtfixedsize.h, qtboxwindow.h).
void keepWindowSizes(QApplication &application);

} // namespace controls
