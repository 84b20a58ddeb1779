// ON and OFF against a private sound server: the route sounds with its fade-in, OFF leaves
// nothing of ours on the server and does not click, the start's failures.
#include "RouteFixture.h"

#include "MyTrackBar.h"
#include "cmpLedLadder.h"

#include <QAction>
#include <QMenu>
#include <QRadioButton>

#include <cmath>

using namespace vt::test;

namespace {

// Level of the sine as recorded straight from its source.
double SourceRmsDb(PulseServer& server)
{
    const StereoSignal s = recordSource(server.sineSourceName(), 48000, 0.5);
    return rmsDb(s).left;
}

TEST_F(RouteTest, OnRoutesTheSineWithAQuarterSecondFadeIn)
{
    const double sourceDb = SourceRmsDb(*server);
    ASSERT_GT(sourceDb, -40.0) << "the sine source is silent";
    TMainForm& f = makeForm();

    MonitorRecorder recorder(server->monitorName(0), 48000);
    ASSERT_TRUE(recorder.start());
    run(300);
    const size_t pressedAt = recorder.framesSoFar();
    pressOn();
    ASSERT_TRUE(shown.empty()) << shown[0].text.toStdString();
    ASSERT_TRUE(f.ckActive->isChecked());
    run(1500);
    const StereoSignal all = recorder.stop();

    // Silence before ON, the sine at its source level at the end.
    const StereoSignal before = all.slice(0, double(pressedAt) / 48000 - 0.05);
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

    // Controls of the running state.
    EXPECT_FALSE(f.ComboBox1->isEnabled());
    EXPECT_TRUE(f.Button1->isEnabled());
    EXPECT_TRUE(f.MyTrackBar2->isEnabled());
    EXPECT_NE(OutputStream, 0u);
    EXPECT_NE(RecordChannel, 0u);
    EXPECT_EQ(countOurs("sink-inputs"), 1);
    EXPECT_EQ(countOurs("source-outputs"), 1);
}

// How the sound ended at OFF: the steady peak before, the peak of the last 20 ms before silence,
// and the level of what followed.
struct OffEnding {
    double steadyPeak = 0, tailPeak = 0, afterRms = 0;
    std::string envelope;  // 5 ms peaks over the last 150 ms, for the failure message
};

TEST_F(RouteTest, OffFadesWithoutAClickAndLeavesNothingOfOursOnTheServer)
{
    setSineVolume(0.0); // loud, so a cut would stand out
    TMainForm& f = makeForm();

    auto onThenOff = [&](OffEnding& e) {
        pressOn();
        ASSERT_TRUE(f.ckActive->isChecked());
        run(800);
        e.steadyPeak = peakDb(record(0.3)).left;
        ASSERT_GT(e.steadyPeak, -12.0);

        MonitorRecorder recorder(server->monitorName(0), 48000);
        ASSERT_TRUE(recorder.start());
        run(200);
        QTest::mouseClick(f.ckActive, Qt::LeftButton);
        run(600);
        const StereoSignal all = recorder.stop();

        // Where the sound ends.
        size_t last = 0;
        for (size_t i = 0; i < all.frames(); ++i)
            if (std::fabs(all.left[i]) > 1e-4f || std::fabs(all.right[i]) > 1e-4f)
                last = i;
        ASSERT_GT(last, size_t(0.2 * 48000));
        const double end = double(last) / 48000;
        e.tailPeak = peakDb(all.slice(end - 0.02, end + 0.001)).left;
        e.afterRms = rmsDb(all.slice(end + 0.01, all.seconds())).left;
        for (double t = end - 0.15; t < end + 0.005; t += 0.005)
            e.envelope += " " + std::to_string(int(peakDb(all.slice(t, t + 0.005)).left));
    };

    // The fade is the server's volume, so a sound server that a busy machine holds up for the
    // fade's 60 ms mixes it late in one piece; such a run is tried once more.
    OffEnding ending;
    onThenOff(ending);
    if (HasFatalFailure())
        return;
    if (ending.tailPeak >= ending.steadyPeak - 6.0) {
        ending = OffEnding{};
        onThenOff(ending);
        if (HasFatalFailure())
            return;
    }
    // The last 20 ms before silence stay well below the steady peak; silence follows.
    EXPECT_LT(ending.tailPeak, ending.steadyPeak - 6.0)
        << "OFF cut the sound at full level; 5 ms peaks up to the end:" << ending.envelope;
    EXPECT_LT(ending.afterRms, -80.0);

    EXPECT_EQ(countOurs("sink-inputs"), 0);
    EXPECT_EQ(countOurs("source-outputs"), 0);
    EXPECT_EQ(countOurs("clients"), 0);
    EXPECT_EQ(OutputStream, 0u);
    EXPECT_EQ(RecordChannel, 0u);
    EXPECT_TRUE(f.ComboBox1->isEnabled());
    EXPECT_FALSE(f.Button1->isEnabled());
}

TEST_F(RouteTest, MetersLightWithTheSineAndReadZeroAfterOff)
{
    setSineVolume(-6.0);
    TMainForm& f = makeForm();
    const StereoSignal source = recordSource(server->sineSourceName(), 48000, 0.3);
    // The level a block of the sine gives: its peak x 100, as the 16-bit meter computes it.
    const int expected = int(std::pow(10.0, peakDb(source).left / 20.0) * 100.0);
    ASSERT_GT(expected, 20) << "source peak " << peakDb(source).left << " dB over " << source.frames() << " frames";
    pressOn();
    ASSERT_TRUE(f.ckActive->isChecked());
    run(1000);
    EXPECT_NEAR(f.LedLadder1->Position(), expected, 3);
    EXPECT_NEAR(f.LedLadder2->Position(), expected, 3);
    EXPECT_GT(f.LedLadder1->LitCount(), 0);
    QTest::mouseClick(f.ckActive, Qt::LeftButton);
    run(200);
    EXPECT_EQ(f.LedLadder1->Position(), 0);
    EXPECT_EQ(f.LedLadder2->Position(), 0);
}

TEST_F(RouteTest, ARecordingDeviceGoneSinceStartUpGivesTheDeviceMessage)
{
    const uint32_t extra = server->loadModule(
        "module-null-sink", {"sink_name=vt_gone", "sink_properties=device.description=VtGone"});
    ASSERT_NE(extra, UINT32_MAX);
    TMainForm& f = makeForm("Monitor of VtGone");
    ASSERT_TRUE(server->unloadModule(extra));
    pressOn();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Cannot start selected recording/playback device!");
    EXPECT_EQ(shown[0].icon, Platform::MessageIcon::Error);
    EXPECT_FALSE(f.ckActive->isChecked());
    EXPECT_TRUE(f.ComboBox1->isEnabled());
    EXPECT_TRUE(f.ComboBox3->isEnabled());
    EXPECT_TRUE(f.Edit1->isEnabled());
    EXPECT_FALSE(f.MyTrackBar2->isEnabled());
    EXPECT_EQ(countOurs("clients"), 0);
}

TEST_F(RouteTest, ARateNotInTheListEndsTheStartSilentlyAndTheNextPressReleases)
{
    TMainForm& f = makeForm();
    f.SetComboItemIndex(f.ComboBox3, -1); // a stored rate that is not in the list
    pressOn();
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(f.ckActive->isChecked());
    EXPECT_EQ(OutputStream, 0u);
    // The controls keep their OFF state; the devices stay open.
    EXPECT_TRUE(f.ComboBox1->isEnabled());
    EXPECT_FALSE(f.Button1->isEnabled());
    EXPECT_EQ(countOurs("clients"), 2);
    EXPECT_EQ(countOurs("sink-inputs"), 0);

    QTest::mouseClick(f.ckActive, Qt::LeftButton);
    EXPECT_FALSE(f.ckActive->isChecked());
    EXPECT_TRUE(runUntil([&] { return countOurs("clients") == 0; }, 2000));
    EXPECT_TRUE(shown.empty());
}

TEST_F(RouteTest, InputMenuIsBuiltAtOnAndRemovedAtOff)
{
    TMainForm& f = makeForm();
    EXPECT_TRUE(f.InputMenu1->actions().isEmpty());
    pressOn();
    ASSERT_TRUE(f.ckActive->isChecked());
    // A monitor source has no ports: the master item alone, named by the source.
    const QList<QAction*> items = f.InputMenu1->actions();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->text(), "Monitor of VtTone (Master)");
    EXPECT_EQ(items[0]->property("Tag").toInt(), -1);
    EXPECT_EQ(f.InputMenuItems[0], items[0]);
    EXPECT_EQ(f.InputMenuItems[1], nullptr);

    // The popup marks the current input; one the device lacks marks nothing and becomes -1.
    InputIndex = -1;
    f.InputMenu1Popup();
    EXPECT_TRUE(items[0]->isChecked());
    InputIndex = 3;
    f.InputMenu1Popup();
    EXPECT_EQ(InputIndex, -1);
    EXPECT_FALSE(items[0]->isChecked());
    InputIndex = 7;
    items[0]->trigger();
    EXPECT_EQ(InputIndex, -1);

    // A right click on the input level bar opens it.
    QTest::mouseClick(f.MyTrackBar1, Qt::RightButton);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), f.MyTrackBar1->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(f.MyTrackBar1, &menuEvent);
    EXPECT_TRUE(runUntil([&] { return f.InputMenu1->isVisible(); }, 1000));
    f.InputMenu1->hide();

    QTest::mouseClick(f.ckActive, Qt::LeftButton);
    EXPECT_TRUE(f.InputMenu1->actions().isEmpty());
    for (QAction* item : f.InputMenuItems)
        EXPECT_EQ(item, nullptr);
}

TEST_F(RouteTest, AStoredInputWithoutLevelFallsBackToTheMaster)
{
    TMainForm& f = makeForm();
    InputIndex = 3; // no port 3 (nor 0) on a monitor source
    pressOn();
    ASSERT_TRUE(f.ckActive->isChecked());
    EXPECT_EQ(InputIndex, -1);
}

} // namespace
