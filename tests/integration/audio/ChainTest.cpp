// A push stream's processing chain on a private server: the equalizer heard on the sink's
// monitor, DSP callbacks in priority order on the playback thread, and removal while playing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "AudioLibrary.h"
#include "AudioTestKit.h"
#include "support/PulseServer.h"
#include "support/SignalAnalysis.h"

using namespace vt::test;
using namespace std::chrono_literals;

namespace {

constexpr double kAmplitude = 0.1;  // -20 dBFS: +15 dB stays clear of full scale
const double kLevelDb = 20 * std::log10(kAmplitude);

class ChainTest : public AudioLibraryTest {
protected:
    void SetUp() override
    {
        AudioLibraryTest::SetUp();
        ASSERT_TRUE(BASS_GetDeviceInfo(0, nullptr));  // a fresh device list for this server
        const int device = outputDeviceFor(server.sinkName(0));
        ASSERT_GT(device, 1);
        ASSERT_TRUE(BASS_Init(device, 48000, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    }

    // Level in dBFS of a tone of `frequency` fed into a stream of `rate` with the equalizer set
    // to `eq` (none when `eq` is null), as heard on the monitor.
    double heardToneDb(unsigned rate, bool isFloat, double frequency, const BASS_DX8_PARAMEQ* eq,
                       BASS_DX8_PARAMEQ* applied = nullptr)
    {
        const HSTREAM s = BASS_StreamCreate(rate, 2, isFloat ? BASS_SAMPLE_FLOAT : 0, STREAMPROC_PUSH, nullptr);
        EXPECT_NE(s, 0u) << BASS_ErrorGetCode();
        if (eq) {
            const HFX fx = BASS_ChannelSetFX(s, BASS_FX_DX8_PARAMEQ, 0);
            EXPECT_NE(fx, 0u) << BASS_ErrorGetCode();
            EXPECT_TRUE(BASS_FXSetParameters(fx, eq)) << BASS_ErrorGetCode();
            if (applied) {
                EXPECT_TRUE(BASS_FXGetParameters(fx, applied));
            }
        }
        StreamFeeder feeder(s, rate, isFloat, sineGenerator(rate, frequency, kAmplitude));
        feeder.start();
        std::this_thread::sleep_for(500ms);  // the filter and the server's buffer settle
        const StereoSignal rec = recordSource(server.monitorName(0), 48000, 1.0);
        feeder.stop();
        EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_PLAYING));
        BASS_StreamFree(s);
        EXPECT_GT(rec.frames(), 0u);
        const ChannelLevels tone = steadyToneDb(rec, frequency);
        EXPECT_NEAR(tone.left, tone.right, 0.2);  // both channels filtered alike
        return tone.left;
    }

    PulseServer server;
};

}  // namespace

// +15 dB at 1 kHz over 24 semitones: the 1 kHz tone comes out 15 dB louder, the bass and treble
// tones far less; each tone measured on its own against the same tone without the equalizer.
TEST_F(ChainTest, EqualizerLiftsItsBand)
{
    const BASS_DX8_PARAMEQ boost{1000, 24, 15};
    struct Case {
        bool isFloat;
        double frequency;
        double minLift, maxLift;  // dB
    };
    const Case cases[] = {
        {true, 1000, 14, 16},
        {false, 1000, 14, 16},
        // Two octaves wide: 110 Hz (over three octaves below) and 11 kHz (over three above) get
        // a small part of it; a peaking boost never cuts.
        {true, 110, -0.5, 5},
        {true, 11000, -0.5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frequency << " Hz " << (c.isFloat ? "float" : "16-bit"));
        const double plain = heardToneDb(48000, c.isFloat, c.frequency, nullptr);
        EXPECT_NEAR(plain, kLevelDb, 0.5);
        const double lifted = heardToneDb(48000, c.isFloat, c.frequency, &boost);
        std::printf("%s %.0f Hz: %.2f dBFS plain, lifted by %.2f dB\n", c.isFloat ? "float" : "16-bit",
                    c.frequency, plain, lifted - plain);
        EXPECT_GE(lifted - plain, c.minLift);
        EXPECT_LE(lifted - plain, c.maxLift);
    }
    // Gain 0 leaves a tone as it was.
    const BASS_DX8_PARAMEQ flat{1000, 24, 0};
    EXPECT_NEAR(heardToneDb(48000, true, 1000, &flat), kLevelDb, 0.5);
}

// At 22050 Hz the treble band's 11000 Hz centre acts at a third of the rate, 7350 Hz: a tone
// there gets the full gain, one at 10 kHz (half an octave above) less.
TEST_F(ChainTest, TrebleBandMovesDownAtLowRates)
{
    const BASS_DX8_PARAMEQ treble{11000, 12, 15};
    BASS_DX8_PARAMEQ applied{};
    const double plainCentre = heardToneDb(22050, true, 7350, nullptr);
    const double liftedCentre = heardToneDb(22050, true, 7350, &treble, &applied);
    EXPECT_FLOAT_EQ(applied.fCenter, 7350.0f);
    std::printf("22050 Hz stream, 7350 Hz lifted by %.2f dB\n", liftedCentre - plainCentre);
    EXPECT_NEAR(liftedCentre - plainCentre, 15, 1);

    const double plainHigh = heardToneDb(22050, true, 10000, nullptr);
    const double liftedHigh = heardToneDb(22050, true, 10000, &treble);
    EXPECT_LT(liftedHigh - plainHigh, liftedCentre - plainCentre - 3);
    // The band sits at 7350 Hz, not at 11025 Hz: a tone at 4900 Hz (half an octave below) is
    // lifted about as much as one half an octave above would be.
    const double plainLow = heardToneDb(22050, true, 7350 / std::sqrt(2.0), nullptr);
    const double liftedLow = heardToneDb(22050, true, 7350 / std::sqrt(2.0), &treble);
    EXPECT_GT(liftedLow - plainLow, 5);
    EXPECT_LT(liftedLow - plainLow, liftedCentre - plainCentre - 3);
}

// ---- DSP callbacks ----

namespace {

// What the DSP callbacks saw, in fixed arrays (no allocation or lock on the playback thread).
struct CallLog {
    static constexpr int kMax = 4000;
    std::atomic<int> count{0};
    int tag[kMax] = {};
    double peak[kMax] = {};
    std::thread::id thread[kMax];
};

struct DspTag {
    CallLog* log;
    int tag;
    HDSP handle = 0;
    std::atomic<int> wrongHandle{0};
};

void logDsp(HDSP handle, DWORD, void* buffer, DWORD length, void* user)
{
    auto* t = static_cast<DspTag*>(user);
    if (t->handle && handle != t->handle)
        t->wrongHandle.fetch_add(1);
    const int i = t->log->count.fetch_add(1);
    if (i >= CallLog::kMax)
        return;
    double peak = 0;
    const float* s = static_cast<const float*>(buffer);
    for (DWORD k = 0; k < length / 4; ++k)
        peak = std::max(peak, double(std::fabs(s[k])));
    t->log->tag[i] = t->tag;
    t->log->peak[i] = peak;
    t->log->thread[i] = std::this_thread::get_id();
}

}  // namespace

// DSPs at priorities 6, 5, 1 and 0 and the equalizer at 5, set in a scrambled order: each block
// runs them highest first, on one thread that is not the caller's; the DSP at 5 set after the
// equalizer sees its lift, the one at 6 does not.
TEST_F(ChainTest, DspsRunInPriorityOrderOnThePlaybackThread)
{
    const HSTREAM s = BASS_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
    ASSERT_NE(s, 0u);
    CallLog log;
    DspTag p6{&log, 6}, p5{&log, 5}, p1{&log, 1}, p0{&log, 0};
    // Set before anything plays, so every block the log sees is a whole pass.
    p1.handle = BASS_ChannelSetDSP(s, &logDsp, &p1, 1);
    const HFX fx = BASS_ChannelSetFX(s, BASS_FX_DX8_PARAMEQ, 5);
    p0.handle = BASS_ChannelSetDSP(s, &logDsp, &p0, 0);
    p5.handle = BASS_ChannelSetDSP(s, &logDsp, &p5, 5);
    p6.handle = BASS_ChannelSetDSP(s, &logDsp, &p6, 6);
    ASSERT_NE(fx, 0u);
    for (DspTag* t : {&p6, &p5, &p1, &p0})
        ASSERT_NE(t->handle, 0u);
    const BASS_DX8_PARAMEQ boost{1000, 24, 15};
    ASSERT_TRUE(BASS_FXSetParameters(fx, &boost));
    EXPECT_EQ(log.count.load(), 0);  // nothing runs while stopped

    StreamFeeder feeder(s, 48000, true, sineGenerator(48000, 1000, kAmplitude));
    feeder.start();
    std::this_thread::sleep_for(1200ms);
    feeder.stop();
    BASS_ChannelStop(s);
    const int n = std::min(log.count.load(), CallLog::kMax);
    ASSERT_GE(n, 4 * 40);  // over a second of blocks of at most 20 ms

    const int order[] = {6, 5, 1, 0};
    const std::thread::id playback = log.thread[0];
    EXPECT_NE(playback, std::this_thread::get_id());
    int lifted = 0, passes = 0;
    for (int i = 0; i + 3 < n; i += 4) {
        for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(log.tag[i + k], order[k]) << "call " << i + k;
            EXPECT_EQ(log.thread[i + k], playback) << "call " << i + k;
        }
        // A full block of the tone: before the equalizer at most the fed peak, after it about
        // 15 dB (5.6 times) more; the DSPs below see what the one at 5 saw.
        if (log.peak[i] > 0.9 * kAmplitude) {
            ++passes;
            EXPECT_LE(log.peak[i], kAmplitude * 1.01);
            lifted += log.peak[i + 1] > 4.5 * kAmplitude && log.peak[i + 1] < 7 * kAmplitude;
            EXPECT_DOUBLE_EQ(log.peak[i + 2], log.peak[i + 1]);
            EXPECT_DOUBLE_EQ(log.peak[i + 3], log.peak[i + 1]);
        }
    }
    EXPECT_GT(passes, 30);
    // The filter's first block rises from rest.
    EXPECT_GE(lifted, passes - 2);
    for (DspTag* t : {&p6, &p5, &p1, &p0})
        EXPECT_EQ(t->wrongHandle.load(), 0);
}

namespace {

// A DSP that takes its time and notes whether it was still running, or called again, once its
// removal had returned.
struct Removable {
    std::atomic<bool> removed{false};
    std::atomic<int> calls{0};
    std::atomic<int> afterRemoval{0};
};

void slowDsp(HDSP, DWORD, void*, DWORD, void* user)
{
    auto* r = static_cast<Removable*>(user);
    if (r->removed.load())
        r->afterRemoval.fetch_add(1);
    r->calls.fetch_add(1);
    // About a millisecond of work, so a removal that does not wait meets a running call.
    const auto until = std::chrono::steady_clock::now() + 1ms;
    while (std::chrono::steady_clock::now() < until) {
    }
    if (r->removed.load())
        r->afterRemoval.fetch_add(1);
}

void countDsp(HDSP, DWORD, void*, DWORD, void* user) { static_cast<std::atomic<int>*>(user)->fetch_add(1); }

}  // namespace

// DSPs removed while the stream plays, at random points of the playback cycle: none is called
// or still running after BASS_ChannelRemoveDSP returns, and the DSP that stays keeps running.
TEST_F(ChainTest, RemovedDspIsNeverCalledAgain)
{
    const HSTREAM s = BASS_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
    ASSERT_NE(s, 0u);
    std::atomic<int> stayCalls{0};
    ASSERT_NE(BASS_ChannelSetDSP(s, &countDsp, &stayCalls, 3), 0u);
    StreamFeeder feeder(s, 48000, true, sineGenerator(48000, 440, kAmplitude));
    feeder.start();
    std::this_thread::sleep_for(200ms);

    constexpr int kRounds = 20;
    Removable removables[kRounds];
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        Removable& r = removables[round];
        const HDSP dsp = BASS_ChannelSetDSP(s, &slowDsp, &r, round % 5);
        ASSERT_NE(dsp, 0u);
        // Wait until it runs, then remove it a varying time into the cycle.
        const auto deadline = std::chrono::steady_clock::now() + 1s;
        while (r.calls.load() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_GE(r.calls.load(), 2);
        std::this_thread::sleep_for(std::chrono::microseconds(round * 700));
        ASSERT_TRUE(BASS_ChannelRemoveDSP(s, dsp));
        r.removed = true;
        const int callsAtRemoval = r.calls.load();
        std::this_thread::sleep_for(60ms);
        EXPECT_EQ(r.afterRemoval.load(), 0);
        EXPECT_EQ(r.calls.load(), callsAtRemoval);
        EXPECT_FALSE(BASS_ChannelRemoveDSP(s, dsp));
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    }
    const int stayBefore = stayCalls.load();
    std::this_thread::sleep_for(200ms);
    EXPECT_GT(stayCalls.load(), stayBefore);
    feeder.stop();
    for (const Removable& r : removables)
        EXPECT_EQ(r.afterRemoval.load(), 0);
}

namespace {

// A DSP that, on its first call, makes the calls that would change or free its own stream
// from inside the playback thread, and notes what each returned.
struct ReentrantDsp {
    HSTREAM stream = 0;
    HFX fx = 0;
    HDSP self = 0;
    std::atomic<int> calls{0};
    std::atomic<bool> done{false};
    DWORD results[5] = {};
    int errors[5] = {};
};

void noDsp(HDSP, DWORD, void*, DWORD, void*) {}

void reentrantDsp(HDSP handle, DWORD, void*, DWORD, void* user)
{
    auto* r = static_cast<ReentrantDsp*>(user);
    if (r->calls.fetch_add(1) != 0)
        return;
    r->results[0] = BASS_ChannelSetDSP(r->stream, &noDsp, nullptr, 0);
    r->errors[0] = BASS_ErrorGetCode();
    r->results[1] = BASS_ChannelSetFX(r->stream, BASS_FX_DX8_PARAMEQ, 0);
    r->errors[1] = BASS_ErrorGetCode();
    r->results[2] = BASS_ChannelRemoveFX(r->stream, r->fx);
    r->errors[2] = BASS_ErrorGetCode();
    r->results[3] = BASS_ChannelRemoveDSP(r->stream, handle);
    r->errors[3] = BASS_ErrorGetCode();
    r->results[4] = BASS_StreamFree(r->stream);
    r->errors[4] = BASS_ErrorGetCode();
    r->done = true;
}

}  // namespace

// Changing the chain or freeing the stream from inside one of its DSPs is refused with
// BASS_ERROR_BUSY: the entry running and the stream stay as they are, and the stream plays on.
TEST_F(ChainTest, ChainChangesFromInsideADspAreRefused)
{
    ReentrantDsp r;
    r.stream = BASS_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
    ASSERT_NE(r.stream, 0u);
    r.fx = BASS_ChannelSetFX(r.stream, BASS_FX_DX8_PARAMEQ, 5);
    ASSERT_NE(r.fx, 0u);
    r.self = BASS_ChannelSetDSP(r.stream, &reentrantDsp, &r, 1);
    ASSERT_NE(r.self, 0u);
    StreamFeeder feeder(r.stream, 48000, true, sineGenerator(48000, 440, kAmplitude));
    feeder.start();
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!r.done.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(r.done.load()) << "the DSP never finished its calls";
    const char* calls[] = {"SetDSP", "SetFX", "RemoveFX", "RemoveDSP", "StreamFree"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r.results[i], 0u) << calls[i];
        EXPECT_EQ(r.errors[i], BASS_ERROR_BUSY) << calls[i];
    }
    // Still one chain, still playing, the DSP still called; outside the DSP the calls work.
    const int before = r.calls.load();
    std::this_thread::sleep_for(200ms);
    EXPECT_GT(r.calls.load(), before);
    EXPECT_EQ(BASS_ChannelIsActive(r.stream), DWORD(BASS_ACTIVE_PLAYING));
    feeder.stop();
    EXPECT_TRUE(BASS_ChannelRemoveFX(r.stream, r.fx));
    EXPECT_TRUE(BASS_ChannelRemoveDSP(r.stream, r.self));
    EXPECT_TRUE(BASS_StreamFree(r.stream));
}
