// Playback thread (process, setRatio, reset); made and destroyed on the user interface thread.
#include "DriftResampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>

namespace vt::audio {

namespace {
// The ratio as a fraction over the largest prime below 2^16: steps of 15 ppm, and a fraction the
// resampler never reduces, so its denominator stays the same whatever the ratio. Speex rescales
// its phase by the old and new denominators in 32 bits: over 2^16 that overflows and it keeps
// the old ratio without a word (seen here), and a denominator that changes (1:1 reduces to 1/1)
// rounds the phase away, a step of up to one sample. So exactly 1:1 is kept one step above; the
// delay control's average still lands between the steps.
constexpr spx_uint32_t kDenominator = 65521;
// Speex's quality 5: what it leaves beside a 10 kHz tone is 112 dB down, for 5 ms of one core per
// second of 48 kHz stereo (quality 3: 100 dB, 3 ms; bench/audio/ResamplerBench.cpp).
constexpr int kQuality = 5;
}  // namespace

TDriftResampler::TDriftResampler(uint32_t rate, uint32_t channels, bool isFloat) : FRate(rate), FIsFloat(isFloat)
{
    int error = 0;
    // Made at the largest ratio first: the filter and its memory are then sized for every ratio
    // setRatio can ask for, so a later change never reallocates them.
    const auto widest = spx_uint32_t(std::lround(kDenominator * (1.0 + kMaxDeviation)));
    FState = speex_resampler_init_frac(channels, widest, kDenominator, rate, rate, kQuality, &error);
    if (FState) {
        speex_resampler_set_rate_frac(FState, kDenominator + 1, kDenominator, rate, rate);
        speex_resampler_skip_zeros(FState);
    }
}

TDriftResampler::~TDriftResampler()
{
    if (FState)
        speex_resampler_destroy(FState);
}

void TDriftResampler::setRatio(double inputPerOutput)
{
    const double r = std::clamp(inputPerOutput, 1.0 - kMaxDeviation, 1.0 + kMaxDeviation);
    auto num = spx_uint32_t(std::lround(r * kDenominator));
    if (num == kDenominator)
        ++num;
    if (!FState || num == spx_uint32_t(std::lround(FRatio * kDenominator)))
        return;
    FRatio = double(num) / kDenominator;
    speex_resampler_set_rate_frac(FState, num, kDenominator, FRate, FRate);
}

void TDriftResampler::process(const uint8_t* in, uint32_t& inFrames, uint8_t* out, uint32_t& outFrames)
{
    if (!FState) {
        inFrames = outFrames = 0;
        return;
    }
    spx_uint32_t inLen = inFrames, outLen = outFrames;
    if (FIsFloat)
        speex_resampler_process_interleaved_float(FState, reinterpret_cast<const float*>(in), &inLen,
                                                  reinterpret_cast<float*>(out), &outLen);
    else
        speex_resampler_process_interleaved_int(FState, reinterpret_cast<const spx_int16_t*>(in), &inLen,
                                                reinterpret_cast<spx_int16_t*>(out), &outLen);
    inFrames = inLen;
    outFrames = outLen;
}

uint32_t TDriftResampler::heldFrames() const
{
    return FState ? uint32_t(speex_resampler_get_input_latency(FState)) : 0;
}

void TDriftResampler::reset()
{
    if (FState) {
        speex_resampler_reset_mem(FState);
        speex_resampler_skip_zeros(FState);
    }
}

}  // namespace vt::audio
