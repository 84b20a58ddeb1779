// The push stream's sample ring keeps whole frames: pushes of any length, a partial frame
// included, come out as the producer's frames in order, never split or shifted, also when the
// queue is cleared or overflows while a partial frame waits for its rest.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "SampleRing.h"

using namespace vt::audio;

namespace {

// A stream of frames that name themselves: frame k holds k, then ~k when the frame has room,
// then filler. A frame read from a shifted position does not decode.
std::vector<uint8_t> numberedFrames(size_t count, size_t frameBytes)
{
    std::vector<uint8_t> bytes(count * frameBytes, 0xA5);
    for (size_t k = 0; k < count; ++k) {
        const uint32_t words[2] = {uint32_t(k), ~uint32_t(k)};
        std::memcpy(bytes.data() + k * frameBytes, words, std::min(frameBytes, sizeof words));
    }
    return bytes;
}

// The frame numbers in what was read; -1 for a frame that is not one of the producer's.
std::vector<long> frameNumbers(const std::vector<uint8_t>& bytes, size_t frameBytes)
{
    std::vector<long> numbers;
    for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
        uint32_t words[2] = {0, 0};
        std::memcpy(words, bytes.data() + at, std::min(frameBytes, sizeof words));
        const bool whole = frameBytes < 8 || words[1] == ~words[0];
        numbers.push_back(whole ? long(words[0]) : -1);
    }
    return numbers;
}

// Reads everything queued, checking that each read is whole frames.
void drain(TSampleRing& ring, size_t frameBytes, std::vector<uint8_t>& out)
{
    uint8_t block[256];
    for (;;) {
        const size_t got = ring.read(block, sizeof block);
        EXPECT_EQ(got % frameBytes, 0u) << "a read split a frame";
        if (got == 0)
            return;
        out.insert(out.end(), block, block + got);
    }
}

}  // namespace

TEST(TSampleRing, PushesOfAnyLengthComeOutAsWholeFramesInOrder)
{
    struct Case {
        const char* what;
        size_t frameBytes;                // 4: 16-bit stereo, 8: float stereo
        std::vector<size_t> pushLengths;  // repeated until the stream is pushed
    };
    const Case cases[] = {
        {"16-bit, whole frames", 4, {4, 8, 80}},
        {"16-bit, one byte at a time", 4, {1}},
        {"16-bit, half frames", 4, {2}},
        {"16-bit, odd lengths", 4, {3, 5, 7, 1, 9}},
        {"float, one sample at a time", 8, {4}},
        {"float, odd lengths", 8, {3, 13, 1, 7, 30}},
        {"float, a partial frame after whole ones", 8, {17, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t frames = 200;
        const std::vector<uint8_t> stream = numberedFrames(frames, c.frameBytes);
        TSampleRing ring(64 * c.frameBytes, c.frameBytes);
        std::vector<uint8_t> out;
        size_t pushed = 0;
        for (size_t i = 0; pushed < stream.size(); ++i) {
            const size_t n = std::min(c.pushLengths[i % c.pushLengths.size()], stream.size() - pushed);
            EXPECT_EQ(ring.write(stream.data() + pushed, n), pushed + n - out.size());
            pushed += n;
            // The consumer takes what is whole after every push; a partial frame stays queued.
            drain(ring, c.frameBytes, out);
            EXPECT_EQ(ring.queued(), pushed % c.frameBytes);
        }
        EXPECT_EQ(out, stream);
    }
}

TEST(TSampleRing, ClearKeepsThePartialFrameSoTheNextPushCompletesIt)
{
    const size_t frameBytes = 8;
    const std::vector<uint8_t> stream = numberedFrames(4, frameBytes);
    TSampleRing ring(16 * frameBytes, frameBytes);

    // Frame 0 and half of frame 1, then a clear: frame 0 goes, the half frame waits.
    ring.write(stream.data(), frameBytes + 3);
    ring.clear();
    EXPECT_EQ(ring.queued(), 3u);
    uint8_t block[64];
    EXPECT_EQ(ring.read(block, sizeof block), 0u);

    // The rest of frame 1 and frames 2 and 3 follow on the producer's stream.
    ring.write(stream.data() + frameBytes + 3, stream.size() - frameBytes - 3);
    std::vector<uint8_t> out;
    drain(ring, frameBytes, out);
    EXPECT_EQ(frameNumbers(out, frameBytes), (std::vector<long>{1, 2, 3}));
}

TEST(TSampleRing, OverflowDropsTheOldestWholeFramesAndStaysAligned)
{
    struct Case {
        const char* what;
        size_t capacityFrames;
        std::vector<size_t> pushLengths;  // with nothing read between them
    };
    const Case cases[] = {
        {"a partial frame waits when the ring fills", 8, {13, 21, 30}},
        {"one push longer than the ring, after a partial frame", 8, {5, 150}},
        {"one push longer than the ring, ending in a partial frame", 8, {8, 101}},
        {"exactly the ring after a partial frame", 8, {3, 64}},
        {"byte by byte past the end", 4, {1}},
    };
    const size_t frameBytes = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> stream = numberedFrames(40, frameBytes);
        TSampleRing ring(c.capacityFrames * frameBytes, frameBytes);
        size_t pushed = 0;
        for (size_t i = 0; pushed < stream.size() && i < 1000; ++i) {
            const size_t n = std::min(c.pushLengths[i % c.pushLengths.size()], stream.size() - pushed);
            ring.write(stream.data() + pushed, n);
            pushed += n;
            EXPECT_LE(ring.queued(), ring.capacity());
        }
        ASSERT_EQ(pushed, stream.size());

        // What is left is the newest frames, each whole, consecutive up to the last one pushed.
        std::vector<uint8_t> out;
        drain(ring, frameBytes, out);
        const std::vector<long> numbers = frameNumbers(out, frameBytes);
        ASSERT_FALSE(numbers.empty());
        EXPECT_LE(numbers.size(), c.capacityFrames);
        EXPECT_EQ(numbers.back(), 39);
        for (size_t k = 1; k < numbers.size(); ++k)
            EXPECT_EQ(numbers[k], numbers[k - 1] + 1);
    }
}
