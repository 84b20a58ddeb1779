// The private server fixture and the monitor recorder, against a real daemon.
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "support/PulseServer.h"
#include "support/SignalAnalysis.h"

using namespace vt::test;

TEST(PulseServerTest, StartsPrivateServerAndStopsItByPid)
{
    setenv("PULSE_SERVER", "unix:/nonexistent/before", 1);
    pid_t pid = -1;
    {
        PulseServer::Options options;
        options.nullSinks = 2;
        PulseServer server(options);
        pid = server.pid();
        ASSERT_GT(pid, 0);
        EXPECT_EQ(std::string(getenv("PULSE_SERVER")), server.address());
        const char* name = server.kind() == PulseServer::Kind::PipeWire ? "Server Name: PulseAudio (on PipeWire"
                                                                         : "Server Name: pulseaudio";
        EXPECT_NE(server.pactl({"info"}).find(name), std::string::npos);

        auto sinks = server.sinks();
        ASSERT_EQ(sinks.size(), 3u);  // two null sinks and the tone sink
        EXPECT_EQ(sinks[0].name, server.sinkName(0));
        EXPECT_EQ(sinks[1].name, server.sinkName(1));
        EXPECT_EQ(sinks[0].description, "VtSink0");
        EXPECT_EQ(server.defaultSink(), "vt_sink0");
        EXPECT_EQ(server.defaultSource(), "vt_tone.monitor");

        // Unloading a sink's module removes that sink only.
        ASSERT_TRUE(server.unloadModule(server.sinkModule(1)));
        sinks = server.sinks();
        ASSERT_EQ(sinks.size(), 2u);
        EXPECT_EQ(sinks[0].name, server.sinkName(0));
        EXPECT_EQ(sinks[1].name, "vt_tone");
    }
    EXPECT_EQ(std::string(getenv("PULSE_SERVER")), "unix:/nonexistent/before");
    EXPECT_NE(kill(pid, 0), 0) << "daemon still alive after the fixture ended";
    unsetenv("PULSE_SERVER");
}

TEST(PulseServerTest, RecordsSineSourceAtItsFrequency)
{
    for (bool sourceModule : {false, true}) {
        SCOPED_TRACE(sourceModule ? "module-sine-source" : "tone sink monitor");
        PulseServer::Options options;
        options.sineFrequency = 1000;
        options.sineAsSourceModule = sourceModule;
        PulseServer server(options);
        StereoSignal s = recordSource(server.sineSourceName(), 48000, 0.5);
        ASSERT_GE(s.frames(), 24000u);
        auto tone = toneDb(s, 1000);
        auto off = toneDb(s, 3000);
        // A clear tone well below full scale, the same on both channels.
        EXPECT_GT(tone.left, -30);
        EXPECT_LT(tone.left, 0.5);
        EXPECT_NEAR(tone.left, tone.right, 0.1);
        EXPECT_LT(off.left, tone.left - 40);
        // The same on both channels in every 50 ms but one: pipewire-pulse once left one channel
        // a quantum (10.7 ms) short in a suite run here (all of it correlated 0.9895, as a
        // channel missing 2 % of the time does), and in none of 54 recordings since, idle or busy.
        size_t windows = 0, same = 0;
        for (size_t at = 0; at + 2400 <= s.frames(); at += 2400, ++windows)
            same += correlation(s.slice(double(at) / 48000, double(at + 2400) / 48000)) > 0.99;
        EXPECT_GE(same + 1, windows) << same << " of " << windows << " windows the same on both channels";
        EXPECT_GE(windows, 10u);
        std::printf("sine level %.2f dBFS\n", tone.left);
    }
}

TEST(PulseServerTest, SilentMonitorMeasuresAsSilence)
{
    PulseServer server;
    StereoSignal s = recordSource(server.monitorName(0), 48000, 0.3);
    ASSERT_GE(s.frames(), 14400u);
    EXPECT_LT(peakDb(s).left, -90);
    EXPECT_LT(peakDb(s).right, -90);
}

// The measures on fabricated signals: a table of tones and levels.
TEST(SignalAnalysisTest, MeasuresKnownSignals)
{
    struct Case {
        double frequency, amplitude;
    };
    for (Case c : {Case{110, 0.1}, Case{1000, 0.5}, Case{7350, 0.01}, Case{11000, 1.0}}) {
        StereoSignal s;
        s.rate = 48000;
        s.left = sineWave(48000, c.frequency, c.amplitude, 48000);
        s.right = sineWave(48000, c.frequency, c.amplitude, 48000, 3.14159265358979);
        const double db = 20 * std::log10(c.amplitude);
        SCOPED_TRACE(c.frequency);
        EXPECT_NEAR(toneDb(s, c.frequency).left, db, 0.05);
        EXPECT_NEAR(peakDb(s).left, db, 0.05);
        EXPECT_NEAR(rmsDb(s).left, db - 3.01, 0.05);
        EXPECT_LT(toneDb(s, c.frequency * 1.5).left, db - 60);
        EXPECT_NEAR(correlation(s), -1.0, 1e-3);
    }
    // A step from silence to a tone shows in the envelope at the right window.
    std::vector<float> step(4800, 0.0f);
    auto tone = sineWave(48000, 1000, 0.5, 4800);
    step.insert(step.end(), tone.begin(), tone.end());
    EXPECT_NEAR(onsetSeconds(step, 48000, -20), 0.1, 0.0011);
    auto env = envelopeDb(step, 48000);
    ASSERT_EQ(env.size(), 20u);
    EXPECT_LT(env[5], -150);
    EXPECT_NEAR(env[15], 20 * std::log10(0.5) - 3.01, 0.1);
}
