// The parametric equalizer effect: a peaking biquad per channel, for 16-bit and float data.
// Parameters come from the user interface thread and reach the playback thread without a lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace vt::audio {

struct TBiquadCoefficients {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;  // normalised by a0
};

class TParamEq {
public:
    static constexpr int kMaxChannels = 8;

    struct Parameters {
        float center = 8000.0f;   // Hz
        float bandwidth = 12.0f;  // semitones
        float gain = 0.0f;        // dB
    };

    TParamEq(uint32_t rate, uint32_t channels);

    // Brings the parameters into range (centre 80..16000 Hz and at most a third of the rate,
    // bandwidth 1..36 semitones, gain -15..15 dB).
    static Parameters clamp(Parameters p, uint32_t rate);
    // Peaking filter of the clamped parameters at `rate`.
    static TBiquadCoefficients design(const Parameters& p, uint32_t rate);

    // User interface thread.
    void setParameters(const Parameters& p);
    Parameters parameters() const;

    // Playback thread: filters interleaved frames in place.
    void processFloat(float* samples, uint32_t frames);
    void processInt16(int16_t* samples, uint32_t frames);

private:
    const TBiquadCoefficients& load();
    template <class Sample>
    void process(Sample* samples, uint32_t frames);

    const uint32_t FRate;
    const uint32_t FChannels;
    // Published coefficients: a sequence counter around five atomics (odd while writing).
    std::atomic<uint32_t> FSequence{0};
    std::atomic<double> FPublished[5];
    std::atomic<float> FParameters[3];
    // Playback thread only: the coefficients in use and the filter state per channel.
    TBiquadCoefficients FInUse;
    double FZ1[kMaxChannels] = {};
    double FZ2[kMaxChannels] = {};
};

}  // namespace vt::audio
