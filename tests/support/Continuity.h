// Finds the clicks in a routed sine: phase steps (a sample dropped, repeated or padded) and
// drop-outs (windows well under the steady level), measured by demodulating the tone in short
// windows.
#pragma once

#include <cstddef>
#include <vector>

namespace vt::test {

// What one channel of a recorded sine shows after its fade-in.
struct ContinuityReport {
    size_t windows = 0;          // analysed windows
    size_t phaseSteps = 0;       // runs of windows whose phase jumps by more than the threshold
    size_t dropOuts = 0;         // runs of windows more than 2 dB under the median level
    size_t discontinuities = 0;  // both together, an overlapping step and drop-out counted once
    double medianLevelDb = -200; // the tone's steady amplitude, dB of full scale
    double largestStep = 0;      // radians, the largest phase step seen (after the trend)
    std::vector<double> eventSeconds;  // where each discontinuity starts, from the analysed start
};

// Demodulates `samples` (one channel at `rate`) at `frequency` in windows of `windowSeconds`,
// starting `skipSeconds` in (past the fade-in). A step counts when the phase across a window
// moves from its steady trend by more than three quarters of one sample's phase
// (0.75 x 2 pi f / rate): one sample taken out or put in is caught, a slow drift of the clock is
// not. The trend is the median step, so a tone a few hundred ppm off its nominal frequency
// measures clean. The window must hold whole periods of the tone (5 ms: 1000 Hz): with a part
// period its phase wobbles from window to window and steps are found everywhere.
ContinuityReport measureContinuity(const std::vector<float>& samples, unsigned rate, double frequency,
                                   double skipSeconds = 0.0, double windowSeconds = 0.005);

// The time in seconds at which the tone first comes within 1 dB of its final steady level (the
// end of a fade-in), or -1 when it never does. Measured in the same windows.
double steadyFromSeconds(const std::vector<float>& samples, unsigned rate, double frequency,
                         double windowSeconds = 0.005);

}  // namespace vt::test
