// The equalizer's parameter ranges and its peaking filter, checked on the filter's own frequency
// response and on signals run through it.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "ParamEq.h"

using vt::audio::TBiquadCoefficients;
using vt::audio::TParamEq;

namespace {

constexpr uint32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 192000};

// Gain in dB of the filter at `frequency`, from its transfer function on the unit circle.
double responseDb(const TBiquadCoefficients& c, double frequency, uint32_t rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * frequency / rate);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> h = (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
    return 20.0 * std::log10(std::abs(h));
}

bool finite(const TBiquadCoefficients& c)
{
    return std::isfinite(c.b0) && std::isfinite(c.b1) && std::isfinite(c.b2) && std::isfinite(c.a1) &&
           std::isfinite(c.a2);
}

// Both poles inside the unit circle (the stability triangle of a second-order section).
bool stable(const TBiquadCoefficients& c) { return std::fabs(c.a2) < 1.0 && std::fabs(c.a1) < 1.0 + c.a2; }

}  // namespace

TEST(ParamEqClamp, BringsParametersIntoRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        uint32_t rate;
        TParamEq::Parameters in;
        TParamEq::Parameters out;
    };
    const Case cases[] = {
        // In range: unchanged.
        {48000, {1000, 12, 6}, {1000, 12, 6}},
        {48000, {80, 1, -15}, {80, 1, -15}},
        {48000, {16000, 36, 15}, {16000, 36, 15}},
        // Each field below and above its range.
        {48000, {20, 0.5f, -40}, {80, 1, -15}},
        {48000, {30000, 48, 40}, {16000, 36, 15}},
        {48000, {-5, -3, 0}, {80, 1, 0}},
        // The centre is at most a third of the rate: the treble band at lower rates.
        {22050, {11000, 12, 15}, {7350, 12, 15}},
        {32000, {11000, 12, 15}, {32000.0f / 3.0f, 12, 15}},
        {44100, {16000, 12, 15}, {14700, 12, 15}},
        {44100, {11000, 12, 15}, {11000, 12, 15}},
        {8000, {4000, 12, 0}, {8000.0f / 3.0f, 12, 0}},
        // A rate so low that a third of it is under 80 Hz still gives the lowest centre.
        {200, {1000, 12, 0}, {80, 12, 0}},
        // NaN and infinities.
        {48000, {nan, nan, nan}, {80, 1, -15}},
        {48000, {inf, inf, inf}, {16000, 36, 15}},
        {48000, {-inf, -inf, -inf}, {80, 1, -15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " in " << c.in.center << " Hz "
                                        << c.in.bandwidth << " st " << c.in.gain << " dB");
        const TParamEq::Parameters p = TParamEq::clamp(c.in, c.rate);
        EXPECT_FLOAT_EQ(p.center, c.out.center);
        EXPECT_FLOAT_EQ(p.bandwidth, c.out.bandwidth);
        EXPECT_FLOAT_EQ(p.gain, c.out.gain);
    }
}

// Every rate the program offers, with the extreme and the bad parameters: the coefficients are
// finite, the filter stable, and its gain at the (clamped) centre is the (clamped) gain.
TEST(ParamEqDesign, FiniteStableAndRightGainAtEveryRate)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const TParamEq::Parameters params[] = {
        {1000, 24, 15},  {110, 12, -15},   {11000, 12, 15}, {16000, 36, 15}, {80, 1, -15},
        {80, 36, 15},    {16000, 1, -15},  {8000, 12, 0},   {nan, nan, nan}, {1e9f, 1e9f, 1e9f},
        {-1e9f, -1e9f, -1e9f},
    };
    for (uint32_t rate : kRates) {
        for (const TParamEq::Parameters& in : params) {
            SCOPED_TRACE(testing::Message() << "rate " << rate << " in " << in.center << " Hz "
                                            << in.bandwidth << " st " << in.gain << " dB");
            const TBiquadCoefficients c = TParamEq::design(in, rate);
            ASSERT_TRUE(finite(c));
            EXPECT_TRUE(stable(c));
            const TParamEq::Parameters p = TParamEq::clamp(in, rate);
            EXPECT_NEAR(responseDb(c, p.center, rate), p.gain, 0.05);
            // A peaking filter leaves DC alone.
            EXPECT_NEAR(responseDb(c, 0.0, rate), 0.0, 0.05);
        }
    }
}

// The bandwidth in semitones sets where the response falls to half the gain in dB: one octave
// around 1 kHz for 12 semitones, two octaves for 24 (checked between the two half-gain points).
TEST(ParamEqDesign, BandwidthSetsTheHalfGainPoints)
{
    struct Case {
        float semitones;
    };
    for (const Case c : {Case{12}, Case{24}, Case{6}}) {
        SCOPED_TRACE(testing::Message() << c.semitones << " semitones");
        const uint32_t rate = 48000;
        const TBiquadCoefficients k = TParamEq::design({1000, c.semitones, 12}, rate);
        const double half = c.semitones / 12.0 / 2.0;  // octaves each side
        const double low = 1000.0 * std::pow(2.0, -half), high = 1000.0 * std::pow(2.0, half);
        // The digital filter squeezes the upper side slightly; 1 dB of the 6 dB half-gain point.
        EXPECT_NEAR(responseDb(k, low, rate), 6.0, 1.0);
        EXPECT_NEAR(responseDb(k, high, rate), 6.0, 1.0);
        EXPECT_GT(responseDb(k, 1000.0 * std::pow(2.0, -half / 2), rate), 6.0);
        EXPECT_LT(responseDb(k, 1000.0 * std::pow(2.0, -half * 2), rate), 6.0);
    }
}

// A sine through the filter object, float and 16-bit: its level after settling matches the
// designed response at that frequency; 16-bit saturates instead of wrapping.
TEST(ParamEqProcess, SineComesOutAtTheDesignedGain)
{
    const uint32_t rate = 48000;
    struct Case {
        double frequency;
        double amplitude;
    };
    const TParamEq::Parameters p{1000, 24, 15};
    const TBiquadCoefficients c = TParamEq::design(p, rate);
    for (const Case k : {Case{1000, 0.1}, Case{110, 0.1}, Case{11000, 0.1}}) {
        SCOPED_TRACE(testing::Message() << k.frequency << " Hz");
        const uint32_t frames = rate;  // 1 s, stereo
        std::vector<float> f(frames * 2);
        std::vector<int16_t> s(frames * 2);
        for (uint32_t i = 0; i < frames; ++i) {
            const double v = k.amplitude * std::sin(2 * std::numbers::pi * k.frequency * i / rate);
            f[2 * i] = f[2 * i + 1] = float(v);
            s[2 * i] = s[2 * i + 1] = int16_t(std::lrint(v * 32767));
        }
        TParamEq eqF(rate, 2), eqS(rate, 2);
        eqF.setParameters(p);
        eqS.setParameters(p);
        for (uint32_t at = 0; at < frames; at += 480) {  // 10 ms blocks: state carries over
            eqF.processFloat(f.data() + 2 * at, 480);
            eqS.processInt16(s.data() + 2 * at, 480);
        }
        // Peak of the second half, both channels.
        double peakF[2] = {0, 0}, peakS[2] = {0, 0};
        for (uint32_t i = frames / 2; i < frames; ++i)
            for (int ch = 0; ch < 2; ++ch) {
                peakF[ch] = std::max(peakF[ch], std::fabs(double(f[2 * i + ch])));
                peakS[ch] = std::max(peakS[ch], std::fabs(s[2 * i + ch] / 32767.0));
            }
        const double expected = 20 * std::log10(k.amplitude) + responseDb(c, k.frequency, rate);
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_NEAR(20 * std::log10(peakF[ch]), expected, 0.1);
            EXPECT_NEAR(20 * std::log10(peakS[ch]), expected, 0.1);
        }
    }

    // Full scale lifted by 15 dB: 16-bit clips at the rails, never wraps to the other sign.
    TParamEq eq(rate, 1);
    eq.setParameters(p);
    std::vector<int16_t> loud(rate);
    for (uint32_t i = 0; i < rate; ++i)
        loud[i] = int16_t(std::lrint(32767 * std::sin(2 * std::numbers::pi * 1000.0 * i / rate)));
    const std::vector<int16_t> in = loud;
    eq.processInt16(loud.data(), rate);
    int clipped = 0;
    for (uint32_t i = 0; i < rate; ++i) {
        // Past the first 10 ms, where the input is well positive the lifted output stays positive.
        if (i > rate / 100 && in[i] > 16000) {
            EXPECT_GT(loud[i], 0) << "sample " << i;
        }
        if (loud[i] == 32767 || loud[i] == -32768)
            ++clipped;
    }
    EXPECT_GT(clipped, int(rate / 10));
}

// New parameters read back as clamped, and the filter follows them.
TEST(ParamEqProcess, ParametersReadBackClamped)
{
    TParamEq eq(22050, 2);
    eq.setParameters({11000, 50, 20});
    const TParamEq::Parameters p = eq.parameters();
    EXPECT_FLOAT_EQ(p.center, 7350);
    EXPECT_FLOAT_EQ(p.bandwidth, 36);
    EXPECT_FLOAT_EQ(p.gain, 15);
}

// A band at 0 dB hands every sample back as it came, float and 16-bit, at every centre and width
// (the tone bands of a flat mix must leave the route's sound byte for byte as it was).
TEST(ParamEqProcess, FlatBandLeavesTheSamplesExactlyAsTheyCame)
{
    for (const TParamEq::Parameters p : {TParamEq::Parameters{110, 12, 0}, TParamEq::Parameters{1000, 12, 0},
                                        TParamEq::Parameters{11000, 36, 0}, TParamEq::Parameters{80, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << p.center << " Hz, " << p.bandwidth << " semitones");
        std::vector<float> f(4800);
        std::vector<int16_t> s(4800);
        uint32_t noise = 12345;
        for (size_t i = 0; i < f.size(); ++i) {
            noise = noise * 1664525u + 1013904223u;
            s[i] = int16_t(noise >> 16);
            f[i] = float(int32_t(noise)) / 2147483648.0f;
        }
        const auto f0 = f;
        const auto s0 = s;
        TParamEq eqF(48000, 2), eqS(48000, 2);
        eqF.setParameters(p);
        eqS.setParameters(p);
        for (size_t at = 0; at < f.size(); at += 960) {
            eqF.processFloat(f.data() + at, 480);
            eqS.processInt16(s.data() + at, 480);
        }
        EXPECT_EQ(f, f0);
        EXPECT_EQ(s, s0);
    }
}

// A band turned back to 0 dB still lets out the sound that rings in it from before, then passes
// the samples untouched again.
TEST(ParamEqProcess, BandBackAtZeroDbRingsOutBeforeItPassesSamplesUntouched)
{
    TParamEq eq(48000, 1);
    eq.setParameters({110, 6, 15});
    std::vector<float> block(480, 0.0f);
    block[0] = 1.0f;
    eq.processFloat(block.data(), 480);
    eq.setParameters({110, 6, 0});
    std::vector<float> tail(480, 0.0f);
    eq.processFloat(tail.data(), 480);
    EXPECT_NE(tail[0], 0.0f) << "the filter's state was dropped";
    // Rung out (the state falls below the denormal floor and is cleared), the band is exact.
    for (int i = 0; i < 2000; ++i) {
        std::fill(tail.begin(), tail.end(), 0.0f);
        eq.processFloat(tail.data(), 480);
    }
    std::vector<float> sound(480);
    for (size_t i = 0; i < sound.size(); ++i)
        sound[i] = float(std::sin(0.01 * double(i)));
    const auto before = sound;
    eq.processFloat(sound.data(), 480);
    EXPECT_EQ(sound, before);
}
