#include "qtwindowsize.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHash>
#include <QInputDialog>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace controls {

namespace {

constexpr Qt::WindowStates kSizedByTheDesktop = Qt::WindowMaximized | Qt::WindowFullScreen;
constexpr int kQuietTime = 500;   // ms without a resize from the desktop before the maximum is lifted again
constexpr int kTitleButtonsWidth = 64;   // a title bar's buttons and padding, on either side of the title

bool hasFixedSize(const QWidget *w)
{
    return w->minimumSize() == w->maximumSize();
}

bool isBox(const QWidget *w)
{
    return qobject_cast<const QMessageBox *>(w) || qobject_cast<const QInputDialog *>(w);
}

// The narrowest a box can be with its title whole in a desktop's title bar: the title in a bold
// face of a title bar's size (GNOME's is 11 pt), centred between the buttons.
int widthForTitle(const QWidget *box)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    font.setPointSizeF(qMax(font.pointSizeF(), 11.0));
    return QFontMetrics(font).horizontalAdvance(box->windowTitle()) + 2 * kTitleButtonsWidth;
}

// Qt on Wayland draws the frame itself where the compositor draws none (weston, GNOME): the
// window then has frame margins. Where the compositor draws it (KDE), Qt knows of no frame. With
// Qt's frame switched off no one may draw one, and the compositor is taken for one that draws none.
bool framedByQt(const QWidget *w)
{
    return !w->windowHandle()->frameMargins().isNull()
           || qEnvironmentVariableIsSet("QT_WAYLAND_DISABLE_WINDOWDECORATION");
}

// Every box keeps its size, with room for its title (Qt already tells X11 window managers that a
// dialog has no minimize or maximize; Wayland has no word for it); on Wayland every window of a
// fixed size keeps that size whatever the compositor asks.
//
// Qt on Wayland keeps a window within its maximum size even where the compositor has configured
// it maximized, and a compositor that draws no frame may then end the program with a protocol
// error (weston does, for the title bar's maximize button and for its own maximize key). So there a
// window of a fixed size tells the compositor no maximum, draws the one frame of the maximized or
// full-screen size that the protocol requires, and then asks for its normal state again; the
// compositor ignores a return asked for before that frame. A compositor that draws the frame is
// told the fixed size, and offers no maximize or tiling at all; a full-screen request there (KWin
// grants one) leaves the window at its size, and it asks for its normal state again at once.
//
// A larger size given in the normal state (a tiled window, an edge dragged) is undone at once,
// with the fixed maximum told again, so that the compositor keeps its next request within it
// instead of asking again (mutter's tiling did, without end). The maximum is lifted again after a
// quiet time, unless the compositor answers that at once with the same request: then it stays.
class WindowSizeFilter : public QObject
{
public:
    WindowSizeFilter(QObject *parent, bool wayland) : QObject(parent), m_wayland(wayland) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!watched->isWidgetType())
            return false;
        auto *w = static_cast<QWidget *>(watched);
        if (!w->isWindow())
            return false;
        if (event->type() == QEvent::Show) {
            later(w, [this](QWidget *shown) { shownWithItsSize(shown); });
            return false;
        }
        if (!m_wayland || !hasFixedSize(w))
            return false;
        const bool sizedByTheDesktop = w->windowState() & kSizedByTheDesktop;
        switch (event->type()) {
        case QEvent::Resize:
            if (!sizedByTheDesktop && !m_leaving.contains(w) && w->size() != w->minimumSize())
                later(w, [this](QWidget *resized) {
                    if (!(resized->windowState() & kSizedByTheDesktop))
                        backToItsSize(resized);
                });
            break;
        case QEvent::WindowStateChange:
            if (sizedByTheDesktop && !framedByQt(w))   // kept at its size: nothing to draw first
                later(w, [](QWidget *sized) { sized->setWindowState(sized->windowState() & ~kSizedByTheDesktop); });
            else if (sizedByTheDesktop)
                m_leaving.insert(w);
            else
                m_leaving.remove(w);
            break;
        case QEvent::Paint:
            if (m_leaving.remove(w))
                later(w, [](QWidget *drawn) { drawn->setWindowState(drawn->windowState() & ~kSizedByTheDesktop); });
            break;
        case QEvent::Hide:
            m_leaving.remove(w);
            m_held.remove(w);
            m_lifted.remove(w);
            m_quietUntil.remove(w);
            break;
        default:
            break;
        }
        return false;
    }

private:
    template <typename Step> void later(QWidget *w, Step step, int delay = 0)
    {
        QTimer::singleShot(delay, this, [window = QPointer<QWidget>(w), step] {
            if (window && window->windowHandle())
                step(window.data());
        });
    }

    // A message box has fixed its size in its own show, after this filter; an input box has its
    // layout's size, which the layout would let grow again.
    void shownWithItsSize(QWidget *w)
    {
        if (isBox(w)) {
            if (w->layout())
                w->layout()->setSizeConstraint(QLayout::SetNoConstraint);
            w->setFixedSize(qMax(w->width(), widthForTitle(w)), w->height());
        }
        if (m_wayland && hasFixedSize(w) && framedByQt(w))
            liftMaximum(w);
    }

    void liftMaximum(QWidget *w)
    {
        w->windowHandle()->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        m_lifted.insert(w, QDeadlineTimer(kQuietTime));
    }

    void backToItsSize(QWidget *w)
    {
        w->windowHandle()->setMaximumSize(w->maximumSize());
        w->resize(w->minimumSize());
        if (!framedByQt(w))
            return;
        if (const auto lifted = m_lifted.constFind(w); lifted != m_lifted.cend() && !lifted->hasExpired()) {
            m_held.insert(w);   // asked again as soon as it could be: the compositor tiles it
            return;
        }
        m_quietUntil.insert(w, QDeadlineTimer(kQuietTime));
        later(w, [this](QWidget *quiet) {
            if (!m_held.contains(quiet) && m_quietUntil.value(quiet).hasExpired() && !(quiet->windowState() & kSizedByTheDesktop))
                liftMaximum(quiet);
        }, kQuietTime);
    }

    const bool m_wayland;
    QSet<QWidget *> m_leaving;   // maximized or full screen, until drawn so
    QSet<QWidget *> m_held;   // told its fixed maximum for as long as it shows
    QHash<QWidget *, QDeadlineTimer> m_lifted;   // maximum lifted, and the compositor's answer due
    QHash<QWidget *, QDeadlineTimer> m_quietUntil;   // the last resize from the compositor, plus the quiet time
};

} // namespace

void keepWindowSizes(QApplication &application)
{
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    application.installEventFilter(new WindowSizeFilter(&application, wayland));
}

} // namespace controls
