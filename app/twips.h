#pragma once

#include <QRect>
#include <QSize>

namespace app {

// Positions and sizes in twips, 1440 to the inch, as the window definition gives them.
struct Twips
{
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// Qt's logical pixel is 1/96 inch on every platform; high-DPI screens scale it further.
inline constexpr int kTwipsPerPixel = 1440 / 96;

constexpr int toPixels(int twips)
{
    return twips / kTwipsPerPixel;
}

constexpr QRect toPixels(Twips t)
{
    return QRect(toPixels(t.left), toPixels(t.top), toPixels(t.width), toPixels(t.height));
}

constexpr QSize toPixelSize(Twips t)
{
    return QSize(toPixels(t.width), toPixels(t.height));
}

} // namespace app
