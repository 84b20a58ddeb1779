// One channel attribute (volume or pan) with its slide: requests come from any thread as
// atomics, the playback thread advances the value in time.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

namespace vt::audio {

class TAttributeSlide {
public:
    TAttributeSlide(float initial, float minimum, float maximum);

    // Any thread, lock-free. A set is a slide of 0 ms: it ends a running slide.
    void set(float value);
    void slide(float target, uint32_t ms);
    float current() const { return FCurrent.load(std::memory_order_acquire); }
    // Whether the last request is a slide not yet at its end.
    bool sliding() const;
    float target() const;  // of the last request
    float minimum() const { return FMinimum; }
    float maximum() const { return FMaximum; }

    // The thread that steps the slide: the value at `nowSeconds` (a monotonic clock), taking up
    // new requests. A slide stepped every few milliseconds on the server passes the longest
    // gap a step may cover, `mostStepSeconds`: after a longer gap the stepping thread was held,
    // and the server went on playing the value sent last, so the slide goes on from that value
    // instead of leaping to where the clock says (a leap is heard as a click).
    float advance(double nowSeconds, double mostStepSeconds = std::numeric_limits<double>::infinity());

private:
    // A request is one atomic word, so its target, duration and number never disagree:
    // target bits (32), duration in ms (24, up to 4.6 hours) and a request number (8).
    static uint64_t pack(float target, uint32_t ms, uint32_t number);
    void request(float target, uint32_t ms);

    const float FMinimum;
    const float FMaximum;
    std::atomic<uint64_t> FRequest;
    std::atomic<float> FCurrent;
    std::atomic<uint32_t> FFinished;  // number of the last slide that reached its end

    // Playback thread only.
    uint32_t FSeenNumber = 0;
    float FFrom = 0, FTo = 0;
    double FStartSeconds = 0, FDurationSeconds = 0;
    double FLastSeconds = 0;  // of the last advance
    bool FActive = false;
};

}  // namespace vt::audio
