// Devices, recording and inputs of the audio library on a private server, and how every call
// fails on a handle it does not know or before its device is open.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "AudioLibrary.h"
#include "AudioTestKit.h"
#include "support/PulseServer.h"
#include "support/SignalAnalysis.h"

using namespace vt::test;
using namespace std::chrono_literals;

namespace {

class AudioDeviceTest : public AudioLibraryTest {
protected:
    // Opens the recording device whose server name is `source`.
    static void openRecording(const std::string& source)
    {
        const int device = recordDeviceFor(source);
        ASSERT_GT(device, 0);
        ASSERT_TRUE(BASS_RecordInit(device)) << BASS_ErrorGetCode();
    }
};

// Everything a full enumeration lists, starting at the first device so it reads a new snapshot.
std::vector<BASS_DEVICEINFO> outputDevices()
{
    std::vector<BASS_DEVICEINFO> all;
    BASS_DEVICEINFO info;
    for (DWORD n = 0; BASS_GetDeviceInfo(n, &info); ++n)
        all.push_back(info);
    return all;
}

std::vector<BASS_DEVICEINFO> recordDevices()
{
    std::vector<BASS_DEVICEINFO> all;
    BASS_DEVICEINFO info;
    for (DWORD n = 0; BASS_RecordGetDeviceInfo(n, &info); ++n)
        all.push_back(info);
    return all;
}

int indexOf(const std::vector<BASS_DEVICEINFO>& list, const std::string& driver, size_t from)
{
    for (size_t i = from; i < list.size(); ++i)
        if (list[i].driver == driver)
            return int(i);
    return -1;
}

// The "Volume:" line of one source in `pactl list sources`: the raw volume of its first channel.
long sourceRawVolume(const PulseServer& server, const std::string& source)
{
    const std::string text = server.pactl({"list", "sources"});
    size_t at = text.find("Name: " + source + "\n");
    if (at == std::string::npos)
        return -1;
    at = text.find("\tVolume: ", at);
    if (at == std::string::npos)
        return -1;
    at = text.find(':', text.find(':', at) + 1);  // past "Volume:" and the channel's name
    return std::stol(text.substr(at + 1));
}

std::string sourceDescription(const PulseServer& server, const std::string& source)
{
    for (const PulseServer::Device& d : server.sources())
        if (d.name == source)
            return d.description;
    return {};
}

}  // namespace

// ---- device lists ----

// Outputs: device 1 is "Default" (the default sink), then the sinks in server order; recording:
// device 0 is "Default" (the default source), then the sources. The list ends with an error.
TEST_F(AudioDeviceTest, DeviceListsMatchTheServer)
{
    struct Case {
        int sinks;
        int defaultSink;  // -1: leave the server's choice
    };
    for (const Case c : {Case{1, -1}, Case{3, 2}}) {
        SCOPED_TRACE(testing::Message() << c.sinks << " sinks, default " << c.defaultSink);
        PulseServer::Options options;
        options.nullSinks = c.sinks;
        PulseServer server(options);
        if (c.defaultSink >= 0) {
            ASSERT_EQ(server.pactlStatus({"set-default-sink", server.sinkName(c.defaultSink)}).status, 0);
            ASSERT_EQ(server.pactlStatus({"set-default-source", server.monitorName(c.defaultSink)}).status, 0);
        }
        const std::vector<PulseServer::Device> sinks = server.sinks();
        const std::vector<PulseServer::Device> sources = server.sources();
        ASSERT_EQ(sinks.size(), size_t(c.sinks) + 1);  // the tone's sink too

        const std::vector<BASS_DEVICEINFO> outputs = outputDevices();
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
        ASSERT_EQ(outputs.size(), sinks.size() + 2);
        EXPECT_STREQ(outputs[1].name, "Default");
        EXPECT_EQ(outputs[1].driver, server.defaultSink());
        EXPECT_TRUE(outputs[1].flags & BASS_DEVICE_ENABLED);
        EXPECT_TRUE(outputs[1].flags & BASS_DEVICE_DEFAULT);
        for (size_t i = 0; i < sinks.size(); ++i) {
            const BASS_DEVICEINFO& d = outputs[i + 2];
            EXPECT_EQ(d.name, sinks[i].description) << "device " << i + 2;
            EXPECT_EQ(d.driver, sinks[i].name) << "device " << i + 2;
            EXPECT_TRUE(d.flags & BASS_DEVICE_ENABLED);
            EXPECT_EQ((d.flags & BASS_DEVICE_DEFAULT) != 0, sinks[i].name == server.defaultSink())
                << "device " << i + 2;
        }

        const std::vector<BASS_DEVICEINFO> records = recordDevices();
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
        ASSERT_EQ(records.size(), sources.size() + 1);
        EXPECT_STREQ(records[0].name, "Default");
        EXPECT_EQ(records[0].driver, server.defaultSource());
        EXPECT_TRUE(records[0].flags & BASS_DEVICE_DEFAULT);
        for (size_t i = 0; i < sources.size(); ++i) {
            const BASS_DEVICEINFO& d = records[i + 1];
            EXPECT_EQ(d.name, sources[i].description) << "device " << i + 1;
            EXPECT_EQ(d.driver, sources[i].name) << "device " << i + 1;
            EXPECT_EQ((d.flags & BASS_DEVICE_DEFAULT) != 0, sources[i].name == server.defaultSource())
                << "device " << i + 1;
        }
    }
}

// A sink unloaded after the lists were read: opening it (or its monitor) fails with an error,
// while a device that is still there opens under the number it had.
TEST_F(AudioDeviceTest, DeviceThatHasGoneDoesNotOpen)
{
    PulseServer::Options options;
    options.nullSinks = 3;
    PulseServer server(options);
    const std::vector<BASS_DEVICEINFO> outputs = outputDevices();
    const std::vector<BASS_DEVICEINFO> records = recordDevices();
    const int goneOut = indexOf(outputs, server.sinkName(1), 2);
    const int goneRec = indexOf(records, server.monitorName(1), 1);
    const int keptOut = indexOf(outputs, server.sinkName(2), 2);
    const int keptRec = indexOf(records, server.monitorName(2), 1);
    ASSERT_GT(goneOut, 1);
    ASSERT_GT(goneRec, 0);
    ASSERT_GT(keptOut, 1);
    ASSERT_GT(keptRec, 0);

    ASSERT_TRUE(server.unloadModule(server.sinkModule(1)));

    EXPECT_FALSE(BASS_Init(goneOut, 48000, 0, nullptr, nullptr));
    EXPECT_NE(BASS_ErrorGetCode(), BASS_OK);
    EXPECT_EQ(BASS_StreamCreate(48000, 2, 0, STREAMPROC_PUSH, nullptr), 0u);  // nothing opened
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
    EXPECT_FALSE(BASS_RecordInit(goneRec));
    EXPECT_NE(BASS_ErrorGetCode(), BASS_OK);
    float level = 0;
    EXPECT_EQ(BASS_RecordGetInput(-1, &level), DWORD(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);

    EXPECT_TRUE(BASS_Init(keptOut, 48000, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    EXPECT_TRUE(BASS_RecordInit(keptRec)) << BASS_ErrorGetCode();
    EXPECT_STREQ(BASS_RecordGetInputName(-1), sourceDescription(server, server.monitorName(2)).c_str());

    // Numbers past the list fail too.
    BASS_Free();
    BASS_RecordFree();
    EXPECT_FALSE(BASS_Init(int(outputs.size()) + 5, 48000, 0, nullptr, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
    EXPECT_FALSE(BASS_RecordInit(int(records.size()) + 5));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
}

// ---- recording ----

namespace {

// What the RECORDPROC saw, in fixed arrays (no allocation on the recording thread).
struct RecordLog {
    static constexpr int kMax = 400;
    std::atomic<int> count{0};
    int64_t atNs[kMax] = {};
    DWORD length[kMax] = {};
    double peak[kMax] = {};
    std::thread::id thread[kMax];
    bool isFloat = false;
    std::atomic<HRECORD> handle{0};  // known once BASS_RecordStart returned
    std::atomic<int> wrongHandle{0};
};

BOOL logRecord(HRECORD handle, void* buffer, DWORD length, void* user)
{
    auto* log = static_cast<RecordLog*>(user);
    const int i = log->count.load(std::memory_order_relaxed);
    if (i >= RecordLog::kMax)
        return TRUE;
    // A callback that comes before BASS_RecordStart returned cannot be checked yet.
    const HRECORD known = log->handle.load();
    if (known && handle != known)
        log->wrongHandle.fetch_add(1);
    log->atNs[i] = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
    log->length[i] = length;
    log->thread[i] = std::this_thread::get_id();
    double peak = 0;
    if (log->isFloat) {
        const float* s = static_cast<const float*>(buffer);
        for (DWORD k = 0; k < length / 4; ++k)
            peak = std::max(peak, double(std::fabs(s[k])));
    } else {
        const int16_t* s = static_cast<const int16_t*>(buffer);
        for (DWORD k = 0; k < length / 2; ++k)
            peak = std::max(peak, std::fabs(s[k] / 32768.0));
    }
    log->peak[i] = peak;
    log->count.store(i + 1, std::memory_order_release);
    return TRUE;
}

}  // namespace

// BASS_RecordStart with a 20 ms period: the callback comes every 20 ms (median over more than a
// second) on the recording thread with blocks of exactly one period of the tone.
TEST_F(AudioDeviceTest, RecordProcComesEveryPeriodWithOnePeriodBlocks)
{
    PulseServer server;
    struct Case {
        DWORD rate;
        bool isFloat;
    };
    for (const Case c : {Case{48000, false}, Case{48000, true}, Case{44100, true}, Case{22050, false}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz " << (c.isFloat ? "float" : "16-bit"));
        BASS_RecordFree();
        ASSERT_EQ(BASS_RecordGetDeviceInfo(0, nullptr), TRUE);  // a fresh list
        const int device = recordDeviceFor(server.sineSourceName());
        ASSERT_GT(device, 0);
        ASSERT_TRUE(BASS_RecordInit(device)) << BASS_ErrorGetCode();

        auto log = std::make_unique<RecordLog>();
        log->isFloat = c.isFloat;
        const DWORD flags = MAKELONG(c.isFloat ? BASS_SAMPLE_FLOAT : 0, 20);
        // The handle is known only once BASS_RecordStart returns; the callback may come first.
        HRECORD h = BASS_RecordStart(c.rate, 2, flags, &logRecord, log.get());
        ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
        const int skip = log->count.load();
        log->handle = h;
        std::this_thread::sleep_for(1600ms);
        ASSERT_TRUE(BASS_RecordFree());
        const int n = std::min(log->count.load(), RecordLog::kMax);

        BASS_CHANNELINFO info{};
        EXPECT_FALSE(BASS_ChannelGetInfo(h, &info));  // freed with its device

        ASSERT_GT(n - skip, 50);  // 1.6 s of 20 ms blocks, with room for a slow start
        const DWORD periodBytes = c.rate * 20 / 1000 * 2 * (c.isFloat ? 4 : 2);
        std::vector<double> intervals;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(log->length[i], periodBytes) << "block " << i;
            EXPECT_NE(log->thread[i], std::this_thread::get_id());
            EXPECT_EQ(log->thread[i], log->thread[0]);
            if (i > 0)
                intervals.push_back((log->atNs[i] - log->atNs[i - 1]) / 1e6);
        }
        std::sort(intervals.begin(), intervals.end());
        std::printf("%u Hz %s: %d blocks, median interval %.2f ms\n", unsigned(c.rate),
                    c.isFloat ? "float" : "16-bit", n, intervals[intervals.size() / 2]);
        EXPECT_NEAR(intervals[intervals.size() / 2], 20.0, 2.0);
        // Over the whole run, as many blocks as real time gives.
        const double spanMs = (log->atNs[n - 1] - log->atNs[skip + 1]) / 1e6;
        EXPECT_NEAR(spanMs / (n - skip - 2), 20.0, 2.0);
        // The tone arrived: most blocks carry it.
        int loud = 0;
        for (int i = 0; i < n; ++i)
            loud += log->peak[i] > 0.01;
        EXPECT_GT(loud, n * 3 / 4);
        EXPECT_EQ(log->wrongHandle.load(), 0);
    }
}

// A recording of a monitor, which carries its sink's sound as the sink takes it in, tells that
// the sound is heard on that sink after it arrives: less than 0, by no more than the sink's
// latency (what it renders ahead) and a little.
TEST_F(AudioDeviceTest, RecordingOfAMonitorTellsItsSoundIsHeardAfterItCame)
{
    PulseServer server;
    openRecording(server.sineSourceName());
    auto log = std::make_unique<RecordLog>();
    HRECORD h = BASS_RecordStart(48000, 2, MAKELONG(0, 20), &logRecord, log.get());
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    std::this_thread::sleep_for(2500ms);  // two seconds' measures
    BASS_CHANNELLATENCY latency{};
    ASSERT_TRUE(BASS_ChannelGetLatency(h, &latency));
    const std::string sinks = server.pactl({"list", "sinks"});
    const size_t at = sinks.find("configured ", sinks.find("Name: vt_tone"));
    ASSERT_NE(at, std::string::npos);
    // pipewire-pulse reports no configured latency for its sinks (0): there the sink renders a
    // graph quantum ahead, at most 1024 frames.
    const double configured = std::stod(sinks.substr(at + 11)) * 1e-6;
    const double sinkSeconds = configured > 0 ? configured : 1024.0 / 48000;
    std::printf("heard %.2f ms after it came; the sink renders up to %.2f ms ahead\n", -latency.delay * 1e3,
                sinkSeconds * 1e3);
    EXPECT_GE(latency.server, 0.0f);
    EXPECT_LT(latency.delay, 0.0f);
    EXPECT_GT(latency.delay, -(sinkSeconds + 0.002));
    ASSERT_TRUE(BASS_RecordFree());
}

// The capture feed calls the library from the recording thread, also with a stream that is not
// there (it failed to open, or was freed). Meanwhile the user interface thread starts and frees
// recordings, which wait for that thread: neither may end up waiting for the other.
TEST_F(AudioDeviceTest, RecordCallbackOnAMissingStreamNeverBlocksStartOrFree)
{
    PulseServer server;
    ASSERT_NO_FATAL_FAILURE(openRecording(server.monitorName(0)));
    std::atomic<int> calls{0};
    RECORDPROC* const feed = [](HRECORD, void*, DWORD, void* user) -> BOOL {
        static_cast<std::atomic<int>*>(user)->fetch_add(1);
        // Slow, so the user interface thread's calls land while it runs.
        std::this_thread::sleep_for(8ms);
        BASS_ChannelSlideAttribute(0, BASS_ATTRIB_VOL, 1.0f, 250);
        BASS_ChannelPlay(0, FALSE);
        return TRUE;
    };
    std::atomic<bool> done{false};
    std::thread rounds([&] {
        for (int i = 0; i < 20; ++i) {
            // At a rate the server converts to, the first block can come while the start
            // still waits for the stream to be ready.
            const HRECORD r = BASS_RecordStart(44100, 2, MAKELONG(0, 20), feed, &calls);
            std::this_thread::sleep_for(70ms);  // a few callbacks per round
            if (r)
                BASS_ChannelStop(r);
            BASS_RecordFree();
            BASS_RecordInit(recordDeviceFor(server.monitorName(0)));
        }
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    if (!done) {
        ADD_FAILURE() << "starting or freeing a recording hung";
        std::_Exit(1);  // the hung thread cannot be joined
    }
    rounds.join();
    EXPECT_GE(calls.load(), 20) << "the callback hardly ran, so nothing was tried";
}

// ---- inputs ----

// The level of input -1 follows the source volume set by another program.
TEST_F(AudioDeviceTest, InputLevelFollowsTheServer)
{
    PulseServer server;
    const std::string source = server.monitorName(0);
    ASSERT_NO_FATAL_FAILURE(openRecording(source));
    EXPECT_STREQ(BASS_RecordGetInputName(-1), sourceDescription(server, source).c_str());

    for (long raw : {32768L, 65536L, 16384L, 0L, 49152L, 6554L}) {
        SCOPED_TRACE(testing::Message() << "raw volume " << raw);
        ASSERT_EQ(server.pactlStatus({"set-source-volume", source, std::to_string(raw)}).status, 0);
        const float expected = float(raw) / 65536.0f;
        float level = -2;
        DWORD state = 0;
        const auto deadline = std::chrono::steady_clock::now() + 1s;
        do {
            state = BASS_RecordGetInput(-1, &level);
            if (std::fabs(level - expected) < 0.002f)
                break;
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        EXPECT_NEAR(level, expected, 0.002f);
        EXPECT_EQ(state & BASS_INPUT_OFF, 0u);  // the source itself is always on
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
    }
}

// BASS_RecordSetInput(-1, ON, level) sets the source volume the server shows; a negative level
// leaves it; inputs the source lacks (a monitor has no ports) and bad levels are refused.
TEST_F(AudioDeviceTest, SetInputLevelShowsOnTheServer)
{
    PulseServer server;
    const std::string source = server.monitorName(0);
    ASSERT_NO_FATAL_FAILURE(openRecording(source));

    for (float level : {0.5f, 0.25f, 1.0f, 0.0f, 0.8f}) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        ASSERT_TRUE(BASS_RecordSetInput(-1, BASS_INPUT_ON, level)) << BASS_ErrorGetCode();
        const long expected = std::lround(level * 65536.0);
        long raw = -1;
        const auto deadline = std::chrono::steady_clock::now() + 1s;
        do {
            raw = sourceRawVolume(server, source);
            if (std::labs(raw - expected) <= 1)
                break;
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        EXPECT_NEAR(raw, expected, 1);
        float read = -2;
        BASS_RecordGetInput(-1, &read);
        EXPECT_NEAR(read, level, 0.001f);
    }

    // A negative level changes nothing.
    ASSERT_TRUE(BASS_RecordSetInput(-1, BASS_INPUT_ON, 0.5f));
    ASSERT_TRUE(BASS_RecordSetInput(-1, BASS_INPUT_ON, -1.0f));
    std::this_thread::sleep_for(100ms);
    EXPECT_NEAR(sourceRawVolume(server, source), 32768, 1);

    struct Bad {
        int input;
        float level;
        int error;
    };
    for (const Bad b : {Bad{0, 0.5f, BASS_ERROR_ILLPARAM}, Bad{1, 0.5f, BASS_ERROR_ILLPARAM},
                        Bad{-2, 0.5f, BASS_ERROR_ILLPARAM}, Bad{-1, 1.5f, BASS_ERROR_ILLPARAM},
                        Bad{-1, std::nanf(""), BASS_ERROR_ILLPARAM}}) {
        SCOPED_TRACE(testing::Message() << "input " << b.input << " level " << b.level);
        EXPECT_FALSE(BASS_RecordSetInput(b.input, BASS_INPUT_ON, b.level));
        EXPECT_EQ(BASS_ErrorGetCode(), b.error);
    }
    EXPECT_NEAR(sourceRawVolume(server, source), 32768, 1);  // refusals left it alone

    // A monitor has no ports: input 0 has no name and no level.
    EXPECT_EQ(BASS_RecordGetInputName(0), nullptr);
    EXPECT_NE(BASS_ErrorGetCode(), BASS_OK);
    float level = 0;
    EXPECT_EQ(BASS_RecordGetInput(0, &level), DWORD(-1));
    EXPECT_FLOAT_EQ(level, -1.0f);
    EXPECT_NE(BASS_ErrorGetCode(), BASS_OK);
}

// ---- failures ----

// Every call before its device is open: a zero (or -1) result and BASS_ERROR_INIT.
TEST_F(AudioDeviceTest, CallsBeforeInitFail)
{
    float level = 0;
    struct Case {
        const char* call;
        std::function<bool()> failed;  // true when the result is the failure result
        int error;
    };
    const Case cases[] = {
        {"BASS_Free", [] { return !BASS_Free(); }, BASS_ERROR_INIT},
        {"BASS_RecordFree", [] { return !BASS_RecordFree(); }, BASS_ERROR_INIT},
        {"BASS_StreamCreate", [] { return BASS_StreamCreate(48000, 2, 0, STREAMPROC_PUSH, nullptr) == 0; },
         BASS_ERROR_INIT},
        {"BASS_RecordStart", [] { return BASS_RecordStart(48000, 2, 0, &logRecord, nullptr) == 0; },
         BASS_ERROR_INIT},
        {"BASS_RecordGetInputName", [] { return BASS_RecordGetInputName(-1) == nullptr; }, BASS_ERROR_INIT},
        {"BASS_RecordGetInput", [&] { return BASS_RecordGetInput(-1, &level) == DWORD(-1) && level == -1.0f; },
         BASS_ERROR_INIT},
        {"BASS_RecordSetInput", [] { return !BASS_RecordSetInput(-1, BASS_INPUT_ON, 0.5f); }, BASS_ERROR_INIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        BASS_GetConfig(BASS_CONFIG_BUFFER);  // a call that succeeds clears the code
        ASSERT_EQ(BASS_ErrorGetCode(), BASS_OK);
        EXPECT_TRUE(c.failed());
        EXPECT_EQ(BASS_ErrorGetCode(), c.error);
    }
}

namespace {
void nothingDsp(HDSP, DWORD, void*, DWORD, void*) {}
}  // namespace

// Handles the library does not know (0, a freed stream, its freed effect and DSP, numbers made
// up, a handle of another kind): every call fails with BASS_ERROR_HANDLE and nothing crashes.
TEST_F(AudioDeviceTest, UnknownHandlesFail)
{
    PulseServer server;
    ASSERT_TRUE(BASS_GetDeviceInfo(0, nullptr));
    const int device = outputDeviceFor(server.sinkName(0));
    ASSERT_GT(device, 1);
    ASSERT_TRUE(BASS_Init(device, 48000, 0, nullptr, nullptr)) << BASS_ErrorGetCode();

    // A live stream with an effect and a DSP, to show they are not reachable through the others.
    const HSTREAM live = BASS_StreamCreate(48000, 2, BASS_SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
    ASSERT_NE(live, 0u);
    const HFX liveFx = BASS_ChannelSetFX(live, BASS_FX_DX8_PARAMEQ, 0);
    const HDSP liveDsp = BASS_ChannelSetDSP(live, &nothingDsp, nullptr, 0);
    ASSERT_NE(liveFx, 0u);
    ASSERT_NE(liveDsp, 0u);

    const HSTREAM freed = BASS_StreamCreate(48000, 2, 0, STREAMPROC_PUSH, nullptr);
    ASSERT_NE(freed, 0u);
    const HFX freedFx = BASS_ChannelSetFX(freed, BASS_FX_DX8_PARAMEQ, 0);
    const HDSP freedDsp = BASS_ChannelSetDSP(freed, &nothingDsp, nullptr, 0);
    ASSERT_TRUE(BASS_StreamFree(freed));
    // A new stream may take the freed one's slot; the old handle still names nothing.
    const HSTREAM after = BASS_StreamCreate(48000, 2, 0, STREAMPROC_PUSH, nullptr);
    ASSERT_NE(after, 0u);
    ASSERT_NE(after, freed);

    std::vector<std::pair<std::string, DWORD>> handles = {
        {"0", 0}, {"freed stream", freed}, {"freed effect", freedFx}, {"freed DSP", freedDsp},
        {"effect as channel", liveFx}, {"DSP as channel", liveDsp},
    };
    std::mt19937 random(20261212);
    const std::vector<DWORD> live3 = {live, liveFx, liveDsp, after};
    while (handles.size() < 12) {
        const DWORD r = random();
        if (std::find(live3.begin(), live3.end(), r) == live3.end())
            handles.push_back({"made up " + std::to_string(r), r});
    }

    for (const auto& handle : handles) {
        // Named copies: lambdas below capture them (clang 14 cannot capture structured bindings).
        const std::string& what = handle.first;
        const DWORD h = handle.second;
        SCOPED_TRACE(what);
        char buffer[64] = {};
        float value = 0;
        BASS_CHANNELINFO info{};
        BASS_DX8_PARAMEQ eq{1000, 12, 6};
        struct Call {
            const char* name;
            std::function<bool()> failed;
        };
        const Call calls[] = {
            {"BASS_StreamPutData", [&] { return BASS_StreamPutData(h, buffer, sizeof buffer) == DWORD(-1); }},
            {"BASS_ChannelIsActive", [&] { return BASS_ChannelIsActive(h) == BASS_ACTIVE_STOPPED; }},
            {"BASS_ChannelGetInfo", [&] { return !BASS_ChannelGetInfo(h, &info); }},
            {"BASS_ChannelSeconds2Bytes", [&] { return BASS_ChannelSeconds2Bytes(h, 1.0) == QWORD(-1); }},
            {"BASS_ChannelPlay", [&] { return !BASS_ChannelPlay(h, FALSE); }},
            {"BASS_ChannelStop", [&] { return !BASS_ChannelStop(h); }},
            {"BASS_ChannelSetAttribute", [&] { return !BASS_ChannelSetAttribute(h, BASS_ATTRIB_VOL, 0.5f); }},
            {"BASS_ChannelGetAttribute", [&] { return !BASS_ChannelGetAttribute(h, BASS_ATTRIB_VOL, &value); }},
            {"BASS_ChannelSlideAttribute",
             [&] { return !BASS_ChannelSlideAttribute(h, BASS_ATTRIB_VOL, 0.5f, 100); }},
            {"BASS_ChannelIsSliding", [&] { return !BASS_ChannelIsSliding(h, BASS_ATTRIB_VOL); }},
            {"BASS_ChannelSetFX", [&] { return BASS_ChannelSetFX(h, BASS_FX_DX8_PARAMEQ, 0) == 0; }},
            {"BASS_ChannelSetDSP", [&] { return BASS_ChannelSetDSP(h, &nothingDsp, nullptr, 0) == 0; }},
            {"BASS_ChannelRemoveFX of the channel", [&] { return !BASS_ChannelRemoveFX(h, liveFx); }},
            {"BASS_ChannelRemoveDSP of the channel", [&] { return !BASS_ChannelRemoveDSP(h, liveDsp); }},
            {"BASS_ChannelRemoveFX on the live stream", [&] { return !BASS_ChannelRemoveFX(live, h); }},
            {"BASS_ChannelRemoveDSP on the live stream", [&] { return !BASS_ChannelRemoveDSP(live, h); }},
            {"BASS_FXSetParameters", [&] { return !BASS_FXSetParameters(h, &eq); }},
            {"BASS_FXGetParameters", [&] { return !BASS_FXGetParameters(h, &eq); }},
            {"BASS_StreamFree", [&] { return !BASS_StreamFree(h); }},
        };
        for (const Call& c : calls) {
            // The live entries' own handles are good for removal from their stream, and the
            // effect's for its parameters.
            if ((h == liveFx || h == liveDsp) && std::strstr(c.name, "on the live stream"))
                continue;
            if (h == liveFx && std::strstr(c.name, "BASS_FX"))
                continue;
            SCOPED_TRACE(c.name);
            BASS_GetConfig(BASS_CONFIG_BUFFER);
            ASSERT_EQ(BASS_ErrorGetCode(), BASS_OK);
            EXPECT_TRUE(c.failed());
            EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
        }
    }

    // The live objects are untouched by all of it.
    EXPECT_TRUE(BASS_ChannelRemoveDSP(live, liveDsp));
    EXPECT_TRUE(BASS_ChannelRemoveFX(live, liveFx));
    EXPECT_FALSE(BASS_ChannelRemoveDSP(live, liveDsp));  // once only
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_TRUE(BASS_StreamFree(live));
    EXPECT_TRUE(BASS_StreamFree(after));
}
