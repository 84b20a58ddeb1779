// What the audio library does when the server takes a device away, goes away itself, or stops
// answering: channels stay on their device and say when it goes, a stopped server holds no call
// up for long, and a new stream keeps the volume it asked for where the server remembers the
// volumes of earlier streams.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "AudioLibrary.h"
#include "AudioTestKit.h"
#include "support/PulseServer.h"

using namespace vt::test;
using namespace std::chrono_literals;

namespace {

constexpr unsigned kRate = 48000;

// What a failure notice reported.
struct FailureLog {
    std::atomic<int> count{0};
    std::atomic<DWORD> channel{0};
    std::atomic<DWORD> reason{0};
    std::atomic<bool> onCallingThread{false};
    std::thread::id caller = std::this_thread::get_id();
};

void logFailure(HSYNC, DWORD channel, DWORD reason, void* user)
{
    auto* log = static_cast<FailureLog*>(user);
    log->channel = channel;
    log->reason = reason;
    log->onCallingThread = std::this_thread::get_id() == log->caller;
    log->count.fetch_add(1);
}

BOOL ignoreRecord(HRECORD, void*, DWORD, void*) { return TRUE; }

template <class F>
bool pollFor(F done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Streams of this program on the server: sink inputs or source outputs.
bool ourStreamsOn(const PulseServer& server, const char* kind)
{
    return server.countOfApplication(kind, "Veltrane") > 0;
}

// Opens the output device on `sink` and a stream on it, or the recording device on `source` and
// a recording on it; returns the channel.
DWORD openPlayback(const std::string& sink)
{
    const int device = outputDeviceFor(sink);
    EXPECT_GT(device, 1) << sink;
    EXPECT_TRUE(BASS_Init(device, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    const HSTREAM stream = BASS_StreamCreate(kRate, 2, BASS_SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
    EXPECT_NE(stream, 0u) << BASS_ErrorGetCode();
    return stream;
}

DWORD openRecording(const std::string& source)
{
    const int device = recordDeviceFor(source);
    EXPECT_GT(device, 0) << source;
    EXPECT_TRUE(BASS_RecordInit(device)) << BASS_ErrorGetCode();
    const HRECORD record = BASS_RecordStart(kRate, 2, MAKELONG(BASS_SAMPLE_FLOAT, 20), &ignoreRecord, nullptr);
    EXPECT_NE(record, 0u) << BASS_ErrorGetCode();
    return record;
}

}  // namespace

// A channel stays on the device it was opened on: when the device goes, the server ends it
// (instead of moving it to another device, which could be the one recorded) and the failure
// notice says so once, on the channel's audio thread.
TEST_F(AudioLibraryTest, AChannelWhoseDeviceGoesEndsAndSaysSo)
{
    struct Case {
        const char* name;
        bool playback;
    };
    for (const Case c : {Case{"playback", true}, Case{"recording", false}}) {
        SCOPED_TRACE(c.name);
        PulseServer::Options options;
        options.nullSinks = 2;
        PulseServer server(options);
        const DWORD channel = c.playback ? openPlayback(server.sinkName(1)) : openRecording(server.monitorName(1));
        ASSERT_NE(channel, 0u);
        FailureLog log;
        ASSERT_NE(BASS_ChannelSetSync(channel, BASS_SYNC_DEV_FAIL, 0, &logFailure, &log), 0u) << BASS_ErrorGetCode();
        const char* kind = c.playback ? "sink-inputs" : "source-outputs";
        ASSERT_TRUE(ourStreamsOn(server, kind));

        ASSERT_TRUE(server.unloadModule(server.sinkModule(1)));
        EXPECT_TRUE(pollFor([&] { return log.count > 0; }, 3s)) << "no failure notice";
        EXPECT_EQ(log.channel.load(), channel);
        EXPECT_EQ(log.reason.load(), DWORD(BASS_ERROR_DEVICE));
        EXPECT_FALSE(log.onCallingThread.load());
        EXPECT_FALSE(ourStreamsOn(server, kind)) << "the stream went on elsewhere:\n" << server.pactl({"list", kind});

        // The channel is freed as usual, and says nothing more.
        if (c.playback) {
            EXPECT_TRUE(BASS_StreamFree(channel));
            EXPECT_TRUE(BASS_Free());
        } else {
            EXPECT_TRUE(BASS_RecordFree());
        }
        EXPECT_EQ(log.count.load(), 1);
    }
}

// When the server goes, both channels say so with BASS_ERROR_SERVER; they are freed as usual,
// and once a server runs again the devices open on it without a restart of the library.
TEST_F(AudioLibraryTest, ChannelsSayWhenTheServerGoesAndTheNextServerServes)
{
    auto server = std::make_unique<PulseServer>();
    const DWORD stream = openPlayback(server->sinkName(0));
    const DWORD record = openRecording(server->sineSourceName());
    FailureLog streamLog, recordLog;
    ASSERT_NE(BASS_ChannelSetSync(stream, BASS_SYNC_DEV_FAIL, 0, &logFailure, &streamLog), 0u);
    ASSERT_NE(BASS_ChannelSetSync(record, BASS_SYNC_DEV_FAIL, 0, &logFailure, &recordLog), 0u);
    // One notice a channel.
    EXPECT_EQ(BASS_ChannelSetSync(stream, BASS_SYNC_DEV_FAIL, 0, &logFailure, &streamLog), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);

    server.reset();
    EXPECT_TRUE(pollFor([&] { return streamLog.count > 0 && recordLog.count > 0; }, 3s));
    EXPECT_EQ(streamLog.reason.load(), DWORD(BASS_ERROR_SERVER));
    EXPECT_EQ(recordLog.reason.load(), DWORD(BASS_ERROR_SERVER));
    EXPECT_EQ(streamLog.channel.load(), stream);
    EXPECT_EQ(recordLog.channel.load(), record);
    EXPECT_TRUE(BASS_ChannelStop(stream));
    EXPECT_TRUE(BASS_StreamFree(stream));
    EXPECT_TRUE(BASS_Free());
    EXPECT_TRUE(BASS_RecordFree());

    server = std::make_unique<PulseServer>();
    EXPECT_NE(openPlayback(server->sinkName(0)), 0u);
    EXPECT_NE(openRecording(server->sineSourceName()), 0u);
}

// A stopped server (not dead) answers nothing. Calls that need an answer give up after a short
// while with BASS_ERROR_TIMEOUT; reading an input's level needs none (the source's volume comes
// by the server's events); stopping and freeing never wait for it. Once the server runs again,
// everything opens as before.
TEST_F(AudioLibraryTest, AStoppedServerHoldsNoCallUpForLong)
{
    PulseServer server;
    const int output = outputDeviceFor(server.sinkName(0));
    const int input = recordDeviceFor(server.monitorName(0));
    ASSERT_EQ(server.pactlStatus({"set-source-volume", server.monitorName(0), "32768"}).status, 0);
    const DWORD stream = openPlayback(server.sinkName(0));
    ASSERT_NE(openRecording(server.monitorName(0)), 0u);
    float level = -2.0f;
    ASSERT_TRUE(pollFor([&] { return BASS_RecordGetInput(-1, &level) != DWORD(-1) && level == 0.5f; }, 1s));
    ASSERT_TRUE(BASS_ChannelSlideAttribute(stream, BASS_ATTRIB_VOL, 0.0f, 60));

    {
        StoppedServer stopped(server, 25s);
        level = -2.0f;
        EXPECT_NE(BASS_RecordGetInput(-1, &level), DWORD(-1));
        EXPECT_FLOAT_EQ(level, 0.5f);
        EXPECT_STRNE(BASS_RecordGetInputName(-1), nullptr);
        EXPECT_FALSE(BASS_RecordSetInput(-1, BASS_INPUT_ON, 0.25f));
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_TIMEOUT);

        // Stopping and freeing.
        EXPECT_TRUE(BASS_ChannelStop(stream));
        EXPECT_TRUE(BASS_StreamFree(stream));
        EXPECT_TRUE(BASS_Free());
        EXPECT_TRUE(BASS_RecordFree());

        // Opening, and reading the device lists anew.
        EXPECT_FALSE(BASS_Init(output, 44100, 0, nullptr, nullptr));
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_TIMEOUT);
        EXPECT_FALSE(BASS_RecordInit(input));
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_TIMEOUT);
        BASS_DEVICEINFO info;
        EXPECT_FALSE(BASS_RecordGetDeviceInfo(0, &info));
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_TIMEOUT);

        EXPECT_FALSE(stopped.resumedEarly()) << "a call waited for the stopped server";
    }

    EXPECT_NE(openPlayback(server.sinkName(0)), 0u);
    EXPECT_NE(openRecording(server.monitorName(0)), 0u);
    EXPECT_TRUE(BASS_RecordSetInput(-1, BASS_INPUT_ON, 0.25f)) << BASS_ErrorGetCode();
}

// The open devices by the server's names: the sink the streams play on ("Default" resolved to
// the server's default sink) and, for a monitor source, the sink whose sound it carries.
TEST_F(AudioLibraryTest, OpenDevicesNameTheirSinkAndWhatTheSourceMonitors)
{
    PulseServer::Options options;
    options.nullSinks = 2;
    PulseServer server(options);
    const std::string pipe = server.runtimeDir() + "/capture.pipe";
    ASSERT_NE(server.loadModule("module-pipe-source", {"source_name=vt_pipe", "file=" + pipe, "channels=2"}),
              UINT32_MAX);

    struct OutputCase {
        std::string sink;  // empty: "Default"
        std::string driver;
    };
    for (const OutputCase& c : {OutputCase{"", server.sinkName(0)}, OutputCase{server.sinkName(1), server.sinkName(1)}}) {
        SCOPED_TRACE("output " + c.sink);
        ASSERT_TRUE(BASS_Init(c.sink.empty() ? 1 : outputDeviceFor(c.sink), 44100, 0, nullptr, nullptr));
        BASS_INFO info{};
        ASSERT_TRUE(BASS_GetInfo(&info));
        EXPECT_STREQ(info.driver, c.driver.c_str());
        BASS_Free();
    }
    ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    BASS_INFO none{};
    ASSERT_TRUE(BASS_GetInfo(&none));
    EXPECT_STREQ(none.driver, "");
    BASS_Free();
    EXPECT_FALSE(BASS_GetInfo(&none));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);

    struct InputCase {
        std::string source;
        std::string monitorOf;
    };
    for (const InputCase& c : {InputCase{server.monitorName(1), server.sinkName(1)},
                               InputCase{server.sineSourceName(), "vt_tone"}, InputCase{"vt_pipe", ""}}) {
        SCOPED_TRACE("input " + c.source);
        ASSERT_TRUE(BASS_RecordInit(recordDeviceFor(c.source)));
        BASS_RECORDINFO info{};
        ASSERT_TRUE(BASS_RecordGetInfo(&info));
        EXPECT_STREQ(info.driver, c.source.c_str());
        EXPECT_STREQ(info.monitorOf, c.monitorOf.c_str());
        BASS_RecordFree();
    }
    BASS_RECORDINFO closed{};
    EXPECT_FALSE(BASS_RecordGetInfo(&closed));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
}

// Where the server remembers the last volume of a program's streams, WirePlumber puts it on the
// program's next stream as the stream appears, over the volume the stream was created with. Each
// stream here fades to 0 before it is freed (as OFF does), and the next one, which keeps the
// volume it was created with, still plays at that volume.
TEST_F(AudioLibraryTest, ANewStreamKeepsItsVolumeWhereTheServerRemembersStreams)
{
    PulseServer::Options options;
    options.streamMemory = true;
    PulseServer server(options);
    const int device = outputDeviceFor(server.sinkName(0));
    ASSERT_TRUE(BASS_Init(device, 44100, 0, nullptr, nullptr));

    // The server's volume of our stream, as `pactl` shows it ("" while there is none).
    auto serverVolume = [&] {
        const std::string inputs = server.pactl({"list", "sink-inputs"});
        const size_t at = inputs.find("application.name = \"Veltrane\"");
        if (at == std::string::npos)
            return std::string();
        const size_t line = inputs.rfind("\tVolume:", at);
        return inputs.substr(line, inputs.find('\n', line) - line);
    };
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(testing::Message() << "stream " << round);
        const HSTREAM s = BASS_StreamCreate(kRate, 2, BASS_SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
        ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
        StreamFeeder feeder(s, kRate, true, sineGenerator(kRate, 440, 0.25));
        feeder.start();
        EXPECT_TRUE(pollFor([&] { return serverVolume().find("100%") != std::string::npos; }, 2s))
            << serverVolume();
        ASSERT_TRUE(BASS_ChannelSlideAttribute(s, BASS_ATTRIB_VOL, 0.0f, 60));
        std::this_thread::sleep_for(100ms);
        feeder.stop();
        ASSERT_TRUE(BASS_StreamFree(s));
        ASSERT_TRUE(pollFor([&] { return serverVolume().empty(); }, 2s));
        // The server takes note of the freed stream's last volume.
        std::this_thread::sleep_for(500ms);
    }
}
