#include "qtboxwindow.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLayout>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <utility>

using namespace Qt::StringLiterals;

namespace controls {

namespace {

const QString kName = u"keptInSight"_s;   // the object that keeps a window in sight, among its children
constexpr char kShownAgain[] = "shownAgainWhenBack";   // a property: the window's loop is run by execInSight()
constexpr int kTitleButtonsWidth = 64;   // a title bar's buttons and padding, on either side of the title

bool isBox(const QWidget *w)
{
    return qobject_cast<const QMessageBox *>(w) || qobject_cast<const QInputDialog *>(w);
}

// The narrowest a box can be with its title whole in a desktop's title bar: the title in a bold
// face of a title bar's size (GNOME's is 11 pt), centred between the buttons, and followed by the
// number KWin adds to a window named like another (every question is named like the window).
int widthForTitle(const QWidget *box)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    font.setPointSizeF(qMax(font.pointSizeF(), 11.0));
    return QFontMetrics(font).horizontalAdvance(box->windowTitle() + u" <2>"_s) + 2 * kTitleButtonsWidth;
}

// Owned by the window it keeps in sight, so it goes with it.
class BoxWindow : public QObject
{
public:
    explicit BoxWindow(QWidget *box) : QObject(box), m_box(box)
    {
        setObjectName(kName);
        // The window's own state, as the platform reports it or as Qt's own title bar sets it.
        connect(box->windowHandle(), &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
            if (state == Qt::WindowMinimized)
                QTimer::singleShot(0, this, &BoxWindow::comeBack);
        });
        // A Wayland compositor tells no one of a window it minimizes (KWin's and mutter's keys): the
        // keyboard goes to the window the box blocks, and the box takes it back.
        connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *focus) {
            if (focus == m_box->windowHandle())
                m_hadKeyboard = true;
            else if (focus && QApplication::activeModalWidget() == m_box)
                QTimer::singleShot(0, this, &BoxWindow::comeBack);
        });
        // Before the box is mapped, so that the window manager places it at that width: a message
        // box takes its width from its layout in its own show, after the event that made this; an
        // input box has its size already.
        if (auto *message = qobject_cast<QMessageBox *>(box)) {
            auto *buttons = message->findChild<QDialogButtonBox *>();
            if (buttons && message->layout()) {
                const QMargins margins = message->layout()->contentsMargins();
                buttons->setMinimumWidth(widthForTitle(message) - margins.left() - margins.right());
            }
        } else if (isBox(box)) {
            widenForTitle();
        }
    }

    // Whether the box was taken off the screen only to be shown anew; asked once.
    bool takeShowAgain() { return std::exchange(m_showAgain, false); }

private:
    void comeBack()
    {
        if (!m_box->isVisible())
            return;
        if (!onWayland()) {
            if (m_box->windowState() & Qt::WindowMinimized)
                m_box->showNormal();
            m_box->raise();
            m_box->activateWindow();
            return;
        }
        // A Wayland client can't undo a minimize, and mutter lets no activation through without a
        // key or button just pressed in the window: the box goes and comes back as a new window,
        // which the compositor maps and gives the keyboard. Only a box whose loop execInSight()
        // runs (one that Qt runs for itself would end unanswered: it is only asked to come), and
        // only once it had the keyboard since it was last shown, so that a compositor that gives
        // it none starts no loop of new windows.
        if (!m_box->property(kShownAgain).toBool()) {
            m_box->activateWindow();
            return;
        }
        if (!m_hadKeyboard)
            return;
        m_hadKeyboard = false;
        m_showAgain = true;
        m_box->hide();   // ends the box's loop; execInSight() shows it again
    }

    // The input box's layout would let it grow again.
    void widenForTitle()
    {
        if (m_box->layout())
            m_box->layout()->setSizeConstraint(QLayout::SetNoConstraint);
        m_box->setFixedSize(qMax(m_box->width(), widthForTitle(m_box)), m_box->height());
    }

    static bool onWayland() { return QGuiApplication::platformName().startsWith(u"wayland"_s); }

    QWidget *const m_box;
    bool m_hadKeyboard = false;   // since it was last shown
    bool m_showAgain = false;
};

} // namespace

void keepBoxInSight(QWidget *window)
{
    if (!window->isModal() || !window->windowHandle() || window->findChild<QObject *>(kName, Qt::FindDirectChildrenOnly))
        return;
    new BoxWindow(window);
}

int execInSight(QDialog &dialog)
{
    dialog.setProperty(kShownAgain, true);
    for (;;) {
        const int result = dialog.exec();
        auto *keeper = dynamic_cast<BoxWindow *>(dialog.findChild<QObject *>(kName, Qt::FindDirectChildrenOnly));
        if (!keeper || !keeper->takeShowAgain())
            return result;
    }
}

} // namespace controls
