#include "qtnotice.h"

#include "qtwindowframe.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>

#include <algorithm>
#include <array>
#include <optional>

using namespace Qt::StringLiterals;

namespace controls {

namespace {

constexpr int kGap = 8;             // between the window's frame and the notice's
constexpr int kLeastWidth = 200;    // narrower than this beside the window, the text runs too long
constexpr int kWidestWidth = 360;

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

constexpr Qt::WindowFlags kWindowFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

bool isBox(const QWidget *window)
{
    const Qt::WindowType type = window->windowType();
    return type == Qt::Dialog || type == Qt::Window || type == Qt::Sheet;   // not a menu, a drop-down or a tip
}

// Where the notice may stand beside the window: its client area, none for the panel, or unknown
// while a box has just opened and its place is yet to be reported.
struct Beside
{
    enum { Here, Panel, NotYet } outcome;
    QRect client = {};
};

// The notice's client area beside the window's frame, on the side with more room first, where it
// is wholly on the screen and its frame clear of the window's and of every box's. Its frame is
// the one last reported for it, or before that as wide as the window's.
Beside besideWindow(const QWidget *window, const QWidget *notice, const std::optional<QMargins> &noticeFrame)
{
    const std::optional<WindowFrame> main = reportedFrame(window);
    if (!main)
        return {Beside::Panel};
    QList<QRect> taken{main->outer()};
    for (const QWidget *other : QApplication::topLevelWidgets()) {
        if (other == window || other == notice || !other->isVisible() || other->isMinimized() || !isBox(other))
            continue;
        const std::optional<WindowFrame> box = reportedFrame(other);
        if (!box)
            return {Beside::NotYet};
        taken.append(box->outer());
    }
    const QMargins frame = noticeFrame.value_or(main->frame);
    const QRect screen = window->screen()->availableGeometry();
    const QRect outer = main->outer();
    const int right = screen.right() - outer.right() - kGap - frame.left() - frame.right();
    const int left = outer.left() - screen.left() - kGap - frame.left() - frame.right();
    for (const bool toTheRight : right >= left ? std::array{true, false} : std::array{false, true}) {
        const int width = std::min(kWidestWidth, toTheRight ? right : left);
        if (width < kLeastWidth)
            continue;
        const int height = notice->heightForWidth(width);
        const int x =
            toTheRight ? outer.right() + 1 + kGap + frame.left() : outer.left() - kGap - frame.right() - width;
        const int y =
            std::clamp(main->client.top(), screen.top() + frame.top(), screen.bottom() + 1 - frame.bottom() - height);
        const QRect client(x, y, width, height);
        const QRect noticeOuter = client.marginsAdded(frame);
        const auto clear = [&](const QRect &other) { return !other.intersects(noticeOuter); };
        if (screen.contains(noticeOuter) && std::all_of(taken.cbegin(), taken.cend(), clear))
            return {Beside::Here, client};
    }
    return {Beside::Panel};
}

} // namespace

Notice::Notice(QWidget *window, QWidget *area, const QString &caption, const QString &text, MsgIcon icon)
    : QFrame(area ? area->window() : window), m_window(window), m_area(area), m_text(text), m_icon(icon)
{
    setObjectName(u"notice"_s);
    setAttribute(Qt::WA_DeleteOnClose);
    // Mapped with a user time of 0 on X11, so the window manager leaves the focus where it is.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(caption);
    setAccessibleName(caption);
    setAccessibleDescription(text);
    // The theme's colours, as every box has: over the list a panel would take the window's green.
    setPalette(QApplication::palette(this));
    setAutoFillBackground(true);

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

    if (!window)
        return;
    // Placed again once the window manager has said what changed: the window moved, a box opened,
    // moved or closed, a frame was drawn.
    m_placing.setSingleShot(true);
    m_placing.setInterval(0);
    connect(&m_placing, &QTimer::timeout, this, &Notice::place);
    connect(new WindowManagerReports(this), &WindowManagerReports::reported, &m_placing, qOverload<>(&QTimer::start));
    window->installEventFilter(this);
}

bool Notice::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && (event->type() == QEvent::Move || event->type() == QEvent::Show
                                || event->type() == QEvent::Hide))
        m_placing.start();
    return false;
}

void Notice::place()
{
    // Kept while it is the panel too, so that a frame other than the window's never makes it go
    // back and forth between the two.
    if (const std::optional<WindowFrame> own = isWindow() ? reportedFrame(this) : std::nullopt)
        m_frame = own->frame;
    const Beside found = besideWindow(m_window, this, m_frame);
    switch (found.outcome) {
    case Beside::NotYet:
        if (!isVisible())
            showAsPanel();   // shown at once all the same
        return;
    case Beside::Panel:
        showAsPanel();
        return;
    case Beside::Here:
        showBeside(found.client);
        return;
    }
}

void Notice::showBeside(const QRect &client)
{
    // Asked once for each place: where the window manager then puts it, or the user drags it, it stays.
    if (isWindow() && isVisible() && m_asked == client)
        return;
    m_asked = client;
    if (!isWindow()) {
        setFrameStyle(QFrame::NoFrame);
        setParent(m_window, kWindowFlags);
    }
    setGeometry(client);
    QWidget::show();
}

void Notice::showAsPanel()
{
    m_asked.reset();
    // A child of the window itself, so that no panel the window raises comes over it.
    QWidget *host = m_area ? m_area->window() : m_window.data();
    if (!host)
        return;
    if (isWindow())
        setParent(host, Qt::Widget);
    setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    const QRect over = m_area ? QRect(m_area->mapTo(host, QPoint()), m_area->size()) : host->rect();
    const int height = std::min(heightForWidth(over.width()), over.height());
    // At the bottom: the top rows, where a short list's entries are, stay in view.
    setGeometry(over.left(), over.bottom() + 1 - height, over.width(), height);
    QWidget::show();
    raise();
}

Notice *Notice::show(QWidget *window, QWidget *area, const QString &caption, const QString &text, MsgIcon icon)
{
    auto *notice = new Notice(window, area, caption, text, icon);
    if (!window && !area) {
        notice->setWindowFlags(kWindowFlags);
        notice->QWidget::show();
        return notice;
    }
    notice->place();
    return notice;
}

} // namespace controls
