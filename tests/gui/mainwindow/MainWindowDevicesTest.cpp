// The device lists as the server has them: devices known by the server's names, lists that follow
// the server while the program runs, the names kept in the preferences, and a route on "Default"
// that follows the server's default.
#include "MainWindowRouteFixture.h"

#include "SignalAnalysis.h"
#include "cmpLedLadder.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QTest>

#include <string>
#include <vector>

namespace {

using vt::test::PulseServer;

class MainWindowDevicesTest : public MainWindowRouteTest {
protected:
    PulseServer::Options serverOptions() const override
    {
        PulseServer::Options options;
        options.nullSinks = 3;
        return options;
    }

    // A null sink as the fixture makes them; its module, or UINT32_MAX.
    static uint32_t loadSink(PulseServer& on, const std::string& name, const std::string& description)
    {
        return on.loadModule("module-null-sink",
                             {"sink_name=" + name, "rate=48000", "channels=2", "channel_map=front-left,front-right",
                              "sink_properties=\"device.description='" + description + "'\""});
    }

    // The routed tone's level at a sink, heard at its monitor.
    double levelAt(const std::string& sink) const
    {
        const vt::test::StereoSignal heard = vt::test::recordSource(sink + ".monitor", 48000, 0.4);
        return heard.frames() ? vt::test::rmsDb(heard).left : -999.0;
    }

    static void writeIni(const std::string& lines)
    {
        QFile file(QCoreApplication::applicationDirPath() + "/Vltrn.ini");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("[Settings]\r\n" + lines).c_str());
    }

    static std::string iniText()
    {
        QFile file(QCoreApplication::applicationDirPath() + "/Vltrn.ini");
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    void switchOn(TMainForm& f)
    {
        click();
        ASSERT_TRUE(shown.empty()) << shown[0].text.toStdString();
        ASSERT_TRUE(f.ckActive->isChecked());
    }
};

// A sink loaded while the program runs appears in the output list and its monitor in the input
// list; unloaded, both go, and a chosen one stays chosen, shown as missing by name, until it is
// back.
TEST_F(MainWindowDevicesTest, TheListsFollowTheServer)
{
    TMainForm& f = makeRoutedForm();
    const int outputs = f.ComboBox2->count();
    const uint32_t module = loadSink(*server, "vt_later", "VtLater");
    ASSERT_NE(module, UINT32_MAX);
    EXPECT_TRUE(runUntil([&] { return f.ComboBox2->findText("VtLater") >= 0; }, 2000)) << "the new sink is not listed";
    EXPECT_TRUE(runUntil([&] { return f.ComboBox1->findText("Monitor of VtLater") >= 0; }, 2000));
    EXPECT_EQ(f.ComboBox2->count(), outputs + 1);
    EXPECT_EQ(f.ComboBox2->currentText(), "VtSink0") << "the chosen device stays chosen";

    f.SetComboItemIndex(f.ComboBox2, f.ComboBox2->findText("VtLater"));
    ASSERT_TRUE(server->unloadModule(module));
    EXPECT_TRUE(runUntil([&] { return f.ComboBox1->findText("Monitor of VtLater") < 0; }, 2000));
    EXPECT_TRUE(runUntil([&] { return f.ComboBox2->currentText() == "VtLater (missing)"; }, 2000))
        << f.ComboBox2->currentText().toStdString();
    EXPECT_EQ(TMainForm::DeviceNameOf(f.ComboBox2), "vt_later");
    EXPECT_EQ(f.ComboBox2->findText("VtLater"), -1);

    ASSERT_NE(loadSink(*server, "vt_later", "VtLater"), UINT32_MAX);
    EXPECT_TRUE(runUntil([&] { return f.ComboBox2->currentText() == "VtLater"; }, 2000));
    EXPECT_EQ(f.ComboBox2->findText("VtLater (missing)"), -1);
    EXPECT_EQ(f.ComboBox2->count(), outputs + 1);
}

// A device unplugged and plugged back moves to the end of the server's list; after a restart the
// route plays on it by name, not on the device that took its old place.
TEST_F(MainWindowDevicesTest, AfterAReplugARestartRoutesToTheDeviceByName)
{
    {
        TMainForm& f = makeRoutedForm("Monitor of VtTone", "VtSink1");
        (void)f;
        form.reset();  // saves the preferences
    }
    const std::string saved = iniText();
    EXPECT_NE(saved.find("OutputDeviceName=vt_sink1\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("InputDeviceName=vt_tone.monitor\r\n"), std::string::npos) << saved;

    const std::vector<PulseServer::Device> before = server->sinks();
    size_t oldPlace = 0;
    while (oldPlace < before.size() && before[oldPlace].name != "vt_sink1")
        ++oldPlace;
    ASSERT_LT(oldPlace + 1, before.size()) << "vt_sink1 is last already";
    ASSERT_TRUE(server->unloadModule(server->sinkModule(1)));
    ASSERT_NE(loadSink(*server, "vt_sink1", "VtSink1"), UINT32_MAX);
    const std::vector<PulseServer::Device> sinks = server->sinks();
    ASSERT_EQ(sinks.back().name, "vt_sink1") << "the replugged sink is not last";

    TMainForm& f = makeForm();
    f.show();
    EXPECT_EQ(TMainForm::DeviceNameOf(f.ComboBox2), "vt_sink1");
    EXPECT_EQ(f.ComboBox2->currentText(), "VtSink1");
    EXPECT_EQ(f.ComboBox2->currentIndex(), int(sinks.size())) << "item 0 is Default, the sink is last";
    ASSERT_NO_FATAL_FAILURE(switchOn(f));
    ASSERT_TRUE(runUntil([&] { return State().OutputStream != 0 && f.LedLadder1->Position() > 0; }, 3000));
    QTest::qWait(600);
    EXPECT_GT(levelAt("vt_sink1"), -12.0);
    // What now stands at the sink's old place hears nothing.
    EXPECT_LT(levelAt(sinks[oldPlace].name), -60.0) << sinks[oldPlace].name;
}

// The device keys from before names: the index chooses, and from then on the name. Three sinks
// of one description are told apart after the server restarts with them in another order.
TEST_F(MainWindowDevicesTest, ThreeSinksOfOneDescriptionAreKeptApartByNameThroughAServerRestart)
{
    const std::vector<std::string> names{"vt_null_a", "vt_null_b", "vt_null_c"};
    for (const std::string& name : names)
        ASSERT_NE(loadSink(*server, name, "Null Output"), UINT32_MAX);
    // The list position of vt_null_b and of the tone's monitor, as an INI from before names
    // holds them.
    const std::vector<PulseServer::Device> sinks = server->sinks();
    const std::vector<PulseServer::Device> sources = server->sources();
    int output = -1, input = -1;
    for (size_t i = 0; i < sinks.size(); ++i)
        if (sinks[i].name == "vt_null_b")
            output = int(i) + 1;
    for (size_t i = 0; i < sources.size(); ++i)
        if (sources[i].name == "vt_tone.monitor")
            input = int(i) + 1;
    ASSERT_GT(output, 0);
    ASSERT_GT(input, 0);
    writeIni("InputDevice=" + std::to_string(input) + "\r\nOutputDevice=" + std::to_string(output) + "\r\n");

    TMainForm& f = makeForm();
    f.show();
    ASSERT_EQ(f.ComboBox2->currentText(), "Null Output (2)") << "the second of one description";
    ASSERT_EQ(TMainForm::DeviceNameOf(f.ComboBox2), "vt_null_b");
    ASSERT_EQ(TMainForm::DeviceNameOf(f.ComboBox1), "vt_tone.monitor");
    ASSERT_NO_FATAL_FAILURE(switchOn(f));

    server.reset();
    EXPECT_TRUE(runUntil([&] { return f.routeWaiting().For == vt::engine::TRouteWaitFor::Server; }, 5000));
    server = std::make_unique<PulseServer>(serverOptions());
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        ASSERT_NE(loadSink(*server, *it, "Null Output"), UINT32_MAX);

    ASSERT_TRUE(runUntil([&] { return State().OutputStream != 0; }, 8000)) << "the route did not resume";
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(f.ckActive->isChecked());
    EXPECT_EQ(f.routeWaiting().For, vt::engine::TRouteWaitFor::Nothing);
    EXPECT_EQ(TMainForm::DeviceNameOf(f.ComboBox2), "vt_null_b");
    EXPECT_EQ(TMainForm::DeviceNameOf(f.ComboBox1), "vt_tone.monitor");
    QTest::qWait(700);
    EXPECT_GT(levelAt("vt_null_b"), -12.0);
    EXPECT_LT(levelAt("vt_null_a"), -60.0);
    EXPECT_LT(levelAt("vt_null_c"), -60.0);
}

// A route on "Default" follows the server's default sink; a default that would make the input
// the monitor of the output is not followed, and the window says why once.
TEST_F(MainWindowDevicesTest, ARouteOnDefaultFollowsTheServersDefaultButNotIntoFeedback)
{
    ASSERT_EQ(server->pactlStatus({"set-default-sink", "vt_sink0"}).status, 0);
    // PipeWire's session manager takes the new default a moment later.
    ASSERT_TRUE(runUntil([&] { return server->defaultSink() == "vt_sink0"; }, 3000)) << server->defaultSink();
    TMainForm& f = makeRoutedForm("Monitor of VtTone", "Default");
    ASSERT_NO_FATAL_FAILURE(switchOn(f));
    ASSERT_TRUE(runUntil([&] { return f.LedLadder1->Position() > 0; }, 3000));
    QTest::qWait(400);
    ASSERT_GT(levelAt("vt_sink0"), -12.0) << vt::engine::TRoute::openOutputDevice() << "\n"
                                          << server->pactl({"list", "sink-inputs"}) << server->pactl({"list", "short", "sinks"});

    ASSERT_EQ(server->pactlStatus({"set-default-sink", "vt_sink1"}).status, 0);
    EXPECT_TRUE(runUntil([&] { return vt::engine::TRoute::openOutputDevice() == "vt_sink1"; }, 3000));
    EXPECT_TRUE(runUntil([&] { return State().OutputStream != 0; }, 3000));
    QTest::qWait(1000);  // past the fade-in
    EXPECT_GT(levelAt("vt_sink1"), -12.0);
    EXPECT_LT(levelAt("vt_sink0"), -60.0);
    EXPECT_TRUE(f.ckActive->isChecked());
    EXPECT_TRUE(shown.empty());

    // The input's own sink as the default: the route stays, and says why.
    ASSERT_EQ(server->pactlStatus({"set-default-sink", "vt_tone"}).status, 0);
    EXPECT_TRUE(runUntil([&] { return f.LabelWaiting->isVisible(); }, 3000));
    EXPECT_TRUE(f.LabelWaiting->text().contains("feed the output back")) << f.LabelWaiting->text().toStdString();
    EXPECT_EQ(vt::engine::TRoute::openOutputDevice(), "vt_sink1");
    EXPECT_GT(levelAt("vt_sink1"), -12.0) << server->pactl({"list", "short", "sink-inputs"})
                                          << server->pactl({"list", "short", "source-outputs"})
                                          << server->pactl({"list", "short", "sinks"});
    EXPECT_TRUE(shown.empty()) << "no box for it";
}

}  // namespace

namespace {

// Three sinks of one description: the lists number the second and third, each item's hint is
// the server's name of its device, and the chosen one is routed to by that name.
TEST_F(MainWindowDevicesTest, DevicesOfOneDescriptionAreToldApart)
{
    std::vector<uint32_t> modules;
    for (const char* name : {"vt_same_a", "vt_same_b", "vt_same_c"}) {
        modules.push_back(loadSink(*server, name, "VtSame"));
        ASSERT_NE(modules.back(), UINT32_MAX);
    }
    TMainForm& f = makeRoutedForm();
    const struct {
        const char* shown;
        const char* name;
    } expected[] = {{"VtSame", "vt_same_a"}, {"VtSame (2)", "vt_same_b"}, {"VtSame (3)", "vt_same_c"}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.shown);
        const int index = f.ComboBox2->findText(e.shown);
        ASSERT_GE(index, 0);
        EXPECT_EQ(f.ComboBox2->itemData(index, Qt::ToolTipRole).toString(), QString(e.name));
        const int monitor = f.ComboBox1->findText(QString("Monitor of ") + e.shown);
        ASSERT_GE(monitor, 0) << "the monitors are told apart too";
        EXPECT_EQ(f.ComboBox1->itemData(monitor, Qt::ToolTipRole).toString(), QString(e.name) + ".monitor");
    }
    // The third is the one that plays.
    f.SetComboItemIndex(f.ComboBox2, f.ComboBox2->findText("VtSame (3)"));
    ASSERT_NO_FATAL_FAILURE(switchOn(f));
    EXPECT_TRUE(runUntil([&] { return levelAt("vt_same_c") > -40.0; }, 3000)) << "the tone is not at the third sink";
    EXPECT_LT(levelAt("vt_same_b"), -90.0);
    click();
    for (uint32_t module : modules)
        server->unloadModule(module);
}

TEST(DeviceListTexts, SecondAndLaterOfOneDescriptionAreNumbered)
{
    using vt::engine::TDeviceEntries;
    const TDeviceEntries devices = {{"Default", "", ""},     {"Null Output", "a", ""}, {"Headset", "h1", ""},
                                    {"Null Output", "b", ""}, {"Headset", "h2", ""},    {"Null Output", "c", ""},
                                    {"Null Output (2)", "d", ""}};
    const QStringList expected = {"Default", "Null Output", "Headset", "Null Output (2)", "Headset (2)",
                                  "Null Output (3)", "Null Output (2) (2)"};
    EXPECT_EQ(TMainForm::DeviceListTexts(devices), expected);
    EXPECT_TRUE(TMainForm::DeviceListTexts({}).isEmpty());
}

}  // namespace
