// The trial of a plug-in in a process of its own: a plug-in that crashes in its entry function
// or when opened, or hangs when opened, is found out there and this process lives on; good
// plug-ins and cleanly refused files pass; LV2 plug-ins too, named by URI. The verdicts are kept
// by path, size and time, in memory and in the cache folder, so a file is tried again only when
// it changed.
#include "PluginProbe.h"
#include "VstTestSupport.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>

using namespace vt::test;
using vt::vsthost::TPluginProbe;
namespace fs = std::filesystem;

namespace {

using Trial = TPluginProbe::Trial;

const vt::vsthost::TVstInstance::StreamFormat kFormat{48000, 2, true};

const bool kLv2PathSet = addTestLv2Plugins(VT_TEST_LV2_DIR);

std::string helperPath() { return binDir() + "/" + TPluginProbe::kHelperName; }

// A private folder for cache files and copies of plug-ins.
class ProbeFolder : public ::testing::Test {
protected:
    // A copy of a plug-in file in the folder, to be changed by the test.
    std::string copyOf(const std::string& plugin, const std::string& name)
    {
        const fs::path copy = dir_ / name;
        fs::copy_file(plugin, copy, fs::copy_options::overwrite_existing);
        return copy.string();
    }
    TTempFolder folder_{"vt-probe"};
    const fs::path& dir_ = folder_.path();
};

// No child of this process is left, running or unreaped.
bool noChildren()
{
    return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

}  // namespace

TEST(TPluginProbe, TrialsTellWhatLoadingWouldDo)
{
    struct Case {
        std::string path;
        Trial trial;
        bool safe;
    };
    const Case cases[] = {
        {gainPluginPath(), Trial::Loads, true},
        {k3BandEq, Trial::Loads, true},
        {badPlugin("null_effect"), Trial::Refused, true},  // the loader refuses it here too
        {badPlugin("throws"), Trial::Loads, true},  // its exceptions fail single calls, cleanly
        {kLspCore, Trial::Refused, true},
        {badPlugin("crash_entry"), Trial::Crashed, false},
        {badPlugin("crash_open"), Trial::Crashed, false},
        // LV2 plug-ins, by URI: instantiated and run for a few blocks in the helper.
        {"http://gareus.org/oss/lv2/balance", Trial::Loads, true},
        {"urn:veltrane:test:gain", Trial::Loads, true},
        {"urn:veltrane:test:needs-feature", Trial::Refused, true},
        {"urn:veltrane:test:crash-run", Trial::Crashed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TPluginProbe probe(helperPath());
        const TPluginProbe::Outcome outcome = probe.check(c.path, kFormat);
        EXPECT_TRUE(outcome.probed);
        EXPECT_EQ(outcome.trial, c.trial);
        EXPECT_EQ(outcome.safe, c.safe);
        EXPECT_FALSE(fileMapped(c.path)) << "the trial loaded it into this process";
    }
    EXPECT_TRUE(noChildren());
}

TEST(TPluginProbe, AHangIsKilledAtTheTimeoutAndTriedAgainNextTime)
{
    const auto timeout = std::chrono::milliseconds(1500);
    TPluginProbe probe(helperPath(), timeout);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const auto start = std::chrono::steady_clock::now();
        const TPluginProbe::Outcome outcome = probe.check(badPlugin("hang_open"), kFormat);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(outcome.probed) << "a hang is not cached: a busy machine can make a good plug-in slow";
        EXPECT_EQ(outcome.trial, Trial::TimedOut);
        EXPECT_FALSE(outcome.safe);
        EXPECT_GE(took, timeout);
        EXPECT_TRUE(noChildren()) << "the hanging trial was not killed and reaped";
    }
}

TEST(TPluginProbe, WithoutItsHelperEveryPluginLoadsAsBefore)
{
    TPluginProbe probe(binDir() + "/no-such-helper");
    const TPluginProbe::Outcome outcome = probe.check(gainPluginPath(), kFormat);
    EXPECT_EQ(outcome.trial, Trial::NotRun);
    EXPECT_TRUE(outcome.safe);
    // A missing file is the loader's to refuse.
    TPluginProbe withHelper(helperPath());
    const TPluginProbe::Outcome missing = withHelper.check("/nonexistent/missing.so", kFormat);
    EXPECT_FALSE(missing.probed);
    EXPECT_TRUE(missing.safe);
}

TEST_F(ProbeFolder, TheCacheAnswersForTheSameFileAndAChangedFileIsTriedAgain)
{
    const std::string good = copyOf(gainPluginPath(), "good.so");
    const std::string bad = copyOf(badPlugin("crash_open"), "bad.so");
    {
        TPluginProbe probe(helperPath());
        probe.setCacheFolder(dir_.string());
        EXPECT_TRUE(probe.check(good, kFormat).probed);
        EXPECT_TRUE(probe.check(bad, kFormat).probed);
        // The same process asks again: the cache answers.
        const TPluginProbe::Outcome again = probe.check(good, kFormat);
        EXPECT_FALSE(again.probed);
        EXPECT_TRUE(again.safe);
    }
    ASSERT_TRUE(fs::is_regular_file(dir_ / vt::vsthost::TProbeCache::kFileName));

    // A later run of the program reads the verdicts from the folder.
    TPluginProbe later(helperPath());
    later.setCacheFolder(dir_.string());
    const TPluginProbe::Outcome goodAgain = later.check(good, kFormat);
    EXPECT_FALSE(goodAgain.probed);
    EXPECT_TRUE(goodAgain.safe);
    const TPluginProbe::Outcome badAgain = later.check(bad, kFormat);
    EXPECT_FALSE(badAgain.probed);
    EXPECT_FALSE(badAgain.safe);
    EXPECT_EQ(badAgain.trial, Trial::Crashed);

    // A new modification time, then a new size: tried again each time.
    const fs::file_time_type was = fs::last_write_time(good);
    fs::last_write_time(good, was + std::chrono::seconds(5));
    EXPECT_TRUE(later.check(good, kFormat).probed);
    EXPECT_FALSE(later.check(good, kFormat).probed);
    std::ofstream(good, std::ios::app) << "padding after the library's end";
    fs::last_write_time(good, was + std::chrono::seconds(5));
    const TPluginProbe::Outcome grown = later.check(good, kFormat);
    EXPECT_TRUE(grown.probed);
    EXPECT_TRUE(grown.safe);

    // A good file put where the crashing one was is tried, and passes.
    fs::copy_file(gainPluginPath(), bad, fs::copy_options::overwrite_existing);
    const TPluginProbe::Outcome replaced = later.check(bad, kFormat);
    EXPECT_TRUE(replaced.probed);
    EXPECT_TRUE(replaced.safe);
}

TEST_F(ProbeFolder, AnUnusableCacheFileOrFolderOnlyCostsATrial)
{
    const std::string good = copyOf(gainPluginPath(), "good.so");
    struct Case {
        const char* what;
        std::string folder;
        std::string cacheText;  // written into the folder's cache file first, when not empty
    };
    std::ofstream(dir_ / "plain-file") << "a file, not a folder\n";
    const Case cases[] = {
        {"a folder under a regular file", (dir_ / "plain-file" / "cache").string(), ""},
        {"lines that do not read", dir_.string(), "loads\nbogus 1 2 " + good + "\nloads x y " + good + "\n"},
        {"a verdict for an older version", dir_.string(), "crashes 1 2 " + fs::canonical(good).string() + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.cacheText.empty())
            std::ofstream(fs::path(c.folder) / vt::vsthost::TProbeCache::kFileName, std::ios::trunc) << c.cacheText;
        TPluginProbe probe(helperPath());
        probe.setCacheFolder(c.folder);
        const TPluginProbe::Outcome first = probe.check(good, kFormat);
        EXPECT_TRUE(first.probed);
        EXPECT_TRUE(first.safe);
        EXPECT_FALSE(probe.check(good, kFormat).probed) << "the verdict is kept in memory";
    }
}
