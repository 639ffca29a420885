#pragma once

class QApplication;

namespace app {

// What the whole program shares before the window is built: fonts, the Russian locale and
// Qt's own Russian texts for the standard dialogs.
void prepareApplication(QApplication &application);

} // namespace app
