// The variable-ratio resampler of a push stream: it plays the queued sound a few hundred ppm
// faster or slower than it came in, so the queue stays at its target when the capture device's
// clock and the output device's clock differ. It stays in the path for the whole life of the
// stream (taking it out and putting it back would itself be a step in the delay).
#pragma once

#include <cstddef>
#include <cstdint>

struct SpeexResamplerState_;

namespace vt::audio {

class TDriftResampler {
public:
    // Largest departure from 1:1 that setRatio accepts (2000 ppm).
    static constexpr double kMaxDeviation = 0.002;

    TDriftResampler(uint32_t rate, uint32_t channels, bool isFloat);
    ~TDriftResampler();
    TDriftResampler(const TDriftResampler&) = delete;
    TDriftResampler& operator=(const TDriftResampler&) = delete;

    bool valid() const { return FState != nullptr; }

    // Input frames taken for each output frame: above 1 plays the queue out faster. Clamped to
    // 1 +/- kMaxDeviation, in steps of about 15 ppm. Never allocates.
    void setRatio(double inputPerOutput);
    double ratio() const { return FRatio; }

    // Converts up to `inFrames` frames of `in` into up to `outFrames` frames of `out`;
    // `inFrames` and `outFrames` come back as the frames taken and made.
    void process(const uint8_t* in, uint32_t& inFrames, uint8_t* out, uint32_t& outFrames);

    // Frames it has taken in and not yet played out: its filter reaches this far ahead of the
    // sound it makes, a part of the stream's delay.
    uint32_t heldFrames() const;

    // Forgets the sound it holds (a restart after silence).
    void reset();

private:
    SpeexResamplerState_* FState = nullptr;
    uint32_t FRate;
    bool FIsFloat;
    double FRatio = 1.0;
};

}  // namespace vt::audio
