// Runs on the producer's thread (write) and the playback thread (read).
#include "SampleRing.h"

#include <algorithm>
#include <cstring>

namespace vt::audio {

SampleRing::SampleRing(size_t capacity, size_t frameBytes)
    : capacity_((std::max<size_t>(capacity, frameBytes) + frameBytes - 1) / frameBytes * frameBytes),
      frameBytes_(frameBytes),
      data_(new uint8_t[capacity_]())
{
}

size_t SampleRing::queued() const
{
    const uint64_t w = writePos_.load(std::memory_order_acquire);
    const uint64_t r = readPos_.load(std::memory_order_acquire);
    return w > r ? size_t(w - r) : 0;
}

void SampleRing::copyIn(uint64_t position, const uint8_t* data, size_t bytes)
{
    const size_t at = size_t(position % capacity_);
    const size_t first = std::min(bytes, capacity_ - at);
    std::memcpy(data_.get() + at, data, first);
    std::memcpy(data_.get(), data + first, bytes - first);
}

void SampleRing::copyOut(uint64_t position, uint8_t* out, size_t bytes) const
{
    const size_t at = size_t(position % capacity_);
    const size_t first = std::min(bytes, capacity_ - at);
    std::memcpy(out, data_.get() + at, first);
    std::memcpy(out + first, data_.get(), bytes - first);
}

size_t SampleRing::write(const void* data, size_t bytes)
{
    auto* in = static_cast<const uint8_t*>(data);
    uint64_t w = writePos_.load(std::memory_order_relaxed);
    // More than fits at all: only the newest part can survive. It goes to the positions it
    // would have had, so the frames stay where they were; a partial frame queued before lost its
    // rest with the skipped part, and the room made below drops it.
    if (bytes > capacity_) {
        const size_t skip = bytes - capacity_;
        in += skip;
        w += skip;
        bytes = capacity_;
    }
    // Make room: move the read position past the oldest whole frames before overwriting them.
    uint64_t r = readPos_.load(std::memory_order_acquire);
    while (w + bytes > r + capacity_) {
        const uint64_t needed = w + bytes - capacity_;
        const uint64_t target = (needed + frameBytes_ - 1) / frameBytes_ * frameBytes_;
        if (readPos_.compare_exchange_weak(r, target, std::memory_order_acq_rel))
            break;
    }
    copyIn(w, in, bytes);
    writePos_.store(w + bytes, std::memory_order_release);
    return queued();
}

size_t SampleRing::read(void* out, size_t bytes)
{
    auto* dst = static_cast<uint8_t*>(out);
    for (;;) {
        uint64_t r = readPos_.load(std::memory_order_acquire);
        const uint64_t w = writePos_.load(std::memory_order_acquire);
        size_t take = w > r ? size_t(std::min<uint64_t>(w - r, bytes)) : 0;
        take = take / frameBytes_ * frameBytes_;
        if (take == 0)
            return 0;
        copyOut(r, dst, take);
        // The copy is valid only if the producer did not drop (and overwrite) these frames
        // meanwhile; then the read position moved and we take again from the new one.
        if (readPos_.compare_exchange_strong(r, r + take, std::memory_order_acq_rel))
            return take;
    }
}

size_t SampleRing::discard(size_t bytes)
{
    for (;;) {
        uint64_t r = readPos_.load(std::memory_order_acquire);
        const uint64_t w = writePos_.load(std::memory_order_acquire);
        const size_t take = (w > r ? size_t(std::min<uint64_t>(w - r, bytes)) : 0) / frameBytes_ * frameBytes_;
        if (take == 0 || readPos_.compare_exchange_strong(r, r + take, std::memory_order_acq_rel))
            return take;
    }
}

void SampleRing::clear()
{
    uint64_t r = readPos_.load(std::memory_order_acquire);
    for (;;) {
        const uint64_t w = writePos_.load(std::memory_order_acquire);
        const uint64_t target = w / frameBytes_ * frameBytes_;
        if (target <= r || readPos_.compare_exchange_weak(r, target, std::memory_order_acq_rel))
            return;
    }
}

}  // namespace vt::audio
