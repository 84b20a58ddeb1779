// Volume, balance, phase, input level and tone acting on the running route, measured at the
// sink's monitor.
#include "RouteFixture.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

using namespace vt::test;
using vt::engine::TToneBand;

namespace {

class RouteMixTest : public RouteTest {};

// The sine's level on the left channel as the median of 100 ms slices. A slice's RMS, not its
// power at the sine's exact frequency: while the drift resampler settles, the routed sine can
// land a few hertz off (7344 to 7352 Hz for 7350 Hz seen here, on both servers), which an
// analysis at the nominal frequency reads as tens of decibels lost. The median passes over a
// slice with a gap: on PipeWire a recorder joining the sink's monitor can cost every
// low-latency playback stream on that sink 25 to 250 ms of silence (pacat's too).
double steadyLevelDb(const StereoSignal& signal)
{
    std::vector<double> levels;
    for (double t = 0; t + 0.1 <= signal.seconds(); t += 0.1)
        levels.push_back(rmsDb(signal.slice(t, t + 0.1)).left);
    if (levels.empty())
        return -200.0;
    std::nth_element(levels.begin(), levels.begin() + long(levels.size() / 2), levels.end());
    return levels[levels.size() / 2];
}

TEST_F(RouteMixTest, VolumeFiftyIsSixDecibelsDown)
{
    ASSERT_TRUE(start());
    wait(600);
    const double full = steadyLevelDb(record(0.5));
    route->setVolume(50);
    EXPECT_FLOAT_EQ(route->State.TargetVolume.load(), 0.5f);
    wait(200);
    const double half = steadyLevelDb(record(0.5));
    EXPECT_NEAR(half - full, -6.02, 0.5);
}

TEST_F(RouteMixTest, BalanceSilencesTheOtherSide)
{
    ASSERT_TRUE(start());
    wait(600);
    const ChannelLevels centre = rmsDb(record(0.4));
    struct Case {
        int position;
        bool leftSilent;
        bool rightSilent;
    } cases[] = {{-100, false, true}, {100, true, false}, {0, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        route->setPan(c.position);
        wait(200);
        const ChannelLevels l = rmsDb(record(0.4));
        if (c.leftSilent)
            EXPECT_LT(l.left, -80.0);
        else
            EXPECT_NEAR(l.left, centre.left, 1.0);
        if (c.rightSilent)
            EXPECT_LT(l.right, -80.0);
        else
            EXPECT_NEAR(l.right, centre.right, 1.0);
    }
}

TEST_F(RouteMixTest, PhaseFlipInvertsTheLeftChannelWhileRunning)
{
    ASSERT_TRUE(start());
    wait(600);
    EXPECT_GT(correlation(record(0.4)), 0.99);
    route->State.FlipPhase.store(true);
    wait(200);
    EXPECT_LT(correlation(record(0.4)), -0.99);
    route->State.FlipPhase.store(false);
    wait(200);
    EXPECT_GT(correlation(record(0.4)), 0.99);
}

TEST_F(RouteMixTest, InputLevelReadsTheServerAndWritesBack)
{
    ASSERT_TRUE(start());
    const std::string source = server->sineSourceName();
    for (int percent : {30, 85}) {
        ASSERT_EQ(server->pactlStatus({"set-source-volume", source, std::to_string(percent) + "%"})
                      .status,
                  0);
        EXPECT_TRUE(waitUntil(
            [&] { return std::lround(route->readInputLevel() * 100.0f) == percent; }, 1000))
            << "server at " << percent;
    }
    route->setInputLevel(60);
    EXPECT_TRUE(waitUntil(
        [&] {
            return server->pactl({"get-source-volume", source}).find("60%") != std::string::npos;
        },
        1000))
        << server->pactl({"get-source-volume", source});
}

// The source's channel volumes in the server's units, from `pactl get-source-volume`.
std::vector<long> SourceChannelVolumes(const PulseServer& server, const std::string& source)
{
    const std::string text = server.pactl({"get-source-volume", source});
    std::vector<long> volumes;
    // "Volume: front-left: 65536 /  100% / 0.00 dB,   front-right: ...": a number right after
    // ": " is a channel's volume.
    for (size_t at = text.find(": "); at != std::string::npos; at = text.find(": ", at + 1))
        if (at + 2 < text.size() && std::isdigit(static_cast<unsigned char>(text[at + 2])))
            volumes.push_back(std::stol(text.substr(at + 2)));
    return volumes;
}

TEST_F(RouteMixTest, InputLevelKeepsTheBalanceSetInTheSystemMixer)
{
    ASSERT_TRUE(start());
    const std::string source = server->sineSourceName();
    ASSERT_EQ(server->pactlStatus({"set-source-volume", source, "65536", "32768"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return SourceChannelVolumes(*server, source) == std::vector<long>{65536, 32768}; }, 1000))
        << server->pactl({"get-source-volume", source});
    // The average (75 %) goes to 30 %, the right channel stays at half the left.
    route->setInputLevel(30);
    EXPECT_TRUE(waitUntil([&] { return SourceChannelVolumes(*server, source) == std::vector<long>{26215, 13107}; }, 1000))
        << server->pactl({"get-source-volume", source});
}

TEST_F(RouteMixTest, ASourceAboveOneHundredPercentIsNeverLoweredByTheSliderTop)
{
    ASSERT_TRUE(start());
    const std::string source = server->sineSourceName();
    ASSERT_EQ(server->pactlStatus({"set-source-volume", source, "150%"}).status, 0);
    EXPECT_TRUE(waitUntil([&] { return route->readInputLevel() > 1.49f; }, 1000));
    // The slider stops at 100; writing its top leaves the boost as it is.
    route->setInputLevel(100);
    wait(300);
    EXPECT_EQ(SourceChannelVolumes(*server, source), (std::vector<long>{98304, 98304}))
        << server->pactl({"get-source-volume", source});
    // A level below the top is the user's own: it is written.
    route->setInputLevel(90);
    EXPECT_TRUE(waitUntil([&] { return SourceChannelVolumes(*server, source) == std::vector<long>{58982, 58982}; }, 1000))
        << server->pactl({"get-source-volume", source});
}

// A server whose sine plays at one band's frequency, for the tone bands.
struct ToneCase {
    const char* name;
    unsigned frequency;
    int rate;
    TToneBand band;
};

class RouteToneTest : public RouteTest, public ::testing::WithParamInterface<ToneCase> {
protected:
    RouteToneTest()
    {
        serverOptions.sineFrequency = GetParam().frequency;
        sineVolume = -30.0; // +15 dB stays well below full scale
    }
};

TEST_P(RouteToneTest, PlusAndMinusFifteenLiftAndCutTheBand)
{
    const ToneCase& c = GetParam();
    RouteStart s;
    s.rate = c.rate;
    ASSERT_TRUE(start(s));
    // On a busy machine the first second can still have short gaps while the queue finds its
    // depth; they scatter a high tone's phase, so measure once the route has settled.
    wait(1500);
    const double flat = steadyLevelDb(record(0.5));
    ASSERT_GT(flat, -60.0);
    route->setToneBand(c.band, 15);
    wait(200);
    const double lifted = steadyLevelDb(record(0.5));
    route->setToneBand(c.band, -15);
    wait(200);
    const double cut = steadyLevelDb(record(0.5));
    EXPECT_NEAR(lifted - flat, 15.0, 2.0) << "flat " << flat << " lifted " << lifted;
    EXPECT_NEAR(cut - flat, -15.0, 2.0) << "flat " << flat << " cut " << cut;
}

INSTANTIATE_TEST_SUITE_P(
    Bands, RouteToneTest,
    ::testing::Values(ToneCase{"Bass44100", 110, 44100, TToneBand::Bass},
                      ToneCase{"Middle44100", 1000, 44100, TToneBand::Middle},
                      ToneCase{"Treble44100", 11000, 44100, TToneBand::Treble},
                      ToneCase{"Bass48000", 110, 48000, TToneBand::Bass},
                      ToneCase{"Middle48000", 1000, 48000, TToneBand::Middle},
                      ToneCase{"Treble48000", 11000, 48000, TToneBand::Treble},
                      // At 22050 the treble band acts at its clamped centre, a third of the rate.
                      ToneCase{"TrebleClamped22050", 7350, 22050, TToneBand::Treble}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
