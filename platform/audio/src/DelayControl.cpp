// Runs on the thread that feeds the push stream (the recording thread), once per push.
#include "DelayControl.h"

#include <algorithm>
#include <cmath>

#include "DriftResampler.h"

namespace vt::audio {

namespace {
// Smoothing of the measured level, which comes once a second: a time constant of a second.
constexpr double kSmoothing = 1.0;
// Proportional and integral gains (per second, per second squared): a critically damped loop
// with a natural frequency of 0.15 rad/s. A 300 ppm drift present from the start moves the queue
// by about a millisecond before the integral has learnt it; a millisecond of error asks for
// 300 ppm. The measure's own wander (a few tenths of a millisecond) moves the ratio by a few
// tens of ppm, far below what is heard (simulated in DelayControlTest). A faster loop (0.3 rad/s)
// rang here: the measure comes a second late and is smoothed over another.
constexpr double kProportional = 0.3;
constexpr double kIntegral = 0.0225;
}  // namespace

void TDelayControl::reset(double target)
{
    FTarget = target;
    FSmoothed = 0.0;
    FIntegral = 0.0;
    FRatio = 1.0;
    FPrimed = false;
}

double TDelayControl::update(double level, double elapsed)
{
    elapsed = std::clamp(elapsed, 0.0, 0.5);
    if (!FPrimed) {
        FSmoothed = level;
        FPrimed = true;
    } else {
        FSmoothed += (level - FSmoothed) * (1.0 - std::exp(-elapsed / kSmoothing));
    }
    const double error = FSmoothed - FTarget;
    // The integral stops growing while the ratio is at its limit, so it does not wind up during a
    // long disturbance.
    const double limit = TDriftResampler::kMaxDeviation;
    const double next = FIntegral + kIntegral * error * elapsed;
    if (std::fabs(next + kProportional * error) < limit)
        FIntegral = next;
    FRatio = 1.0 + std::clamp(kProportional * error + FIntegral, -limit, limit);
    return FRatio;
}

}  // namespace vt::audio
