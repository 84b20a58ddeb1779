// The program driven from outside, as a desktop shortcut or a script drives it: the real program
// started from a copy of its folder on a private sound server (the default source a 440 Hz tone,
// the default sink vt_sink0) and a private session bus; the commands are the program itself
// started again with --on, --off, --toggle, --record, --stop-recording and --status. Needs an X
// display (scripts/test starts Xvfb).
#include "CodecProbe.h"
#include "DesktopSession.h"
#include "PulseServer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

// Xlib after everything else: its macros (None, Bool, Status) clash with other headers.
#include <X11/Xlib.h>

#include "ProgramProcess.h"  // after gtest: Xlib defines None

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const BusName = "org.veltrane.Veltrane";

double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// A copy of the program folder in a fresh temporary folder, with a home of its own beside it.
class ProgramFolder {
public:
    ProgramFolder()
    {
        vt::test::copyProgramFolder(program());
        fs::create_directories(home());
    }

    fs::path program() const { return root_.path() / "program"; }
    fs::path exe() const { return program() / "veltrane"; }
    fs::path home() const { return root_.path() / "home"; }
    fs::path root() const { return root_.path(); }

private:
    vt::test::TTempFolder root_{"vt-background"};
};

class Background : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!(display_ = vt::test::openTestDisplay()))
            GTEST_SKIP() << "no X display";
        server_ = std::make_unique<vt::test::PulseServer>();
        bus_ = std::make_unique<vt::test::SessionBus>();
    }
    void TearDown() override
    {
        bus_.reset();
        if (display_) XCloseDisplay(display_);
    }

    // The environment of every start: the test's home, no platform chosen (the program picks
    // xcb), the sound server and the bus from this process.
    static void childEnvironment(const ProgramFolder& folder)
    {
        setenv("HOME", folder.home().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder.home() / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", folder.root().c_str(), 1);
        unsetenv("QT_QPA_PLATFORM");
    }

    // Starts the program with `arguments` as `program` and leaves it running (it is killed when
    // `program` goes, if it still runs).
    static void start(vt::test::TProgramProcess& program, const ProgramFolder& folder,
                      const std::vector<std::string>& arguments)
    {
        program.start(folder.exe().string(), arguments, [&folder] { childEnvironment(folder); });
    }

    // Runs the program with `arguments` to its end, from `folder` as the current folder:
    // its exit status and its output (standard error joined).
    vt::test::ProcessResult command(const ProgramFolder& folder, const std::vector<std::string>& arguments,
                                    const fs::path& in = {})
    {
        std::string line = "cd '" + (in.empty() ? folder.root() : in).string() + "' && env -u QT_QPA_PLATFORM HOME='" +
                           folder.home().string() + "' XDG_CONFIG_HOME='" + (folder.home() / "config").string() +
                           "' XDG_RUNTIME_DIR='" + folder.root().string() + "' '" + folder.exe().string() + "'";
        for (const auto& a : arguments) line += " '" + a + "'";
        return vt::test::runProcess({"sh", "-c", line + " 2>&1"});
    }

    // Waits until the program holds its name on the bus.
    bool waitForInstance(vt::test::TProgramProcess& program)
    {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            if (bus_->hasName(BusName)) return true;
            if (!program.running()) return false;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // The program's window, once mapped (0 when it is not within `limit`).
    static Window windowOf(const vt::test::TProgramProcess& program, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            if (Window window = program.window())
                return window;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < end);
        return 0;
    }

    // Polls --status until its exit status is `wanted` (up to 10 s); the last result.
    vt::test::ProcessResult statusUntil(const ProgramFolder& folder, int wanted)
    {
        vt::test::ProcessResult result;
        for (int i = 0; i < 100; ++i) {
            result = command(folder, {"--status"});
            if (result.status == wanted) break;
            std::this_thread::sleep_for(100ms);
        }
        return result;
    }

    int playbackStreams() const { return server_->countOfApplication("sink-inputs", "Veltrane"); }

    Display* display_ = nullptr;
    std::unique_ptr<vt::test::PulseServer> server_;
    std::unique_ptr<vt::test::SessionBus> bus_;
};

TEST_F(Background, WithoutARunningInstanceTheCommandsSaySoAndExit2)
{
    ProgramFolder folder;
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--off"}, {"--toggle"}, {"--status"}, {"--stop-recording"},
                                               {"--record"}, {"--record", "/tmp/vt-never.wav"}}) {
        const vt::test::ProcessResult result = command(folder, arguments);
        EXPECT_EQ(result.status, 2) << arguments[0] << "\n" << result.output;
        EXPECT_EQ(result.output, "veltrane: no running instance\n") << arguments[0];
    }
    // None of them started the program.
    EXPECT_FALSE(bus_->hasName(BusName));
    EXPECT_FALSE(fs::exists("/tmp/vt-never.wav"));
    EXPECT_EQ(playbackStreams(), 0);
}

TEST_F(Background, OnStartsTheProgramRoutingAndTheCommandsDriveIt)
{
    ProgramFolder folder;
    vt::test::TProgramProcess program(display_);
    start(program, folder, {"--on"});
    ASSERT_TRUE(waitForInstance(program));

    vt::test::ProcessResult status = statusUntil(folder, 0);
    EXPECT_EQ(status.status, 0) << status.output;
    EXPECT_NE(status.output.find("State: routing\n"), std::string::npos) << status.output;
    EXPECT_NE(status.output.find("Recording: no\n"), std::string::npos) << status.output;
    EXPECT_EQ(playbackStreams(), 1);

    // Each command, its exit status, and the state --status reports after it.
    const struct {
        std::vector<std::string> arguments;
        int exit;
        int statusExit;
        const char* state;
        int streams;
    } steps[] = {
        {{"--toggle"}, 0, 1, "State: off\n", 0},
        {{"--toggle"}, 0, 0, "State: routing\n", 1},
        {{"--on"}, 0, 0, "State: routing\n", 1},
        {{"--off"}, 0, 1, "State: off\n", 0},
        {{"--off"}, 0, 1, "State: off\n", 0},
        {{"--on"}, 0, 0, "State: routing\n", 1},
    };
    for (const auto& step : steps) {
        const vt::test::ProcessResult result = command(folder, step.arguments);
        EXPECT_EQ(result.status, step.exit) << step.arguments[0] << "\n" << result.output;
        status = command(folder, {"--status"});
        EXPECT_EQ(status.status, step.statusExit) << step.arguments[0] << "\n" << status.output;
        EXPECT_NE(status.output.find(step.state), std::string::npos) << step.arguments[0] << "\n" << status.output;
        EXPECT_EQ(playbackStreams(), step.streams) << step.arguments[0];
    }
    // The devices are the window's.
    EXPECT_NE(status.output.find("Input: Default\n"), std::string::npos) << status.output;
    EXPECT_NE(status.output.find("Output: Default\n"), std::string::npos) << status.output;
    // Still the one program.
    EXPECT_TRUE(program.running());
}

TEST_F(Background, EachSettingsFileHasItsOwnInstanceDrivenOnItsOwn)
{
    ProgramFolder folder;
    vt::test::TProgramProcess first(display_);
    start(first, folder, {"--on"});
    ASSERT_TRUE(waitForInstance(first));
    ASSERT_EQ(statusUntil(folder, 0).status, 0);

    // A start with another settings file is a program of its own, and stays.
    const std::string other = (folder.root() / "other.ini").string();
    vt::test::TProgramProcess second(display_);
    start(second, folder, {"--config", other});
    vt::test::ProcessResult status;
    for (int i = 0; i < 300 && status.status != 1; ++i) {
        status = command(folder, {"--config", other, "--status"});
        if (status.status != 1) std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(status.status, 1) << status.output;
    EXPECT_TRUE(second.running()) << "the second program ended";

    // Each is driven through its own file's name: ON for the second leaves the first alone.
    EXPECT_EQ(command(folder, {"--config", other, "--on"}).status, 0);
    EXPECT_EQ(command(folder, {"--config", other, "--status"}).status, 0);
    EXPECT_EQ(playbackStreams(), 2);
    EXPECT_EQ(command(folder, {"--off"}).status, 0);
    EXPECT_EQ(command(folder, {"--status"}).status, 1);
    EXPECT_EQ(command(folder, {"--config", other, "--status"}).status, 0);
    EXPECT_EQ(playbackStreams(), 1);
    // A file with no program: no instance.
    EXPECT_EQ(command(folder, {"--config", (folder.root() / "third.ini").string(), "--status"}).status, 2);
}

TEST_F(Background, RecordAndStopRecordingMakeFilesOfTheRoutedTone)
{
    ProgramFolder folder;
    vt::test::TProgramProcess program(display_);
    start(program, folder, {"--on"});
    ASSERT_TRUE(waitForInstance(program));
    ASSERT_EQ(statusUntil(folder, 0).status, 0);

    const struct {
        const char* name;
        const char* codec;
        int rate;
    } files[] = {
        // .wav: the stream's sample type, 16-bit PCM here; .mp3: MP3 at the stream's rate;
        // .flac: 16-bit FLAC at the stream's rate; .opus: Opus, which codes at 48 kHz.
        {"take.wav", "pcm_s16le", 44100},
        {"take.mp3", "mp3", 44100},
        {"take.flac", "flac", 44100},
        {"take.opus", "opus", 48000},
    };
    for (const auto& f : files) {
        // A name relative to the folder the command is given in.
        const fs::path file = folder.root() / f.name;
        vt::test::ProcessResult result = command(folder, {"--record", f.name});
        ASSERT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(result.output, "Recording: " + file.string() + "\n");

        std::this_thread::sleep_for(2s);
        const vt::test::ProcessResult status = command(folder, {"--status"});
        EXPECT_EQ(status.status, 0);
        EXPECT_NE(status.output.find("Recording: " + file.string() + " (0:00:0"), std::string::npos)
            << status.output;
        // One recording at a time.
        result = command(folder, {"--record", "/tmp/other.wav"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, "veltrane: A recording is running already.\n");

        result = command(folder, {"--stop-recording"});
        EXPECT_EQ(result.status, 0) << result.output;

        const vt::test::ProbedStream stream = vt::test::probeFile(file.string());
        EXPECT_EQ(stream.codec, f.codec) << f.name;
        EXPECT_EQ(stream.sampleRate, f.rate) << f.name;
        EXPECT_EQ(stream.channels, 2) << f.name;
        // The routed tone is in it: about 2 s of a 440 Hz sine at -6 dBFS.
        const vt::test::Decoded decoded = vt::test::decodeFile(file.string(), 2);
        ASSERT_GT(decoded.seconds(), 1.0) << f.name;
        // Read as the median of 100 ms slices, past a stall of the machine that a slice may hold.
        const std::vector<float>& left = decoded.channels[0];
        const size_t slice = size_t(decoded.rate) / 10;
        std::vector<double> amplitudes, purities;
        for (size_t from = slice; from + 2 * slice <= left.size(); from += slice) {
            amplitudes.push_back(vt::test::toneAmplitude(left, decoded.rate, 440, from, from + slice));
            purities.push_back(vt::test::tonePurity(left, decoded.rate, 440, from, from + slice));
        }
        ASSERT_GE(amplitudes.size(), 5u) << f.name;
        EXPECT_NEAR(median(amplitudes), 0.5, 0.1) << f.name;
        EXPECT_GT(median(purities), 0.9) << f.name;
    }
    if (vt::test::probeFile((folder.root() / "take.mp3").string()).codec == "mp3") {
        const std::string bitRate = vt::test::runCommand(
            "ffprobe -v error -select_streams a:0 -show_entries stream=bit_rate -of csv=p=0 '" +
            (folder.root() / "take.mp3").string() + "'");
        EXPECT_EQ(bitRate.substr(0, 6), "128000");
    }

    // Nothing to stop now.
    vt::test::ProcessResult result = command(folder, {"--stop-recording"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "veltrane: No recording is running.\n");

    // A file that cannot be made is refused, and nothing records.
    result = command(folder, {"--record", "/nonexistent-folder/take.wav"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output.rfind("veltrane: Cannot create file \"/nonexistent-folder/take.wav\".", 0), 0u)
        << result.output;
    EXPECT_NE(command(folder, {"--status"}).output.find("Recording: no\n"), std::string::npos);

    // Without a name: the dialog's next name, in the folder it opens in (the program folder of a
    // portable copy).
    result = command(folder, {"--record"});
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string prefix = "Recording: " + folder.program().string() + "/VT_Record_";
    EXPECT_EQ(result.output.rfind(prefix, 0), 0u) << result.output;
    const std::string made = result.output.substr(11, result.output.size() - 12);
    ASSERT_EQ(command(folder, {"--stop-recording"}).status, 0);
    EXPECT_TRUE(fs::is_regular_file(made)) << made;
}

TEST_F(Background, ASecondStartShowsTheFirstWindowAndEnds)
{
    vt::test::TrayHost tray;
    ProgramFolder folder;
    // Minimized into the tray: no window.
    vt::test::TProgramProcess first(display_);
    start(first, folder, {"--minimized"});
    ASSERT_TRUE(waitForInstance(first));
    EXPECT_EQ(windowOf(first, 1000ms), 0ul) << "the window of a minimized start is shown";

    vt::test::TProgramProcess second(display_);
    start(second, folder, {});
    EXPECT_EQ(second.waitForExit(20s), 0);
    EXPECT_NE(windowOf(first, 10000ms), 0ul) << "the first program's window was not shown";
    EXPECT_TRUE(first.running()) << "the first program ended";
    EXPECT_EQ(playbackStreams(), 0) << "a second start turned routing ON";
}

TEST_F(Background, MinimizedWithoutATrayShowsTheWindow)
{
    ASSERT_FALSE(vt::test::TrayHost::trayOwned());
    ProgramFolder folder;
    vt::test::TProgramProcess program(display_);
    start(program, folder, {"--minimized"});
    EXPECT_NE(windowOf(program, 30000ms), 0ul);
}

}  // namespace
