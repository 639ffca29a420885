#include "qtfirstframe.h"

#include <QAbstractEventDispatcher>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace controls {

namespace {

// Waits for the window's showing, then for the first exposure of its native window, which Qt
// answers by drawing it.
class FirstFrame : public QObject
{
public:
    FirstFrame(QWidget *window, std::function<void()> work) : QObject(window), m_window(window), m_work(std::move(work))
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Show && m_window->windowHandle()) {
            m_window->removeEventFilter(this);
            m_window->windowHandle()->installEventFilter(this);
        } else if (watched != m_window && event->type() == QEvent::Expose
                   && static_cast<QWindow *>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            // Once the event loop would wait: after the drawing this exposure brings and what that
            // drawing posts, so the work delays none of the start's own drawing.
            connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this, [this] {
                m_work();
                deleteLater();
            }, Qt::SingleShotConnection);
        }
        return false;
    }

private:
    QWidget *m_window;
    std::function<void()> m_work;
};

} // namespace

void afterFirstFrame(QWidget *window, std::function<void()> work)
{
    new FirstFrame(window, std::move(work));
}

} // namespace controls
