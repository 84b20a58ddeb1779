// The autostart entry: where it goes, what it starts (quoted as desktop entries quote), that the
// desktop's validator takes it, and that turning the option off removes it.
#include "Autostart.h"
#include "PulseServer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using vt::test::readFile;

// XDG_CONFIG_HOME in a folder of the test's own.
class Autostart : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            old_ = old, hadOld_ = true;
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    }
    void TearDown() override
    {
        if (hadOld_)
            setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

    vt::test::TTempFolder folder_{"vt-autostart"};
    const fs::path& dir_ = folder_.path();
    std::string old_;
    bool hadOld_ = false;
};

TEST_F(Autostart, TheEntryStartsTheProgramMinimizedWithItsPathQuoted)
{
    const struct {
        const char* program;
        const char* exec;
    } cases[] = {
        {"/usr/lib/veltrane/veltrane", R"(Exec="/usr/lib/veltrane/veltrane" --minimized)"},
        {"/home/a b/Veltrane/veltrane", R"(Exec="/home/a b/Veltrane/veltrane" --minimized)"},
        // ", `, $ and \ are escaped inside the quotes, and the escapes are escaped once more as
        // a string value; % is doubled.
        {R"(/opt/x"y/veltrane)", R"(Exec="/opt/x\\"y/veltrane" --minimized)"},
        {R"(/opt/$HOME/veltrane)", R"(Exec="/opt/\\$HOME/veltrane" --minimized)"},
        {R"(/opt/back\slash/veltrane)", R"(Exec="/opt/back\\\\slash/veltrane" --minimized)"},
        {"/opt/100%/veltrane", R"(Exec="/opt/100%%/veltrane" --minimized)"},
    };
    for (const auto& c : cases) {
        const std::string text = vt::ui::Autostart::entryText(c.program).toStdString();
        EXPECT_NE(text.find(std::string("\n") + c.exec + "\n"), std::string::npos) << text;
        EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\n", 0), 0u) << text;

        // The desktop's own validator takes every one of them.
        const fs::path entry = dir_ / "check.desktop";
        std::ofstream(entry, std::ios::binary | std::ios::trunc) << text;
        const vt::test::ProcessResult check =
            vt::test::runProcess({"sh", "-c", "desktop-file-validate '" + entry.string() + "' 2>&1"});
        EXPECT_EQ(check.status, 0) << c.program << "\n" << check.output;
        EXPECT_EQ(check.output, "") << c.program;
    }
}

TEST_F(Autostart, OnWritesTheEntryInTheUsersAutostartFolderAndOffRemovesIt)
{
    const fs::path entry = dir_ / "config/autostart/org.veltrane.Veltrane.desktop";
    EXPECT_EQ(vt::ui::Autostart::entryPath().toStdString(), entry.string());

    // Off with no entry: nothing to do.
    EXPECT_TRUE(vt::ui::Autostart::set(false));
    EXPECT_FALSE(fs::exists(entry));

    // On: the folder is made, the entry names this executable.
    ASSERT_TRUE(vt::ui::Autostart::set(true));
    const std::string text = readFile(entry);
    EXPECT_NE(text.find("Exec=\"" + fs::canonical("/proc/self/exe").parent_path().string() + "/veltrane\" --minimized\n"),
              std::string::npos) << text;
    // On again leaves it as it is.
    const auto written = fs::last_write_time(entry);
    EXPECT_TRUE(vt::ui::Autostart::set(true));
    EXPECT_EQ(fs::last_write_time(entry), written);

    EXPECT_TRUE(vt::ui::Autostart::set(false));
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(Autostart, AnEntryThatCannotBeWrittenIsReported)
{
    // A regular file where the autostart folder should be.
    fs::create_directories(dir_ / "config");
    std::ofstream(dir_ / "config/autostart") << "not a folder";
    EXPECT_FALSE(vt::ui::Autostart::set(true));
}

}  // namespace
