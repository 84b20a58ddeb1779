// The installed program: the build is installed once into a staging folder (DESTDIR), the tree
// is checked and validated, and the installed program is started through its bin/ link on a
// private sound server, with HOME and the XDG folders in the test's own folder. It routes a
// tone, keeps its settings in the user's config folder, and --config names another file.
// Needs an X display (scripts/test starts Xvfb).
#include "MemIniFile.h"
#include "PulseServer.h"
#include "SignalAnalysis.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <unistd.h>

// Xlib after everything else: its macros (None, Bool, Status) clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "ProgramProcess.h"  // after gtest: Xlib defines None
#include <X11/keysym.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using vt::test::readFile;

// Runs a command through the shell with its standard error joined to its output.
vt::test::ProcessResult shell(const std::string& command)
{
    return vt::test::runProcess({"sh", "-c", command + " 2>&1"});
}

std::string quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// Width and height from a PNG file's header chunk; 0, 0 when it is no PNG.
std::pair<uint32_t, uint32_t> pngSize(const fs::path& path)
{
    const std::string bytes = readFile(path);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
               uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
    };
    return {be32(16), be32(20)};
}

// One install for the whole suite, into a fresh temporary folder.
class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root_ = new vt::test::TTempFolder("vt-install");
        const char* build = std::getenv("VELTRANE_BUILD_DIR");
        ASSERT_NE(build, nullptr) << "VELTRANE_BUILD_DIR is not set";
        const vt::test::ProcessResult install = shell(
            "DESTDIR=" + quoted(stage()) + " cmake --install " + quoted(build) + " --prefix /usr");
        ASSERT_EQ(install.status, 0) << install.output;
    }
    static void TearDownTestSuite()
    {
        delete root_;
        root_ = nullptr;
    }

    static fs::path stage() { return root_->path() / "stage"; }
    static fs::path usr() { return stage() / "usr"; }
    static fs::path programFolder() { return usr() / "lib/veltrane"; }

    static vt::test::TTempFolder* root_;
};
vt::test::TTempFolder* Installed::root_ = nullptr;

TEST_F(Installed, TheProgramFolderAndTheDesktopFilesAreInTheirPlaces)
{
    // The link in bin/ is relative, so the staged tree works where it stands.
    ASSERT_TRUE(fs::is_symlink(usr() / "bin/veltrane"));
    EXPECT_EQ(fs::read_symlink(usr() / "bin/veltrane"), "../lib/veltrane/veltrane");
    EXPECT_TRUE(fs::equivalent(usr() / "bin/veltrane", programFolder() / "veltrane"));

    for (const char* file : {"veltrane", "libvtaudio.so", "bass_vst.so", "veltrane-vstprobe", "VST/VeltraneGain.so",
                             "help/veltrane.html", "help/mp3.html", "installed"})
        EXPECT_TRUE(fs::is_regular_file(programFolder() / file)) << file;
    for (const char* file : {"share/applications/org.veltrane.Veltrane.desktop", "share/metainfo/org.veltrane.Veltrane.metainfo.xml",
                             "share/icons/hicolor/scalable/apps/veltrane.svg", "share/man/man1/veltrane.1.gz",
                             "share/doc/veltrane/copyright", "share/doc/veltrane/changelog.gz"})
        EXPECT_TRUE(fs::is_regular_file(usr() / file)) << file;
    for (uint32_t size : {16u, 22u, 24u, 32u, 48u, 64u, 128u, 256u}) {
        const fs::path png = usr() / ("share/icons/hicolor/" + std::to_string(size) + "x" +
                                      std::to_string(size) + "/apps/veltrane.png");
        EXPECT_EQ(pngSize(png), std::make_pair(size, size)) << png;
    }

    // The build's own program folder stays portable.
    const char* bin = std::getenv("VELTRANE_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    EXPECT_FALSE(fs::exists(fs::path(bin) / "installed"));
}

TEST_F(Installed, TheDesktopEntryMetainfoAndManualPagePassTheirValidators)
{
    const struct {
        const char* what;
        std::string command;
    } checks[] = {
        // desktop-file-validate prints its warnings and exits 0 all the same.
        {"desktop entry", "out=$(desktop-file-validate " +
                              quoted(usr() / "share/applications/org.veltrane.Veltrane.desktop") +
                              " 2>&1); echo \"$out\"; [ -z \"$out\" ]"},
        // Neither errors nor warnings: the id is the program's reverse-DNS name, as AppStream
        // asks of a desktop application (pedantic notes are allowed).
        {"metainfo", "command -v appstreamcli >/dev/null && out=$(appstreamcli validate --no-net " +
                         quoted(usr() / "share/metainfo/org.veltrane.Veltrane.metainfo.xml") +
                         "); echo \"$out\"; ! echo \"$out\" | grep -q '^[EW]:'"},
        // man prints its warnings on standard error, and exits 0 all the same.
        {"manual page", "man --warnings -l " + quoted(usr() / "share/man/man1/veltrane.1.gz") +
                            " 2>&1 >/dev/null | (! grep .)"},
    };
    for (const auto& check : checks) {
        const vt::test::ProcessResult result = shell(check.command);
        EXPECT_EQ(result.status, 0) << check.what << ":\n" << result.output;
    }
    // The entry's categories and search words.
    const std::string entry = readFile(usr() / "share/applications/org.veltrane.Veltrane.desktop");
    EXPECT_NE(entry.find("\nCategories=AudioVideo;Audio;Mixer;\n"), std::string::npos);
    for (const char* word : {"router;", "loopback;", "monitor;", "VST;", "record;"})
        EXPECT_NE(entry.find(word), std::string::npos) << word;
}

TEST_F(Installed, HelpAndVersionNeedNoDisplay)
{
    const std::string exe = quoted(usr() / "bin/veltrane");
    const vt::test::ProcessResult version = shell("env -u DISPLAY " + exe + " --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "Veltrane 2.1\n");
    const vt::test::ProcessResult help = shell("env -u DISPLAY " + exe + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("--config FILE"), std::string::npos) << help.output;
    const vt::test::ProcessResult wrong = shell("env -u DISPLAY " + exe + " --nonsense");
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.output.find("unknown option '--nonsense'"), std::string::npos) << wrong.output;
}

// The installed program started with a home of its own, on a private sound server whose default
// source is a tone and whose default sink is vt_sink0.
class InstalledProgram : public Installed {
protected:
    void SetUp() override
    {
        if (!(display_ = vt::test::openTestDisplay()))
            GTEST_SKIP() << "no X display";
        server_ = std::make_unique<vt::test::PulseServer>();
        home_ = root_->path() / ("home-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(home_);
        program_ = std::make_unique<vt::test::TProgramProcess>(display_);
    }
    void TearDown() override
    {
        program_.reset();
        if (display_) XCloseDisplay(display_);
    }

    fs::path configFile() const { return home_ / "config/veltrane/Vltrn.ini"; }

    // Starts the installed program through bin/veltrane with the given options; returns its window.
    Window start(const std::vector<std::string>& options)
    {
        program_->start((usr() / "bin/veltrane").string(), options, [this] {
            setenv("HOME", home_.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
            setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
            setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
            unsetenv("QT_QPA_PLATFORM");  // the program chooses xcb itself
            // Started from elsewhere: the program must find its folder through the link.
            if (chdir(home_.c_str()) != 0) _exit(126);
        });
        return program_->waitForWindow();
    }

    // Enter in the main window switches the route on and off.
    void pressEnter(Window window)
    {
        for (int type : {KeyPress, KeyRelease}) {
            XEvent event{};
            event.xkey.type = type;
            event.xkey.display = display_;
            event.xkey.window = window;
            event.xkey.root = DefaultRootWindow(display_);
            event.xkey.time = CurrentTime;
            event.xkey.same_screen = True;
            event.xkey.keycode = XKeysymToKeycode(display_, XK_Return);
            XSendEvent(display_, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
        }
        XFlush(display_);
    }

    // Closes the window as a window manager would and returns the exit status.
    int close(Window window)
    {
        program_->closeWindow(window);
        return program_->waitForExit();
    }

    Display* display_ = nullptr;
    std::unique_ptr<vt::test::PulseServer> server_;
    fs::path home_;
    std::unique_ptr<vt::test::TProgramProcess> program_;
};

TEST_F(InstalledProgram, RoutesAToneAndKeepsItsSettingsInTheUsersConfigFolder)
{
    vt::test::MonitorRecorder recorder(server_->monitorName(0), 48000);
    ASSERT_TRUE(recorder.start());
    const Window window = start({});
    ASSERT_NE(window, Window(0));
    pressEnter(window);

    // The tone arrives on the output within a few seconds of ON.
    double tone = -200;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (tone < -40 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(250ms);
        const vt::test::StereoSignal heard = recorder.snapshot();
        const vt::test::StereoSignal last = heard.slice(heard.seconds() - 0.25, heard.seconds());
        tone = vt::test::toneDb(last, 440).left;
    }
    recorder.stop();
    EXPECT_GT(tone, -40) << "the installed program routed no tone to the default sink";

    ASSERT_EQ(close(window), 0);
    // The settings are where an installed copy keeps them, window position included, and
    // nothing was written into the program folder.
    ASSERT_TRUE(fs::is_regular_file(configFile()));
    TMemIniFile saved(configFile().string());
    for (const char* key : {"Left", "Top", "VSTPlugin1", "OutputDevice", "BassVol"})
        EXPECT_TRUE(saved.KeyExists("Settings", key)) << key;
    EXPECT_EQ(saved.ReadText("Settings", "VSTPlugin1", ""), "VST/VeltraneGain.so");
    EXPECT_FALSE(fs::exists(programFolder() / "Vltrn.ini"));
    EXPECT_FALSE(fs::exists(home_ / "Vltrn.ini"));
}

TEST_F(InstalledProgram, ConfigOptionUsesThatFileInstead)
{
    // A relative name, from the folder the program is started in.
    fs::create_directories(home_ / "routes");
    const Window window = start({"--config", "routes/second.ini"});
    ASSERT_NE(window, Window(0));
    ASSERT_EQ(close(window), 0);

    const fs::path second = home_ / "routes/second.ini";
    ASSERT_TRUE(fs::is_regular_file(second));
    TMemIniFile saved(second.string());
    // Used as the default file: window positions included.
    EXPECT_TRUE(saved.KeyExists("Settings", "Left"));
    EXPECT_TRUE(saved.KeyExists("Settings", "BassVol"));
    EXPECT_FALSE(fs::exists(configFile()));
}

} // namespace
