// The mix, tone and input handlers acting on the running route, measured at the sink's monitor.
#include "RouteFixture.h"

#include "MyTrackBar.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace vt::test;

namespace {

class RouteMixTest : public RouteTest {};

// The tone's level on the left channel as the median over 100 ms slices: one transform over the
// whole recording would let a single late block's phase jump cancel part of the tone.
double steadyToneDb(const StereoSignal& signal, double frequency)
{
    std::vector<double> levels;
    for (double t = 0; t + 0.1 <= signal.seconds(); t += 0.1)
        levels.push_back(toneDb(signal.slice(t, t + 0.1), frequency).left);
    if (levels.empty())
        return -200.0;
    std::nth_element(levels.begin(), levels.begin() + long(levels.size() / 2), levels.end());
    return levels[levels.size() / 2];
}

TEST_F(RouteMixTest, VolumeFiftyIsSixDecibelsDown)
{
    TMainForm& f = makeForm();
    pressOn();
    ASSERT_TRUE(f.ckActive->isChecked());
    run(600);
    const double full = rmsDb(record(0.5)).left;
    f.MyTrackBar2->setPosition(50);
    EXPECT_FLOAT_EQ(TargetVolume.load(), 0.5f);
    run(200);
    const double half = rmsDb(record(0.5)).left;
    EXPECT_NEAR(half - full, -6.02, 0.5);
}

TEST_F(RouteMixTest, BalanceSilencesTheOtherSide)
{
    TMainForm& f = makeForm();
    pressOn();
    ASSERT_TRUE(f.ckActive->isChecked());
    run(600);
    const ChannelLevels centre = rmsDb(record(0.4));
    struct Case {
        int position;
        bool leftSilent;
        bool rightSilent;
    } cases[] = {{-100, false, true}, {100, true, false}, {0, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        f.MyTrackBar3->setPosition(c.position);
        run(200);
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

TEST_F(RouteMixTest, ChangePhaseInvertsTheLeftChannelWhileOn)
{
    TMainForm& f = makeForm();
    pressOn();
    ASSERT_TRUE(f.ckActive->isChecked());
    run(600);
    EXPECT_GT(correlation(record(0.4)), 0.99);
    f.CheckBox1->setChecked(true);
    run(200);
    EXPECT_LT(correlation(record(0.4)), -0.99);
    f.CheckBox1->setChecked(false);
    run(200);
    EXPECT_GT(correlation(record(0.4)), 0.99);
}

TEST_F(RouteMixTest, InputLevelFollowsTheServerAndWritesBack)
{
    TMainForm& f = makeForm();
    pressOn();
    ASSERT_TRUE(f.ckActive->isChecked());
    const std::string source = server->sineSourceName();
    for (int percent : {30, 85}) {
        ASSERT_EQ(server->pactlStatus({"set-source-volume", source, std::to_string(percent) + "%"})
                      .status,
                  0);
        EXPECT_TRUE(runUntil([&] { return f.MyTrackBar1->Position() == percent; }, 1000))
            << "slider at " << f.MyTrackBar1->Position() << ", server at " << percent;
    }
    // The slider's own change goes to the server.
    f.MyTrackBar1->setPosition(60);
    EXPECT_TRUE(runUntil(
        [&] {
            return server->pactl({"get-source-volume", source}).find("60%") != std::string::npos;
        },
        1000))
        << server->pactl({"get-source-volume", source});
}

// A server whose sine plays at one band's frequency, for the tone bands.
struct ToneCase {
    const char* name;
    unsigned frequency;
    const char* rate; // the rate box's item
    int band;         // 0 bass, 1 middle, 2 treble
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
    TMainForm& f = makeForm();
    f.SetComboItemIndex(f.ComboBox3, f.ComboBox3->findText(c.rate));
    pressOn();
    ASSERT_TRUE(f.ckActive->isChecked());
    TMyTrackBar* bands[] = {f.tbBass, f.tbMiddle, f.tbTreble};
    // On a busy machine the first second can still have short gaps while the queue finds its
    // depth; they scatter a high tone's phase, so measure once the route has settled.
    run(1500);
    const double flat = steadyToneDb(record(0.5), c.frequency);
    ASSERT_GT(flat, -60.0);
    bands[c.band]->setPosition(15);
    run(200);
    const double lifted = steadyToneDb(record(0.5), c.frequency);
    bands[c.band]->setPosition(-15);
    run(200);
    const double cut = steadyToneDb(record(0.5), c.frequency);
    EXPECT_NEAR(lifted - flat, 15.0, 2.0) << "flat " << flat << " lifted " << lifted;
    EXPECT_NEAR(cut - flat, -15.0, 2.0) << "flat " << flat << " cut " << cut;
}

INSTANTIATE_TEST_SUITE_P(
    Bands, RouteToneTest,
    ::testing::Values(ToneCase{"Bass44100", 110, "44100", 0},
                      ToneCase{"Middle44100", 1000, "44100", 1},
                      ToneCase{"Treble44100", 11000, "44100", 2},
                      ToneCase{"Bass48000", 110, "48000", 0},
                      ToneCase{"Middle48000", 1000, "48000", 1},
                      ToneCase{"Treble48000", 11000, "48000", 2},
                      // At 22050 the treble band acts at its clamped centre, a third of the rate.
                      ToneCase{"TrebleClamped22050", 7350, "22050", 2}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
