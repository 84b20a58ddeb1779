// The delay control holds a queue at its target against a clock drift, on a simulated route:
// 20 ms pushes that arrive up to `jitter` late, a queue drained at the output's clock through the
// ratio the control chooses, and once a second the largest queue met by a push (a late push
// meets less), as the push stream measures it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "DelayControl.h"

using namespace vt::audio;

namespace {

struct Outcome {
    double worstError = 0;    // seconds, after the first second
    double finalError = 0;    // seconds, the mean measured queue against the target over the last 10 s
    double meanRatio = 1.0;   // over the last minute
    double ratioWander = 0;   // largest |ratio - mean| over the last minute
};

// `drift`: the input clock runs (1 + drift) times the output's. `jitter`: the spread of push
// times in seconds. The queue is measured at each push, just before the push adds to it.
Outcome simulate(double drift, double jitter, double seconds, double startError = 0.0)
{
    const double target = 0.010;
    TDelayControl control;
    control.reset(target);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> late(0.0, jitter);
    const double period = 0.020 / (1.0 + drift);  // pushes come on the input's clock
    double level = target + startError + 0.020;   // seconds of input queued, a push just in
    double ratio = 1.0;
    double last = 0, lastUpdate = 0, largest = -1.0;
    Outcome o;
    o.meanRatio = 1.0;
    std::vector<double> ratios;
    double lastMeasures = 0;
    int lastMeasureCount = 0;
    for (double t = period; t < seconds; t += period) {
        level -= (t - last) * ratio;  // drained at the output's clock, at the ratio
        last = t;
        largest = std::max(largest, level - late(random));
        if (t - lastUpdate >= 1.0) {
            ratio = control.update(largest, t - lastUpdate);
            lastUpdate = t;
            if (t > seconds - 10.0) {
                lastMeasures += largest;
                ++lastMeasureCount;
            }
            largest = -1.0;
            if (t > seconds - 60.0)
                ratios.push_back(ratio);
        }
        if (t > 1.0)
            o.worstError = std::max(o.worstError, std::fabs(level - target));
        level += 0.020;
    }
    o.finalError = lastMeasures / std::max(lastMeasureCount, 1) - target;
    o.meanRatio = 0.0;
    for (double r : ratios)
        o.meanRatio += r / double(ratios.size());
    for (double r : ratios)
        o.ratioWander = std::max(o.ratioWander, std::fabs(r - o.meanRatio));
    return o;
}

}  // namespace

TEST(TDelayControl, LearnsADriftAndHoldsTheQueueWellWithinTwoMilliseconds)
{
    for (double drift : {300e-6, -300e-6, 100e-6}) {
        SCOPED_TRACE(testing::Message() << "drift " << drift * 1e6 << " ppm");
        const Outcome o = simulate(drift, 0.002, 300.0);
        EXPECT_LT(o.worstError, 0.0015);
        EXPECT_LT(std::fabs(o.finalError), 0.0002);
        EXPECT_NEAR(o.meanRatio, 1.0 + drift, 2e-6);
    }
}

TEST(TDelayControl, OnOneClockTheRatioStaysWithinAFewPpmOfOne)
{
    const Outcome o = simulate(0.0, 0.002, 180.0);
    EXPECT_NEAR(o.meanRatio, 1.0, 2e-6);
    EXPECT_LT(o.ratioWander, 100e-6);  // the pushes' lateness, smoothed
}

TEST(TDelayControl, AnOffsetAtTheStartIsTakenBackWithoutOvershootingFar)
{
    const Outcome o = simulate(0.0, 0.0, 60.0, 0.004);
    EXPECT_LT(std::fabs(o.finalError), 0.0002);
}
