// The real program keeps its settings across a restart: it is started from a copy of the
// program folder with a Vltrn.ini beside it, closed through its window like a user would, and
// the file it wrote is read back. Needs an X display (scripts/test starts Xvfb).
#include "MemIniFile.h"
#include "PulseServer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

// Xlib after everything else: its macros (None, Bool, Status) clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "ProgramProcess.h"  // after gtest: Xlib defines None

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using vt::test::readFile;
using vt::test::writeFile;

// A copy of the program folder in a fresh temporary folder.
class ProgramFolder {
public:
    ProgramFolder() { vt::test::copyProgramFolder(dir_.path()); }

    fs::path path(const char* name) const { return dir_.path() / name; }

private:
    vt::test::TTempFolder dir_{"vt-settings-prog"};
};

class ProgramRestart : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!(display_ = vt::test::openTestDisplay()))
            GTEST_SKIP() << "no X display";
        server_ = std::make_unique<vt::test::PulseServer>();
        program_ = std::make_unique<vt::test::TProgramProcess>(display_);
    }
    void TearDown() override
    {
        program_.reset();
        if (display_) XCloseDisplay(display_);
    }

    // Starts the program, waits for its window, closes the window as the user would and waits
    // for the program to end. Returns its exit status.
    int runAndClose(const ProgramFolder& folder)
    {
        start(folder, {});
        const Window window = waitForWindow("");
        if (!window)
            return -1;
        closeWindow(window);
        return waitForExit();
    }

    // Starts the program with `args` and returns at once.
    void start(const ProgramFolder& folder, const std::vector<std::string>& args)
    {
        program_->start(folder.path("veltrane").string(), args, [] { setenv("QT_QPA_PLATFORM", "xcb", 1); });
    }

    // A mapped top-level window of the program whose title starts with `title`, or 0.
    Window windowTitled(const std::string& title) { return program_->window(title); }
    Window waitForWindow(const std::string& title) { return program_->waitForWindow(title); }
    void closeWindow(Window window) { program_->closeWindow(window); }
    int waitForExit() { return program_->waitForExit(); }

    // Where a window is on the screen.
    std::pair<int, int> placeOf(Window window)
    {
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        return {x, y};
    }

    Display* display_ = nullptr;
    std::unique_ptr<vt::test::PulseServer> server_;
    std::unique_ptr<vt::test::TProgramProcess> program_;
};

TEST_F(ProgramRestart, SettingsWrittenAtExitAreReadAtTheNextStart)
{
    ProgramFolder folder;
    const fs::path ini = folder.path("Vltrn.ini");
    writeFile(ini,
              "; settings of an earlier run\r\n"
              "[Settings]\r\n"
              "BassVol=37\r\nBuffer=120\r\nBassFreq=48000\r\nFlipChannel=1\r\nBassBass=-6\r\n"
              "OutputAPIMode=3\r\nVSTPlugin2=VST/x.so\r\nVSTPluginPriority2=9\r\n"
              "VSTPluginLeft3=15\r\nVSTPluginTop3=25\r\nMyOwnKey=kept\r\n"
              "[Elsewhere]\r\na=b\r\n");

    ASSERT_EQ(runAndClose(folder), 0);
    const std::string first = readFile(ini);
    TMemIniFile saved(ini.string());
    const std::pair<const char*, const char*> expected[] = {
        {"BassVol", "37"}, {"Buffer", "120"}, {"BassFreq", "48000"}, {"FlipChannel", "1"},
        {"BassBass", "-6"}, {"OutputAPIMode", "3"}, {"VSTPlugin1", "VST/VeltraneGain.so"},
        {"VSTPlugin2", "VST/x.so"}, {"VSTPluginPriority2", "9"}, {"VSTPluginLeft3", "15"},
        {"VSTPluginTop3", "25"}, {"MyOwnKey", "kept"}, {"BassTreb", "0"}, {"BassInput", "-1"},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(saved.ReadText("Settings", key, "<missing>"), value) << key;
    EXPECT_EQ(saved.ReadText("Elsewhere", "a", ""), "b");
    EXPECT_TRUE(saved.KeyExists("Settings", "Left"));
    EXPECT_TRUE(saved.KeyExists("Settings", "Top"));
    EXPECT_EQ(first.find("; settings"), std::string::npos) << "comments do not survive a rewrite";

    // The second run reads what the first wrote and writes the same file again.
    ASSERT_EQ(runAndClose(folder), 0);
    EXPECT_EQ(readFile(ini), first);
}

TEST_F(ProgramRestart, AFirstRunCreatesVltrnIniBesideTheProgram)
{
    ProgramFolder folder;
    const fs::path ini = folder.path("Vltrn.ini");
    ASSERT_FALSE(fs::exists(ini));
    ASSERT_EQ(runAndClose(folder), 0);
    ASSERT_TRUE(fs::exists(ini));
    TMemIniFile saved(ini.string());
    std::vector<std::string> sections;
    saved.ListSections(sections);
    EXPECT_EQ(sections, std::vector<std::string>{"Settings"});
    EXPECT_EQ(saved.ReadText("Settings", "Left", ""), "626");
    EXPECT_EQ(saved.ReadText("Settings", "Top", ""), "274");
    EXPECT_EQ(saved.ReadText("Settings", "BassVol", ""), "100");
    EXPECT_EQ(saved.ReadText("Settings", "OutputAPIMode", ""), "2");
}

// A slot window open when the program ends opens again, at its place, when its plug-in loads
// at the next ON; one the user closed stays closed.
TEST_F(ProgramRestart, ASlotWindowOpenAtExitOpensAgainAtItsPlace)
{
    ProgramFolder folder;
    const fs::path ini = folder.path("Vltrn.ini");
    writeFile(ini, "[Settings]\r\nVSTPlugin1=VST/VeltraneGain.so\r\nVSTPluginLoadatStartup1=1\r\n"
                   "VSTVisible1=1\r\nVSTPluginLeft1=1200\r\nVSTPluginTop1=150\r\n");

    // The first run: ON starts the plug-in and shows its window where it was.
    start(folder, {"--on"});
    const Window main = waitForWindow("Veltrane 2.1");
    ASSERT_NE(main, 0u) << "no main window";
    Window slot = waitForWindow("Veltrane Gain");
    ASSERT_NE(slot, 0u) << "the slot window did not open at ON";
    EXPECT_EQ(placeOf(slot), std::make_pair(1200, 150));
    // The user closes the main window; the slot window is still open.
    closeWindow(main);
    ASSERT_EQ(waitForExit(), 0);
    {
        TMemIniFile saved(ini.string());
        EXPECT_EQ(saved.ReadText("Settings", "VSTVisible1", ""), "1") << "the exit lost the open window";
        EXPECT_EQ(saved.ReadText("Settings", "VSTPluginLeft1", ""), "1200");
        EXPECT_EQ(saved.ReadText("Settings", "VSTPluginTop1", ""), "150");
    }

    // The second run shows it again, at its place; this time the user closes it first.
    start(folder, {"--on"});
    slot = waitForWindow("Veltrane Gain");
    ASSERT_NE(slot, 0u) << "the slot window open at exit did not come back";
    EXPECT_EQ(placeOf(slot), std::make_pair(1200, 150));
    closeWindow(slot);
    const auto closed = std::chrono::steady_clock::now() + 10s;
    while (windowTitled("Veltrane Gain") && std::chrono::steady_clock::now() < closed)
        std::this_thread::sleep_for(50ms);
    const Window mainAgain = waitForWindow("Veltrane 2.1");
    ASSERT_NE(mainAgain, 0u) << "no main window";
    closeWindow(mainAgain);
    ASSERT_EQ(waitForExit(), 0);
    TMemIniFile saved(ini.string());
    EXPECT_EQ(saved.ReadText("Settings", "VSTVisible1", ""), "0") << "a window the user closed stays closed";
}

} // namespace
