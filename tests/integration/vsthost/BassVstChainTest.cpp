// bass_vst.so, bound at run time as the program binds it, with plug-ins in a push stream's
// processing chain on a private sound server: where in the chain they act, bypass, parameters,
// programs, bank chunks, refusals and unloading. A measuring DSP at priority 1 (the meters'
// place) and the null sink's monitor tell what the plug-ins did.
#include "AudioLibrary.h"
#include "Dynamic_Bassvst.h"
#include "support/MachineStalls.h"
#include "support/PulseServer.h"
#include "support/SignalAnalysis.h"
#include "unit/vsthost/VstTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

using namespace vt::test;
using namespace std::chrono_literals;

namespace {

// The stream, the device and every conversion between frames and seconds share this rate.
// measured() demands at least kRate / 10 = 4800 new frames, and the Gain and LV2 tests demand
// kRate / 5 = 9600 frames at the sink.
constexpr unsigned kRate = 48000;
// 48000 / 50 = 960 frames per push. The feeder's sleep is a fixed 20 ms, so this must stay at 20
// ms of audio or the feed runs faster or slower than playback.
constexpr int kBlockFrames = kRate / 50;  // 20 ms, as the capture feed pushes
constexpr double kTone = 1000.0;
// This is the peak fed on both channels. A +12 dB boost gives about 0.995, still under full scale.
// In a 16-bit stream it becomes 0.25 × 32768 = 8192.
constexpr float kAmplitude = 0.25f;
// Every level that measured() returns is relative to this, so 0 means the tone passed unchanged
// and -12 means a 12 dB cut.
const double kLevelDb = toDb(kAmplitude);

// LV2 plug-ins of the tests' own beside the installed ones, before the library reads the world.
const bool kLv2PathSet = [] {
    // The tests' own directory comes first, so their LV2 plug-ins are found ahead of installed
    // ones. The last argument 1 overwrites any LV2_PATH inherited from the caller, so the search
    // path does not depend on the environment the tests run in.
    setenv("LV2_PATH", (std::string(VT_TEST_LV2_DIR) + ":/usr/lib/lv2").c_str(), 1);
    return true;
}();
// LV2 plug-ins are named by URI and handed to BASS_VST_ChannelSetDSP where a VST 2 file path would
// go, as load() does with both.
const std::string kLv2Balance = "http://gareus.org/oss/lv2/balance";
const std::string kLv2LspGraphEq = "http://lsp-plug.in/plugins/lv2/graph_equalizer_x16_stereo";
// This is the VST 2 build of the same LSP equalizer as kLv2LspGraphEq; the two are compared in
// SameLspEffectAsLv2AndVst2SoundsTheSame.
const std::string kVstLspGraphEq = kVstDir + "lsp-plugins/graph-equalizer-x16-stereo.so";

// What the measuring DSP saw: both channels as floats, in memory made beforehand.
struct Capture {
    // Both vectors are sized here, so measureProc only writes into existing slots on the playback
    // thread. The fixture asks for 60 s, which is 2,880,000 frames per channel.
    explicit Capture(size_t frames) : left(frames), right(frames) {}
    std::vector<float> left, right;
    // This counts the frames written so far. measureProc stores it with release and measured()
    // loads it with acquire, so every sample below the count is complete when it is read.
    std::atomic<size_t> frames{0};
    // This must match the stream's sample format. play() sets it before the DSP is attached, so
    // the first block is already read the right way.
    bool isFloat = true;
};

// measureProc appends each block the meter sees to capture_ as interleaved stereo split into left
// and right. It is called on the playback thread at priority 1.
void measureProc(HDSP, DWORD, void* buffer, DWORD length, void* user)
{
    auto* c = static_cast<Capture*>(user);
    // length is in bytes. A stereo frame is 8 bytes as float and 4 bytes as 16-bit, so a 960-frame
    // float block of 7680 bytes gives n = 960.
    const size_t n = length / (c->isFloat ? 8 : 4);
    // Only this callback writes frames, so a relaxed load of its own earlier store is enough here.
    size_t at = c->frames.load(std::memory_order_relaxed);
    // The loop stops at capacity. After 60 s of captured audio, later blocks are dropped and
    // frames stays at the end.
    for (size_t i = 0; i < n && at < c->left.size(); ++i, ++at) {
        if (c->isFloat) {
            c->left[at] = static_cast<const float*>(buffer)[2 * i];
            c->right[at] = static_cast<const float*>(buffer)[2 * i + 1];
        } else {
            // Dividing by 32768 maps the fed 8192 back to 0.25, so 16-bit and float streams are
            // measured on the same scale.
            c->left[at] = static_cast<const int16_t*>(buffer)[2 * i] / 32768.0f;
            c->right[at] = static_cast<const int16_t*>(buffer)[2 * i + 1] / 32768.0f;
        }
    }
    // The store comes after the samples are written, so a reader that sees the new count also sees
    // the data.
    c->frames.store(at, std::memory_order_release);
}

// Each test gets its own TempHome and PulseServer, a freshly bound bass_vst.so, and BASS
// initialized on that server's first sink.
class BassVstChain : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every BASS_VST_ call in the tests goes through this run-time binding, so a failed bind
        // stops the test before any of them.
        ASSERT_TRUE(LoadBassVstLibrary(binDir() + "/bass_vst.so"));
        // server_ is a member and is already constructed when SetUp runs. Its log is printed only
        // when it failed to start.
        ASSERT_TRUE(server_.running()) << server_.log();
        // This clears any earlier BASS initialization in the process, so the BASS_Init below can
        // take the device again.
        BASS_Free();
        // A 10 ms update period and a 100 ms playback buffer keep the delay between a change and
        // its arrival at the sink well inside the tests' 400 ms waits.
        BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, 10);
        BASS_SetConfig(BASS_CONFIG_BUFFER, 100);
        // The loop scans devices from 1 upward and keeps the last one whose driver name equals the
        // server's first sink. With no match, device stays -1.
        int device = -1;
        BASS_DEVICEINFO info;
        for (DWORD d = 1; BASS_GetDeviceInfo(d, &info); ++d)
            if (info.driver && server_.sinkName(0) == info.driver)
                device = int(d);
        // Requiring more than 1 rejects both "not found" (-1) and device 1, so only a device
        // matched by name to the private sink is used.
        ASSERT_GT(device, 1);
        ASSERT_TRUE(BASS_Init(device, kRate, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    }

    // The order matters. Plug-ins leave the stream while it still exists. The feeder stops before
    // the stream is freed, so it never pushes into a freed handle. The library is unbound last,
    // because the calls above go through it.
    void TearDown() override
    {
        // Plug-ins still loaded leave the chain as the slots' OFF step takes them out.
        for (DWORD vst : loaded_)
            BASS_VST_ChannelRemoveDSP(stream_, vst);
        stopFeed();
        // stream_ is 0 when play() never ran, or when a test freed the stream itself and zeroed
        // it.
        if (stream_)
            BASS_StreamFree(stream_);
        BASS_Free();
        UnloadBassVstLibrary();
    }

    // A playing stream fed with a 1 kHz tone at -12 dBFS on both channels (or the left only),
    // with the measuring DSP at priority 1.
    void play(bool isFloat = true, bool leftOnly = false)
    {
        isFloat_ = isFloat;
        // This must be set before BASS_ChannelSetDSP, since measureProc may run as soon as it is
        // attached.
        capture_.isFloat = isFloat;
        // With STREAMPROC_PUSH, data arrives only through BASS_StreamPutData. Flags 0 make a
        // 16-bit stream.
        stream_ = BASS_StreamCreate(kRate, 2, isFloat ? BASS_SAMPLE_FLOAT : 0, STREAMPROC_PUSH, nullptr);
        ASSERT_NE(stream_, 0u) << BASS_ErrorGetCode();
        // BASS calls DSPs of higher priority first. A plug-in at 2 or 9 therefore acts before this
        // meter and one at 0 acts after it, which is what GainActsWhereItsPriorityPutsIt checks.
        ASSERT_NE(BASS_ChannelSetDSP(stream_, &measureProc, &capture_, 1), 0u);
        // This is set before the thread starts; otherwise the loop condition could already be
        // false and the feeder would exit at once.
        running_ = true;
        feeder_ = std::thread([this, isFloat, leftOnly] {
            runAtCapturePriority();
            // One block, interleaved left and right: 960 frames × 2 = 1920 floats. s mirrors it as
            // 16-bit.
            std::vector<float> f(size_t(kBlockFrames) * 2);
            std::vector<int16_t> s(f.size());
            // frame counts across blocks, so the sine's phase carries on without a jump where two
            // blocks join.
            long frame = 0;
            auto next = std::chrono::steady_clock::now();
            for (int block = 0; running_; ++block) {
                for (int i = 0; i < kBlockFrames; ++i, ++frame) {
                    const float v = kAmplitude * float(std::sin(2 * M_PI * kTone * double(frame) / kRate));
                    f[size_t(i) * 2] = v;
                    f[size_t(i) * 2 + 1] = leftOnly ? 0.0f : v;
                    // The conversion relies on every sample staying below 1.0 in magnitude; with
                    // 0.25 the peak is 8192.
                    s[size_t(i) * 2] = int16_t(std::lrint(f[size_t(i) * 2] * 32768));
                    s[size_t(i) * 2 + 1] = int16_t(std::lrint(f[size_t(i) * 2 + 1] * 32768));
                }
                // The whole block is pushed in bytes: 1920 × 4 = 7680 for float and 1920 × 2 =
                // 3840 for 16-bit.
                if (isFloat)
                    BASS_StreamPutData(stream_, f.data(), DWORD(f.size() * sizeof(float)));
                else
                    BASS_StreamPutData(stream_, s.data(), DWORD(s.size() * sizeof(int16_t)));
                // Playback starts only after blocks 0 to 3 (80 ms) are queued, so it does not
                // begin on an empty buffer.
                if (block == 3)
                    BASS_ChannelPlay(stream_, FALSE);
                // The first blocks go in back to back, with next reset to now each time. From
                // block 3 on, the feed is paced against an absolute deadline, so late wake-ups do
                // not add up to drift.
                if (block >= 3) {
                    next += 20ms;
                    std::this_thread::sleep_until(next);
                } else {
                    next = std::chrono::steady_clock::now();
                }
            }
        });
        // This gives playback time to start and the meter time to capture frames before the test
        // loads or measures anything.
        std::this_thread::sleep_for(200ms);
    }

    // A second call does nothing, because the thread is no longer joinable after the first join.
    // TearDown relies on this after tests that stopped the feed themselves.
    void stopFeed()
    {
        running_ = false;
        if (feeder_.joinable())
            feeder_.join();
    }

    // The tone's level per channel as the measuring DSP sees it over the next `seconds`,
    // relative to what was fed.
    ChannelLevels measured(double seconds = 0.4)
    {
        // from and to are indices into capture_'s vectors, not times.
        const size_t from = capture_.frames.load() + kBlockFrames;  // skip a block in flight
        // The extra 20 ms is one block, making up for the block skipped at from.
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds + 0.02));
        const size_t to = capture_.frames.load(std::memory_order_acquire);
        // With the default 0.4 s, about 19,200 frames should arrive; fewer than 4800 means
        // playback stalled.
        EXPECT_GT(to, from + kRate / 10) << "the stream did not render";
        // Returning -200 on both channels makes the callers' EXPECT_NEAR checks fail instead of
        // measuring an empty range.
        if (to <= from)
            return {-200, -200};
        // The range [from, to) is copied out. measureProc keeps writing only past to, so the copy
        // is stable.
        std::vector<float> l(capture_.left.begin() + long(from), capture_.left.begin() + long(to));
        std::vector<float> r(capture_.right.begin() + long(from), capture_.right.begin() + long(to));
        // Example: after "Cut 12 dB" the tone reads about kLevelDb - 12, and this returns about
        // -12.
        return {toneDb(l, kRate, kTone) - kLevelDb, toneDb(r, kRate, kTone) - kLevelDb};
    }

    // The priority places the plug-in relative to the meter at 1. Handles are kept in loaded_ for
    // TearDown. Tests that remove a plug-in themselves pop or clear loaded_.
    DWORD load(const std::string& path, int priority)
    {
        const DWORD vst = BASS_VST_ChannelSetDSP(stream_, path.c_str(), 0, priority);
        EXPECT_NE(vst, 0u) << path << " error " << BASS_VST_ErrorGetCode();
        if (vst)
            loaded_.push_back(vst);
        return vst;
    }

    // This searches for an exact name match among the parameter infos. With no match, it records a
    // failure and returns 0, so the test goes on using parameter 0.
    static int paramIndex(DWORD vst, const char* name)
    {
        for (int i = 0; i < BASS_VST_GetParamCount(vst); ++i) {
            BASS_VST_PARAM_INFO info{};
            if (BASS_VST_GetParamInfo(vst, i, &info) && std::strcmp(info.name, name) == 0)
                return i;
        }
        ADD_FAILURE() << "no parameter " << name;
        return 0;
    }

    // Members are built in declaration order, so home_ exists before server_ starts, and both
    // exist before SetUp runs.
    TempHome home_;
    PulseServer server_;
    HSTREAM stream_ = 0;
    bool isFloat_ = true;
    // 60 s is far more than any test here captures.
    Capture capture_{size_t(kRate) * 60};
    // running_ is atomic because the feeder thread reads it while the test thread writes it.
    std::atomic<bool> running_{false};
    std::thread feeder_;
    std::vector<DWORD> loaded_;
};

}  // namespace

TEST_F(BassVstChain, GainActsWhereItsPriorityPutsIt)
{
    struct Case {
        int priority;
        double measuredDb;  // at the measuring DSP (priority 1)
        double sinkDb;      // at the sink
    };
    // Each case is {priority, meter dB, sink dB}. At 2 or 9 the cut acts before the meter, so both
    // read -12. At 0 it acts after the meter, so the meter reads 0 and the sink still hears -12.
    const Case cases[] = {{2, -12.0, -12.0}, {0, 0.0, -12.0}, {9, -12.0, -12.0}};
    play();
    // The recorder captures the monitor of the sink that BASS plays into, which shows what
    // actually leaves the chain.
    MonitorRecorder recorder(server_.monitorName(0), kRate);
    ASSERT_TRUE(recorder.start());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.priority);
        const DWORD vst = load(gainPluginPath(), c.priority);
        ASSERT_NE(vst, 0u);
        ASSERT_TRUE(BASS_VST_SetProgram(vst, 2));  // "Cut 12 dB"
        std::this_thread::sleep_for(400ms);  // the sink hears it after its buffer
        // The mark is taken after the 400 ms wait, so the slice holds only sound played with this
        // case's plug-in in place.
        const size_t mark = recorder.framesSoFar();
        const ChannelLevels atMeter = measured(0.5);
        const StereoSignal heard = recorder.snapshot();
        // At least kRate / 5 = 9600 frames (0.2 s) must follow the mark.
        ASSERT_GT(heard.frames(), mark + kRate / 5);
        // The frame mark is turned into seconds, for example 24000 frames / 48000 = 0.5 s.
        StereoSignal part = heard.slice(double(mark) / kRate, heard.seconds());
        const ChannelLevels atSink = toneDb(part, kTone);
        EXPECT_NEAR(atMeter.left, c.measuredDb, 0.3);
        EXPECT_NEAR(atMeter.right, c.measuredDb, 0.3);
        // The sink level is absolute, so kLevelDb is subtracted. The tolerance is wider because
        // the sound has passed through the server.
        EXPECT_NEAR(atSink.left - kLevelDb, c.sinkDb, 0.5);
        EXPECT_NEAR(atSink.right - kLevelDb, c.sinkDb, 0.5);
        // Removing the plug-in inside the loop means each case starts with no plug-in in the
        // chain.
        ASSERT_TRUE(BASS_VST_ChannelRemoveDSP(stream_, vst));
    }
    recorder.stop();
}

TEST_F(BassVstChain, BypassLeavesTheSignalAsItIs)
{
    play();
    const DWORD vst = load(gainPluginPath(), 2);
    ASSERT_TRUE(BASS_VST_SetProgram(vst, 2));
    EXPECT_EQ(BASS_VST_GetBypass(vst), FALSE);
    EXPECT_NEAR(measured().left, -12.0, 0.3);
    // A nonzero value such as -1 turns bypass on; 0 turns it off again.
    ASSERT_TRUE(BASS_VST_SetBypass(vst, -1));
    EXPECT_NE(BASS_VST_GetBypass(vst), FALSE);
    const ChannelLevels bypassed = measured();
    // Bypassed sound must pass unchanged, so the tolerance is tighter than for processed sound.
    EXPECT_NEAR(bypassed.left, 0.0, 0.05);
    EXPECT_NEAR(bypassed.right, 0.0, 0.05);
    ASSERT_TRUE(BASS_VST_SetBypass(vst, 0));
    EXPECT_EQ(BASS_VST_GetBypass(vst), FALSE);
    EXPECT_NEAR(measured().left, -12.0, 0.3);
}

TEST_F(BassVstChain, InfoRecordDescribesTheRunningPlugin)
{
    play();
    const DWORD vst = load(gainPluginPath(), 2);
    BASS_VST_INFO info;
    // Filling the record with 0xAB bytes first means any field that GetInfo left unset shows up as
    // a wrong value, not as a lucky zero.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_TRUE(BASS_VST_GetInfo(vst, &info));
    EXPECT_EQ(info.channelHandle, stream_);
    EXPECT_NE(info.dspHandle, 0u);
    EXPECT_EQ(info.uniqueID, 0x5674476Eu);
    EXPECT_STREQ(info.effectName, "VeltraneGain");
    EXPECT_STREQ(info.productName, "Veltrane Gain");
    EXPECT_STREQ(info.vendorName, "Veltrane");
    EXPECT_EQ(info.effectVersion, 1000u);
    EXPECT_EQ(info.hasEditor, 0u);
    EXPECT_EQ(info.editorWidth, 0u);
    EXPECT_EQ(info.editorHeight, 0u);
    EXPECT_EQ(info.chansIn, 2u);
    EXPECT_EQ(info.chansOut, 2u);

    ASSERT_TRUE(BASS_VST_ChannelRemoveDSP(stream_, vst));
    // After removal the handle is no longer valid, and GetInfo reports BASS_VST_ERROR_HANDLE.
    EXPECT_FALSE(BASS_VST_GetInfo(vst, &info));
    EXPECT_EQ(BASS_VST_ErrorGetCode(), BASS_VST_ERROR_HANDLE);
}

TEST_F(BassVstChain, ParametersAndProgramsReachTheSound)
{
    play();
    const DWORD vst = load(gainPluginPath(), 2);
    ASSERT_EQ(BASS_VST_GetParamCount(vst), 2);

    // A parameter: value, texts, sound.
    ASSERT_TRUE(BASS_VST_SetParam(vst, 0, 0.75f));
    // The values in this test fit a Gain range of -24..+24 dB over 0..1: 0.75 gives +12, 0.25
    // gives -12 and 0.125 gives -18.
    EXPECT_FLOAT_EQ(BASS_VST_GetParam(vst, 0), 0.75f);
    BASS_VST_PARAM_INFO param{};
    ASSERT_TRUE(BASS_VST_GetParamInfo(vst, 0, &param));
    EXPECT_STREQ(param.name, "Gain");
    EXPECT_STREQ(param.unit, "dB");
    EXPECT_STREQ(param.display, "+12.0");
    EXPECT_NEAR(measured().left, 12.0, 0.3);
    // The plug-in has two parameters, 0 and 1, so index 2 is refused.
    EXPECT_FALSE(BASS_VST_GetParamInfo(vst, 2, &param));

    // Programs: names, switching, and the sound of each.
    ASSERT_EQ(BASS_VST_GetProgramCount(vst), 4);
    const char* names[] = {"Unity", "Boost 6 dB", "Cut 12 dB", "Mono"};
    for (int p = 0; p < 4; ++p) {
        const char* name = BASS_VST_GetProgramName(vst, p);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, names[p]);
    }
    ASSERT_TRUE(BASS_VST_SetProgram(vst, 1));
    EXPECT_EQ(BASS_VST_GetProgram(vst), 1);
    EXPECT_NEAR(measured().left, 6.0, 0.3);
    // Programs are 0 to 3, so 4 is refused and program 1 stays current.
    EXPECT_FALSE(BASS_VST_SetProgram(vst, 4));
    EXPECT_EQ(BASS_VST_GetProgram(vst), 1);

    // Program parameters per program, without switching.
    DWORD count = 0;
    // This reads program 2's values without switching to it, as the next check on GetProgram
    // confirms.
    const float* values = BASS_VST_GetProgramParam(vst, 2, &count);
    ASSERT_NE(values, nullptr);
    ASSERT_EQ(count, 2u);
    EXPECT_FLOAT_EQ(values[0], 0.25f);
    EXPECT_FLOAT_EQ(values[1], 0.5f);
    EXPECT_EQ(BASS_VST_GetProgram(vst), 1);
    const float quiet[] = {0.125f, 0.5f};  // -18 dB
    // Program 3 is rewritten to -18 dB while program 1 is still current and still heard at +6 dB.
    ASSERT_TRUE(BASS_VST_SetProgramParam(vst, 3, quiet, 2));
    EXPECT_NEAR(measured().left, 6.0, 0.3) << "writing another program changed the sound";
    ASSERT_TRUE(BASS_VST_SetProgram(vst, 3));
    EXPECT_NEAR(measured().left, -18.0, 0.3);
    // An out-of-range program gives null and sets count to 0.
    EXPECT_EQ(BASS_VST_GetProgramParam(vst, 9, &count), nullptr);
    EXPECT_EQ(count, 0u);

    // No chunks in this plug-in.
    DWORD length = 99;
    EXPECT_EQ(BASS_VST_GetChunk(vst, 0, &length), nullptr);
    EXPECT_EQ(length, 0u);
}

TEST_F(BassVstChain, SixteenBitStreams)
{
    // Passing false runs the 16-bit paths in both the feeder and measureProc.
    play(false);
    const DWORD vst = load(gainPluginPath(), 2);
    ASSERT_TRUE(BASS_VST_SetProgram(vst, 2));
    const ChannelLevels out = measured();
    EXPECT_NEAR(out.left, -12.0, 0.3);
    EXPECT_NEAR(out.right, -12.0, 0.3);
}

TEST_F(BassVstChain, ThreeBandEqMasterAtZeroGivesMinus24Db)
{
    play();
    const DWORD vst = load(k3BandEq, 2);
    ASSERT_NE(vst, 0u);
    ASSERT_TRUE(BASS_VST_SetParam(vst, paramIndex(vst, "Master"), 0.0f));
    const ChannelLevels out = measured();
    EXPECT_NEAR(out.left, -24.0, 0.3);
    EXPECT_NEAR(out.right, -24.0, 0.3);
}

TEST_F(BassVstChain, MonoZamEq2GivesMinus12DbOnBothChannels)
{
    play();
    const DWORD vst = load(kZamEq2, 2);
    ASSERT_NE(vst, 0u);
    BASS_VST_INFO info{};
    ASSERT_TRUE(BASS_VST_GetInfo(vst, &info));
    // This plug-in takes one input channel, yet the check below expects the cut on both channels
    // of the stereo stream.
    EXPECT_EQ(info.chansIn, 1u);
    ASSERT_TRUE(BASS_VST_SetParam(vst, paramIndex(vst, "Master Gain"), 0.0f));
    const ChannelLevels out = measured();
    EXPECT_NEAR(out.left, -12.0, 0.3);
    EXPECT_NEAR(out.right, -12.0, 0.3);
}

TEST_F(BassVstChain, LspBankChunkReadSetBackAndReadAgain)
{
    play();
    const DWORD vst = load(kLspCompressor, 2);
    ASSERT_NE(vst, 0u);
    DWORD length = 0;
    const char* data = BASS_VST_GetChunk(vst, 0, &length);
    ASSERT_NE(data, nullptr);
    ASSERT_GT(length, 200u);
    // The bank is copied out before the parameter changes, so the later comparisons use these
    // bytes.
    const std::vector<char> bank(data, data + length);

    const int gainOut = paramIndex(vst, "g_out");
    const float original = BASS_VST_GetParam(vst, gainOut);
    // The parameter moves to the far side of 0.5 from where it was, so a restore is plain to see.
    ASSERT_TRUE(BASS_VST_SetParam(vst, gainOut, original > 0.5f ? 0.1f : 0.9f));
    // Setting the saved bank must bring g_out back to its original value.
    EXPECT_NE(BASS_VST_SetChunk(vst, 0, bank.data(), DWORD(bank.size())), 0u);
    EXPECT_NEAR(BASS_VST_GetParam(vst, gainOut), original, 1e-4);
    data = BASS_VST_GetChunk(vst, 0, &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::vector<char>(data, data + length), bank);
    // Null data with a nonzero length is refused.
    EXPECT_EQ(BASS_VST_SetChunk(vst, 0, nullptr, 10), 0u);
}

TEST_F(BassVstChain, LoadingAndRemovingTwiceLeavesTheFileUnmapped)
{
    play();
    const std::string files[] = {k3BandEq, kZamEq2, kLspCompressor, gainPluginPath()};
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        for (int round = 0; round < 2; ++round) {
            const DWORD vst = load(file, 2);
            ASSERT_NE(vst, 0u);
            EXPECT_TRUE(fileMapped(file));
            const size_t at = capture_.frames.load();
            // This waits until 3 blocks (2880 frames) have passed the meter, so the plug-in has
            // actually processed sound before it is removed.
            while (capture_.frames.load() < at + 3 * kBlockFrames)
                std::this_thread::sleep_for(5ms);  // it ran a few blocks
            ASSERT_TRUE(BASS_VST_ChannelRemoveDSP(stream_, vst));
            // Both rounds must leave the file unmapped after removal.
            EXPECT_FALSE(fileMapped(file)) << "round " << round;
        }
    }
    // The stream plays on, untouched.
    EXPECT_NEAR(measured(0.3).left, 0.0, 0.05);
}

TEST_F(BassVstChain, RemovalTakesThePluginOutAtOnce)
{
    play();
    const DWORD vst = load(gainPluginPath(), 2);
    ASSERT_TRUE(BASS_VST_SetProgram(vst, 2));
    EXPECT_NEAR(measured(0.2).left, -12.0, 0.3);
    // stream_ + 1 is a different handle from the one the plug-in sits on, so removal from it is
    // refused.
    EXPECT_FALSE(BASS_VST_ChannelRemoveDSP(stream_ + 1, vst)) << "not on that channel";
    ASSERT_TRUE(BASS_VST_ChannelRemoveDSP(stream_, vst));
    EXPECT_NEAR(measured(0.3).left, 0.0, 0.05);
    // A second removal of the same handle fails with BASS_VST_ERROR_HANDLE.
    EXPECT_FALSE(BASS_VST_ChannelRemoveDSP(stream_, vst)) << "removed twice";
    EXPECT_EQ(BASS_VST_ErrorGetCode(), BASS_VST_ERROR_HANDLE);
}

TEST_F(BassVstChain, RefusalsGiveAZeroHandleAndAReason)
{
    play();
    // A text file with a .so name is refused with the same FILEOPEN code as a missing path.
    const std::string textFile = (home_.path() / "readme.so").string();
    std::ofstream(textFile) << "text, not a plug-in\n";
    struct Case {
        std::string path;
        int error;
    };
    const Case cases[] = {
        {"/nonexistent/missing.so", BASS_VST_ERROR_FILEOPEN},
        {textFile, BASS_VST_ERROR_FILEOPEN},
        {kLspCore, BASS_VST_ERROR_NOTPLUGIN},
        {kKars, BASS_VST_ERROR_INSTRUMENT},
        // Tried in a process of its own first, where they crash: never loaded here.
        {binDir() + "/../tests/plugins/vt_bad_crash_entry.so", BASS_VST_ERROR_PROBE},
        {binDir() + "/../tests/plugins/vt_bad_crash_open.so", BASS_VST_ERROR_PROBE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(BASS_VST_ChannelSetDSP(stream_, c.path.c_str(), 0, 2), 0u);
        EXPECT_EQ(BASS_VST_ErrorGetCode(), c.error);
    }
    EXPECT_EQ(BASS_VST_ChannelSetDSP(stream_, nullptr, 0, 2), 0u);
    // A handle that is not a channel is reported as BASS_VST_ERROR_CHANNEL, and the gain plug-in
    // is never mapped by this call.
    EXPECT_EQ(BASS_VST_ChannelSetDSP(stream_ + 1000, gainPluginPath().c_str(), 0, 2), 0u);
    EXPECT_EQ(BASS_VST_ErrorGetCode(), BASS_VST_ERROR_CHANNEL);
    EXPECT_FALSE(fileMapped(gainPluginPath()));
    // The stream was not disturbed.
    EXPECT_NEAR(measured(0.3).left, 0.0, 0.05);
}

TEST_F(BassVstChain, CallsTheSlotsNeverMakeFailCleanly)
{
    play();
    const DWORD vst = load(gainPluginPath(), 2);
    EXPECT_EQ(BASS_VST_ChannelCreate(kRate, 2, gainPluginPath().c_str(), 0), 0u);
    EXPECT_EQ(BASS_VST_ErrorGetCode(), BASS_VST_ERROR_NOTAVAIL);
    EXPECT_FALSE(BASS_VST_ChannelFree(vst));
    EXPECT_FALSE(BASS_VST_ProcessEvent(vst, 0, 0, 0));
    EXPECT_EQ(BASS_VST_ErrorGetCode(), BASS_VST_ERROR_NOTAVAIL);
    EXPECT_FALSE(BASS_VST_ProcessEventRaw(vst, "abc", 3));
    // Knob mode 2 is accepted; 7 is refused.
    EXPECT_TRUE(BASS_VST_SetEditKnobMode(vst, 2));
    EXPECT_FALSE(BASS_VST_SetEditKnobMode(vst, 7));
    ASSERT_TRUE(BASS_VST_SetProgram(vst, 2));
    EXPECT_TRUE(BASS_VST_Resume(vst));
    EXPECT_NEAR(measured(0.3).left, -12.0, 0.3) << "it still plays after a resume";
}

TEST_F(BassVstChain, FreeingTheStreamClosesItsPluginsAndRefusesTheirHandles)
{
    play();
    const DWORD vst = load(gainPluginPath(), 2);
    ASSERT_NE(vst, 0u);
    // The feed stops before the stream is freed, so the feeder never pushes into a freed handle.
    stopFeed();
    ASSERT_TRUE(BASS_StreamFree(stream_));
    // The stream took its plug-ins with it: closed and unloaded at once.
    EXPECT_FALSE(fileMapped(gainPluginPath()));
    // Later calls on the handle are refused without harm.
    BASS_VST_INFO info{};
    EXPECT_FALSE(BASS_VST_EmbedEditor(vst, 0));
    EXPECT_EQ(BASS_VST_ErrorGetCode(), BASS_VST_ERROR_HANDLE);
    EXPECT_FALSE(BASS_VST_GetInfo(vst, &info));
    EXPECT_FALSE(BASS_VST_ChannelRemoveDSP(stream_, vst));
    EXPECT_EQ(BASS_VST_GetParamCount(vst), 0);
    // Zeroing stream_ and clearing loaded_ lets TearDown skip freeing the stream and removing the
    // plug-ins again.
    stream_ = 0;
    loaded_.clear();
}

// A plug-in whose calls throw: every call fails with the plug-in's error code instead of taking
// the program down, and its processing is bypassed once it threw there, so the sound goes on.
TEST_F(BassVstChain, APluginThatThrowsFailsEachCallCleanly)
{
    play();
    const std::string plugin = binDir() + "/../tests/plugins/vt_bad_throws.so";
    const DWORD vst = load(plugin, 2);
    ASSERT_NE(vst, 0u);
    // Each call must fail and leave BASS_VST_ERROR_PLUGIN as its code. The code is what tells a
    // failure apart from a real 0 result, such as GetProgram returning program 0.
    auto expectPluginError = [](bool failed, const char* call) {
        EXPECT_TRUE(failed) << call;
        EXPECT_EQ(BASS_VST_ErrorGetCode(), BASS_VST_ERROR_PLUGIN) << call;
    };
    BASS_VST_INFO info{};
    expectPluginError(!BASS_VST_GetInfo(vst, &info), "GetInfo");
    expectPluginError(BASS_VST_GetProgram(vst) == 0, "GetProgram");
    expectPluginError(!BASS_VST_SetProgram(vst, 1), "SetProgram");
    expectPluginError(BASS_VST_GetProgramName(vst, 0) == nullptr, "GetProgramName");
    BASS_VST_PARAM_INFO param{};
    expectPluginError(!BASS_VST_GetParamInfo(vst, 0, &param), "GetParamInfo");
    expectPluginError(BASS_VST_GetParam(vst, 1) == 0.0f, "GetParam");
    expectPluginError(!BASS_VST_SetParam(vst, 0, 0.5f), "SetParam");
    DWORD length = 1;
    expectPluginError(BASS_VST_GetProgramParam(vst, 1, &length) == nullptr, "GetProgramParam");
    // A failed GetProgramParam sets length to 0, down from the 1 preset.
    EXPECT_EQ(length, 0u);
    const float values[2] = {0.1f, 0.2f};
    expectPluginError(!BASS_VST_SetProgramParam(vst, 1, values, 2), "SetProgramParam");
    expectPluginError(BASS_VST_GetChunk(vst, FALSE, &length) == nullptr, "GetChunk");
    expectPluginError(BASS_VST_SetChunk(vst, FALSE, "abc", 3) == 0, "SetChunk");
    expectPluginError(!BASS_VST_SetEditKnobMode(vst, 1), "SetEditKnobMode");

    // The processing call threw on the playback thread: bypassed, the tone passes as it was.
    EXPECT_NEAR(measured(0.3).left, 0.0, 0.05);
    // Bypass was turned on by the library itself after the process call threw; the test never set
    // it.
    EXPECT_TRUE(BASS_VST_GetBypass(vst));
    EXPECT_TRUE(BASS_VST_ChannelRemoveDSP(stream_, vst));
    // loaded_ is cleared so TearDown does not remove this plug-in a second time.
    loaded_.clear();
    EXPECT_FALSE(fileMapped(plugin));
}

// A bank chunk larger than any bank file may hold is refused, not copied.
TEST_F(BassVstChain, OversizedChunksAreRefused)
{
    play();
    const DWORD vst = load(binDir() + "/../tests/plugins/vt_bad_huge_chunk.so", 2);
    ASSERT_NE(vst, 0u);
    // The length is preset to 1 so the test can show that a refused chunk sets it to 0.
    DWORD length = 1;
    EXPECT_EQ(BASS_VST_GetChunk(vst, FALSE, &length), nullptr);
    EXPECT_EQ(BASS_VST_ErrorGetCode(), BASS_VST_ERROR_PLUGIN);
    EXPECT_EQ(length, 0u);
    // 64 × 1024 × 1024 + 1 = 67,108,865 bytes, one byte over 64 MiB, is refused with
    // BASS_VST_ERROR_ILLPARAM.
    const std::vector<char> tooLong(64u * 1024 * 1024 + 1, 'x');
    EXPECT_EQ(BASS_VST_SetChunk(vst, FALSE, tooLong.data(), DWORD(tooLong.size())), 0u);
    EXPECT_EQ(BASS_VST_ErrorGetCode(), BASS_VST_ERROR_ILLPARAM);
}

// Visiting another program (VST 2 can only switch to it and back) never runs inside a process
// call: a block that meets the visit passes unprocessed, so a louder program is never heard.
TEST_F(BassVstChain, ReadingAnotherProgramNeverLetsItBeHeard)
{
    play();
    const DWORD vst = load(gainPluginPath(), 2);
    ASSERT_NE(vst, 0u);
    ASSERT_TRUE(BASS_VST_SetProgram(vst, 0)); // Unity; program 1 boosts by 6 dB
    std::this_thread::sleep_for(100ms);
    // from is taken after a 100 ms settle, and one block in flight is skipped.
    const size_t from = capture_.frames.load() + kBlockFrames;
    int reads = 0;
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < end) {
        DWORD count = 0;
        // Program 1 is read again and again for 2 s while the stream plays.
        ASSERT_NE(BASS_VST_GetProgramParam(vst, 1, &count), nullptr);
        ASSERT_EQ(count, 2u);
        ++reads;
    }
    const size_t to = capture_.frames.load(std::memory_order_acquire);
    // At least kRate frames (1 s) must have been captured during the reads.
    ASSERT_GT(to, from + kRate);
    float peak = 0.0f;
    // The peak is taken over both channels and every frame captured during the reads.
    for (size_t i = from; i < to; ++i)
        peak = std::max({peak, std::fabs(capture_.left[i]), std::fabs(capture_.right[i])});
    // Program 1's +6 dB would push the peak to about 0.5, roughly 6 dB over 0.25, so any block
    // processed at program 1 fails this check.
    EXPECT_LT(toDb(peak) - toDb(kAmplitude), 0.5) << reads << " reads";
    EXPECT_GT(toDb(peak) - toDb(kAmplitude), -0.5) << "the sound went on, unprocessed or at unity";
    // After all the reads, program 0 must still be current.
    EXPECT_EQ(BASS_VST_GetProgram(vst), 0);
}

TEST_F(BassVstChain, Lv2EffectsChangeTheRoutedLevelAsTheirControlSays)
{
    struct Case {
        std::string uri;
        const char* param;
        float normal;  // the slider's 0..1
        double expectDb;
    };
    // Each normal value works out to -6 dB. For balance, -20 + 40 × 0.35 = -6. For the LSP
    // equalizer, 10 × 0.0501187 = 0.501 ≈ -6 dB. For ZamEQ2, -12 + 24 × 0.25 = -6.
    const Case cases[] = {
        {kLv2Balance, "Trim/Gain [dB]", 0.35f, -6.0},           // -20..20 dB, linear
        {kLv2LspGraphEq, "Output gain", 0.0501187f, -6.0},      // 0..10, linear: 0.501
        {"urn:zamaudio:ZamEQ2", "Master Gain", 0.25f, -6.0},     // -12..12 dB, mono in and out
    };
    play();
    MonitorRecorder recorder(server_.monitorName(0), kRate);
    ASSERT_TRUE(recorder.start());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        const DWORD vst = load(c.uri, 2);
        ASSERT_NE(vst, 0u);
        // At its default setting the plug-in must pass the tone at 0 dB before its control is
        // moved.
        EXPECT_NEAR(measured(0.3).left, 0.0, 0.1);
        ASSERT_TRUE(BASS_VST_SetParam(vst, paramIndex(vst, c.param), c.normal));
        std::this_thread::sleep_for(400ms);  // the sink hears it after its buffer
        const size_t mark = recorder.framesSoFar();
        const ChannelLevels atMeter = measured(0.5);
        EXPECT_NEAR(atMeter.left, c.expectDb, 0.1);
        EXPECT_NEAR(atMeter.right, c.expectDb, 0.1);
        const StereoSignal heard = recorder.snapshot();
        ASSERT_GT(heard.frames(), mark + kRate / 5);
        const ChannelLevels atSink = toneDb(heard.slice(double(mark) / kRate, heard.seconds()), kTone);
        EXPECT_NEAR(atSink.left - kLevelDb, c.expectDb, 0.5);
        ASSERT_TRUE(BASS_VST_ChannelRemoveDSP(stream_, vst));
        // The plug-in was removed here, so its handle leaves loaded_.
        loaded_.pop_back();
    }
    recorder.stop();
}

TEST_F(BassVstChain, Lv2PauseAndStopAsForVst2)
{
    play(false);  // 16-bit stream
    const DWORD vst = load(kLv2Balance, 2);
    ASSERT_NE(vst, 0u);
    // -20 + 40 × 0.2 = -12 dB on the balance trim.
    ASSERT_TRUE(BASS_VST_SetParam(vst, paramIndex(vst, "Trim/Gain [dB]"), 0.2f));  // -12 dB
    EXPECT_NEAR(measured().left, -12.0, 0.15);
    // Pause: the plug-in is skipped; resume: heard again.
    ASSERT_TRUE(BASS_VST_SetBypass(vst, -1));
    EXPECT_NEAR(measured().left, 0.0, 0.05);
    ASSERT_TRUE(BASS_VST_SetBypass(vst, 0));
    EXPECT_NEAR(measured().left, -12.0, 0.15);
    // Stop: out of the chain, its handle refused from then on.
    ASSERT_TRUE(BASS_VST_ChannelRemoveDSP(stream_, vst));
    loaded_.clear();
    EXPECT_NEAR(measured().left, 0.0, 0.05);
    // After removal the handle is refused and reports BASS_VST_ERROR_HANDLE.
    EXPECT_FALSE(BASS_VST_SetParam(vst, 0, 0.5f));
    EXPECT_EQ(BASS_VST_ErrorGetCode(), BASS_VST_ERROR_HANDLE);
}

TEST_F(BassVstChain, SameLspEffectAsLv2AndVst2SoundsTheSame)
{
    // Output gain at -6.02 dB in each format's own parameter scale: LV2's port is the factor
    // over 0..10, LSP's VST 2 parameter is -80..20 dB over 0..1.
    struct Case {
        std::string plugin;
        const char* param;
        float normal;
    };
    // For LV2, 10 × 0.05 = 0.5, which is -6.02 dB. For VST 2, -80 + 100 × 0.7398 = -6.02 dB.
    const Case cases[] = {
        {kLv2LspGraphEq, "Output gain", 0.05f},
        {kVstLspGraphEq, "g_out", 0.7398f},
    };
    play();
    std::vector<ChannelLevels> levels;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin);
        const DWORD vst = load(c.plugin, 2);
        ASSERT_NE(vst, 0u);
        ASSERT_TRUE(BASS_VST_SetParam(vst, paramIndex(vst, c.param), c.normal));
        levels.push_back(measured(0.5));
        EXPECT_NEAR(levels.back().left, -6.02, 0.1);
        ASSERT_TRUE(BASS_VST_ChannelRemoveDSP(stream_, vst));
        loaded_.pop_back();
    }
    // Besides each meeting -6.02 dB, the two formats must agree with each other within 0.1 dB.
    EXPECT_NEAR(levels[0].left, levels[1].left, 0.1);
    EXPECT_NEAR(levels[0].right, levels[1].right, 0.1);
}

TEST_F(BassVstChain, Lv2StateIsTheChunkAndADamagedOneIsRefused)
{
    play();
    const DWORD vst = load(kLv2Balance, 2);
    ASSERT_NE(vst, 0u);
    const int trim = paramIndex(vst, "Trim/Gain [dB]");
    ASSERT_TRUE(BASS_VST_SetParam(vst, trim, 0.2f));  // -12 dB
    DWORD length = 0;
    const char* data = BASS_VST_GetChunk(vst, 0, &length);
    ASSERT_NE(data, nullptr);
    const std::string state(data, length);
    // The state is text that must contain a pset:Preset entry.
    EXPECT_NE(state.find("pset:Preset"), std::string::npos);
    ASSERT_TRUE(BASS_VST_SetParam(vst, trim, 0.5f));  // 0 dB
    EXPECT_NEAR(measured().left, 0.0, 0.1);

    // Cutting the state to its first third makes it damaged, and it is refused with
    // BASS_VST_ERROR_STATE.
    const std::string damaged = state.substr(0, state.size() / 3);
    EXPECT_EQ(BASS_VST_SetChunk(vst, 0, damaged.data(), DWORD(damaged.size())), 0u);
    EXPECT_EQ(BASS_VST_ErrorGetCode(), BASS_VST_ERROR_STATE);
    // The refused state leaves the trim at 0.5, unchanged.
    EXPECT_NEAR(BASS_VST_GetParam(vst, trim), 0.5f, 1e-6);

    // The full state brings the trim back to 0.2, and with it the -12 dB level.
    EXPECT_NE(BASS_VST_SetChunk(vst, 0, state.data(), DWORD(state.size())), 0u);
    EXPECT_NEAR(BASS_VST_GetParam(vst, trim), 0.2f, 1e-6);
    EXPECT_NEAR(measured().left, -12.0, 0.15);
}

TEST_F(BassVstChain, Lv2RefusalsGiveAZeroHandleAndAReason)
{
    play();
    struct Case {
        std::string uri;
        int error;
    };
    const Case cases[] = {
        {"http://lsp-plug.in/plugins/lv2/multisampler_x12", BASS_VST_ERROR_INSTRUMENT},
        {"http://gareus.org/oss/lv2/midigen", BASS_VST_ERROR_CHANNELS},
        {"urn:veltrane:test:needs-feature", BASS_VST_ERROR_FEATURE},
        {"urn:veltrane:test:not-installed", BASS_VST_ERROR_FILEOPEN},
        // Tried in the probe helper first, where it crashes in its first block.
        {"urn:veltrane:test:crash-run", BASS_VST_ERROR_PROBE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(BASS_VST_ChannelSetDSP(stream_, c.uri.c_str(), 0, 2), 0u);
        EXPECT_EQ(BASS_VST_ErrorGetCode(), c.error);
    }
    // None of the refused loads disturbed the stream; the tone still passes at 0 dB.
    EXPECT_NEAR(measured(0.3).left, 0.0, 0.05);
}
