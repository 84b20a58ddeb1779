// The drift resampler plays a tone at the ratio it is given without a click, at the tone's level,
// in both sample formats, and a ratio that changes while it plays does not click either.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "Continuity.h"
#include "DriftResampler.h"

using namespace vt::audio;

namespace {

constexpr unsigned kRate = 48000;
constexpr double kTone = 1000.0;
constexpr double kAmplitude = 0.5;

// Feeds `seconds` of a stereo tone in 20 ms blocks and takes the output in 10 ms requests, the
// way the playback thread does; `ratioAt` gives the ratio for each request. Returns the left
// channel of the output.
template <typename Ratio>
std::vector<float> run(bool isFloat, double seconds, Ratio ratioAt)
{
    TDriftResampler r(kRate, 2, isFloat);
    EXPECT_TRUE(r.valid());
    const size_t total = size_t(seconds * kRate);
    std::vector<float> in(total * 2);
    for (size_t i = 0; i < total; ++i)
        in[2 * i] = in[2 * i + 1] = float(kAmplitude * std::sin(2 * std::numbers::pi * kTone * double(i) / kRate));
    std::vector<int16_t> in16(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        in16[i] = int16_t(std::lrint(in[i] * 32767.0f));
    const size_t frameBytes = isFloat ? 8 : 4;
    const auto* bytes = isFloat ? reinterpret_cast<const uint8_t*>(in.data()) : reinterpret_cast<const uint8_t*>(in16.data());

    std::vector<float> left;
    std::vector<uint8_t> out(kRate / 100 * frameBytes);
    size_t taken = 0;
    for (int request = 0; taken + kRate / 50 < total; ++request) {
        r.setRatio(ratioAt(request));
        uint32_t inFrames = uint32_t(kRate / 50), outFrames = uint32_t(kRate / 100);
        r.process(bytes + taken * frameBytes, inFrames, out.data(), outFrames);
        taken += inFrames;
        for (uint32_t i = 0; i < outFrames; ++i)
            left.push_back(isFloat ? reinterpret_cast<const float*>(out.data())[2 * i]
                                   : float(reinterpret_cast<const int16_t*>(out.data())[2 * i]) / 32767.0f);
    }
    return left;
}

}  // namespace

TEST(TDriftResampler, PlaysTheToneCleanAtEachRatio)
{
    struct Case {
        bool isFloat;
        double ratio;
    };
    for (const Case c : {Case{true, 1.0}, Case{true, 1.0003}, Case{true, 0.9997}, Case{true, 1.002},
                         Case{false, 1.0}, Case{false, 1.0003}, Case{false, 0.9997}}) {
        SCOPED_TRACE(testing::Message() << (c.isFloat ? "float" : "16-bit") << " ratio " << c.ratio);
        const std::vector<float> out = run(c.isFloat, 3.0, [&](int) { return c.ratio; });
        // Played faster, the tone comes out higher by the ratio.
        const auto report = vt::test::measureContinuity(out, kRate, kTone * c.ratio, 0.05);
        EXPECT_GT(report.windows, 400u);
        EXPECT_EQ(report.discontinuities, 0u);
        EXPECT_NEAR(report.medianLevelDb, 20 * std::log10(kAmplitude), 0.1);
    }
}

TEST(TDriftResampler, ARatioThatMovesWhilePlayingDoesNotClick)
{
    // A new ratio at every request, swinging 1000 ppm either side in four seconds: far more than
    // the delay control ever asks.
    const std::vector<float> out = run(true, 4.0, [](int request) {
        const double t = request / 100.0;
        return 1.0 + 0.001 * std::sin(2 * std::numbers::pi * t / 4.0);
    });
    // The tone's frequency moves with the ratio by at most 0.1 %: a phase change per window well
    // under the step the measure counts.
    const auto report = vt::test::measureContinuity(out, kRate, kTone, 0.05);
    EXPECT_EQ(report.phaseSteps, 0u);
    EXPECT_EQ(report.dropOuts, 0u);
}

TEST(TDriftResampler, RatioIsHeldWithinItsLimitsInFineSteps)
{
    TDriftResampler r(kRate, 2, true);
    r.setRatio(1.5);
    EXPECT_NEAR(r.ratio(), 1.0 + TDriftResampler::kMaxDeviation, 16e-6);
    r.setRatio(0.5);
    EXPECT_NEAR(r.ratio(), 1.0 - TDriftResampler::kMaxDeviation, 16e-6);
    r.setRatio(1.0003);
    EXPECT_NEAR(r.ratio(), 1.0003, 8e-6);
}

// The ratio set is the ratio played, also when it changes while sound flows: frames taken against
// frames made, over ten seconds at each ratio.
TEST(TDriftResampler, TakesInputAtTheRatioItWasGiven)
{
    TDriftResampler r(kRate, 2, true);
    std::vector<float> in(kRate / 50 * 2, 0.1f), out(kRate / 100 * 2);
    for (double ratio : {1.0, 0.998, 1.002, 0.9997, 1.0003}) {
        SCOPED_TRACE(testing::Message() << "ratio " << ratio);
        r.setRatio(ratio);
        uint64_t taken = 0, made = 0;
        for (int k = 0; k < 1010; ++k) {
            uint32_t i = kRate / 50, o = kRate / 100;
            r.process(reinterpret_cast<const uint8_t*>(in.data()), i, reinterpret_cast<uint8_t*>(out.data()), o);
            if (k >= 10) {  // past the filter's start
                taken += i;
                made += o;
            }
        }
        EXPECT_NEAR(double(taken) / double(made), ratio, 20e-6);
    }
}

// What it reports holding is how late a sound comes out against the input taken: a click fed in
// small steps comes out when the input taken has passed it by the frames held.
TEST(TDriftResampler, HoldsTheFramesItReports)
{
    for (const bool isFloat : {true, false}) {
        SCOPED_TRACE(isFloat ? "float" : "16-bit");
        TDriftResampler r(kRate, 2, isFloat);
        const size_t frameBytes = isFloat ? 8 : 4;
        constexpr size_t kClick = 2000, kStep = 4;
        std::vector<uint8_t> in(2 * kClick * frameBytes), out(kStep * 2 * frameBytes);
        if (isFloat)
            reinterpret_cast<float*>(in.data())[2 * kClick] = 1.0f;
        else
            reinterpret_cast<int16_t*>(in.data())[2 * kClick] = 32767;
        size_t taken = 0, made = 0, clickOut = 0, takenAtClick = 0;
        double loudest = 0;
        while (taken + kStep <= 2 * kClick) {
            uint32_t i = kStep, o = kStep * 2;
            r.process(in.data() + taken * frameBytes, i, out.data(), o);
            taken += i;
            for (uint32_t k = 0; k < o; ++k) {
                const double v = isFloat ? reinterpret_cast<const float*>(out.data())[2 * k]
                                         : reinterpret_cast<const int16_t*>(out.data())[2 * k] / 32767.0;
                if (std::fabs(v) > loudest) {
                    loudest = std::fabs(v);
                    clickOut = made + k;
                    takenAtClick = taken;
                }
            }
            made += o;
        }
        ASSERT_GT(loudest, 0.5);
        EXPECT_NEAR(double(clickOut), double(kClick), 1.0) << "the click comes out where it went in";
        // Made in steps of four, the click comes out within one step after the hold is taken in.
        EXPECT_GE(takenAtClick, kClick + r.heldFrames());
        EXPECT_LE(takenAtClick, kClick + r.heldFrames() + kStep);
        EXPECT_GT(r.heldFrames(), 0u);
    }
}
