// Holds a push stream's queue at its target by choosing the resampling ratio, the way a
// loopback between two sound cards does: the level, measured once a second, is smoothed, and a
// proportional-integral step turns its distance from the target into a ratio a few hundred ppm
// from 1. The integral learns the clocks' steady difference, so a drift leaves no lasting error;
// the gains keep the ratio's wander on one clock to a few ppm and its changes far below hearing.
#pragma once

namespace vt::audio {

class DelayControl {
public:
    // `target` is in seconds of queued sound.
    explicit DelayControl(double target = 0.0) : target_(target) {}

    void reset(double target);
    // One measure of the queue, in seconds, `elapsed` seconds after the one before; returns the
    // ratio of input to output frames to play with from now on.
    double update(double level, double elapsed);

    double ratio() const { return ratio_; }
    double target() const { return target_; }
    double smoothedLevel() const { return smoothed_; }

private:
    double target_ = 0.0;
    double smoothed_ = 0.0;
    double integral_ = 0.0;
    double ratio_ = 1.0;
    bool primed_ = false;
};

}  // namespace vt::audio
