#pragma once

#include "runtime.h"

#include <QFrame>
#include <QPointer>
#include <QTimer>

#include <optional>

namespace controls {

// A notice that tells and asks nothing, takes no keyboard focus, and covers none of the boxes the
// user types into. Where the window manager has reported where the window is and the screen has
// room beside it, clear of every box, it is a window of its own there, and it moves with the
// window; elsewhere (Wayland tells a program nothing of where its windows are, and gives a new
// window the keyboard) it is a panel inside the window, over area.
class Notice : public QFrame
{
    Q_OBJECT

public:
    // Shows the notice at once and returns; it closes, and goes, with its OK button or Esc.
    // area: the part of window where no box to type into is; none: the whole window.
    static Notice *show(QWidget *window, QWidget *area, const QString &caption, const QString &text, MsgIcon icon);

    QString text() const { return m_text; }
    MsgIcon icon() const { return m_icon; }
    bool isPanel() const { return !isWindow(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Notice(QWidget *window, QWidget *area, const QString &caption, const QString &text, MsgIcon icon);

    // Beside the window where its place and the boxes' are known and there is room, else the panel.
    void place();
    void showBeside(const QRect &client);
    void showAsPanel();

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_area;
    QString m_text;
    MsgIcon m_icon;
    QTimer m_placing;   // once after the reports of a pass of the event loop
    std::optional<QRect> m_asked;   // the place beside the window last asked for
    std::optional<QMargins> m_frame;   // the window manager's frame around the notice, once reported
};

} // namespace controls
