// The window when the server takes a device of the running route away, goes away itself, or stops
// answering, and when the chosen input is the monitor of the chosen output: a route that lost its
// device or server waits for it and plays again once it is back.
#include "MainWindowRouteFixture.h"

#include "MyTrackBar.h"
#include "SignalAnalysis.h"
#include "TestFiles.h"
#include "gui/recording/RecordingDriver.h"
#include "Recorder.h"
#include "cmpLedLadder.h"

#include <QEventLoop>
#include <QLabel>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using namespace std::chrono_literals;

class MainWindowFaultTest : public MainWindowRouteTest {
protected:
    vt::test::PulseServer::Options serverOptions() const override
    {
        vt::test::PulseServer::Options options;
        options.nullSinks = 2;
        return options;
    }

    // ON, and with an input that carries sound, the meters moving.
    void switchOn(TMainForm& f, bool inputSounds = true)
    {
        click();
        ASSERT_TRUE(shown.empty()) << shown[0].text.toStdString();
        ASSERT_TRUE(f.ckActive->isChecked());
        if (inputSounds) {
            ASSERT_TRUE(runUntil([&] { return f.LedLadder1->Position() > 0; }, 3000)) << "the meters never lit";
        }
    }
};

// A device of the running route goes: the route stops without a box and waits for the device by
// name, the button down; the same device back, the route plays on it again with its fade-in
// within 2 s, with no key pressed, measured at the output's monitor.
TEST_F(MainWindowFaultTest, ALostDeviceIsAwaitedByNameAndPlaysAgainWithinTwoSecondsOfItsReturn)
{
    struct Case {
        const char* what;
        QString input, output;
        std::string heardAt;  // the monitor of the output
        QString waiting;
    };
    for (const Case& c : {Case{"output", "Monitor of VtTone", "VtSink1", "vt_sink1.monitor",
                               "Waiting for the playback device VtSink1"},
                          Case{"input", "VtMic", "VtSink0", "vt_sink0.monitor",
                               "Waiting for the recording device VtMic"}}) {
        SCOPED_TRACE(c.what);
        shown.clear();
        if (!server)
            server = std::make_unique<vt::test::PulseServer>(serverOptions());
        // A source of its own that carries the tone, to take away and bring back.
        auto loadMic = [&] {
            return server->loadModule("module-remap-source",
                                      {"source_name=vt_mic", "master=vt_tone.monitor",
                                       "source_properties=device.description=VtMic"});
        };
        const uint32_t mic = loadMic();
        ASSERT_NE(mic, UINT32_MAX);
        TMainForm& f = makeRoutedForm(c.input, c.output);
        ASSERT_NO_FATAL_FAILURE(switchOn(f));
        runUntil([] { return false; }, 600);
        const double playing = vt::test::rmsDb(vt::test::recordSource(c.heardAt, 48000, 0.4)).left;
        ASSERT_GT(playing, -30.0);

        // Gone: no box, the button stays down, the window says what the route waits for.
        const bool output = std::string(c.what) == "output";
        ASSERT_TRUE(output ? server->unloadModule(server->sinkModule(1)) : server->unloadModule(mic));
        EXPECT_TRUE(runUntil([&] { return f.routeWaiting().For != vt::engine::TRouteWaitFor::Nothing; }, 3000));
        EXPECT_EQ(f.routeWaiting().For, output ? vt::engine::TRouteWaitFor::PlaybackDevice
                                               : vt::engine::TRouteWaitFor::RecordingDevice);
        EXPECT_EQ(f.routeWaiting().Device, output ? "vt_sink1" : "vt_mic");
        EXPECT_TRUE(f.LabelWaiting->isVisible());
        EXPECT_EQ(f.LabelWaiting->text(), c.waiting);
        EXPECT_TRUE(f.ckActive->isChecked());
        EXPECT_TRUE(shown.empty()) << shown[0].text.toStdString();
        EXPECT_EQ(State().OutputStream, 0u);
        EXPECT_EQ(State().RecordChannel, 0u);
        runUntil([] { return false; }, 300);
        EXPECT_EQ(server->countOfApplication("sink-inputs", "Veltrane"), 0) << "nothing of ours plays on elsewhere";
        EXPECT_EQ(server->countOfApplication("source-outputs", "Veltrane"), 0);

        // Back, under its name: the recorder starts before the window hears of it.
        const auto back = std::chrono::steady_clock::now();
        if (output)
            ASSERT_NE(server->loadModule("module-null-sink",
                                         {"sink_name=vt_sink1", "rate=48000", "channels=2",
                                          "channel_map=front-left,front-right", "sink_properties=device.description=VtSink1"}),
                      UINT32_MAX);
        else
            ASSERT_NE(loadMic(), UINT32_MAX);
        vt::test::MonitorRecorder heard(c.heardAt, 48000);
        ASSERT_TRUE(heard.start());
        // The window hears of the return only once the event loop runs again.
        const auto listening = std::max(back, std::chrono::steady_clock::now());
        EXPECT_TRUE(runUntil([&] { return State().OutputStream != 0; }, 2000)) << "the route did not start again";
        runUntil([] { return false; }, 1500);
        const vt::test::StereoSignal all = heard.stop();
        EXPECT_TRUE(f.ckActive->isChecked());
        EXPECT_FALSE(f.LabelWaiting->isVisible());
        EXPECT_TRUE(shown.empty());

        const double onset = vt::test::onsetSeconds(all.left, 48000, playing - 40.0);
        ASSERT_GT(onset, 0.0) << "nothing heard";
        const double onsetAt = heard.steadySecondsOfFrame(size_t(onset * 48000));
        const double backAt = std::chrono::duration<double>(listening.time_since_epoch()).count();
        EXPECT_LT(onsetAt - backAt, 2.0) << "played again " << onsetAt - backAt << " s after its return";
        // The fade-in (250 ms): well below the tone 20 to 50 ms in, at its level before the loss
        // 400 ms in.
        EXPECT_LT(vt::test::rmsDb(all.slice(onset + 0.02, onset + 0.05)).left, playing - 6.0);
        EXPECT_NEAR(vt::test::rmsDb(all.slice(onset + 0.4, onset + 0.5)).left, playing, 1.5);

        click();
        EXPECT_FALSE(f.ckActive->isChecked());
        form.reset();
        server.reset();
    }
}

// OFF while the route waits ends the wait: the controls of the OFF state, and the device coming
// back starts nothing.
TEST_F(MainWindowFaultTest, OffWhileWaitingStopsWaiting)
{
    TMainForm& f = makeRoutedForm("Monitor of VtTone", "VtSink1");
    ASSERT_NO_FATAL_FAILURE(switchOn(f));
    ASSERT_TRUE(server->unloadModule(server->sinkModule(1)));
    ASSERT_TRUE(runUntil([&] { return f.routeWaiting().For != vt::engine::TRouteWaitFor::Nothing; }, 3000));
    click();
    EXPECT_FALSE(f.ckActive->isChecked());
    EXPECT_EQ(f.routeWaiting().For, vt::engine::TRouteWaitFor::Nothing);
    EXPECT_FALSE(f.LabelWaiting->isVisible());
    EXPECT_TRUE(f.ComboBox1->isEnabled());
    EXPECT_FALSE(f.MyTrackBar2->isEnabled());
    ASSERT_NE(server->loadModule("module-null-sink", {"sink_name=vt_sink1", "sink_properties=device.description=VtSink1"}),
              UINT32_MAX);
    EXPECT_TRUE(runUntil([&] { return f.ComboBox2->currentText() == "VtSink1"; }, 2000));
    runUntil([] { return false; }, 500);
    EXPECT_EQ(State().OutputStream, 0u);
    EXPECT_EQ(server->countOfApplication("sink-inputs", "Veltrane"), 0);
    EXPECT_TRUE(shown.empty());
}

// The server goes: the route waits for it, without a box and at no cost (the process uses under
// 1 % of a processor meanwhile); a server started again has the devices under the same names,
// and the route plays again on them.
TEST_F(MainWindowFaultTest, AfterTheServerWentTheRouteResumesOnTheNewServer)
{
    TMainForm& f = makeRoutedForm();
    ASSERT_NO_FATAL_FAILURE(switchOn(f));
    EXPECT_EQ(watchClients(), 1);
    runUntil([] { return false; }, 600);
    const double playing = vt::test::rmsDb(vt::test::recordSource("vt_sink0.monitor", 48000, 0.4)).left;
    ASSERT_GT(playing, -30.0);

    server.reset();
    EXPECT_TRUE(runUntil([&] { return f.routeWaiting().For == vt::engine::TRouteWaitFor::Server; }, 5000));
    EXPECT_EQ(f.LabelWaiting->text(), "Waiting for the sound server");
    EXPECT_TRUE(f.ckActive->isChecked());
    EXPECT_TRUE(shown.empty());

    // The wait's cost, with the window's event loop running as it does for a user.
    runUntil([] { return false; }, 500);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto from = std::chrono::steady_clock::now();
    {
        // The event loop as the program runs it: asleep until something happens.
        QEventLoop idle;
        QTimer::singleShot(4000, &idle, &QEventLoop::quit);
        idle.exec();
    }
    getrusage(RUSAGE_SELF, &after);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    const double used = seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) -
                        seconds(before.ru_stime);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    EXPECT_LT(used / wall, 0.01) << used << " s of processor in " << wall << " s";

    vt::test::PulseServer::Options options = serverOptions();
    options.nullSinks = 3;  // one more sink, and its monitor, ahead of the tone in the lists
    server = std::make_unique<vt::test::PulseServer>(options);
    EXPECT_TRUE(runUntil([&] { return State().OutputStream != 0; }, 5000)) << "the route did not resume";
    EXPECT_TRUE(runUntil([&] { return f.LedLadder1->Position() > 0; }, 3000));
    EXPECT_GE(f.ComboBox1->findText("Monitor of VtSink2"), 0);
    EXPECT_GE(f.ComboBox2->findText("VtSink2"), 0);
    EXPECT_EQ(f.ComboBox1->currentText(), "Monitor of VtTone");
    EXPECT_EQ(f.ComboBox2->currentText(), "VtSink0");
    EXPECT_FALSE(f.LabelWaiting->isVisible());
    EXPECT_TRUE(shown.empty());
    runUntil([] { return false; }, 600);
    EXPECT_NEAR(vt::test::rmsDb(vt::test::recordSource("vt_sink0.monitor", 48000, 0.4)).left, playing, 1.5);
}

// A recording open when the output goes stays open and shows that it is paused; nothing is
// written while the route waits, and writing goes on into the same file: one file, readable by
// an independent reader, with the tone before and after.
TEST_F(MainWindowFaultTest, ARecordingThroughALossIsOneReadableFileWithTheSoundBeforeAndAfter)
{
    const vt::test::TTempFolder folder("vt-lossrec");
    const std::string path = folder.path() / "through.wav";
    TMainForm& f = makeRoutedForm("Monitor of VtTone", "VtSink1");
    f.CheckBox2->setChecked(true);
    ASSERT_NO_FATAL_FAILURE(switchOn(f));
    vt::test::pressRecord(f, QString::fromStdString(path), vt::test::tickFloat);
    ASSERT_TRUE(f.Recorder->isOpen());
    // Paced by what reaches the file, not by the clock: a loaded machine starts and resumes late.
    const unsigned rate = 44100;
    const double bytesPerSecond = rate * 8.0;  // float stereo
    auto fileSeconds = [&] {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        return ec ? 0.0 : double(size) / bytesPerSecond;
    };
    ASSERT_TRUE(runUntil([&] { return fileSeconds() >= 1.5; }, 10000)) << "the recording did not start";

    ASSERT_TRUE(server->unloadModule(server->sinkModule(1)));
    ASSERT_TRUE(runUntil([&] { return f.routeWaiting().For != vt::engine::TRouteWaitFor::Nothing; }, 3000));
    EXPECT_TRUE(f.Recorder->isOpen());
    EXPECT_TRUE(f.SpeedButton14->isChecked());
    EXPECT_TRUE(runUntil([&] { return f.Label11->text().contains("Paused"); }, 2500)) << f.Label11->text().toStdString();
    runUntil([] { return false; }, 500);  // the last block before the loss reaches the disk
    const double atPause = fileSeconds();
    runUntil([] { return false; }, 2500);  // waiting: nothing to write
    EXPECT_NEAR(fileSeconds(), atPause, 0.001) << "written while the route waited";

    ASSERT_NE(server->loadModule("module-null-sink", {"sink_name=vt_sink1", "sink_properties=device.description=VtSink1"}),
              UINT32_MAX);
    // Listened to, so the null sink renders in short blocks as a sound card does.
    vt::test::MonitorRecorder awake("vt_sink1.monitor", 48000);
    ASSERT_TRUE(awake.start());
    ASSERT_TRUE(runUntil([&] { return State().OutputStream != 0; }, 3000));
    EXPECT_TRUE(runUntil([&] { return f.Label11->text().contains("Recording"); }, 2500));
    EXPECT_TRUE(runUntil([&] { return fileSeconds() >= atPause + 1.5; }, 10000)) << "writing did not go on";
    QTest::mouseClick(f.SpeedButton14, Qt::LeftButton);
    EXPECT_FALSE(f.Recorder->isOpen());
    click();
    EXPECT_TRUE(shown.empty()) << shown[0].text.toStdString();

    // Read back by sox: the sound before the loss and after the return, not the 2.5 s of waiting.
    const vt::test::ProcessResult duration = vt::test::runProcess({"soxi", "-D", path});
    ASSERT_EQ(duration.status, 0) << "soxi cannot read the file";
    const double seconds = std::stod(duration.output);
    EXPECT_GT(seconds, atPause + 1.3);
    EXPECT_LT(seconds, atPause + 2.5);
    const vt::test::ProcessResult raw =
        vt::test::runProcess({"sox", path, "-t", "raw", "-e", "floating-point", "-b", "32", "-c", "2", "-"});
    ASSERT_EQ(raw.status, 0);
    std::vector<float> left(raw.output.size() / 8);
    for (size_t i = 0; i < left.size(); ++i)
        std::memcpy(&left[i], raw.output.data() + i * 8, 4);
    auto level = [&](double from, double to) {
        return vt::test::rmsDb(std::vector<float>(left.begin() + long(from * rate), left.begin() + long(to * rate)));
    };
    ASSERT_GT(seconds, 2.0);
    // The -6 dBFS sine, an RMS of -9 dB, on both sides of the loss.
    const double before = level(0.5, 1.2);
    const double after = level(seconds - 0.9, seconds - 0.1);
    EXPECT_GT(before, -12.0) << "the tone before the loss";
    EXPECT_GT(after, -12.0) << "the tone after the return";
    EXPECT_NEAR(after, before, 1.0);
}

// A stopped server answers nothing: the window keeps running its timers, OFF completes, ON fails
// with the device message instead of hanging, and once the server runs again ON works.
TEST_F(MainWindowFaultTest, AStoppedServerLeavesTheWindowAnswering)
{
    TMainForm& f = makeRoutedForm();
    ASSERT_NO_FATAL_FAILURE(switchOn(f));
    int ticks = 0;
    QObject::connect(f.Timer1, &QTimer::timeout, &f, [&] { ++ticks; });
    {
        vt::test::StoppedServer stopped(*server, 40s);
        const int before = ticks;
        EXPECT_TRUE(runUntil([&] { return ticks >= before + 20; }, 10000)) << "the input level read-back waits";
        click();
        EXPECT_FALSE(f.ckActive->isChecked());
        EXPECT_EQ(State().OutputStream, 0u);
        EXPECT_TRUE(f.ComboBox1->isEnabled());
        click();
        EXPECT_FALSE(f.ckActive->isChecked());
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, "No sound server is running.\r\nStart PulseAudio or PipeWire, then press ON again.");
        EXPECT_FALSE(stopped.resumedEarly()) << "the window waited for the stopped server";
    }
    shown.clear();
    ASSERT_NO_FATAL_FAILURE(switchOn(f));
}

// The input carries what the output plays: refused at ON with its message, and nothing opened
// stays open. "Default" counts as the device the server has as its default.
TEST_F(MainWindowFaultTest, AnInputThatIsTheMonitorOfTheOutputIsRefused)
{
    struct Case {
        QString input, output;
    };
    for (const Case& c : {Case{"Monitor of VtSink0", "VtSink0"}, Case{"Monitor of VtSink0", "Default"},
                          Case{"Default", "VtTone"}}) {
        SCOPED_TRACE((c.input + " into " + c.output).toStdString());
        shown.clear();
        TMainForm& f = makeRoutedForm(c.input, c.output);
        click();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, "The input is the monitor of the output: this would feed the output back into itself.");
        EXPECT_EQ(shown[0].icon, Platform::MessageIcon::Error);
        EXPECT_FALSE(f.ckActive->isChecked());
        EXPECT_TRUE(f.ComboBox1->isEnabled());
        EXPECT_FALSE(f.MyTrackBar2->isEnabled());
        EXPECT_TRUE(runUntil([&] { return ourClients() == 0; }, 2000));
        form.reset();
    }
}

}  // namespace
