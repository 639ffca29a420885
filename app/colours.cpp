/*
 * Derives text colours from a given back colour: the better of black and white by WCAG contrast,
 * then that text mixed toward the back colour until little contrast is left to spare.
 */
#include "colours.h"

#include <algorithm>
#include <cmath>

namespace app {

namespace {

constexpr double kDisabledContrast = 3.5;

double luminance(const QColor &c)
{
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

QColor mixed(const QColor &from, const QColor &to, double share)
{
    const auto channel = [&](int a, int b) { return int(std::lround(a + (b - a) * share)); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()), channel(from.blue(), to.blue()));
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor captionColour(const QColor &back)
{
    const QColor black(Qt::black), white(Qt::white);
    return contrastRatio(black, back) >= contrastRatio(white, back) ? black : white;
}

QColor disabledCaptionColour(const QColor &back)
{
    const QColor text = captionColour(back);
    double low = 0, high = 1;   // the share of the back colour
    // Contrast falls as the share grows, so 20 halvings narrow the limit to about a millionth.
    // Share 0 passes, since black or white reaches at least 4.5 on any back colour, and low moves
    // only to shares that pass.
    for (int step = 0; step < 20; ++step) {
        const double share = (low + high) / 2;
        (contrastRatio(mixed(text, back, share), back) >= kDisabledContrast ? low : high) = share;
    }
    return mixed(text, back, low);
}

} // namespace app
