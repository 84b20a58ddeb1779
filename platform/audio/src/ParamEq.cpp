// setParameters: the user interface thread. process*: the playback thread.
#include "ParamEq.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vt::audio {

TParamEq::TParamEq(uint32_t rate, uint32_t channels)
    : FRate(rate), FChannels(std::min<uint32_t>(channels, kMaxChannels)), FInUse(design(Parameters{}, rate))
{
    setParameters(Parameters{});
}

TParamEq::Parameters TParamEq::clamp(Parameters p, uint32_t rate)
{
    // NaN compares false everywhere; give it the range's lower end.
    auto fit = [](float v, float lo, float hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); };
    const float topCenter = std::min(16000.0f, float(rate) / 3.0f);
    p.center = fit(p.center, 80.0f, std::max(80.0f, topCenter));
    p.bandwidth = fit(p.bandwidth, 1.0f, 36.0f);
    p.gain = fit(p.gain, -15.0f, 15.0f);
    return p;
}

TBiquadCoefficients TParamEq::design(const Parameters& in, uint32_t rate)
{
    const Parameters p = clamp(in, rate);
    // Peaking equalizer: gain at the centre, unity far from it; the bandwidth in octaves
    // (semitones / 12) sets the width between the half-gain (in dB) points.
    const double a = std::pow(10.0, p.gain / 40.0);
    const double w0 = 2.0 * std::numbers::pi * p.center / double(rate);
    const double sinW0 = std::sin(w0), cosW0 = std::cos(w0);
    const double octaves = p.bandwidth / 12.0;
    const double alpha = sinW0 * std::sinh(std::log(2.0) / 2.0 * octaves * w0 / sinW0);
    const double a0 = 1.0 + alpha / a;
    TBiquadCoefficients c;
    c.b0 = (1.0 + alpha * a) / a0;
    c.b1 = -2.0 * cosW0 / a0;
    c.b2 = (1.0 - alpha * a) / a0;
    c.a1 = -2.0 * cosW0 / a0;
    c.a2 = (1.0 - alpha / a) / a0;
    return c;
}

void TParamEq::setParameters(const Parameters& in)
{
    const Parameters p = clamp(in, FRate);
    const TBiquadCoefficients c = design(p, FRate);
    FSequence.fetch_add(1, std::memory_order_acq_rel);  // odd: writing
    std::atomic_thread_fence(std::memory_order_release);  // the stores below stay after it
    FPublished[0].store(c.b0, std::memory_order_relaxed);
    FPublished[1].store(c.b1, std::memory_order_relaxed);
    FPublished[2].store(c.b2, std::memory_order_relaxed);
    FPublished[3].store(c.a1, std::memory_order_relaxed);
    FPublished[4].store(c.a2, std::memory_order_relaxed);
    FParameters[0].store(p.center, std::memory_order_relaxed);
    FParameters[1].store(p.bandwidth, std::memory_order_relaxed);
    FParameters[2].store(p.gain, std::memory_order_relaxed);
    FSequence.fetch_add(1, std::memory_order_release);  // even: done
}

TParamEq::Parameters TParamEq::parameters() const
{
    return {FParameters[0].load(), FParameters[1].load(), FParameters[2].load()};
}

// Never waits for the writer: while a change is half written, the block keeps the coefficients
// it had and the next block takes up the change.
const TBiquadCoefficients& TParamEq::load()
{
    const uint32_t before = FSequence.load(std::memory_order_acquire);
    if (before & 1u)
        return FInUse;
    TBiquadCoefficients c;
    c.b0 = FPublished[0].load(std::memory_order_relaxed);
    c.b1 = FPublished[1].load(std::memory_order_relaxed);
    c.b2 = FPublished[2].load(std::memory_order_relaxed);
    c.a1 = FPublished[3].load(std::memory_order_relaxed);
    c.a2 = FPublished[4].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (FSequence.load(std::memory_order_relaxed) == before)
        FInUse = c;
    return FInUse;
}

namespace {
float toSample(double y, float*) { return float(y); }
int16_t toSample(double y, int16_t*) { return int16_t(std::lrint(std::clamp(y, -32768.0, 32767.0))); }  // saturating
}  // namespace

// Transposed direct form II; state kept across blocks and parameter changes so a change does
// not click.
template <class Sample>
void TParamEq::process(Sample* samples, uint32_t frames)
{
    const TBiquadCoefficients c = load();
    // A band at 0 dB with no sound left ringing in it gives back every sample exactly as it came
    // (y = x, and the state stays 0): the block passes untouched.
    if (c.b0 == 1.0 && c.b1 == c.a1 && c.b2 == c.a2 &&
        std::all_of(FZ1, FZ1 + FChannels, [](double z) { return z == 0.0; }) &&
        std::all_of(FZ2, FZ2 + FChannels, [](double z) { return z == 0.0; }))
        return;
    for (uint32_t ch = 0; ch < FChannels; ++ch) {
        double z1 = FZ1[ch], z2 = FZ2[ch];
        Sample* s = samples + ch;
        for (uint32_t i = 0; i < frames; ++i, s += FChannels) {
            const double x = *s;
            const double y = c.b0 * x + z1;
            z1 = c.b1 * x - c.a1 * y + z2;
            z2 = c.b2 * x - c.a2 * y;
            *s = toSample(y, s);
        }
        // Denormals and runaway values never stay in the state.
        FZ1[ch] = std::isfinite(z1) && std::fabs(z1) > 1e-30 ? z1 : 0.0;
        FZ2[ch] = std::isfinite(z2) && std::fabs(z2) > 1e-30 ? z2 : 0.0;
    }
}

void TParamEq::processFloat(float* samples, uint32_t frames) { process(samples, frames); }

void TParamEq::processInt16(int16_t* samples, uint32_t frames) { process(samples, frames); }

}  // namespace vt::audio
