// Holds a push stream's queue at its target by choosing the resampling ratio, the way a
// loopback between two sound cards does: the level, measured once a second, is smoothed, and a
// proportional-integral step turns its distance from the target into a ratio a few hundred ppm
// from 1. The integral learns the clocks' steady difference, so a drift leaves no lasting error;
// the gains keep the ratio's wander on one clock to a few ppm and its changes far below hearing.
#pragma once

namespace vt::audio {

class TDelayControl {
public:
    // `target` is in seconds of queued sound.
    explicit TDelayControl(double target = 0.0) : FTarget(target) {}

    void reset(double target);
    // One measure of the queue, in seconds, `elapsed` seconds after the one before; returns the
    // ratio of input to output frames to play with from now on.
    double update(double level, double elapsed);

    double ratio() const { return FRatio; }
    double target() const { return FTarget; }

private:
    double FTarget = 0.0;
    double FSmoothed = 0.0;
    double FIntegral = 0.0;
    double FRatio = 1.0;
    bool FPrimed = false;
};

}  // namespace vt::audio
