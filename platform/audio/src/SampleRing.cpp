// Runs on the producer's thread (write) and the playback thread (read).
#include "SampleRing.h"

#include <algorithm>
#include <cstring>

namespace vt::audio {

TSampleRing::TSampleRing(size_t capacity, size_t frameBytes)
    : FCapacity((std::max<size_t>(capacity, frameBytes) + frameBytes - 1) / frameBytes * frameBytes),
      FFrameBytes(frameBytes),
      FData(new uint8_t[FCapacity]())
{
}

size_t TSampleRing::queued() const
{
    const uint64_t w = FWritePos.load(std::memory_order_acquire);
    const uint64_t r = FReadPos.load(std::memory_order_acquire);
    return w > r ? size_t(w - r) : 0;
}

void TSampleRing::copyIn(uint64_t position, const uint8_t* data, size_t bytes)
{
    const size_t at = size_t(position % FCapacity);
    const size_t first = std::min(bytes, FCapacity - at);
    std::memcpy(FData.get() + at, data, first);
    std::memcpy(FData.get(), data + first, bytes - first);
}

void TSampleRing::copyOut(uint64_t position, uint8_t* out, size_t bytes) const
{
    const size_t at = size_t(position % FCapacity);
    const size_t first = std::min(bytes, FCapacity - at);
    std::memcpy(out, FData.get() + at, first);
    std::memcpy(out + first, FData.get(), bytes - first);
}

size_t TSampleRing::write(const void* data, size_t bytes)
{
    auto* in = static_cast<const uint8_t*>(data);
    uint64_t w = FWritePos.load(std::memory_order_relaxed);
    // More than fits at all: only the newest part can survive. It goes to the positions it
    // would have had, so the frames stay where they were; a partial frame queued before lost its
    // rest with the skipped part, and the room made below drops it.
    if (bytes > FCapacity) {
        const size_t skip = bytes - FCapacity;
        in += skip;
        w += skip;
        bytes = FCapacity;
    }
    // Make room: move the read position past the oldest whole frames before overwriting them.
    uint64_t r = FReadPos.load(std::memory_order_acquire);
    while (w + bytes > r + FCapacity) {
        const uint64_t needed = w + bytes - FCapacity;
        const uint64_t target = (needed + FFrameBytes - 1) / FFrameBytes * FFrameBytes;
        if (FReadPos.compare_exchange_weak(r, target, std::memory_order_acq_rel))
            break;
    }
    copyIn(w, in, bytes);
    FWritePos.store(w + bytes, std::memory_order_release);
    return queued();
}

size_t TSampleRing::read(void* out, size_t bytes)
{
    auto* dst = static_cast<uint8_t*>(out);
    for (;;) {
        uint64_t r = FReadPos.load(std::memory_order_acquire);
        const uint64_t w = FWritePos.load(std::memory_order_acquire);
        size_t take = w > r ? size_t(std::min<uint64_t>(w - r, bytes)) : 0;
        take = take / FFrameBytes * FFrameBytes;
        if (take == 0)
            return 0;
        copyOut(r, dst, take);
        // The copy is valid only if the producer did not drop (and overwrite) these frames
        // meanwhile; then the read position moved and we take again from the new one.
        if (FReadPos.compare_exchange_strong(r, r + take, std::memory_order_acq_rel))
            return take;
    }
}

size_t TSampleRing::discard(size_t bytes)
{
    for (;;) {
        uint64_t r = FReadPos.load(std::memory_order_acquire);
        const uint64_t w = FWritePos.load(std::memory_order_acquire);
        const size_t take = (w > r ? size_t(std::min<uint64_t>(w - r, bytes)) : 0) / FFrameBytes * FFrameBytes;
        if (take == 0 || FReadPos.compare_exchange_strong(r, r + take, std::memory_order_acq_rel))
            return take;
    }
}

void TSampleRing::clear()
{
    uint64_t r = FReadPos.load(std::memory_order_acquire);
    for (;;) {
        const uint64_t w = FWritePos.load(std::memory_order_acquire);
        const uint64_t target = w / FFrameBytes * FFrameBytes;
        if (target <= r || FReadPos.compare_exchange_weak(r, target, std::memory_order_acq_rel))
            return;
    }
}

}  // namespace vt::audio
