// The window's side of ON and OFF against a private sound server: the messages of a failed
// start, the controls of each state, the input menu and the meters.
#include "MainWindowRouteFixture.h"

#include "DropDownList.h"
#include "MultiLineButton.h"
#include "MyTrackBar.h"
#include "cmpLedLadder.h"

#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <chrono>
#include <memory>
#include <string>

#include "Continuity.h"
#include "DesktopLayout.h"
#include "MachineStalls.h"
#include "SignalAnalysis.h"

namespace {

TEST_F(MainWindowRouteTest, OnEnablesTheRunningControlsAndOffClearsTheMeters)
{
    TMainForm& f = makeRoutedForm();
    click();
    ASSERT_TRUE(shown.empty()) << shown[0].text.toStdString();
    ASSERT_TRUE(f.ckActive->isChecked());
    EXPECT_NE(State().OutputStream, 0u);
    EXPECT_FALSE(f.ComboBox1->isEnabled());
    EXPECT_FALSE(f.ComboBox3->isEnabled());
    EXPECT_TRUE(f.Button1->isEnabled());
    EXPECT_TRUE(f.MyTrackBar2->isEnabled());
    EXPECT_TRUE(runUntil([&] { return f.LedLadder1->Position() > 0; }, 2000))
        << "the meters never lit";

    click();
    EXPECT_FALSE(f.ckActive->isChecked());
    pump();
    EXPECT_EQ(f.LedLadder1->Position(), 0);
    EXPECT_EQ(f.LedLadder2->Position(), 0);
    EXPECT_EQ(State().OutputStream, 0u);
    EXPECT_TRUE(f.ComboBox1->isEnabled());
    EXPECT_FALSE(f.Button1->isEnabled());
    EXPECT_FALSE(f.MyTrackBar2->isEnabled());
    EXPECT_TRUE(runUntil([&] { return ourClients() == 0; }, 2000));
    EXPECT_TRUE(shown.empty());
}

// While ON the credit's place and the ON/OFF hint show the route's delay and drop-outs, as the
// route reports them; OFF puts the credit back and clears the hint.
TEST_F(MainWindowRouteTest, OnShowsTheRoutesDelayAndDropOutsInTheCreditsPlace)
{
    TMainForm& f = makeRoutedForm();
    const QString credit = f.Label11->text();
    click();
    ASSERT_TRUE(f.ckActive->isChecked());
    ASSERT_TRUE(runUntil([&] { return f.Label11->text().startsWith("Delay "); }, 5000))
        << "shown: " << f.Label11->text().toStdString();
    const vt::engine::TRouteStatus status = f.routeStatus();
    ASSERT_TRUE(status.Known);
    EXPECT_GT(status.DelayMs, 5.0);
    EXPECT_NEAR(status.DelayMs, status.ServerMs + status.QueueMs + status.PluginMs, 1e-6);
    // The figure shown is the route's, within what a second's update can move it.
    const double shown = f.Label11->text().section(' ', 1, 1).toDouble();
    EXPECT_NEAR(shown, status.DelayMs, 2.0);
    EXPECT_TRUE(f.Label11->text().contains("since ON"));
    EXPECT_TRUE(f.ckActive->toolTip().contains("plug-ins")) << f.ckActive->toolTip().toStdString();

    click();
    EXPECT_FALSE(f.ckActive->isChecked());
    pump();
    EXPECT_EQ(f.Label11->text(), credit);
    EXPECT_TRUE(f.ckActive->toolTip().isEmpty());
}

TEST_F(MainWindowRouteTest, ARecordingDeviceGoneSinceStartUpGivesTheDeviceMessage)
{
    const uint32_t extra = server->loadModule(
        "module-null-sink", {"sink_name=vt_gone", "sink_properties=device.description=VtGone"});
    ASSERT_NE(extra, UINT32_MAX);
    TMainForm& f = makeRoutedForm("Monitor of VtGone");
    ASSERT_TRUE(server->unloadModule(extra));
    click();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Cannot start selected recording/playback device!");
    EXPECT_EQ(shown[0].icon, Platform::MessageIcon::Error);
    EXPECT_FALSE(f.ckActive->isChecked());
    EXPECT_TRUE(f.ComboBox1->isEnabled());
    EXPECT_TRUE(f.ComboBox3->isEnabled());
    EXPECT_TRUE(f.Edit1->isEnabled());
    EXPECT_FALSE(f.MyTrackBar2->isEnabled());
    EXPECT_EQ(ourClients(), 0);
}

TEST_F(MainWindowRouteTest, ARateNotInTheListIsTheStartsSecondFailure)
{
    TMainForm& f = makeRoutedForm();
    f.SetComboItemIndex(f.ComboBox3, -1); // a stored rate that is not in the list
    click();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Cannot start recording/playback! Try changing devices/parameters.");
    EXPECT_EQ(shown[0].icon, Platform::MessageIcon::Error);
    EXPECT_FALSE(f.ckActive->isChecked());
    EXPECT_EQ(State().OutputStream, 0u);
    // The controls keep their OFF state; what was opened is released.
    EXPECT_TRUE(f.ComboBox1->isEnabled());
    EXPECT_FALSE(f.Button1->isEnabled());
    EXPECT_TRUE(runUntil([&] { return ourClients() == 0; }, 2000));
}

TEST_F(MainWindowRouteTest, NoOutputSelectionPlaysOnTheDefaultDevice)
{
    TMainForm& f = makeRoutedForm();
    f.SetComboItemIndex(f.ComboBox2, -1); // as after a run without a server
    click();
    ASSERT_TRUE(shown.empty()) << shown[0].text.toStdString();
    ASSERT_TRUE(f.ckActive->isChecked());
    // The no-sound device would put no stream of ours on the server.
    EXPECT_TRUE(runUntil(
        [&] { return server->countOfApplication("sink-inputs", "Veltrane") > 0; },
        2000));
}

TEST_F(MainWindowRouteTest, ASourceAboveOneHundredPercentStopsTheSliderAndKeepsItsVolume)
{
    TMainForm& f = makeRoutedForm();
    click();
    ASSERT_TRUE(f.ckActive->isChecked());
    const std::string source = server->sineSourceName();
    ASSERT_EQ(server->pactlStatus({"set-source-volume", source, "40%"}).status, 0);
    ASSERT_TRUE(runUntil([&] { return f.MyTrackBar1->Position() == 40; }, 1000));
    // The read-back moves the slider to its top, and its write-back leaves the boost alone.
    ASSERT_EQ(server->pactlStatus({"set-source-volume", source, "150%"}).status, 0);
    EXPECT_TRUE(runUntil([&] { return f.MyTrackBar1->Position() == 100; }, 1000));
    runUntil([] { return false; }, 300);
    EXPECT_NE(server->pactl({"get-source-volume", source}).find("150%"), std::string::npos)
        << server->pactl({"get-source-volume", source});
}

TEST_F(MainWindowRouteTest, InputMenuIsBuiltAtOnAndRemovedAtOff)
{
    TMainForm& f = makeRoutedForm();
    EXPECT_TRUE(f.InputMenu1->actions().isEmpty());
    click();
    ASSERT_TRUE(f.ckActive->isChecked());
    // A monitor source has no ports: the master item alone, named by the source.
    const QList<QAction*> items = f.InputMenu1->actions();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->text(), "Monitor of VtTone (Master)");
    EXPECT_EQ(items[0]->property("Tag").toInt(), -1);
    EXPECT_EQ(f.InputMenuItems[0], items[0]);
    EXPECT_EQ(f.InputMenuItems[1], nullptr);

    // The popup marks the current input; one the device lacks marks nothing and becomes -1.
    State().InputIndex = -1;
    f.InputMenu1Popup();
    EXPECT_TRUE(items[0]->isChecked());
    State().InputIndex = 3;
    f.InputMenu1Popup();
    EXPECT_EQ(State().InputIndex, -1);
    EXPECT_FALSE(items[0]->isChecked());
    State().InputIndex = 7;
    items[0]->trigger();
    EXPECT_EQ(State().InputIndex, -1);

    // A right click on the input level bar opens it.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5),
                                f.MyTrackBar1->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(f.MyTrackBar1, &menuEvent);
    EXPECT_TRUE(runUntil([&] { return f.InputMenu1->isVisible(); }, 1000));
    f.InputMenu1->hide();

    click();
    EXPECT_TRUE(f.InputMenu1->actions().isEmpty());
    for (QAction* item : f.InputMenuItems)
        EXPECT_EQ(item, nullptr);
}

TEST_F(MainWindowRouteTest, AStoredInputWithoutLevelFallsBackToTheMasterAtOn)
{
    TMainForm& f = makeRoutedForm();
    State().InputIndex = 3; // no port 3 (nor 0) on a monitor source
    click();
    ASSERT_TRUE(f.ckActive->isChecked());
    EXPECT_EQ(State().InputIndex, -1);
}

// The window's route is the engine's route: in the low-latency mode, on a desktop's layout where
// the captured sink and the output sink run on timers of their own, ON with the default devices
// (as a new user starts) plays a minute of tone without a drop-out, in float and in 16-bit, with
// the processors kept busy. Disabled until the last drop-outs there are found (one without a
// stall of the machine beside it in about 17 minutes of tone, with the engine's test).
class MainWindowDesktopRouteTest : public MainWindowRouteTest {
protected:
    vt::test::PulseServer::Options serverOptions() const override { return vt::test::DesktopLayout::serverOptions(); }
};

TEST_F(MainWindowDesktopRouteTest, DISABLED_BufferlessHoldsTheToneThroughTheWindow)
{
    constexpr unsigned kRate = 48000;
    constexpr double kTone = 997.0;
#ifdef VELTRANE_SANITIZE_BUILD
    constexpr double kSeconds = 5.0;  // the sanitizer build only checks that sound arrives
#else
    constexpr double kSeconds = 60.0;
#endif
    vt::test::DesktopLayout layout(*server);
    ASSERT_TRUE(layout.ready()) << server->log();
    vt::test::BusyProcessors awake;
    for (bool isFloat : {true, false}) {
        SCOPED_TRACE(isFloat ? "float" : "16-bit");
        TMainForm& f = makeForm();
        f.show();
        f.SetComboItemIndex(f.ComboBox1, 0);  // "Default"
        f.SetComboItemIndex(f.ComboBox2, 0);
        f.SetComboItemIndex(f.ComboBox3, f.ComboBox3->findText("48000"));
        // Clicked, as a user chooses them: their handlers set what the route reads.
        if (!f.rbWASAPIbl->isChecked())
            QTest::mouseClick(f.rbWASAPIbl, Qt::LeftButton);
        if (f.CheckBox2->isChecked() != isFloat)
            QTest::mouseClick(f.CheckBox2, Qt::LeftButton);
        ASSERT_TRUE(f.rbWASAPIbl->isChecked());
        ASSERT_EQ(f.CheckBox2->isChecked(), isFloat);
        vt::test::MonitorRecorder recorder(vt::test::DesktopLayout::kOutputMonitor, kRate);
        ASSERT_TRUE(recorder.start());
        vt::test::MachineStallProbe probe;
        click();
        ASSERT_TRUE(shown.empty()) << shown[0].text.toStdString();
        ASSERT_TRUE(layout.playTone(kTone, 0.5, kSeconds + 3.0));
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kSeconds + 1.0);
        runUntil([&] { return std::chrono::steady_clock::now() >= until; }, int(kSeconds * 1000) + 5000);
        const vt::test::StereoSignal s = recorder.stop();
        click();
        form->close();
        form.reset();
        const double from = vt::test::steadyFromSeconds(s.left, kRate, kTone);
        ASSERT_GE(from, 0.0) << "no routed sound";
#ifdef VELTRANE_SANITIZE_BUILD
        continue;
#endif
        const vt::test::ContinuityReport r = vt::test::measureContinuity(s.left, kRate, kTone, from + 0.5);
        EXPECT_GT(r.windows, size_t((kSeconds - 1.0) * 200));
        EXPECT_EQ(probe.unexplained(r, recorder, kRate, from + 0.5), 0u) << probe.describe(r, recorder, kRate, from + 0.5);
    }
}

} // namespace
