// Push streams playing into a null sink of a private server, heard on the sink's monitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "AudioLibrary.h"
#include "AudioTestKit.h"
#include "support/Continuity.h"
#include "support/MachineStalls.h"
#include "support/PulseServer.h"
#include "support/SignalAnalysis.h"

using namespace vt::test;
using namespace std::chrono_literals;

namespace {

constexpr unsigned kRate = 48000;
constexpr double kAmplitude = 0.25;  // -12 dBFS
const double kLevelDb = 20 * std::log10(kAmplitude);

class PushStreamTest : public AudioLibraryTest {
protected:
    // Opens vt_sink0 and a stream on it.
    HSTREAM openStream(bool isFloat, DWORD initFlags = 0)
    {
        const int device = outputDeviceFor(server.sinkName(0));
        EXPECT_GT(device, 1);
        EXPECT_TRUE(BASS_Init(device, 44100, initFlags, nullptr, nullptr)) << BASS_ErrorGetCode();
        HSTREAM s = BASS_StreamCreate(kRate, 2, isFloat ? BASS_SAMPLE_FLOAT : 0, STREAMPROC_PUSH, nullptr);
        EXPECT_NE(s, 0u) << BASS_ErrorGetCode();
        return s;
    }

    // Waits up to `timeout` for the stream to reach `state`.
    static bool waitForState(HSTREAM s, DWORD state, std::chrono::milliseconds timeout)
    {
        for (auto waited = 0ms; waited < timeout; waited += 5ms) {
            if (BASS_ChannelIsActive(s) == state)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    PulseServer server;
};

// The fed sine's level on the envelope's scale (the rms of a sine is 3 dB below its peak).
const double kFullRmsDb = kLevelDb - 3.01;

// The left channel's envelope in 5 ms windows, up to the last audible one.
std::vector<double> envelopeUpToSilence(const StereoSignal& recording)
{
    std::vector<double> env = envelopeDb(recording.left, kRate, 0.005);
    const auto lastLoud = std::find_if(env.rbegin(), env.rend(), [](double db) { return db > -70; });
    env.resize(size_t(env.rend() - lastLoud));
    return env;
}

// The sink's latency as the server reports it, in seconds.
double sinkLatency(const PulseServer& server, const std::string& sink)
{
    const std::string text = server.pactl({"list", "sinks"});
    size_t at = text.find("Name: " + sink);
    at = text.find("Latency: ", at);
    if (at == std::string::npos)
        return 0;
    return std::stod(text.substr(at + 9)) / 1e6;
}

}  // namespace

// Volume and pan as a table: the tone on each channel of the monitor.
TEST_F(PushStreamTest, VolumeAndPanSetTheLevelOfEachChannel)
{
    HSTREAM s = openStream(true);
    StreamFeeder feeder(s, kRate, true, sineGenerator(kRate, 1000, kAmplitude));
    feeder.start();
    struct Case {
        float volume, pan;
        double leftDb, rightDb;  // relative to the fed level; -100 = silent
    };
    const Case cases[] = {
        {1.0f, 0.0f, 0, 0},
        {0.5f, 0.0f, -6.02, -6.02},
        {1.0f, -1.0f, 0, -100},
        {1.0f, 1.0f, -100, 0},
        {1.0f, -0.5f, 0, -6.02},
        {0.5f, 0.5f, -12.04, -6.02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << " pan " << c.pan);
        ASSERT_TRUE(BASS_ChannelSetAttribute(s, BASS_ATTRIB_VOL, c.volume));
        ASSERT_TRUE(BASS_ChannelSetAttribute(s, BASS_ATTRIB_PAN, c.pan));
        float read = -2;
        ASSERT_TRUE(BASS_ChannelGetAttribute(s, BASS_ATTRIB_PAN, &read));
        EXPECT_FLOAT_EQ(read, c.pan);
        std::this_thread::sleep_for(400ms);  // past the buffer queued before the change
        StereoSignal rec = recordSource(server.monitorName(0), kRate, 0.4);
        ASSERT_GT(rec.frames(), 0u);
        const ChannelLevels tone = steadyToneDb(rec, 1000);
        if (c.leftDb > -100)
            EXPECT_NEAR(tone.left, kLevelDb + c.leftDb, 0.5);
        else
            EXPECT_LT(tone.left, -80);
        if (c.rightDb > -100)
            EXPECT_NEAR(tone.right, kLevelDb + c.rightDb, 0.5);
        else
            EXPECT_LT(tone.right, -80);
    }
    feeder.stop();
}

TEST_F(PushStreamTest, SixteenBitStreamPlaysAtItsLevel)
{
    HSTREAM s = openStream(false);
    StreamFeeder feeder(s, kRate, false, sineGenerator(kRate, 440, kAmplitude));
    feeder.start();
    std::this_thread::sleep_for(300ms);
    StereoSignal rec = recordSource(server.monitorName(0), kRate, 0.5);
    const ChannelLevels tone = steadyToneDb(rec, 440);
    EXPECT_NEAR(tone.left, kLevelDb, 0.3);
    EXPECT_NEAR(tone.right, kLevelDb, 0.3);
    EXPECT_GT(correlation(rec), 0.99);
    EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_PLAYING));
}

// The capture callback's start: volume 0, then a 250 ms slide to 1.
TEST_F(PushStreamTest, SlideFromZeroRampsTheVolume)
{
    HSTREAM s = openStream(true);
    ASSERT_TRUE(BASS_ChannelSetAttribute(s, BASS_ATTRIB_VOL, 0.0f));
    StreamFeeder feeder(s, kRate, true, sineGenerator(kRate, 1000, kAmplitude));
    feeder.start(false);
    ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));  // plays, silently
    MonitorRecorder recorder(server.monitorName(0), kRate);
    ASSERT_TRUE(recorder.start());
    std::this_thread::sleep_for(300ms);
    const size_t mark = recorder.framesSoFar();
    ASSERT_TRUE(BASS_ChannelSlideAttribute(s, BASS_ATTRIB_VOL, 1.0f, 250));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(BASS_ChannelIsSliding(s, BASS_ATTRIB_VOL));
    std::this_thread::sleep_for(600ms);
    EXPECT_FALSE(BASS_ChannelIsSliding(s, BASS_ATTRIB_VOL));
    float volume = 0;
    ASSERT_TRUE(BASS_ChannelGetAttribute(s, BASS_ATTRIB_VOL, &volume));
    EXPECT_FLOAT_EQ(volume, 1.0f);
    StereoSignal rec = recorder.stop();

    const double from = double(mark) / kRate;
    auto levelAt = [&](double t) { return rmsDb(rec.slice(from + t - 0.005, from + t + 0.005).left); };
    EXPECT_LT(levelAt(-0.05), -90) << "heard before the slide";
    const double at50 = levelAt(0.05), at150 = levelAt(0.15), at400 = levelAt(0.4);
    std::printf("slide levels: 50 ms %.1f dB, 150 ms %.1f dB, 400 ms %.1f dB\n", at50, at150, at400);
    EXPECT_LT(at50, at400 - 8);
    EXPECT_LT(at50, at150);
    EXPECT_LT(at150, at400);
    EXPECT_NEAR(at400, kFullRmsDb, 0.5);
}

// A slide runs on its own time, not on the server's requests: with the sink suspended nothing
// asks for a refill, and a fade still reaches its end, on the server as well.
TEST_F(PushStreamTest, SlideReachesItsEndWithoutRefills)
{
    HSTREAM s = openStream(true);
    StreamFeeder feeder(s, kRate, true, sineGenerator(kRate, 1000, kAmplitude));
    feeder.start();
    ASSERT_TRUE(waitForState(s, BASS_ACTIVE_PLAYING, 1500ms));
    ASSERT_EQ(server.pactlStatus({"suspend-sink", server.sinkName(0), "1"}).status, 0);
    std::this_thread::sleep_for(200ms);  // a request already on its way is served
    for (const float volume : {0.5f, 0.25f}) {
        SCOPED_TRACE(testing::Message() << "slide to " << volume);
        ASSERT_TRUE(BASS_ChannelSlideAttribute(s, BASS_ATTRIB_VOL, volume, 60));
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (BASS_ChannelIsSliding(s, BASS_ATTRIB_VOL) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        EXPECT_FALSE(BASS_ChannelIsSliding(s, BASS_ATTRIB_VOL));
        float read = -1;
        ASSERT_TRUE(BASS_ChannelGetAttribute(s, BASS_ATTRIB_VOL, &read));
        EXPECT_FLOAT_EQ(read, volume);
        // The server's volume of the stream, as pactl shows it ("... / -6.02 dB").
        char db[16];
        std::snprintf(db, sizeof db, "/ %.2f dB", 20 * std::log10(volume));
        std::string inputs;
        for (auto waited = 0ms; waited < 1000ms && inputs.find(db) == std::string::npos; waited += 20ms) {
            inputs = server.pactl({"list", "sink-inputs"});
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_NE(inputs.find(db), std::string::npos) << inputs;
    }
    feeder.stop();
}

// A volume change reaches the ear after the refill period plus the sink's latency, not after
// the whole playback buffer.
TEST_F(PushStreamTest, VolumeChangeIsHeardBeforeTheBufferPlaysOut)
{
    configureLibrary(500);  // a long buffer, so the difference shows
    HSTREAM s = openStream(true, BASS_DEVICE_DSOUND);
    StreamFeeder feeder(s, kRate, true, sineGenerator(kRate, 1000, kAmplitude));
    feeder.start();
    std::this_thread::sleep_for(1500ms);
    MonitorRecorder recorder(server.monitorName(0), kRate);
    ASSERT_TRUE(recorder.start());
    std::this_thread::sleep_for(300ms);

    std::vector<double> delays;
    for (float volume : {0.1f, 1.0f, 0.1f, 1.0f, 0.1f}) {
        const size_t mark = recorder.framesSoFar();
        ASSERT_TRUE(BASS_ChannelSetAttribute(s, BASS_ATTRIB_VOL, volume));
        std::this_thread::sleep_for(700ms);
        StereoSignal rec = recorder.snapshot();
        // First 5 ms window after the mark whose level is within 3 dB of the new one.
        const double target = kFullRmsDb + 20 * std::log10(volume);
        std::vector<double> env = envelopeDb(std::vector<float>(rec.left.begin() + long(mark), rec.left.end()),
                                             kRate, 0.005);
        auto it = std::find_if(env.begin(), env.end(), [&](double db) { return std::fabs(db - target) < 3; });
        ASSERT_NE(it, env.end());
        delays.push_back(double(it - env.begin()) * 0.005);
    }
    recorder.stop();
    std::sort(delays.begin(), delays.end());
    const double median = delays[delays.size() / 2];
    const double latency = sinkLatency(server, server.sinkName(0));
    std::printf("volume change heard after %.0f ms (median); sink latency %.0f ms, buffer 500 ms\n",
                median * 1000, latency * 1000);
    EXPECT_LT(median, 0.010 + latency + 0.100);
    EXPECT_LT(median, 0.300);  // far from the 500 ms buffer
}

// BASS_ATTRIB_BUFFER 0 renders with the smallest buffer: a click pushed into the stream reaches
// the monitor sooner than with the whole playback buffer.
TEST_F(PushStreamTest, BufferAttributeZeroShortensTheRoute)
{
    // Measured here: 158-163 ms with the whole buffer, 78-83 ms with attribute 0 on
    // pipewire-pulse (150 and 55 ms on PulseAudio), so the 80 ms margin is met only by chance.
    if (server.kind() == PulseServer::Kind::PipeWire)
        GTEST_SKIP() << "on pipewire-pulse attribute 0 saves only 75-85 ms of the route (about 80 ms "
                        "stay at the smallest buffer); what the server does with a small target length "
                        "is still to be measured";
    auto routeDelay = [&](float bufferAttribute) {
        configureLibrary(200);
        HSTREAM s = openStream(true);
        EXPECT_TRUE(BASS_ChannelSetAttribute(s, BASS_ATTRIB_BUFFER, bufferAttribute));
        std::atomic<uint64_t> clickAt{UINT64_MAX};
        StreamFeeder feeder(s, kRate, true, [&](float* out, size_t count, uint64_t first) {
            for (size_t i = 0; i < count; ++i)
                out[2 * i] = out[2 * i + 1] = first + i >= clickAt.load() && first + i < clickAt.load() + 480 ? 0.5f : 0.0f;
        });
        MonitorRecorder recorder(server.monitorName(0), kRate);
        EXPECT_TRUE(recorder.start());
        feeder.start();
        std::this_thread::sleep_for(1s);
        std::vector<double> delays;
        for (int i = 0; i < 3; ++i) {
            // The click goes into the next block the feeder pushes.
            const uint64_t at = feeder.framesPushed() + kRate / 50;
            clickAt = at;
            while (feeder.framesPushed() <= at)
                std::this_thread::sleep_for(1ms);
            const size_t mark = recorder.framesSoFar();
            std::this_thread::sleep_for(600ms);
            StereoSignal rec = recorder.snapshot();
            const double onset = onsetSeconds(std::vector<float>(rec.left.begin() + long(mark), rec.left.end()), kRate, -20);
            EXPECT_GE(onset, 0);
            delays.push_back(onset);
        }
        feeder.stop();
        recorder.stop();
        BASS_Free();
        std::sort(delays.begin(), delays.end());
        return delays[1];
    };
    const double whole = routeDelay(0.205f);  // the engine passes BufferMs + 5 "as seconds"
    const double smallest = routeDelay(0.0f);
    std::printf("route: whole buffer %.0f ms, buffer attribute 0 %.0f ms\n", whole * 1000, smallest * 1000);
    EXPECT_LT(smallest + 0.080, whole);
}

// The smallest buffer is split its own way (the server holds 1.4 update periods and at least
// 8.5 ms, asked for a quarter period at a time), also where the configured buffer is no longer
// than an update period, as the engine's low-latency mode sets it at the 20 ms capture block:
// there the server once kept the whole buffer's split (5 ms in requests of 5 ms).
TEST_F(PushStreamTest, BufferAttributeZeroGivesTheServerItsShareAtEveryBuffer)
{
    struct Case {
        DWORD bufferMs, updatePeriodMs;
        unsigned blockMs;  // the feeder's pushes, as the capture block that sets the update period
        double leastServerMs;
    };
    const Case cases[] = {
        {10, 10, 20, 14.0},
        {10, 5, 10, 8.5},
        {200, 10, 20, 14.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bufferMs << " ms buffer, update period " << c.updatePeriodMs << " ms");
        BASS_Free();
        BASS_SetConfig(BASS_CONFIG_BUFFER, c.bufferMs);
        BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, c.updatePeriodMs);
        HSTREAM s = openStream(true);
        ASSERT_TRUE(BASS_ChannelSetAttribute(s, BASS_ATTRIB_BUFFER, 0.0f));
        StreamFeeder feeder(s, kRate, true, sineGenerator(kRate, 1000, kAmplitude), c.blockMs);
        feeder.start();
        // The delay control measures once a second.
        std::this_thread::sleep_for(2500ms);
        BASS_CHANNELLATENCY latency{};
        ASSERT_TRUE(BASS_ChannelGetLatency(s, &latency));
        feeder.stop();
        // What the server holds right after a refill: its share of the stream and the sink's
        // latency, less what played while the refill was on its way.
        EXPECT_GT(latency.server * 1000.0, c.leastServerMs - 1.0);
    }
}

TEST_F(PushStreamTest, StalledStreamResumesOnItsOwnWhenDataArrives)
{
    HSTREAM s = openStream(true);
    EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_STOPPED));
    StreamFeeder feeder(s, kRate, true, sineGenerator(kRate, 1000, kAmplitude));
    feeder.start();
    auto waitFor = [&](DWORD state) { return waitForState(s, state, 1000ms); };
    EXPECT_TRUE(waitFor(BASS_ACTIVE_PLAYING));
    feeder.setPaused(true);
    EXPECT_TRUE(waitFor(BASS_ACTIVE_STALLED));
    // Data again, no play request: it plays on its own.
    const DWORD queued = BASS_StreamPutData(s, std::vector<float>(kRate / 5 * 2, 0.1f).data(), kRate / 5 * 8);
    EXPECT_EQ(queued, DWORD(kRate / 5 * 8));
    feeder.setPaused(false);
    EXPECT_TRUE(waitFor(BASS_ACTIVE_PLAYING));
    feeder.stop();
    // Stop: stays stopped even with data queued, and consumes nothing.
    ASSERT_TRUE(BASS_ChannelStop(s));
    const DWORD before = BASS_StreamPutData(s, nullptr, 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_STOPPED));
    EXPECT_EQ(BASS_StreamPutData(s, nullptr, 0), before);
    // Play again without clearing: the queue is consumed.
    ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(BASS_StreamPutData(s, nullptr, 0), before);
}

// A feed that pauses comes back, whether it returns at its pace or all at once (as a feed the
// server held back does): the stream plays again within 100 ms of the first new push, at the
// delay it had, with the tone continuous. Had it started with a burst's first block, the rest
// would stay queued behind it as delay, which the drift control takes minutes to work off. Both with the engine's
// configuration and with the library's defaults (a 100 ms update period: the server asks for
// sound only that often, so the start can come that much later).
TEST_F(PushStreamTest, FeedThatPausesComesBackAtItsDelay)
{
    struct Case {
        const char* name;
        DWORD bufferMs, updatePeriodMs;
        bool burst;       // the blocks owed come at once, 2 ms apart, then real time goes on
        int pauseMs;
        unsigned blockMs = 20;
    };
    const Case cases[] = {
        {"engine, back at its pace", 200, 10, false, 300},
        {"engine, 5 ms blocks back at their pace", 200, 10, false, 300, 5},
        {"engine, back in a burst", 200, 10, true, 300},
        {"engine, a burst longer than the buffer", 200, 10, true, 1500},
        {"library defaults, back at its pace", 500, 100, false, 300},
        {"library defaults, back in a burst", 500, 100, true, 300},
    };
    constexpr double kTone = 1000;
    BusyProcessors awake;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BASS_Free();
        BASS_SetConfig(BASS_CONFIG_BUFFER, c.bufferMs);
        BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, c.updatePeriodMs);
        HSTREAM s = openStream(true);
        std::atomic<int64_t> lastDspNs{0};
        ASSERT_NE(BASS_ChannelSetDSP(s,
                                     [](HDSP, DWORD, void*, DWORD, void* user) {
                                         static_cast<std::atomic<int64_t>*>(user)->store(
                                             std::chrono::steady_clock::now().time_since_epoch().count());
                                     },
                                     &lastDspNs, 0),
                  0u);
        // The most the stream's own queue holds over `seconds`, in seconds: the median of the
        // most in each 100 ms (the machine may hold the server's requests for 20 ms now and then
        // while the feed goes on, and the queue grows meanwhile).
        auto mostQueued = [&](double seconds) {
            std::vector<DWORD> most;
            for (int i = 0; i < int(seconds * 200); ++i) {
                if (i % 20 == 0)
                    most.push_back(0);
                most.back() = std::max(most.back(), BASS_StreamPutData(s, nullptr, 0));
                std::this_thread::sleep_for(5ms);
            }
            std::nth_element(most.begin(), most.begin() + long(most.size() / 2), most.end());
            return double(most[most.size() / 2]) / (kRate * 8.0);  // float stereo
        };
        MonitorRecorder recorder(server.monitorName(0), kRate);
        ASSERT_TRUE(recorder.start());
        MachineStallProbe probe;
        StreamFeeder feeder(s, kRate, true, sineGenerator(kRate, kTone, kAmplitude), c.blockMs);
        feeder.start(true, 3 * c.blockMs * 1e-3 - 0.001);  // plays after three blocks
        ASSERT_TRUE(waitForState(s, BASS_ACTIVE_PLAYING, 1500ms));
        std::this_thread::sleep_for(1s);
        const double before = mostQueued(0.5);

        if (c.burst)
            feeder.setHeld(true);
        else
            feeder.setPaused(true);
        ASSERT_TRUE(waitForState(s, BASS_ACTIVE_STALLED, 1500ms));
        std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs) - 100ms);
        const uint64_t pushedBefore = feeder.framesPushed();
        feeder.setHeld(false);
        feeder.setPaused(false);
        // The first new push, then the first DSP run after it.
        auto firstPush = std::chrono::steady_clock::now();
        while (feeder.framesPushed() == pushedBefore && std::chrono::steady_clock::now() - firstPush < 1s)
            std::this_thread::sleep_for(200us);
        firstPush = std::chrono::steady_clock::now();
        const size_t resumedFrame = recorder.framesSoFar();
        auto dspAgain = firstPush;
        while (std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastDspNs.load())) <
                   firstPush &&
               std::chrono::steady_clock::now() - firstPush < 2s) {
            std::this_thread::sleep_for(200us);
            dspAgain = std::chrono::steady_clock::now();
        }
        // A burst is over once the blocks owed have come, 2 ms apart (or as the machine let the
        // feeder push them), and the next at its pace.
        const double burstMs = c.burst ? feeder.lastBurstMs() + c.blockMs : 0.0;
        const double startMs = std::chrono::duration<double, std::milli>(dspAgain - firstPush).count();
        EXPECT_LT(startMs, burstMs + 100.0 + (c.updatePeriodMs >= 100 ? c.updatePeriodMs : 0)) << "the DSP ran again";
        EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_PLAYING));

        const double after = mostQueued(1.5);
        const StereoSignal heard = recorder.stop();
        feeder.stop();
        // The queue may differ by about one push and one of the server's requests.
        EXPECT_LT(after, before + (c.blockMs + c.updatePeriodMs + 5) * 1e-3) << "queued before the pause " << before << " s";
        // From past the fade-in after the tone came back (behind what the server held) to the
        // end: the tone without a break.
        const StereoSignal back = heard.slice(double(resumedFrame) / kRate, heard.seconds());
        const double returned = steadyFromSeconds(back.left, kRate, kTone);
        ASSERT_GE(returned, 0.0) << "the tone did not come back";
        const ContinuityReport r = measureContinuity(back.left, kRate, kTone, returned + 0.05);
        EXPECT_GT(r.windows, 100u);
        // What the server holds here: at least half the buffer less the queue's 10 ms reserve,
        // less the stream's dry margin (with no push for that long the stream takes the feed for
        // stopped an update period and 5 ms before the server would run out, and fades out).
        const double from = double(resumedFrame) / kRate + returned + 0.05;
        const double heldMs = 0.5 * c.bufferMs - 10.0 - (c.updatePeriodMs + 5.0);
        EXPECT_EQ(probe.unexplained(r, recorder, kRate, from, server.breakingStallMs(heldMs)), 0u)
            << probe.describe(r, recorder, kRate, from) << ", measured from 50 ms after the tone came back";
        EXPECT_NEAR(r.medianLevelDb, kLevelDb, 0.5);
        BASS_StreamFree(s);
    }
}

// A stalled stream fed in a burst that does not end (20 ms blocks every 4 ms) waits for the
// feed's pace, and meanwhile keeps no more than the buffer and the reserve (10 ms), plus what
// comes in between requests of the server (every 10 ms, one may come late): older sound would
// only be heard late.
TEST_F(PushStreamTest, StalledStreamKeepsNoMoreThanItsBuffer)
{
    HSTREAM s = openStream(true);
    StreamFeeder feeder(s, kRate, true, sineGenerator(kRate, 1000, kAmplitude));
    feeder.start();
    ASSERT_TRUE(waitForState(s, BASS_ACTIVE_PLAYING, 1500ms));
    feeder.stop();
    ASSERT_TRUE(waitForState(s, BASS_ACTIVE_STALLED, 1500ms));
    // A burst has no gap as long as the feed's own pace: the feed keeps its 4 ms steps as the
    // capture thread would, on processors kept awake.
    BusyProcessors awake;
    MachineStallProbe probe;
    const double from = steadySeconds();
    const std::vector<float> block(kRate / 50 * 2, 0.1f);
    DWORD most = 0;
    std::thread burst([&] {
        runAtCapturePriority();
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < 250; ++i) {  // 5 s of sound in 1 s
            most = std::max(most, BASS_StreamPutData(s, block.data(), DWORD(block.size() * 4)));
            next += 4ms;
            std::this_thread::sleep_until(next);
        }
    });
    burst.join();
    // Plus a push for every 4 ms the machine held the server's requests back.
    const double held = probe.longestBetween(from, steadySeconds());
    const double bound = 0.200 + 0.010 + 0.020 * 5 + 0.020 + 0.020 * std::ceil(held / 4.0);
    EXPECT_LT(double(most) / (kRate * 8.0), bound);
}

// Fed much faster than it plays, the stream's queue stays near its ring size and each push
// returns at once.
TEST_F(PushStreamTest, PutDataNeverBlocksAndKeepsTheDelayBounded)
{
    HSTREAM s = openStream(true);
    ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));
    std::vector<float> block(kRate / 50 * 2, 0.1f);  // 20 ms
    const DWORD blockBytes = DWORD(block.size() * 4);
    const auto start = std::chrono::steady_clock::now();
    DWORD queued = 0, most = 0;
    for (int i = 0; i < 500; ++i) {  // 10 s of audio
        queued = BASS_StreamPutData(s, block.data(), blockBytes);
        most = std::max(most, queued);
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double bytesPerSecond = kRate * 8.0;
    std::printf("10 s of audio pushed in %.1f ms; queue %.2f s\n", took * 1000, queued / bytesPerSecond);
    EXPECT_LT(took, 1.0);  // far less than the 10 s it holds
    EXPECT_GE(queued / bytesPerSecond, 1.9);
    EXPECT_LE(most / bytesPerSecond, 2.05);
}

// The stop sequence: a 60 ms slide to 0, 50 ms later stop and free. What reaches the monitor
// fades out; nothing near full level is cut off.
TEST_F(PushStreamTest, StopAfterFadeOutDoesNotClick)
{
    HSTREAM s = openStream(true);
    StreamFeeder feeder(s, kRate, true, sineGenerator(kRate, 1000, kAmplitude));
    feeder.start();
    std::this_thread::sleep_for(800ms);
    MonitorRecorder recorder(server.monitorName(0), kRate);
    ASSERT_TRUE(recorder.start());
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(BASS_ChannelSlideAttribute(s, BASS_ATTRIB_VOL, 0.0f, 60));
    std::this_thread::sleep_for(50ms);
    feeder.stop();
    ASSERT_TRUE(BASS_ChannelStop(s));
    ASSERT_TRUE(BASS_StreamFree(s));
    std::this_thread::sleep_for(500ms);
    StereoSignal rec = recorder.stop();

    const std::vector<double> env = envelopeUpToSilence(rec);
    ASSERT_GT(env.size(), 4u);
    // The last 10 ms before silence are well below full level.
    EXPECT_LT(std::max(env.back(), env[env.size() - 2]), kFullRmsDb - 12) << "cut at " << env.back() << " dB";
}

// A stop or free while the stream is audible, with no fade asked for (or after a fade-in that
// restarted it), fades it out first: what the sink played last is well below full level.
TEST_F(PushStreamTest, StopOrFreeWhileAudibleFadesOutFirst)
{
    for (const bool freeIt : {false, true}) {
        SCOPED_TRACE(freeIt ? "free" : "stop");
        HSTREAM s = openStream(true);
        StreamFeeder feeder(s, kRate, true, sineGenerator(kRate, 1000, kAmplitude));
        feeder.start();
        std::this_thread::sleep_for(800ms);
        MonitorRecorder recorder(server.monitorName(0), kRate);
        ASSERT_TRUE(recorder.start());
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(BASS_ChannelSlideAttribute(s, BASS_ATTRIB_VOL, 1.0f, 250));  // going up, not out
        feeder.stop();
        ASSERT_TRUE(freeIt ? BASS_StreamFree(s) : BASS_ChannelStop(s));
        std::this_thread::sleep_for(400ms);
        const StereoSignal rec = recorder.stop();
        if (!freeIt)
            BASS_StreamFree(s);
        BASS_Free();

        const std::vector<double> env = envelopeUpToSilence(rec);
        ASSERT_GT(env.size(), 4u);
        EXPECT_LT(env.back(), kFullRmsDb - 9) << "cut at " << env.back() << " dB";
    }
}

// The server remembers streams' volumes and devices by a key. Ours is our own: a fade to 0 at
// OFF must not become the volume of another program's music stream.
TEST_F(PushStreamTest, OurFadesToZeroDoNotReachOtherProgramsStreams)
{
    if (server.kind() == PulseServer::Kind::PipeWire)
        GTEST_SKIP() << "pipewire-pulse has no module-stream-restore; WirePlumber keeps the stream "
                        "memory there, and the fixture turns it off";
    ASSERT_EQ(server.pactlStatus({"load-module", "module-stream-restore"}).status, 0);
    HSTREAM s = openStream(true);
    StreamFeeder feeder(s, kRate, true, sineGenerator(kRate, 1000, kAmplitude));
    feeder.start();
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(BASS_ChannelSlideAttribute(s, BASS_ATTRIB_VOL, 0.0f, 60));
    std::this_thread::sleep_for(50ms);
    feeder.stop();
    ASSERT_TRUE(BASS_StreamFree(s));

    // Another program's music stream, playing a second of tone.
    const std::string tone = server.runtimeDir() + "/tone.wav";
    ASSERT_EQ(runProcess({"sox", "-n", "-r", "48000", "-c", "2", tone, "synth", "1", "sine", "440"}).status, 0);
    std::thread player([&] {
        runProcess({"paplay", "--server=" + server.address(), "--device=" + server.sinkName(0),
                    "--property=media.role=music", "--client-name=other-player", tone});
    });
    std::string volume;
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (volume.empty() && std::chrono::steady_clock::now() < deadline) {
        const std::string inputs = server.pactl({"list", "sink-inputs"});
        const size_t at = inputs.find("application.name = \"other-player\"");
        if (at != std::string::npos) {
            const size_t line = inputs.rfind("Volume:", at);
            volume = inputs.substr(line, inputs.find('\n', line) - line);
        }
        std::this_thread::sleep_for(20ms);
    }
    player.join();
    ASSERT_FALSE(volume.empty()) << "the other program's stream did not show";
    EXPECT_NE(volume.find("100%"), std::string::npos) << volume;
}

// Device 0: the stream renders in real time (a DSP sees about a second of audio per second)
// and nothing reaches the server.
TEST_F(PushStreamTest, NoSoundDeviceRendersInRealTimeSilently)
{
    ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    HSTREAM s = BASS_StreamCreate(kRate, 2, BASS_SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
    ASSERT_NE(s, 0u);
    struct Seen {
        std::atomic<uint64_t> bytes{0};
        std::atomic<int> blocks{0};
    } seen;
    ASSERT_NE(BASS_ChannelSetDSP(s,
                                 [](HDSP, DWORD, void*, DWORD length, void* user) {
                                     auto* w = static_cast<Seen*>(user);
                                     w->bytes += length;
                                     w->blocks++;
                                 },
                                 &seen, 0),
              0u);
    StreamFeeder feeder(s, kRate, true, sineGenerator(kRate, 1000, kAmplitude));
    feeder.start();
    std::this_thread::sleep_for(500ms);
    const uint64_t before = seen.bytes;
    std::this_thread::sleep_for(2s);
    const double seconds = double(seen.bytes - before) / (kRate * 8.0);
    EXPECT_NEAR(seconds, 2.0, 0.3);
    EXPECT_GT(seen.blocks.load(), 50);
    EXPECT_EQ(server.pactl({"list", "short", "sink-inputs"}).find("protocol-native"), std::string::npos)
        << "a stream of ours reached the server";
    StereoSignal rec = recordSource(server.monitorName(0), kRate, 0.3);
    EXPECT_LT(peakDb(rec).left, -90);
}
