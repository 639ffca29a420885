#pragma once

#include "runtime.h"

#include <QFrame>

namespace controls {

// A notice that tells and asks nothing, takes no keyboard focus, and covers none of the boxes the
// user types into. Where the platform lets a program place its windows (X11) and the screen has
// room beside the window, it is a window of its own there; elsewhere (Wayland places every window
// itself, wherever it likes, and gives it the keyboard) it is a panel inside the window, over area.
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

private:
    Notice(QWidget *parent, bool window, const QString &caption, const QString &text, MsgIcon icon);

    QString m_text;
    MsgIcon m_icon;
};

} // namespace controls
