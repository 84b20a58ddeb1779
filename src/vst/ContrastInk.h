// Ink colours that stay readable on any background (the plug-in window takes its editor's).
#pragma once

#include <QColor>

namespace vt::vst {

// The least contrast a text keeps with its background, as accessibility guidelines ask.
constexpr double MinTextContrast = 4.5;

// Relative luminance of a colour in sRGB: 0 for black, 1 for white.
double RelativeLuminance(const QColor& colour);
// Contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);
// `preferred` where it contrasts enough with `background`, else black or white, whichever
// contrasts more (never less than 4.58 : 1).
QColor ContrastingInk(const QColor& background, const QColor& preferred);
// Black or white, whichever contrasts more with `background`.
QColor ContrastingInk(const QColor& background);

}  // namespace vt::vst
