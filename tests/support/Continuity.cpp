/*
 * Demodulates a recorded sine in whole windows against one reference tone that runs from sample
 * zero, and judges each window's phase and level. The same windows serve both entry points.
 * measureContinuity takes the median phase step across the middle windows as the trend. It flags
 * windows whose step leaves that trend, or whose level falls 2 dB under the median level, and runs
 * folds neighbouring flags into single events. steadyFromSeconds looks for the first window within
 * 1 dB of the median level of the last half.
 */
#include "Continuity.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace vt::test {

namespace {

struct Window {
    double phase;
    double level;  // amplitude of the tone
};

// One complex amplitude per window, against a reference tone that runs on from the first sample,
// so a steady sine keeps one phase from window to window.
std::vector<Window> demodulate(const std::vector<float>& samples, size_t from, unsigned rate, double frequency,
                               size_t window)
{
    std::vector<Window> out;
    // Radians the reference advances per sample, e.g. 1000 Hz at 48000 gives 2π/48 ≈ 0.131.
    const double w = 2.0 * std::numbers::pi * frequency / rate;
    // Only whole windows are taken; a trailing partial window is dropped, and a start past the end
    // yields no windows.
    for (size_t start = from; start + window <= samples.size(); start += window) {
        std::complex<double> sum = 0;
        for (size_t i = start; i < start + window; ++i)
            sum += double(samples[i]) * std::polar(1.0, -w * double(i));
        // A sine of amplitude A correlates to about A·window/2 over whole periods, so doubling and
        // dividing recovers A: A = 0.5 over 240 samples gives |sum| ≈ 60, level 0.5.
        out.push_back({std::arg(sum), 2.0 * std::abs(sum) / double(window)});
    }
    return out;
}

double wrap(double radians)
{
    // Folds into [-π, π], so a step of 6.2 rad reads as about -0.08.
    return std::remainder(radians, 2.0 * std::numbers::pi);
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    // Takes a copy, so callers' vectors stay unordered; with an even count the upper middle is
    // returned (4 values give index 2).
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// Near-silent windows floor at -200 dB instead of taking the log of zero.
double toDb(double amplitude) { return amplitude > 1e-10 ? 20.0 * std::log10(amplitude) : -200.0; }

// Counts runs of set flags (consecutive flagged windows are one event).
size_t runs(const std::vector<bool>& flags)
{
    size_t n = 0;
    for (size_t i = 0; i < flags.size(); ++i)
        if (flags[i] && (i == 0 || !flags[i - 1]))
            ++n;
    return n;
}

}  // namespace

ContinuityReport measureContinuity(const std::vector<float>& samples, unsigned rate, double frequency,
                                   double skipSeconds, double windowSeconds)
{
    ContinuityReport report;
    // At least 8 samples; the default 5 ms at 48000 gives 240.
    const size_t window = std::max<size_t>(8, size_t(windowSeconds * rate));
    const size_t from = std::min(samples.size(), size_t(std::max(0.0, skipSeconds) * rate));
    const std::vector<Window> w = demodulate(samples, from, rate, frequency, window);
    report.windows = w.size();
    // Under 3 windows there is no middle window to step across, so only the window count is
    // reported.
    if (w.size() < 3)
        return report;

    std::vector<double> levels;
    for (const Window& x : w)
        levels.push_back(x.level);
    const double medianLevel = median(levels);
    report.medianLevelDb = toDb(medianLevel);

    // A discontinuity inside window k smears its phase; comparing the windows on either side of
    // it sees the whole step at once.
    std::vector<double> steps;
    for (size_t k = 1; k + 1 < w.size(); ++k)
        steps.push_back(wrap(w[k + 1].phase - w[k - 1].phase));
    const double trend = median(steps);
    // Three quarters of one sample's phase: 1000 Hz at 48000 gives about 0.098 rad.
    const double threshold = 0.75 * 2.0 * std::numbers::pi * frequency / rate;

    std::vector<bool> stepAt(w.size(), false), lowAt(w.size(), false), anyAt(w.size(), false);
    // 2 dB under the median, a factor of about 0.794.
    const double low = medianLevel * std::pow(10.0, -2.0 / 20.0);
    for (size_t k = 0; k < w.size(); ++k) {
        lowAt[k] = w[k].level < low;
        // The first and last windows have no step, so only a low level can flag them.
        if (k >= 1 && k + 1 < w.size()) {
            const double off = std::fabs(wrap(steps[k - 1] - trend));
            report.largestStep = std::max(report.largestStep, off);
            stepAt[k] = off > threshold;
        }
        anyAt[k] = stepAt[k] || lowAt[k];
    }
    report.phaseSteps = runs(stepAt);
    report.dropOuts = runs(lowAt);
    report.discontinuities = runs(anyAt);
    for (size_t k = 0; k < anyAt.size(); ++k)
        if (anyAt[k] && (k == 0 || !anyAt[k - 1]))
            report.eventSeconds.push_back(double(k * window) / rate);
    return report;
}

double steadyFromSeconds(const std::vector<float>& samples, unsigned rate, double frequency, double windowSeconds)
{
    const size_t window = std::max<size_t>(8, size_t(windowSeconds * rate));
    const std::vector<Window> w = demodulate(samples, 0, rate, frequency, window);
    if (w.empty())
        return -1.0;
    // The final level: the median of the last half.
    std::vector<double> tail;
    // The second half, including the middle window when the count is odd: 5 windows use k = 2..4.
    for (size_t k = w.size() / 2; k < w.size(); ++k)
        tail.push_back(w[k].level);
    const double steady = median(tail);
    if (steady <= 1e-6)
        return -1.0;
    // 1 dB under the steady level, a factor of about 0.891.
    const double near = steady * std::pow(10.0, -1.0 / 20.0);
    for (size_t k = 0; k < w.size(); ++k)
        if (w[k].level >= near)
            return double(k * window) / rate;
    return -1.0;
}

}  // namespace vt::test
