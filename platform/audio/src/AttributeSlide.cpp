// set/slide: any thread. advance: the playback thread.
#include "AttributeSlide.h"

#include <algorithm>
#include <cstring>

namespace vt::audio {

namespace {
// Largest duration the 24-bit field holds, 16777215 ms; pack cuts any longer slide down to it.
constexpr uint32_t kMaxMs = (1u << 24) - 1;
constexpr uint32_t kNoneFinished = 0x100;  // no request number: numbers have 8 bits
// Reinterprets the top 32 bits as float bits by copying them; converting the integer would give a
// different number.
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

// The first request has number 0, the same as FSeenNumber's start, so the first advance takes up
// no request and plays FTo, the initial value.
TAttributeSlide::TAttributeSlide(float initial, float minimum, float maximum)
    : FMinimum(minimum), FMaximum(maximum), FRequest(pack(initial, 0, 0)), FCurrent(initial),
      FFinished(kNoneFinished), FFrom(initial), FTo(initial)
{
}

uint64_t TAttributeSlide::pack(float target, uint32_t ms, uint32_t number)
{
    uint32_t bits;
    std::memcpy(&bits, &target, sizeof bits);
    // Example: target 0.5, 300 ms and number 7 give 0.5's bits in the top half, 300 << 8 in the
    // middle and 7 in the low byte; a number of 256 wraps to 0.
    return (uint64_t(bits) << 32) | (uint64_t(std::min(ms, kMaxMs)) << 8) | (number & 0xffu);
}

void TAttributeSlide::request(float target, uint32_t ms)
{
    target = std::clamp(target, FMinimum, FMaximum);
    // Cleared first, so a number that comes round again is never taken for finished.
    FFinished.store(kNoneFinished, std::memory_order_release);
    uint64_t old = FRequest.load(std::memory_order_relaxed);
    // The compare-exchange retries with the refreshed old until no other thread changed the word
    // in between, so two requests at once still get consecutive numbers.
    while (!FRequest.compare_exchange_weak(old, pack(target, ms, numberOf(old) + 1), std::memory_order_acq_rel))
        ;
}

void TAttributeSlide::set(float value)
{
    request(value, 0);
    // Clamped again here because request clamps only its own copy of value.
    FCurrent.store(std::clamp(value, FMinimum, FMaximum), std::memory_order_release);  // read back at once
}

void TAttributeSlide::slide(float target, uint32_t ms) { request(target, ms); }

bool TAttributeSlide::sliding() const
{
    const uint64_t r = FRequest.load(std::memory_order_acquire);
    // A 0 ms request never counts as sliding; a timed one slides until advance stores its number
    // in FFinished.
    return msOf(r) > 0 && FFinished.load(std::memory_order_acquire) != numberOf(r);
}

float TAttributeSlide::target() const { return targetOf(FRequest.load(std::memory_order_acquire)); }

float TAttributeSlide::advance(double now, double mostStepSeconds)
{
    // Example: last advance at 10.0 s, now 10.5 s, mostStepSeconds 0.02: the start moves 0.48 s
    // later, so the slide goes on by only 0.02 s.
    if (FActive && now - FLastSeconds > mostStepSeconds)
        FStartSeconds += now - FLastSeconds - mostStepSeconds;  // the hold is not part of the slide
    FLastSeconds = now;
    const uint64_t request = FRequest.load(std::memory_order_acquire);
    if (numberOf(request) != FSeenNumber) {
        FSeenNumber = numberOf(request);
        const uint32_t ms = msOf(request);
        // A slide starts from where the value is heard now.
        FFrom = FActive ? FFrom + (FTo - FFrom) * float(std::min(1.0, (now - FStartSeconds) / FDurationSeconds)) : FTo;
        FTo = targetOf(request);
        FStartSeconds = now;
        FDurationSeconds = ms / 1000.0;
        FActive = ms > 0;
        // A 0 ms request jumps straight to its target.
        if (!FActive)
            FFrom = FTo;
    }
    float value = FTo;
    if (FActive) {
        const double t = (now - FStartSeconds) / FDurationSeconds;
        // At the end, the published number lets sliding report false, and the value heard is
        // exactly FTo.
        if (t >= 1.0) {
            FActive = false;
            FFrom = FTo;
            FFinished.store(FSeenNumber, std::memory_order_release);
        } else {
            value = FFrom + (FTo - FFrom) * float(t);
        }
    }
    FCurrent.store(value, std::memory_order_release);
    return value;
}

}  // namespace vt::audio
