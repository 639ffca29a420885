#include "qtfixedsize.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace controls {

namespace {

const QString kName = QStringLiteral("keptAtItsSize");   // the object that keeps a window at its size, among its children
constexpr Qt::WindowStates kSizedByTheDesktop = Qt::WindowMaximized | Qt::WindowFullScreen;
constexpr int kAsksBeforeHold = 3;   // a drag's end may repeat its last size once

bool hasFixedSize(const QWidget *w)
{
    return w->minimumSize() == w->maximumSize();
}

// Qt on Wayland draws the frame itself where the compositor draws none (weston, GNOME): the
// window then has frame margins. Where the compositor draws it (KDE), Qt knows of no frame. With
// Qt's frame switched off no one may draw one, and the compositor is taken for one that draws none.
bool framedByQt(const QWidget *w)
{
    return !w->windowHandle()->frameMargins().isNull()
           || qEnvironmentVariableIsSet("QT_WAYLAND_DISABLE_WINDOWDECORATION");
}

// Qt on Wayland keeps a window within its maximum size even where the compositor has configured
// it maximized, and a compositor that draws no frame may then end the program with a protocol
// error (weston does, for the title bar's maximize button and for its own maximize key). So there
// the window tells the compositor no maximum, draws the one frame of the maximized or full-screen
// size that the protocol requires, and then asks for its normal state again; the compositor
// ignores a return asked for before that frame. Everywhere else (X11, or a compositor that draws
// the frame and is told the fixed size) the window asks for its normal state again at once.
//
// A size of the compositor's own in the normal state (a tiled window, an edge dragged) is undone
// at once. A compositor that asks for the same size again and again (mutter, for a tiled window
// told no maximum) would loop without end, so once it has asked for one size three times in a
// row the window tells it its fixed maximum for as long as it shows. A drag asks for a new size
// at each step and is not held: a held window can't draw a maximized state, and weston cuts the
// connection of a window that doesn't.
//
// Owned by the window it keeps, so its state goes with the window.
class FixedSizeWindow : public QObject
{
public:
    FixedSizeWindow(QWidget *window, bool wayland) : QObject(window), m_window(window), m_wayland(wayland)
    {
        setObjectName(kName);
        window->installEventFilter(this);
        later(&FixedSizeWindow::shown);   // a message box fixes its size in its own show, after this
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_window || !m_window->windowHandle() || !hasFixedSize(m_window))
            return false;
        const bool sizedByTheDesktop = m_window->windowState() & kSizedByTheDesktop;
        switch (event->type()) {
        case QEvent::Show:
            later(&FixedSizeWindow::shown);
            break;
        case QEvent::Hide:
            m_drawingState = false;
            m_held = false;
            m_asked = QSize();
            m_sameAsks = 0;
            break;
        case QEvent::WindowStateChange:
            m_drawingState = sizedByTheDesktop && m_wayland && framedByQt(m_window) && !m_held;
            if (sizedByTheDesktop && !m_drawingState)
                later(&FixedSizeWindow::backToNormalState);
            break;
        case QEvent::Paint:
            if (m_drawingState) {
                m_drawingState = false;
                later(&FixedSizeWindow::backToNormalState);
            }
            break;
        case QEvent::Resize:
            if (m_wayland && !sizedByTheDesktop && !m_drawingState && m_window->size() != m_window->minimumSize()) {
                m_sameAsks = m_window->size() == m_asked ? m_sameAsks + 1 : 1;
                m_asked = m_window->size();
                later(&FixedSizeWindow::backToItsSize);
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    void later(void (FixedSizeWindow::*step)()) { QTimer::singleShot(0, this, step); }

    // Once the window has been made: a frame of Qt's own takes no maximum, so that the window can
    // draw what the compositor configures.
    void shown()
    {
        if (m_wayland && hasFixedSize(m_window) && m_window->windowHandle() && framedByQt(m_window) && !m_held)
            m_window->windowHandle()->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    }

    void backToNormalState()
    {
        if (m_window->windowHandle() && m_window->windowState() & kSizedByTheDesktop)
            m_window->setWindowState(m_window->windowState() & ~kSizedByTheDesktop);
    }

    void backToItsSize()
    {
        if (!m_window->windowHandle() || m_window->windowState() & kSizedByTheDesktop)
            return;
        if (m_sameAsks >= kAsksBeforeHold && !m_held) {
            m_held = true;
            m_window->windowHandle()->setMaximumSize(m_window->maximumSize());
        }
        m_window->resize(m_window->minimumSize());
    }

    QWidget *const m_window;
    const bool m_wayland;
    bool m_drawingState = false;   // configured maximized or full screen by a compositor that draws no frame, until drawn so
    bool m_held = false;   // told its fixed maximum, asked for one size of the compositor's again and again
    QSize m_asked;         // the last size of the compositor's own
    int m_sameAsks = 0;    // how often in a row it asked for that one
};

} // namespace

void keepFixedSize(QWidget *window, bool wayland)
{
    if (!window->windowHandle() || window->findChild<QObject *>(kName, Qt::FindDirectChildrenOnly))
        return;
    new FixedSizeWindow(window, wayland);
}

} // namespace controls
