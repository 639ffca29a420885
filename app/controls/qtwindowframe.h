#pragma once

#include <QAbstractNativeEventFilter>
#include <QMargins>
#include <QObject>
#include <QRect>

#include <optional>

class QWidget;

namespace controls {

// Where a top-level window is on the screen: its client area and the frame around it.
struct WindowFrame
{
    QRect client;
    QMargins frame;

    QRect outer() const { return client.marginsAdded(frame); }
};

// The window's place as the window manager has reported it, once it has taken the window and
// said how wide its frame is (on X11: WM_STATE, _NET_FRAME_EXTENTS and the window's position on
// the root window, asked of the X server). None where that is not known: on X11 without a window
// manager, before the window manager has placed the window, and on Wayland, which tells a program
// nothing of where its windows are. Offscreen there is no window manager: the place is the one set.
std::optional<WindowFrame> reportedFrame(const QWidget *window);

// Tells when the window manager has reported something of one of the program's windows: a window
// mapped, unmapped, moved or resized, its frame or its state changed. The reports come as they
// are read, before Qt has handled them; a slot that asks reportedFrame() sees them all.
class WindowManagerReports : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit WindowManagerReports(QObject *parent);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

signals:
    void reported();
};

} // namespace controls
