// Ink colours that stay readable on any background.
#include "ContrastInk.h"

#include <algorithm>
#include <cmath>

namespace vt::vst {

namespace {

double linear(double channel)
{
    // This undoes the sRGB curve of a channel in the range 0 to 1. For example, mid grey 0.5
    // becomes about 0.214.
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

}  // namespace

double RelativeLuminance(const QColor& colour)
{
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    // The lighter luminance is divided by the darker, each plus 0.05, so the order of a and b does
    // not matter. White against black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ContrastingInk(const QColor& background)
{
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    // Ties go to black. Mid grey (luminance 0.214) gives 0.264 / 0.05 = 5.28 against black and
    // 1.05 / 0.264 = 3.98 against white, so black is returned.
    return ContrastRatio(background, black) >= ContrastRatio(background, white) ? black : white;
}

QColor ContrastingInk(const QColor& background, const QColor& preferred)
{
    return ContrastRatio(background, preferred) >= MinTextContrast ? preferred : ContrastingInk(background);
}

}  // namespace vt::vst
