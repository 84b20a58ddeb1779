// Sample ring of a push stream: one producer (the thread that feeds the stream, usually the
// recording thread) and one consumer (the playback thread). Lock-free, allocation only at
// construction; when full, the oldest audio gives way so the delay stays bounded.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vt::audio {

class TSampleRing {
public:
    // `capacity` bytes, rounded up to whole frames of `frameBytes`.
    TSampleRing(size_t capacity, size_t frameBytes);

    size_t capacity() const { return FCapacity; }
    // Bytes queued now (whole and partial frames).
    size_t queued() const;

    // Producer: appends `bytes`, dropping the oldest whole frames when they do not fit; returns
    // the bytes queued afterwards.
    size_t write(const void* data, size_t bytes);

    // Consumer: moves up to `bytes` (whole frames only) into `out`; returns how many.
    size_t read(void* out, size_t bytes);

    // Consumer: drops up to `bytes` (whole frames) of the oldest audio; returns how many.
    size_t discard(size_t bytes);

    // Either side: empties the queue.
    void clear();

private:
    void copyIn(uint64_t position, const uint8_t* data, size_t bytes);
    void copyOut(uint64_t position, uint8_t* out, size_t bytes) const;

    size_t FCapacity;
    size_t FFrameBytes;
    std::unique_ptr<uint8_t[]> FData;
    // Monotonic byte positions; FReadPos only ever moves forward, by either side (the producer
    // moves it when it drops old frames, the consumer when it takes them).
    std::atomic<uint64_t> FWritePos{0};
    std::atomic<uint64_t> FReadPos{0};
};

}  // namespace vt::audio
