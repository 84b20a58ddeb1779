// Where the program's files live: the program folder for a portable copy, the user's XDG folders
// for an installed one or one whose folder is read-only, and the file given on the command line.
#include "ExeFolder.h"
#include "MemIniFile.h"
#include "Reg2Ini.h"
#include "SettingsLocation.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Sets (or unsets, with nullopt) an environment variable for one scope.
class EnvScope {
public:
    // The earlier value is saved before the change, so the destructor can tell "was unset" from
    // "was empty" and restore exactly that; name_ keeps the pointer rather than a copy, so the
    // name must outlive the scope, and every use here passes a string literal.
    EnvScope(const char* name, std::optional<std::string> value) : name_(name)
    {
        // Copied into a std::string at once, because the buffer getenv points at may change once
        // setenv or unsetenv runs.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~EnvScope()
    {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Swaps the global ExeFolder, which the settings code reads as the program folder, for one scope
// and puts the old value back on destruction.
class ExeFolderScope {
public:
    explicit ExeFolderScope(std::string folder) : old_(ExeFolder) { ExeFolder = std::move(folder); }
    ~ExeFolderScope() { ExeFolder = old_; }

private:
    std::string old_;
};

// A home of its own with every XDG variable pointed into it, and a program folder beside it.
class SettingsLocationTest : public ::testing::Test {
protected:
    // Members start in declaration order, so root_ exists before home_ and program_ read its
    // folder, and the environment and ExeFolder scopes see the finished paths; home_ is left empty
    // so a test can check that nothing was created in it.
    SettingsLocationTest()
        : home_(root_.folder() + "home/"), program_(root_.folder() + "program/"),
          homeScope_("HOME", home_), configScope_("XDG_CONFIG_HOME", home_ + "cfg"),
          dataScope_("XDG_DATA_HOME", home_ + "data"), cacheScope_("XDG_CACHE_HOME", home_ + "cache"),
          exe_(program_)
    {
        fs::create_directories(home_);
        fs::create_directories(program_ + "VST");
    }
    // Clears any settings file a test gave, so the next test starts from the default file.
    ~SettingsLocationTest() override { TSettingsLocation::setSettingsFile(""); }

    // An empty file named "installed" in the program folder is the mark that moves files to the
    // user's folders.
    void markInstalled() { TempFolder::write(program_ + "installed", ""); }

    TempFolder root_;
    std::string home_;
    std::string program_;
    EnvScope homeScope_, configScope_, dataScope_, cacheScope_;
    ExeFolderScope exe_;
};

// Only a copy that is unmarked and writable keeps its files in the program folder; either
// condition alone sends them to the user folders.
TEST(SettingsLocationRule, TheMarkOrAReadOnlyFolderSendsFilesToTheUsersFolders)
{
    using Place = TSettingsLocation::Place;
    const struct {
        bool installed, writable;
        Place place;
    } cases[] = {
        {false, true, Place::ProgramFolder},
        {false, false, Place::UserFolders},
        {true, true, Place::UserFolders},
        {true, false, Place::UserFolders},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TSettingsLocation::placeFor(c.installed, c.writable), c.place)
            << "installed " << c.installed << ", writable " << c.writable;
}

// Each case sets all three XDG variables to the same value: unset, empty or "relative/dir" all
// give the folders below HOME, while "/elsewhere/x" is used as given with a '/' appended and
// "/elsewhere/y/" keeps its single trailing slash.
TEST(SettingsLocationRule, XdgVariablesThatAreUnsetEmptyOrRelativeFallBackBelowHome)
{
    EnvScope home("HOME", "/home/someone");
    const struct {
        std::optional<std::string> value;
        std::string config, data, cache;
    } cases[] = {
        {std::nullopt, "/home/someone/.config/", "/home/someone/.local/share/", "/home/someone/.cache/"},
        {"", "/home/someone/.config/", "/home/someone/.local/share/", "/home/someone/.cache/"},
        {"relative/dir", "/home/someone/.config/", "/home/someone/.local/share/", "/home/someone/.cache/"},
        {"/elsewhere/x", "/elsewhere/x/", "/elsewhere/x/", "/elsewhere/x/"},
        {"/elsewhere/y/", "/elsewhere/y/", "/elsewhere/y/", "/elsewhere/y/"},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so each case's values are undone before the next case sets its
        // own.
        EnvScope config("XDG_CONFIG_HOME", c.value), data("XDG_DATA_HOME", c.value),
            cache("XDG_CACHE_HOME", c.value);
        EXPECT_EQ(TSettingsLocation::configHome(), c.config) << c.value.value_or("<unset>");
        EXPECT_EQ(TSettingsLocation::dataHome(), c.data) << c.value.value_or("<unset>");
        EXPECT_EQ(TSettingsLocation::cacheHome(), c.cache) << c.value.value_or("<unset>");
    }
}

// The fixture has no mark and a writable program folder, so every path points at the program
// folder or its VST subfolder.
TEST_F(SettingsLocationTest, APortableCopyKeepsEveryFileInItsFolder)
{
    EXPECT_EQ(TSettingsLocation::place(), TSettingsLocation::Place::ProgramFolder);
    EXPECT_EQ(TSettingsLocation::defaultSettingsFile(), program_ + "Vltrn.ini");
    EXPECT_EQ(TSettingsLocation::recordingFolder(), program_);
    EXPECT_EQ(TSettingsLocation::banksFolder(), program_ + "VST/");
    EXPECT_EQ(TSettingsLocation::pluginCacheFolder(), program_);
    EXPECT_EQ(TSettingsLocation::pluginFolder(), program_ + "VST/");
    // Nothing is made in the user's folders.
    EXPECT_TRUE(fs::is_empty(home_));
}

TEST_F(SettingsLocationTest, AnInstalledCopyUsesTheUsersFoldersAndMakesThemPrivate)
{
    markInstalled();
    // Made first so the recording folder resolves to ~/Music; without it, the music-folder cases
    // show that the result is home_.
    fs::create_directories(home_ + "Music");
    EXPECT_EQ(TSettingsLocation::place(), TSettingsLocation::Place::UserFolders);

    // The settings file's folder is compared with a trailing '/' so all three rows look the same;
    // the first lambda captures nothing, which lets it convert to the plain function pointer the
    // table holds.
    const struct {
        std::string (*folderOf)();
        std::string expected;
    } cases[] = {
        {[] { return fs::path(TSettingsLocation::defaultSettingsFile()).parent_path().string() + "/"; },
         home_ + "cfg/veltrane/"},
        {&TSettingsLocation::banksFolder, home_ + "data/veltrane/banks/"},
        {&TSettingsLocation::pluginCacheFolder, home_ + "cache/veltrane/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.folderOf(), c.expected);
        ASSERT_TRUE(fs::is_directory(c.expected)) << c.expected;
        // Masking with perms::all keeps only the nine permission bits, so the comparison demands
        // exactly 0700 on each folder.
        EXPECT_EQ(fs::status(c.expected).permissions() & fs::perms::all, fs::perms::owner_all) << c.expected;
    }
    EXPECT_EQ(TSettingsLocation::defaultSettingsFile(), home_ + "cfg/veltrane/Vltrn.ini");
    EXPECT_EQ(TSettingsLocation::recordingFolder(), home_ + "Music/");
    // Plug-in libraries are still chosen from the program's own folder.
    EXPECT_EQ(TSettingsLocation::pluginFolder(), program_ + "VST/");
}

TEST_F(SettingsLocationTest, AnInstalledCopySavesTheDefaultFileInTheConfigFolderOnly)
{
    markInstalled();
    {
        // An empty second argument writes to the default file; the block closes the writer before
        // the files are checked.
        TReg2Ini ini("Settings", "");
        ini.WriteInt("Buffer", 120);
        ini.Flush();
    }
    // The writable program folder still gets no file once the mark is present.
    EXPECT_FALSE(fs::exists(program_ + "Vltrn.ini"));
    EXPECT_EQ(TMemIniFile(home_ + "cfg/veltrane/Vltrn.ini").ReadInt("Settings", "Buffer", 0), 120);
    TReg2Ini again("Settings", "");
    EXPECT_EQ(again.ReadInt("Buffer"), 120);
}

TEST_F(SettingsLocationTest, TheFileGivenOnTheCommandLineStandsForTheDefaultFile)
{
    // A relative name is taken from the current directory when it is given, not later.
    const fs::path before = fs::current_path();
    // The working directory changes between the call and the check, so the expected root_ path
    // proves the relative name was resolved when setSettingsFile ran.
    fs::current_path(root_.folder());
    TSettingsLocation::setSettingsFile("second.ini");
    fs::current_path(program_);
    EXPECT_EQ(TSettingsLocation::defaultSettingsFile(), root_.folder() + "second.ini");

    // Installed or not.
    markInstalled();
    EXPECT_EQ(TSettingsLocation::defaultSettingsFile(), root_.folder() + "second.ini");
    {
        TReg2Ini ini("Settings", "");
        ini.WriteInt("BassVol", 37);
        ini.Flush();
    }
    fs::current_path(before);
    EXPECT_EQ(TMemIniFile(root_.folder() + "second.ini").ReadInt("Settings", "BassVol", 0), 37);
    // With a file given on the command line, the config folder is never even created, although the
    // copy is now marked as installed.
    EXPECT_FALSE(fs::exists(home_ + "cfg"));

    // An empty name goes back to the default.
    TSettingsLocation::setSettingsFile("");
    // The mark is still present, so the default is now the config folder's file rather than the
    // program folder's.
    EXPECT_EQ(TSettingsLocation::defaultSettingsFile(), home_ + "cfg/veltrane/Vltrn.ini");
}

TEST_F(SettingsLocationTest, ABrokenProgramFolderIsNotAReadOnlyOne)
{
    // Missing, or a path through a regular file: the file errors stay where the program is.
    TempFolder::write(root_.folder() + "plain", "x");
    // The "plain/" case leads through a regular file, so it can exist neither as a folder nor as a
    // file's parent.
    for (const std::string folder : {root_.folder() + "missing/", root_.folder() + "plain/"}) {
        ExeFolderScope exe(folder);
        EXPECT_FALSE(TSettingsLocation::isReadOnlyFolder(folder)) << folder;
        EXPECT_EQ(TSettingsLocation::defaultSettingsFile(), folder + "Vltrn.ini");
    }
    EXPECT_FALSE(TSettingsLocation::isReadOnlyFolder(program_));
}

TEST_F(SettingsLocationTest, AReadOnlyProgramFolderFallsBackToTheUsersFolders)
{
    // A read-only bind mount of the program folder, in a child with a mount namespace of its own,
    // so nothing outside the test sees it. Exit codes: 0 fell back, 1 did not, 77 no mounts here.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The new mount namespace and the recursive private remount of / keep the bind mount from
        // propagating back to the parent; the read-only flag takes effect only on a separate
        // remount of the bind, so it is a second call; any refusal ends the child with 77.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(program_.c_str(), program_.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, program_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            _exit(77);
        // The child reports through its exit code alone, since gtest results recorded in a forked
        // child never reach the parent's report.
        const bool fellBack = TSettingsLocation::isReadOnlyFolder(program_) &&
                              TSettingsLocation::defaultSettingsFile() == home_ + "cfg/veltrane/Vltrn.ini" &&
                              TSettingsLocation::pluginFolder() == program_ + "VST/";
        // _exit skips the child's destructors, so its copy of the fixture does not delete the
        // temporary folder the parent still owns.
        _exit(fellBack ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace for a read-only folder here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SettingsLocationTest, TheMusicFolderComesFromUserDirsAndMustExist)
{
    // The folders named in the cases are made up front; ~/Music alone is made or removed per case.
    fs::create_directories(home_ + "cfg");
    fs::create_directories(home_ + "Tunes");
    fs::create_directories(root_.folder() + "abs music");
    const std::string userDirs = home_ + "cfg/user-dirs.dirs";
    const struct {
        const char* file;  // nullptr: no user-dirs.dirs
        bool musicExists;  // ~/Music made
        std::string expected;
    } cases[] = {
        {nullptr, false, home_},
        {nullptr, true, home_ + "Music/"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"$HOME/Tunes\"\n", true, home_ + "Tunes/"},
        {"  XDG_MUSIC_DIR=\"$HOME/Gone\"\n", true, home_},
        {"XDG_MUSIC_DIR=\"$HOME/\"\n", true, home_},
        {"XDG_MUSIC_DIR=\"relative\"\n", true, home_ + "Music/"},
        {"XDG_MUSIC_DIR=\"$HOME/Tunes\n", true, home_ + "Music/"},
        {nullptr, true, home_ + "Music/"},
    };
    // An absolute folder with a space in its name, checked after the loop because its value
    // depends on root_.
    std::string absolute = "XDG_MUSIC_DIR=\"" + root_.folder() + "abs music\"\n";
    for (const auto& c : cases) {
        // Removed before each case, so a nullptr row really runs without user-dirs.dirs.
        fs::remove(userDirs);
        if (c.file) TempFolder::write(userDirs, c.file);
        if (c.musicExists) fs::create_directories(home_ + "Music");
        else fs::remove_all(home_ + "Music");
        // Worked cases: with leading spaces the line is still read, and because $HOME/Gone is
        // missing the result is home_, not ~/Music; a relative value or a missing closing quote is
        // ignored, giving ~/Music/.
        EXPECT_EQ(TSettingsLocation::musicFolder(), c.expected) << (c.file ? c.file : "<no file>");
    }
    TempFolder::write(userDirs, absolute);
    EXPECT_EQ(TSettingsLocation::musicFolder(), root_.folder() + "abs music/");
}

} // namespace
