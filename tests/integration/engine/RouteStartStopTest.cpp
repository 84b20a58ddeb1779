// Starting and stopping the route against a private sound server, with no window: the route
// sounds with its fade-in, the stop leaves nothing of ours on the server and does not click, the
// meter reports the sine, and the start's failures.
#include "RouteFixture.h"

#include <cmath>

using namespace vt::test;

namespace {

// Level of the sine as recorded straight from its source.
double SourceRmsDb(PulseServer& server)
{
    const StereoSignal s = recordSource(server.sineSourceName(), 48000, 0.5);
    return rmsDb(s).left;
}

TEST_F(RouteTest, StartRoutesTheSineWithAQuarterSecondFadeIn)
{
    const double sourceDb = SourceRmsDb(*server);
    ASSERT_GT(sourceDb, -40.0) << "the sine source is silent";

    MonitorRecorder recorder(server->monitorName(0), 48000);
    ASSERT_TRUE(recorder.start());
    wait(300);
    const size_t startedAt = recorder.framesSoFar();
    ASSERT_TRUE(start());
    wait(1500);
    const StereoSignal all = recorder.stop();

    // Silence before the start, the sine at its source level at the end.
    const StereoSignal before = all.slice(0, double(startedAt) / 48000 - 0.05);
    EXPECT_LT(rmsDb(before).left, -80.0);
    const StereoSignal end = all.slice(all.seconds() - 0.4, all.seconds());
    EXPECT_NEAR(rmsDb(end).left, sourceDb, 1.5);
    EXPECT_NEAR(rmsDb(end).right, sourceDb, 1.5);

    // The onset rises over about 250 ms: well below full level 60 ms in, at full level by 400.
    const double onset = onsetSeconds(all.left, 48000, sourceDb - 40.0);
    ASSERT_GT(onset, 0.0);
    const double early = rmsDb(all.slice(onset + 0.04, onset + 0.07)).left;
    const double late = rmsDb(all.slice(onset + 0.40, onset + 0.50)).left;
    EXPECT_LT(early, sourceDb - 6.0);
    EXPECT_NEAR(late, sourceDb, 1.5);

    EXPECT_NE(route->State.OutputStream, 0u);
    EXPECT_NE(route->State.RecordChannel, 0u);
    EXPECT_EQ(countOurs("sink-inputs"), 1);
    EXPECT_EQ(countOurs("source-outputs"), 1);
}

// Measured once, on purpose: a stop that clicks only while the machine is busy still clicks.
TEST_F(RouteTest, StopFadesWithoutAClickAndLeavesNothingOfOursOnTheServer)
{
    setSineVolume(0.0); // loud, so a cut would stand out
    ASSERT_TRUE(start());
    wait(800);

    MonitorRecorder recorder(server->monitorName(0), 48000);
    ASSERT_TRUE(recorder.start());
    wait(300);
    const double stopAt = double(recorder.framesSoFar()) / 48000;
    stop();
    wait(600);
    const StereoSignal all = recorder.stop();
    // The steady level, from the same recording just before the stop.
    const double steadyPeak = peakDb(all.slice(stopAt - 0.15, stopAt - 0.05)).left;
    ASSERT_GT(steadyPeak, -12.0);

    // Where the sound ends.
    size_t last = 0;
    for (size_t i = 0; i < all.frames(); ++i)
        if (std::fabs(all.left[i]) > 1e-4f || std::fabs(all.right[i]) > 1e-4f)
            last = i;
    ASSERT_GT(last, size_t(0.3 * 48000));
    const double end = double(last) / 48000;
    std::string envelope; // 5 ms peaks over the last 150 ms, for the failure message
    for (double t = end - 0.15; t < end + 0.005; t += 0.005)
        envelope += " " + std::to_string(int(peakDb(all.slice(t, t + 0.005)).left));

    // The last 20 ms before silence stay well below the steady peak; silence follows.
    EXPECT_LT(peakDb(all.slice(end - 0.02, end + 0.001)).left, steadyPeak - 6.0)
        << "the stop cut the sound at full level; 5 ms peaks up to the end:" << envelope;
    EXPECT_LT(rmsDb(all.slice(end + 0.01, all.seconds())).left, -80.0);

    EXPECT_EQ(countOurs("sink-inputs"), 0);
    EXPECT_EQ(countOurs("source-outputs"), 0);
    EXPECT_EQ(countOurs("clients"), 0);
    EXPECT_EQ(route->State.OutputStream, 0u);
    EXPECT_EQ(route->State.RecordChannel, 0u);
}

TEST_F(RouteTest, MeterReportsTheSineAndStopsWithTheRoute)
{
    setSineVolume(-6.0);
    const StereoSignal source = recordSource(server->sineSourceName(), 48000, 0.3);
    // The level a block of the sine gives: its peak x 100, as the 16-bit meter computes it.
    const int expected = int(std::pow(10.0, peakDb(source).left / 20.0) * 100.0);
    ASSERT_GT(expected, 20) << "source peak " << peakDb(source).left << " dB over " << source.frames() << " frames";
    ASSERT_TRUE(start());
    wait(1000);
    const uint32_t levels = lastMeterLevels.load();
    EXPECT_NEAR(int(levels >> 16), expected, 3);
    EXPECT_NEAR(int(levels & 0xFFFF), expected, 3);
    stop();
    const int atStop = meterMessages.load();
    wait(200);
    EXPECT_EQ(meterMessages.load(), atStop) << "the meter went on after the stop";
}

TEST_F(RouteTest, ARecordingDeviceGoneSinceTheListWasReadDoesNotOpen)
{
    const uint32_t extra = server->loadModule(
        "module-null-sink", {"sink_name=vt_gone", "sink_properties=device.description=VtGone"});
    ASSERT_NE(extra, UINT32_MAX);
    const int device = recordingDevice("Monitor of VtGone");
    ASSERT_GE(device, 0);
    ASSERT_TRUE(server->unloadModule(extra));
    EXPECT_FALSE(route->openDevices(device, outputDevice("VtSink0"), false));
    route->closeDevices();
    EXPECT_TRUE(waitUntil([&] { return countOurs("clients") == 0; }, 2000));
}

// The sink our stream plays on, by name ("" when we have no stream on the server).
std::string SinkOfOurStream(const PulseServer& server)
{
    const std::string list = server.pactl({"list", "sink-inputs"});
    const size_t ours = list.find("application.name = \"Veltrane\"");
    if (ours == std::string::npos)
        return "";
    const size_t sinkAt = list.rfind("Sink: ", ours);
    if (sinkAt == std::string::npos)
        return "";
    const std::string index = list.substr(sinkAt + 6, list.find('\n', sinkAt) - sinkAt - 6);
    for (const PulseServer::Device& sink : server.sinks())
        if (std::to_string(sink.index) == index)
            return sink.name;
    return "";
}

TEST_F(RouteTest, NoOutputSelectionPlaysOnTheDefaultDevice)
{
    const std::string defaultSink = server->defaultSink();
    ASSERT_FALSE(defaultSink.empty());
    const int output = vt::engine::TRoute::outputDeviceOfListItem(-1);
    ASSERT_TRUE(route->openDevices(recordingDevice("Monitor of VtTone"), output, false));
    route->StartRecording(44100, 100);
    ASSERT_TRUE(route->hasStreams());
    // The no-sound device would put no stream on the server at all.
    EXPECT_TRUE(waitUntil([&] { return countOurs("sink-inputs") == 1; }, 2000));
    EXPECT_EQ(SinkOfOurStream(*server), defaultSink);
}

TEST_F(RouteTest, NoRateMakesNoStreams)
{
    ASSERT_TRUE(route->openDevices(recordingDevice("Monitor of VtTone"), outputDevice("VtSink0"), false));
    route->StartRecording(0, 100);
    EXPECT_FALSE(route->hasStreams());
    EXPECT_FALSE(route->hasAnyStream());
    EXPECT_EQ(countOurs("sink-inputs"), 0);
    EXPECT_EQ(countOurs("source-outputs"), 0);
}

// The capture feed can start playback from the first captured block; the stream is already
// silent then, so every start fades in to the volume and none is left playing silently.
TEST_F(RouteTest, EveryStartFadesInToTheVolume)
{
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        RouteStart s;
        s.volume = 70;
        ASSERT_TRUE(start(s));
        float volume = 0.0f;
        EXPECT_TRUE(waitUntil(
            [&] {
                BASS_ChannelGetAttribute(route->State.OutputStream, BASS_ATTRIB_VOL, &volume);
                return volume == 0.7f;
            },
            1500))
            << "volume " << volume;
        EXPECT_EQ(BASS_ChannelIsActive(route->State.OutputStream), DWORD(BASS_ACTIVE_PLAYING));
        stop();
    }
}

TEST_F(RouteTest, TheSineMonitorHasTheMasterInputOnly)
{
    ASSERT_TRUE(start());
    const char* master = vt::engine::TRoute::inputName(-1);
    ASSERT_NE(master, nullptr);
    EXPECT_STREQ(master, "Monitor of VtTone");
    EXPECT_EQ(vt::engine::TRoute::inputName(0), nullptr);
}

TEST_F(RouteTest, AStoredInputWithoutLevelFallsBackToTheMaster)
{
    route->setInputSource(3); // no port 3 (nor 0) on a monitor source
    ASSERT_TRUE(start());
    const float level = route->readInputLevel();
    EXPECT_EQ(route->State.InputIndex, -1);
    EXPECT_GE(level, 0.0f);
}

} // namespace
