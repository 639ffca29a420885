#include "qtwindowsize.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <QWindow>

namespace controls {

namespace {

constexpr Qt::WindowStates kSizedByTheDesktop = Qt::WindowMaximized | Qt::WindowFullScreen;

bool hasFixedSize(const QWidget *w)
{
    return w->minimumSize() == w->maximumSize();
}

// Qt on Wayland keeps a window within its maximum size even where the compositor has configured
// it maximized, and the compositor then ends the program with a protocol error (weston does, for
// the title bar's maximize button and for its own maximize key). So a window of a fixed size tells
// the compositor no maximum, draws the one frame of the maximized or full-screen size that the
// protocol requires, and then asks for its normal state again; the compositor ignores a return
// asked for before that frame. A larger size given in the normal state is undone at once.
class FixedSizeFilter : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!watched->isWidgetType())
            return false;
        auto *w = static_cast<QWidget *>(watched);
        if (!w->isWindow())
            return false;
        if (event->type() == QEvent::Show) {
            // A box fixes its size in its own show, after this filter.
            later(w, [](QWidget *shown) {
                if (hasFixedSize(shown))
                    shown->windowHandle()->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
            });
            return false;
        }
        if (!hasFixedSize(w))
            return false;
        const bool sizedByTheDesktop = w->windowState() & kSizedByTheDesktop;
        switch (event->type()) {
        case QEvent::Resize:
            if (!sizedByTheDesktop && !m_leaving.contains(w) && w->size() != w->minimumSize())
                later(w, [](QWidget *resized) {
                    if (!(resized->windowState() & kSizedByTheDesktop))
                        resized->resize(resized->minimumSize());
                });
            break;
        case QEvent::WindowStateChange:
            if (sizedByTheDesktop)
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
            break;
        default:
            break;
        }
        return false;
    }

private:
    template <typename Step> void later(QWidget *w, Step step)
    {
        QMetaObject::invokeMethod(this, [window = QPointer<QWidget>(w), step] {
            if (window && window->windowHandle())
                step(window.data());
        }, Qt::QueuedConnection);
    }

    QSet<QWidget *> m_leaving;   // maximized or full screen, until drawn so
};

} // namespace

void keepFixedSizesOnWayland(QApplication &application)
{
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        application.installEventFilter(new FixedSizeFilter(&application));
}

} // namespace controls
