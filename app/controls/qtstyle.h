#pragma once

#include <QProxyStyle>

namespace controls {

// The platform's own style, without the images that would load every image-format plugin at
// start-up: standard icons are read only when first drawn (the menu bar asks for one at creation),
// and a frame's border is drawn, not taken from a picture. The menu title that Alt or the arrows
// made current is drawn highlighted, as the style draws an open one: Fusion draws it like any
// other, and with no access keys to underline nothing would show where the keyboard is.
class WindowStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
};

} // namespace controls
