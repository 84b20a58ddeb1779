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

void DelayControl::reset(double target)
{
    target_ = target;
    smoothed_ = 0.0;
    integral_ = 0.0;
    ratio_ = 1.0;
    primed_ = false;
}

double DelayControl::update(double level, double elapsed)
{
    elapsed = std::clamp(elapsed, 0.0, 0.5);
    if (!primed_) {
        smoothed_ = level;
        primed_ = true;
    } else {
        smoothed_ += (level - smoothed_) * (1.0 - std::exp(-elapsed / kSmoothing));
    }
    const double error = smoothed_ - target_;
    // The integral stops growing while the ratio is at its limit, so it does not wind up during a
    // long disturbance.
    const double limit = DriftResampler::kMaxDeviation;
    const double next = integral_ + kIntegral * error * elapsed;
    if (std::fabs(next + kProportional * error) < limit)
        integral_ = next;
    ratio_ = 1.0 + std::clamp(kProportional * error + integral_, -limit, limit);
    return ratio_;
}

}  // namespace vt::audio
