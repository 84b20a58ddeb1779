// The list of installed plug-ins: VST 2 files from the folders given, each tried once in the
// probe's helper, with the name and maker the trial read; files that crash or hang in their
// trial are listed as refused, files the loader refuses cleanly (instruments, libraries that are
// no plug-in) are left out; LV2 effects come from the LV2 world with their bundle's folder, and
// one whose trial crashed is refused from then on. The cache keeps what the trials saw.
#include "PluginCatalog.h"
#include "VstTestSupport.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <strings.h>
#include <filesystem>
#include <optional>

using namespace vt::test;
using vt::vsthost::TCatalogEntry;
using vt::vsthost::TPluginProbe;
namespace fs = std::filesystem;

namespace {

const vt::vsthost::TPluginInstance::StreamFormat kFormat{48000, 2, true};

const bool kLv2PathSet = addTestLv2Plugins(VT_TEST_LV2_DIR);

std::string helperPath() { return binDir() + "/" + TPluginProbe::kHelperName; }

std::optional<TCatalogEntry> entryFor(const std::vector<TCatalogEntry>& entries, const std::string& plugin)
{
    for (const TCatalogEntry& entry : entries) {
        if (entry.plugin == plugin)
            return entry;
    }
    return std::nullopt;
}

// A VST folder of links to the plug-ins of the test, one of them in a pack's sub-folder.
class CatalogFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir_ / "vst" / "pack");
        fs::create_directories(dir_ / "cache");
        link(gainPluginPath(), "gain.so");
        link(gainPluginPath(), "pack/same-gain.so");  // the same file twice: listed once
        link(kZamComp, "pack/ZamComp-vst.so");
        link(kKars, "Kars-vst.so");                   // an instrument
        link(badPlugin("null_effect"), "null.so");    // no plug-in
        link(badPlugin("crash_open"), "crash.so");
        link(badPlugin("hang_open"), "hang.so");
        std::ofstream(dir_ / "vst" / "readme.txt") << "not a plug-in\n";
    }
    void link(const std::string& target, const std::string& name)
    {
        fs::create_symlink(fs::canonical(target), dir_ / "vst" / name);
    }
    std::vector<std::string> folders() const { return {(dir_ / "vst").string()}; }
    TTempFolder folder_{"vt-catalog"};
    const fs::path& dir_ = folder_.path();
};

}  // namespace

TEST_F(CatalogFolder, ListsEffectsOfBothFormatsAndMarksThoseThatCrashedAsRefused)
{
    TPluginProbe probe(helperPath(), std::chrono::milliseconds(3000));
    probe.setCacheFolder((dir_ / "cache").string());
    const std::vector<TCatalogEntry> entries = scanPlugins(probe, folders(), kFormat);

    struct Case {
        std::string plugin;
        bool listed;
        std::string name, vendor, format, location;
        bool refused;
    };
    const std::string lv2Dir = VT_TEST_LV2_DIR;
    const Case cases[] = {
        {fs::canonical(gainPluginPath()), true, "VeltraneGain", "Veltrane", "VST 2",
         fs::canonical(gainPluginPath()).parent_path(), false},
        {kZamComp, true, "ZamComp", "Damien Zammit", "VST 2", "/usr/lib/vst", false},
        {fs::canonical(badPlugin("crash_open")), true, "vt_bad_crash_open", "", "VST 2",
         fs::canonical(badPlugin("crash_open")).parent_path(), true},
        {fs::canonical(badPlugin("hang_open")), true, "vt_bad_hang_open", "", "VST 2",
         fs::canonical(badPlugin("hang_open")).parent_path(), true},
        {kKars, false, "", "", "", "", false},
        {fs::canonical(badPlugin("null_effect")), false, "", "", "", "", false},
        {"urn:veltrane:test:gain", true, "Veltrane Test Gain", "", "LV2", lv2Dir + "/veltrane-test.lv2", false},
        {"urn:zamaudio:ZamComp", true, "ZamComp", "Damien Zammit", "LV2", "/usr/lib/lv2/ZamComp.lv2", false},
        {"http://gareus.org/oss/lv2/balance", true, "Stereo Balance Control", "Robin Gareus", "LV2",
         "/usr/lib/lv2/balance.lv2", false},
        {"http://gareus.org/oss/lv2/midigen", false, "", "", "", "", false},  // MIDI only, no audio
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin);
        const std::optional<TCatalogEntry> entry = entryFor(entries, c.plugin);
        ASSERT_EQ(entry.has_value(), c.listed);
        if (!entry)
            continue;
        EXPECT_EQ(entry->name, c.name);
        EXPECT_EQ(entry->vendor, c.vendor);
        EXPECT_EQ(entry->format, c.format);
        EXPECT_EQ(entry->location, c.location);
        EXPECT_EQ(entry->refusal != 0, c.refused);
    }
    const auto gains = std::count_if(entries.begin(), entries.end(), [](const TCatalogEntry& e) {
        return e.plugin == fs::canonical(gainPluginPath()).string();
    });
    EXPECT_EQ(gains, 1) << "a file reached twice is listed once";
    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_LE(strcasecmp(entries[i - 1].name.c_str(), entries[i].name.c_str()), 0) << "sorted by name";
}

TEST_F(CatalogFolder, AnLv2PluginWhoseTrialCrashedIsRefusedFromThenOn)
{
    TPluginProbe probe(helperPath());
    const std::string crashing = "urn:veltrane:test:crash-run";
    const std::optional<TCatalogEntry> before = entryFor(scanPlugins(probe, {}, kFormat), crashing);
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->refusal, 0) << "not tried yet: it is tried when a slot first loads it";

    EXPECT_FALSE(probe.check(crashing, kFormat).safe);
    const std::optional<TCatalogEntry> after = entryFor(scanPlugins(probe, {}, kFormat), crashing);
    ASSERT_TRUE(after.has_value()) << "refused, not hidden";
    EXPECT_EQ(after->refusal, BASS_VST_ERROR_PROBE);
}

TEST_F(CatalogFolder, ALaterRunListsFromTheCacheWithoutTryingAgain)
{
    {
        TPluginProbe probe(helperPath(), std::chrono::milliseconds(3000));
        probe.setCacheFolder((dir_ / "cache").string());
        scanPlugins(probe, folders(), kFormat);
    }
    // No helper now: only the cached verdicts and descriptions can name and refuse the files.
    TPluginProbe later(binDir() + "/no-such-helper");
    later.setCacheFolder((dir_ / "cache").string());
    const std::vector<TCatalogEntry> entries = scanPlugins(later, folders(), kFormat);
    const std::optional<TCatalogEntry> zam = entryFor(entries, kZamComp);
    ASSERT_TRUE(zam.has_value());
    EXPECT_EQ(zam->name, "ZamComp");
    EXPECT_EQ(zam->vendor, "Damien Zammit");
    const std::optional<TCatalogEntry> crash = entryFor(entries, fs::canonical(badPlugin("crash_open")));
    ASSERT_TRUE(crash.has_value());
    EXPECT_EQ(crash->refusal, BASS_VST_ERROR_PROBE);
    EXPECT_FALSE(entryFor(entries, kKars).has_value()) << "the instrument stays out";
}

TEST(PluginCatalog, SystemFoldersFollowVstPathWhenItIsSet)
{
    const char* old = std::getenv("VST_PATH");
    const std::string saved = old ? old : "";
    setenv("VST_PATH", ("/nonexistent/vst::" + kVstDir + ":/tmp").c_str(), 1);
    EXPECT_EQ(vt::vsthost::systemVstFolders(), (std::vector<std::string>{kVstDir, "/tmp"}));
    if (old)
        setenv("VST_PATH", saved.c_str(), 1);
    else
        unsetenv("VST_PATH");
    const std::vector<std::string> usual = vt::vsthost::systemVstFolders();
    EXPECT_NE(std::find(usual.begin(), usual.end(), "/usr/lib/vst"), usual.end());
}
