// set/slide: any thread. advance: the playback thread.
#include "AttributeSlide.h"

#include <algorithm>
#include <cstring>

namespace vt::audio {

AttributeSlide::AttributeSlide(float initial, float minimum, float maximum)
    : minimum_(minimum), maximum_(maximum), request_(pack(initial, 0)), current_(initial),
      target_(initial), from_(initial), to_(initial)
{
}

uint64_t AttributeSlide::pack(float target, uint32_t ms)
{
    uint32_t bits;
    std::memcpy(&bits, &target, sizeof bits);
    return (uint64_t(bits) << 32) | ms;
}

void AttributeSlide::set(float value)
{
    value = std::clamp(value, minimum_, maximum_);
    target_.store(value, std::memory_order_release);
    request_.store(pack(value, 0), std::memory_order_release);
    current_.store(value, std::memory_order_release);  // read back at once
    sliding_.store(false, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

void AttributeSlide::slide(float target, uint32_t ms)
{
    target = std::clamp(target, minimum_, maximum_);
    target_.store(target, std::memory_order_release);
    request_.store(pack(target, ms), std::memory_order_release);
    sliding_.store(ms > 0, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

float AttributeSlide::advance(double now)
{
    const uint32_t generation = generation_.load(std::memory_order_acquire);
    if (generation != seenGeneration_) {
        seenGeneration_ = generation;
        const uint64_t request = request_.load(std::memory_order_acquire);
        const uint32_t bits = uint32_t(request >> 32);
        float target;
        std::memcpy(&target, &bits, sizeof target);
        const uint32_t ms = uint32_t(request & 0xffffffffu);
        // A slide starts from where the value is heard now.
        from_ = active_ ? from_ + (to_ - from_) * float(std::min(1.0, (now - startSeconds_) / durationSeconds_)) : to_;
        to_ = target;
        startSeconds_ = now;
        durationSeconds_ = ms / 1000.0;
        active_ = ms > 0;
        if (!active_)
            from_ = to_;
    }
    float value = to_;
    if (active_) {
        const double t = (now - startSeconds_) / durationSeconds_;
        if (t >= 1.0) {
            active_ = false;
            from_ = to_;
            if (generation_.load(std::memory_order_acquire) == seenGeneration_)
                sliding_.store(false, std::memory_order_release);
        } else {
            value = from_ + (to_ - from_) * float(t);
        }
    }
    current_.store(value, std::memory_order_release);
    return value;
}

}  // namespace vt::audio
