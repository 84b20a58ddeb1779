// The capture feed against the real audio library on its no-sound output device: what is
// pushed, when playback starts, and that a playing stream's volume is left alone.
#include "CaptureProc.h"
#include "EngineState.h"
#include "PulseServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

class CaptureFeed : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    }
    void TearDown() override
    {
        BASS_StreamFree(state.OutputStream);
        state.OutputStream = 0;
        BASS_Free();
    }

    void makeStream(bool isFloat)
    {
        state.UseFloat = isFloat;
        state.OutputStream =
            BASS_StreamCreate(44100, 2, isFloat ? BASS_SAMPLE_FLOAT : 0, STREAMPROC_PUSH, nullptr);
        ASSERT_NE(state.OutputStream, 0u);
        BASS_ChannelSetAttribute(state.OutputStream, BASS_ATTRIB_VOL, 0.0f);
    }

    DWORD queued() { return BASS_StreamPutData(state.OutputStream, nullptr, 0); }

    // What the capture feed reads; its user value.
    vt::engine::TEngineState state;

    vt::test::PulseServer server{[] {
        vt::test::PulseServer::Options o;
        o.sineSource = false;
        return o;
    }()};
};

struct StartCase {
    const char* name;
    int32_t mode;
    int32_t bufferMs;
    DWORD blockBytes;
    int blocksBeforeStart; // blocks that stay below the threshold
};

class CaptureStart : public CaptureFeed, public ::testing::WithParamInterface<StartCase> {};

TEST_P(CaptureStart, PlaybackStartsOnceTheThresholdIsQueued)
{
    const StartCase& c = GetParam();
    makeStream(false);
    state.OutputApiMode = c.mode;
    state.BufferMs = c.bufferMs;
    state.TargetVolume.store(0.8f);
    std::vector<unsigned char> block(c.blockBytes, 0);
    for (int i = 0; i < c.blocksBeforeStart; ++i) {
        EXPECT_EQ(CaptureProc(0, block.data(), DWORD(block.size()), &state), TRUE);
        EXPECT_NE(BASS_ChannelIsActive(state.OutputStream), DWORD(BASS_ACTIVE_PLAYING)) << "block " << i;
    }
    CaptureProc(0, block.data(), DWORD(block.size()), &state);
    EXPECT_EQ(BASS_ChannelIsActive(state.OutputStream), DWORD(BASS_ACTIVE_PLAYING));
    // The fade-in goes to TargetVolume.
    EXPECT_TRUE(BASS_ChannelIsSliding(state.OutputStream, BASS_ATTRIB_VOL));
    // A quarter second, or longer when a busy machine holds the playback thread back.
    float volume = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        BASS_ChannelGetAttribute(state.OutputStream, BASS_ATTRIB_VOL, &volume);
    } while (volume != 0.8f && std::chrono::steady_clock::now() < deadline);
    EXPECT_FLOAT_EQ(volume, 0.8f);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CaptureStart,
    ::testing::Values(
        // DirectSound, 200 ms: 0.05 s = 8820 bytes; 10 ms blocks of 1764 bytes: the fifth starts.
        StartCase{"DirectSound200", 1, 200, 1764, 4},
        // WASAPI, 75 ms: 0.015 s = 2646 bytes; 1 ms blocks of 176 bytes: the 16th (2816) starts.
        StartCase{"Wasapi75", 2, 75, 176, 15},
        // Bufferless: 2 ms = 352 bytes whatever the buffer; 1 ms blocks: the second starts.
        StartCase{"Bufferless200", 3, 200, 176, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureFeed, ZeroLengthPushesNothingAndDoesNotStart)
{
    makeStream(false);
    state.OutputApiMode = 3;
    EXPECT_EQ(CaptureProc(0, nullptr, 0, &state), TRUE);
    EXPECT_EQ(queued(), 0u);
    EXPECT_NE(BASS_ChannelIsActive(state.OutputStream), DWORD(BASS_ACTIVE_PLAYING));
}

TEST_F(CaptureFeed, WhilePlayingBlocksAreOnlyPushed)
{
    makeStream(false);
    state.OutputApiMode = 3;
    state.TargetVolume.store(0.8f); // a fade would head here, away from the volume set below
    // A second queued keeps the stream playing through the whole test.
    std::vector<unsigned char> second(44100 * 4, 0);
    CaptureProc(0, second.data(), DWORD(second.size()), &state);
    ASSERT_EQ(BASS_ChannelIsActive(state.OutputStream), DWORD(BASS_ACTIVE_PLAYING));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the fade-in is over
    BASS_ChannelSetAttribute(state.OutputStream, BASS_ATTRIB_VOL, 0.3f);
    std::vector<unsigned char> block(1764, 0);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(BASS_ChannelIsActive(state.OutputStream), DWORD(BASS_ACTIVE_PLAYING));
        CaptureProc(0, block.data(), DWORD(block.size()), &state);
        EXPECT_FALSE(BASS_ChannelIsSliding(state.OutputStream, BASS_ATTRIB_VOL));
        float volume = 0;
        BASS_ChannelGetAttribute(state.OutputStream, BASS_ATTRIB_VOL, &volume);
        EXPECT_FLOAT_EQ(volume, 0.3f);
    }
}

// Collects the first rendered bytes of the stream.
struct Tap {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(64 * 1024);
    std::atomic<size_t> filled{0};
    static void Proc(HDSP, DWORD, void* buffer, DWORD length, void* user)
    {
        auto* tap = static_cast<Tap*>(user);
        const size_t at = tap->filled.load();
        const size_t n = std::min<size_t>(length, tap->bytes.size() - at);
        std::memcpy(tap->bytes.data() + at, buffer, n);
        tap->filled.store(at + n);
    }
};

struct PushCase {
    const char* name;
    bool isFloat;
    bool flip;
};

class CapturePush : public CaptureFeed, public ::testing::WithParamInterface<PushCase> {};

TEST_P(CapturePush, WhatPlaysIsTheFlippedBlockOrTheBlockAsCaptured)
{
    const PushCase& c = GetParam();
    makeStream(c.isFloat);
    state.OutputApiMode = 3;
    state.FlipPhase.store(c.flip);
    Tap tap;
    ASSERT_NE(BASS_ChannelSetDSP(state.OutputStream, &Tap::Proc, &tap, 100), 0u);

    const size_t frames = 441;
    std::vector<unsigned char> block;
    std::vector<unsigned char> expected;
    if (c.isFloat) {
        std::vector<float> s(frames * 2), e(frames * 2);
        for (size_t i = 0; i < frames; ++i) {
            s[2 * i] = float(i) / frames - 0.5f;
            s[2 * i + 1] = 0.25f;
            e[2 * i] = c.flip ? -s[2 * i] : s[2 * i];
            e[2 * i + 1] = 0.25f;
        }
        block.assign(reinterpret_cast<unsigned char*>(s.data()),
                     reinterpret_cast<unsigned char*>(s.data() + s.size()));
        expected.assign(reinterpret_cast<unsigned char*>(e.data()),
                        reinterpret_cast<unsigned char*>(e.data() + e.size()));
    } else {
        std::vector<int16_t> s(frames * 2), e(frames * 2);
        for (size_t i = 0; i < frames; ++i) {
            s[2 * i] = int16_t(int(i) * 140 - 30000);
            s[2 * i + 1] = 1234;
            e[2 * i] = c.flip ? int16_t(~s[2 * i]) : s[2 * i];
            e[2 * i + 1] = 1234;
        }
        block.assign(reinterpret_cast<unsigned char*>(s.data()),
                     reinterpret_cast<unsigned char*>(s.data() + s.size()));
        expected.assign(reinterpret_cast<unsigned char*>(e.data()),
                        reinterpret_cast<unsigned char*>(e.data() + e.size()));
    }
    CaptureProc(0, block.data(), DWORD(block.size()), &state);
    for (int i = 0; i < 200 && tap.filled.load() < 32 * 1024; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The block appears in what was rendered. The stream plays through its drift resampler and
    // fades sound in and out where it starts and stops, so the middle of the block is looked for,
    // sample by sample within the resampler's error (the flip changes the left samples by far
    // more).
    auto samples = [&](const unsigned char* bytes, size_t count) {
        std::vector<double> out(count);
        for (size_t i = 0; i < count; ++i) {
            if (c.isFloat) {
                float v;
                std::memcpy(&v, bytes + 4 * i, 4);
                out[i] = v;
            } else {
                int16_t v;
                std::memcpy(&v, bytes + 2 * i, 2);
                out[i] = v / 32768.0;
            }
        }
        return out;
    };
    const size_t sampleBytes = c.isFloat ? 4 : 2;
    const std::vector<double> want = samples(expected.data(), expected.size() / sampleBytes);
    const std::vector<double> got = samples(tap.bytes.data(), tap.filled.load() / sampleBytes);
    // Past the 5 ms fade-in (220 frames at 44100 Hz), before the 3 ms fade-out (132 frames) that
    // the end of the block brings, since nothing follows it: the stream plays the block up to
    // the resampler's reach (40 frames) before its end, so the fade starts at frame 269.
    const size_t from = 2 * 222, to = 2 * 266;
    bool found = false;
    for (size_t at = 0; !found && at + to <= got.size(); at += 2) {
        found = true;
        for (size_t i = from; found && i < to; ++i)
            found = std::fabs(got[at + i] - want[i]) < 1e-3;
    }
    EXPECT_TRUE(found);
}

INSTANTIATE_TEST_SUITE_P(Formats, CapturePush,
                         ::testing::Values(PushCase{"Int16Flipped", false, true},
                                           PushCase{"Int16AsCaptured", false, false},
                                           PushCase{"FloatFlipped", true, true},
                                           PushCase{"FloatAsCaptured", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
