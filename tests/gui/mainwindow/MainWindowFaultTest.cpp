// The window when the server takes a device of the running route away, goes away itself, or stops
// answering, and when the chosen input is the monitor of the chosen output.
#include "MainWindowRouteFixture.h"

#include "MyTrackBar.h"
#include "cmpLedLadder.h"

#include <QTimer>

#include <chrono>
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
        if (inputSounds)
            ASSERT_TRUE(runUntil([&] { return f.LedLadder1->Position() > 0; }, 3000)) << "the meters never lit";
    }

    // The route stopped by itself with one message, the window in its OFF state.
    void expectStoppedWith(TMainForm& f, const QString& message)
    {
        EXPECT_TRUE(runUntil([&] { return !f.ckActive->isChecked(); }, 5000)) << "still ON";
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, message);
        EXPECT_EQ(shown[0].title, "Veltrane");
        EXPECT_EQ(shown[0].icon, Platform::MessageIcon::Error);
        EXPECT_EQ(State().OutputStream, 0u);
        EXPECT_EQ(State().RecordChannel, 0u);
        EXPECT_TRUE(f.ComboBox1->isEnabled());
        EXPECT_FALSE(f.MyTrackBar2->isEnabled());
        pump();
        EXPECT_EQ(f.LedLadder1->Position(), 0);
    }
};

// A device of the running route goes: the route stops with the device's message, and nothing of
// ours plays on elsewhere (a stream the server moved to another sink could play into the
// recorded one).
TEST_F(MainWindowFaultTest, ADeviceThatGoesWhileOnStopsTheRouteWithItsMessage)
{
    struct Case {
        QString input, output, message;
        bool inputSounds;
    };
    for (const Case& c : {Case{"Monitor of VtSink1", "VtSink0", "The recording device was removed.", false},
                          Case{"Monitor of VtTone", "VtSink1", "The playback device was removed.", true}}) {
        SCOPED_TRACE(c.message.toStdString());
        shown.clear();
        if (!server)
            server = std::make_unique<vt::test::PulseServer>(serverOptions());
        TMainForm& f = makeRoutedForm(c.input, c.output);
        ASSERT_NO_FATAL_FAILURE(switchOn(f, c.inputSounds));
        ASSERT_TRUE(server->unloadModule(server->sinkModule(1)));
        expectStoppedWith(f, c.message);
        EXPECT_TRUE(runUntil([&] { return ourClients() == 0; }, 2000));
        form.reset();
        server.reset();
    }
}

// The server goes: the route stops with the server's message. Once a server runs again, ON works
// without a restart: the device lists are read again (only after a lost server) and the chosen
// devices found by name.
TEST_F(MainWindowFaultTest, AfterTheServerWentTheNextOnWorksOnTheNewServer)
{
    TMainForm& f = makeRoutedForm();
    ASSERT_NO_FATAL_FAILURE(switchOn(f));
    // A device that comes while the server stays is not listed: the lists were read at start-up.
    ASSERT_NE(server->loadModule("module-null-sink", {"sink_name=vt_later", "sink_properties=device.description=VtLater"}),
              UINT32_MAX);
    click();
    ASSERT_NO_FATAL_FAILURE(switchOn(f));
    EXPECT_EQ(f.ComboBox2->findText("VtLater"), -1);

    server.reset();
    expectStoppedWith(f, "The sound server has gone. Press ON when it runs again.");

    vt::test::PulseServer::Options options = serverOptions();
    options.nullSinks = 3;  // one more sink, and its monitor, ahead of the tone in the lists
    server = std::make_unique<vt::test::PulseServer>(options);
    shown.clear();
    ASSERT_NO_FATAL_FAILURE(switchOn(f));
    EXPECT_GE(f.ComboBox1->findText("Monitor of VtSink2"), 0);
    EXPECT_GE(f.ComboBox2->findText("VtSink2"), 0);
    EXPECT_EQ(f.ComboBox1->currentText(), "Monitor of VtTone");
    EXPECT_EQ(f.ComboBox2->currentText(), "VtSink0");
    EXPECT_TRUE(runUntil(
        [&] {
            return server->countOfApplication("source-outputs", "Veltrane") > 0 &&
                   server->countOfApplication("sink-inputs", "Veltrane") > 0;
        },
        2000));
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
        EXPECT_EQ(shown[0].text, "Cannot start selected recording/playback device!");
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
