// set/slide: any thread. advance: the playback thread.
#include "AttributeSlide.h"

#include <algorithm>
#include <cstring>

namespace vt::audio {

namespace {
constexpr uint32_t kMaxMs = (1u << 24) - 1;
constexpr uint32_t kNoneFinished = 0x100;  // no request number: numbers have 8 bits
float targetOf(uint64_t request)
{
    const uint32_t bits = uint32_t(request >> 32);
    float target;
    std::memcpy(&target, &bits, sizeof target);
    return target;
}
uint32_t msOf(uint64_t request) { return uint32_t(request >> 8) & kMaxMs; }
uint32_t numberOf(uint64_t request) { return uint32_t(request & 0xffu); }
}  // namespace

AttributeSlide::AttributeSlide(float initial, float minimum, float maximum)
    : minimum_(minimum), maximum_(maximum), request_(pack(initial, 0, 0)), current_(initial),
      finished_(kNoneFinished), from_(initial), to_(initial)
{
}

uint64_t AttributeSlide::pack(float target, uint32_t ms, uint32_t number)
{
    uint32_t bits;
    std::memcpy(&bits, &target, sizeof bits);
    return (uint64_t(bits) << 32) | (uint64_t(std::min(ms, kMaxMs)) << 8) | (number & 0xffu);
}

void AttributeSlide::request(float target, uint32_t ms)
{
    target = std::clamp(target, minimum_, maximum_);
    // Cleared first, so a number that comes round again is never taken for finished.
    finished_.store(kNoneFinished, std::memory_order_release);
    uint64_t old = request_.load(std::memory_order_relaxed);
    while (!request_.compare_exchange_weak(old, pack(target, ms, numberOf(old) + 1), std::memory_order_acq_rel))
        ;
}

void AttributeSlide::set(float value)
{
    request(value, 0);
    current_.store(std::clamp(value, minimum_, maximum_), std::memory_order_release);  // read back at once
}

void AttributeSlide::slide(float target, uint32_t ms) { request(target, ms); }

bool AttributeSlide::sliding() const
{
    const uint64_t r = request_.load(std::memory_order_acquire);
    return msOf(r) > 0 && finished_.load(std::memory_order_acquire) != numberOf(r);
}

float AttributeSlide::target() const { return targetOf(request_.load(std::memory_order_acquire)); }

float AttributeSlide::advance(double now)
{
    const uint64_t request = request_.load(std::memory_order_acquire);
    if (numberOf(request) != seenNumber_) {
        seenNumber_ = numberOf(request);
        const uint32_t ms = msOf(request);
        // A slide starts from where the value is heard now.
        from_ = active_ ? from_ + (to_ - from_) * float(std::min(1.0, (now - startSeconds_) / durationSeconds_)) : to_;
        to_ = targetOf(request);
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
            finished_.store(seenNumber_, std::memory_order_release);
        } else {
            value = from_ + (to_ - from_) * float(t);
        }
    }
    current_.store(value, std::memory_order_release);
    return value;
}

}  // namespace vt::audio
