/*
 * Finds where a top-level window's client area lies on the screen and how thick the frame around
 * it is, and signals when either may have changed. reportedFrame chooses the source: the X server
 * where Qt runs on X11, Qt's own geometry on the offscreen platform, and no answer elsewhere. On
 * X11 the client area and its outer edge are both worked out in the server's pixels, then scaled
 * to Qt's, and only then subtracted. WindowManagerReports watches the raw X events; its signal
 * carries no values, so the frame has to be read afresh after it.
 */
#include "qtwindowframe.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;

namespace controls {

namespace {

// Null without an application object or on a platform other than X11. The connection belongs to Qt
// and must not be closed here.
xcb_connection_t *xConnection()
{
    const auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

template <typename Reply> using XReply = std::unique_ptr<Reply, decltype(&std::free)>;

// xcb hands over replies allocated with malloc, so the caller has to release them with free, not
// delete.
template <typename Reply> XReply<Reply> xReply(Reply *reply)
{
    return XReply<Reply>(reply, &std::free);
}

struct Atoms
{
    xcb_atom_t wmState = XCB_ATOM_NONE;
    xcb_atom_t frameExtents = XCB_ATOM_NONE;
};

// Asked for once, on the first call; later calls return the same atoms whatever connection they
// pass. Both requests go out before the first wait, which saves a round trip. A failed reply
// leaves XCB_ATOM_NONE.
const Atoms &atoms(xcb_connection_t *connection)
{
    static const Atoms known = [connection] {
        const auto intern = [connection](const char *name) {
            return xcb_intern_atom(connection, false, static_cast<uint16_t>(std::strlen(name)), name);
        };
        const xcb_intern_atom_cookie_t state = intern("WM_STATE");
        const xcb_intern_atom_cookie_t extents = intern("_NET_FRAME_EXTENTS");
        Atoms found;
        if (const auto reply = xReply(xcb_intern_atom_reply(connection, state, nullptr)))
            found.wmState = reply->atom;
        if (const auto reply = xReply(xcb_intern_atom_reply(connection, extents, nullptr)))
            found.frameExtents = reply->atom;
        return found;
    }();
    return known;
}

// The property's 32-bit values, as many as there are up to count; empty where it is not set.
template <std::size_t count>
std::optional<std::array<uint32_t, count>> values(xcb_connection_t *connection, xcb_get_property_cookie_t cookie)
{
    const auto reply = xReply(xcb_get_property_reply(connection, cookie, nullptr));
    // An unset property still gets a reply, with format 0 and no data. The length is in bytes:
    // four values need at least 16.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < int(count * 4))
        return std::nullopt;
    std::array<uint32_t, count> read;
    std::memcpy(read.data(), xcb_get_property_value(reply.get()), count * 4);
    return read;
}

// From the X server's pixels to Qt's, which differ where Qt scales (QT_SCALE_FACTOR): Qt keeps a
// screen's top left corner and scales from there.
QRect toLogical(const QRect &native, const QWidget *window)
{
    const qreal ratio = window->devicePixelRatioF();
    const QPoint origin = window->screen()->geometry().topLeft();
    // With ratio 2 and a screen starting at (1920, 0), native (2120, 100) becomes (2020, 50).
    const QPointF topLeft = origin + QPointF(native.topLeft() - origin) / ratio;
    return QRectF(topLeft, QSizeF(native.size()) / ratio).toAlignedRect();
}

// The window with the frame that lies between its client area and its outer edge.
WindowFrame between(const QRect &client, const QRect &outer)
{
    // QRect's right() is left + width - 1, but the 1 cancels out between two rights: client 104 to
    // 903 inside outer 100 to 907 gives 4 on both sides.
    return {client, QMargins(client.left() - outer.left(), client.top() - outer.top(), outer.right() - client.right(),
                             outer.bottom() - client.bottom())};
}

std::optional<WindowFrame> reportedOnX11(xcb_connection_t *connection, const QWidget *window)
{
    // Unlike winId(), internalWinId() doesn't create a native window just because it was asked.
    const auto id = static_cast<xcb_window_t>(window->internalWinId());
    if (id == XCB_WINDOW_NONE)
        return std::nullopt;
    const Atoms &known = atoms(connection);
    // The three requests are sent together and their replies collected afterwards, so they cost
    // about one round trip instead of three.
    const xcb_get_geometry_cookie_t geometryAsked = xcb_get_geometry(connection, id);
    const xcb_get_property_cookie_t stateAsked =
        xcb_get_property(connection, false, id, known.wmState, known.wmState, 0, 2);
    const xcb_get_property_cookie_t extentsAsked =
        xcb_get_property(connection, false, id, known.frameExtents, XCB_ATOM_CARDINAL, 0, 4);
    const auto geometry = xReply(xcb_get_geometry_reply(connection, geometryAsked, nullptr));
    const std::optional<std::array<uint32_t, 1>> state = values<1>(connection, stateAsked);
    // left, right, top, bottom
    const std::optional<std::array<uint32_t, 4>> extents = values<4>(connection, extentsAsked);
    constexpr uint32_t kNormalState = 1;   // ICCCM: mapped by the window manager, neither iconic nor withdrawn
    if (!geometry || !state || state->at(0) != kNormalState || !extents)
        return std::nullopt;
    // The geometry's own x and y are relative to the parent, which may be the window manager's
    // frame, so the client's corner is translated to the root window.
    const auto origin = xReply(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, id, geometry->root, 0, 0), nullptr));
    if (!origin)
        return std::nullopt;
    const QRect client(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    // QMargins takes left, top, right, bottom, hence the indexes 0, 2, 1, 3.
    const QRect outer =
        client.marginsAdded(QMargins(int(extents->at(0)), int(extents->at(2)), int(extents->at(1)), int(extents->at(3))));
    return between(toLogical(client, window), toLogical(outer, window));
}

} // namespace

std::optional<WindowFrame> reportedFrame(const QWidget *window)
{
    if (!window || !window->isWindow() || !window->isVisible())
        return std::nullopt;
    if (xcb_connection_t *connection = xConnection())
        return reportedOnX11(connection, window);
    if (QGuiApplication::platformName() == u"offscreen"_s)
        return between(window->geometry(), window->frameGeometry());
    return std::nullopt;
}

WindowManagerReports::WindowManagerReports(QObject *parent) : QObject(parent)
{
    // The application object must already exist.
    QCoreApplication::instance()->installNativeEventFilter(this);
}

// Runs before Qt handles the event, so Qt's own geometry may still be the old one when the signal
// goes out. Returning false lets Qt process the event as usual. The event's window is not
// compared, so a change to another window is reported too.
bool WindowManagerReports::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    switch (event->response_type & 0x7f) {   // the top bit: sent by another client, the window manager
    case XCB_CONFIGURE_NOTIFY:
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_REPARENT_NOTIFY:
        emit reported();
        break;
    case XCB_PROPERTY_NOTIFY: {
        const xcb_atom_t atom = reinterpret_cast<const xcb_property_notify_event_t *>(event)->atom;
        if (xcb_connection_t *connection = xConnection();
            connection && (atom == atoms(connection).wmState || atom == atoms(connection).frameExtents))
            emit reported();
        break;
    }
    default:
        break;
    }
    return false;
}

} // namespace controls
