/*
 * Puts off loading the style's standard icons and paints two details itself. standardIcon hands
 * out an icon that holds only a request; the first paint, pixmap or size query fetches the real
 * icon from the base style and keeps it for later calls. The two drawing overrides change one case
 * each, a current menu title and a group box's border, and pass the rest on unchanged.
 */
#include "qtstyle.h"

#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>
#include <QWidget>

#include <optional>

namespace controls {

namespace {

class LazyIconEngine : public QIconEngine
{
public:
    LazyIconEngine(const QStyle *style, QStyle::StandardPixmap which, const QWidget *widget)
        : m_style(const_cast<QStyle *>(style)), m_which(which), m_widget(const_cast<QWidget *>(widget))
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }

    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }

    // The copy starts without the fetched icon and fetches its own at first use.
    QIconEngine *clone() const override { return new LazyIconEngine(m_style, m_which, m_widget); }

private:
    const QIcon &icon()
    {
        // An empty result is kept too: if the style is gone by the first use, this icon stays
        // empty.
        if (!m_icon)
            m_icon = m_style ? m_style->standardIcon(m_which, nullptr, m_widget) : QIcon();
        return *m_icon;
    }

    QPointer<QStyle> m_style;
    QStyle::StandardPixmap m_which;
    QPointer<QWidget> m_widget;
    std::optional<QIcon> m_icon;
};

} // namespace

QIcon WindowStyle::standardIcon(StandardPixmap which, const QStyleOption *option, const QWidget *widget) const
{
    if (option)   // an option describes one drawing: no deferral
        return QProxyStyle::standardIcon(which, option, widget);
    // The engine must hold the base style, not this one: it asks without an option, so this method
    // would answer with another deferred icon and the fetching would never end.
    return QIcon(new LazyIconEngine(baseStyle(), which, widget));
}

void WindowStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                              const QWidget *widget) const
{
    // The menu bar has the focus only in keyboard mode; under the mouse a title is current without it.
    if (element == CE_MenuBarItem && (option->state & State_Selected) && !(option->state & State_Sunken)
        && widget && widget->hasFocus()) {
        if (const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option)) {
            QStyleOptionMenuItem current = *item;
            current.state |= State_Sunken;
            QProxyStyle::drawControl(element, &current, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void WindowStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                const QWidget *widget) const
{
    if (element != PE_FrameGroupBox) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(option->palette.window().color().darker(140));
    painter->setBrush(Qt::NoBrush);
    // A one-pixel pen straddles its path, so the path runs half a pixel inside: a 100 by 50
    // rectangle at 0, 0 gives 0.5, 0.5 to 99.5, 49.5.
    painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    painter->restore();
}

} // namespace controls
