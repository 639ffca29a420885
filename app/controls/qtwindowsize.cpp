#include "qtwindowsize.h"

#include "qtboxwindow.h"
#include "qtfixedsize.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace controls {

namespace {

// Gives each window, at its first showing, the objects that keep it; they belong to the window.
class WindowKeeper : public QObject
{
public:
    WindowKeeper(QObject *parent, bool wayland) : QObject(parent), m_wayland(wayland) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto *w = static_cast<QWidget *>(watched);
        if (w->isWindow()) {
            keepFixedSize(w, m_wayland);
            keepBoxInSight(w);
        }
        return false;
    }

private:
    const bool m_wayland;
};

} // namespace

void keepWindowSizes(QApplication &application)
{
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    application.installEventFilter(new WindowKeeper(&application, wayland));
}

} // namespace controls
