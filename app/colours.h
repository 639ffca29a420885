#pragma once

#include <QColor>

// The colours of texts over a back colour that the window's definition fixes, so that no theme
// changes them and each stays readable.
namespace app {

// The WCAG 2.x contrast ratio of two colours, 1 to 21.
double contrastRatio(const QColor &a, const QColor &b);

// Black, or white where white reads better (on the dark green (0, 128, 0) black reaches only 4.1:1).
QColor captionColour(const QColor &back);

// The caption faded toward the back colour, as far as 3.5:1: above the 3:1 a disabled caption
// needs, since thin strokes read lighter than their colour.
QColor disabledCaptionColour(const QColor &back);

} // namespace app
