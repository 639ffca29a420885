#include "qtnotice.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace controls {

namespace {

constexpr int kGap = 8;             // between the window's frame and the notice's
constexpr int kLeastWidth = 200;    // narrower than this beside the window, the text runs too long
constexpr int kWidestWidth = 360;

// Wayland leaves every window's place to the compositor (weston puts each where it likes, over the
// boxes too), and gives a new window the keyboard.
bool placesItsWindows()
{
    return !QGuiApplication::platformName().startsWith(u"wayland"_s);
}

std::optional<QStyle::StandardPixmap> standardIcon(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::None: break;
    case MsgIcon::Information: return QStyle::SP_MessageBoxInformation;
    case MsgIcon::Warning: return QStyle::SP_MessageBoxWarning;
    case MsgIcon::Question: return QStyle::SP_MessageBoxQuestion;
    case MsgIcon::Critical: return QStyle::SP_MessageBoxCritical;
    }
    return std::nullopt;
}

// A path is one word to the line breaker: a break may come after each of its slashes, so a long
// folder name wraps in a narrow notice instead of being cut.
QString breakablePaths(QString text)
{
    return text.replace(u'/', u"/\u200B"_s);
}

// The notice's client area beside the window's frame, on the side with more room; none when
// neither side has room for it. The notice's frame is taken to be as wide as the window's.
std::optional<QRect> besideWindow(const QWidget *window, const QWidget *notice)
{
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    const QRect screen = window->screen()->availableGeometry();
    const int right = screen.right() - outer.right() - kGap - frame.left() - frame.right();
    const int left = outer.left() - screen.left() - kGap - frame.left() - frame.right();
    const int width = std::min(kWidestWidth, std::max(left, right));
    if (width < kLeastWidth)
        return std::nullopt;
    const int height = notice->heightForWidth(width);
    if (height + frame.top() + frame.bottom() > screen.height())
        return std::nullopt;
    const int x = right >= left ? outer.right() + 1 + kGap + frame.left() : outer.left() - kGap - frame.right() - width;
    const int y = std::clamp(inner.top(), screen.top() + frame.top(), screen.bottom() + 1 - frame.bottom() - height);
    return QRect(x, y, width, height);
}

} // namespace

Notice::Notice(QWidget *parent, bool window, const QString &caption, const QString &text, MsgIcon icon)
    : QFrame(parent, window ? Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                            : Qt::Widget),
      m_text(text), m_icon(icon)
{
    setObjectName(u"notice"_s);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(caption);
    setAccessibleName(caption);
    setAccessibleDescription(text);
    // The theme's colours, as every box has: over the list a panel would take the window's green.
    setPalette(QApplication::palette(this));
    setAutoFillBackground(true);
    if (window) {
        // Mapped with a user time of 0 on X11, so the window manager leaves the focus where it is.
        setAttribute(Qt::WA_ShowWithoutActivating);
    } else {
        setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    }

    auto *layout = new QGridLayout(this);
    if (const std::optional<QStyle::StandardPixmap> standard = standardIcon(icon)) {
        const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        auto *picture = new QLabel(this);
        picture->setPixmap(style()->standardIcon(*standard, nullptr, this).pixmap(size, size));
        layout->addWidget(picture, 0, 0, Qt::AlignTop);
    }
    auto *label = new QLabel(breakablePaths(text), this);
    label->setTextFormat(Qt::PlainText);   // the text holds paths and system reasons, never markup
    label->setWordWrap(true);
    layout->addWidget(label, 0, 1);
    layout->setColumnStretch(1, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setAutoDefault(true);   // Return, once the user has gone there
    connect(buttons, &QDialogButtonBox::accepted, this, &QWidget::close);
    layout->addWidget(buttons, 1, 0, 1, 2);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &QWidget::close);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
}

Notice *Notice::show(QWidget *window, QWidget *area, const QString &caption, const QString &text, MsgIcon icon)
{
    if (placesItsWindows() && window && window->isVisible()) {
        auto *notice = new Notice(window, true, caption, text, icon);
        if (const std::optional<QRect> place = besideWindow(window, notice)) {
            notice->setGeometry(*place);
            notice->QWidget::show();
            return notice;
        }
        delete notice;
    }
    // A child of the window itself, so that no panel the window raises comes over it.
    QWidget *host = area ? area->window() : window;
    if (!host) {
        auto *alone = new Notice(nullptr, true, caption, text, icon);
        alone->QWidget::show();
        return alone;
    }
    auto *notice = new Notice(host, false, caption, text, icon);
    const QRect over = area ? QRect(area->mapTo(host, QPoint()), area->size()) : host->rect();
    const int height = std::min(notice->heightForWidth(over.width()), over.height());
    // At the bottom: the top rows, where a short list's entries are, stay in view.
    notice->setGeometry(over.left(), over.bottom() + 1 - height, over.width(), height);
    notice->QWidget::show();
    notice->raise();
    return notice;
}

} // namespace controls
