// Rounding as the controls do it: to the nearest integer, halves to the even neighbour,
// whatever the floating-point rounding mode is.
#pragma once

#include <cmath>

namespace vt::ui {

inline int RoundHalfEven(double value)
{
    const double low = std::floor(value);
    const double rest = value - low;
    if (rest < 0.5)
        return static_cast<int>(low);
    if (rest > 0.5)
        return static_cast<int>(low + 1.0);
    return static_cast<int>(std::fmod(low, 2.0) == 0.0 ? low : low + 1.0);
}

}  // namespace vt::ui
