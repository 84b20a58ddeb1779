// One channel attribute (volume or pan) with its slide: requests come from any thread as
// atomics, the playback thread advances the value in time.
#pragma once

#include <atomic>
#include <cstdint>

namespace vt::audio {

class AttributeSlide {
public:
    AttributeSlide(float initial, float minimum, float maximum);

    // Any thread, lock-free. A set is a slide of 0 ms: it ends a running slide.
    void set(float value);
    void slide(float target, uint32_t ms);
    float current() const { return current_.load(std::memory_order_acquire); }
    bool sliding() const { return sliding_.load(std::memory_order_acquire); }
    float target() const { return target_.load(std::memory_order_acquire); }  // of the last request
    float minimum() const { return minimum_; }
    float maximum() const { return maximum_; }

    // Playback thread: the value at `nowSeconds` (a monotonic clock), taking up new requests.
    float advance(double nowSeconds);

private:
    static uint64_t pack(float target, uint32_t ms);

    const float minimum_;
    const float maximum_;
    std::atomic<uint64_t> request_;       // target (bits) and duration in ms
    std::atomic<uint32_t> generation_{0};  // bumped after each request
    std::atomic<float> current_;
    std::atomic<float> target_;
    std::atomic<bool> sliding_{false};

    // Playback thread only.
    uint32_t seenGeneration_ = 0;
    float from_ = 0, to_ = 0;
    double startSeconds_ = 0, durationSeconds_ = 0;
    bool active_ = false;
};

}  // namespace vt::audio
