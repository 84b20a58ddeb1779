// TMemIniFile: reading a file into sections, lookups, writes, and the file Flush writes back.
#include "MemIniFile.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace {

using Lines = std::vector<std::string>;

// A file as written, what one reads from it, and the file a Flush writes after the changes.
struct RewriteCase {
    const char* name;
    std::string input;
    std::function<void(TMemIniFile&)> change;
    std::string output;
};

TEST(MemIniFile, RewritesFilesByTheStoreRules)
{
    const auto none = [](TMemIniFile&) {};
    const RewriteCase cases[] = {
        {"lines end at CR LF, LF and CR alike",
         "[A]\r\nk1=1\nk2=2\rk3=3", none,
         "[A]\r\nk1=1\r\nk2=2\r\nk3=3\r\n\r\n"},
        {"LF CR is two breaks, CR CR an empty line",
         "[A]\n\rk1=1\r\r\nk2=2\r\n", none,
         "[A]\r\nk1=1\r\nk2=2\r\n\r\n"},
        {"comments and blank lines are dropped, a line without = survives",
         "; top\r\n[Settings]\r\n\r\n; note\r\njunk\r\nBuffer=75\r\n   \r\n", none,
         "[Settings]\r\njunk\r\nBuffer=75\r\n   \r\n\r\n"},
        {"lines before the first section are lost",
         "orphan=1\r\nmore\r\n[A]\r\nk=v\r\n", none,
         "[A]\r\nk=v\r\n\r\n"},
        {"a NUL ends the text",
         std::string("[A]\r\nk=v\r\nx=y\0z=w\r\n[B]\r\n", 24), none,
         "[A]\r\nk=v\r\nx=y\r\n\r\n"},
        {"names and values are kept untrimmed, headers exactly as written",
         "[ Settings ]\r\n Key = value \r\n[]\r\n=empty key\r\n[a]]\r\n", none,
         "[ Settings ]\r\n Key = value \r\n\r\n[]\r\n=empty key\r\n\r\n[a]]\r\n\r\n"},
        {"a lone bracket is not a header",
         "[A]\r\n[\r\n]\r\n[x\r\n", none,
         "[A]\r\n[\r\n]\r\n[x\r\n\r\n"},
        {"an existing key is replaced in place, a new one goes to the end of its section",
         "[A]\r\nk1=1\r\nk2=2\r\n[B]\r\nb=1\r\n",
         [](TMemIniFile& ini) { ini.WriteText("a", "K1", "one"); ini.WriteText("A", "k3", "3"); },
         "[A]\r\nK1=one\r\nk2=2\r\nk3=3\r\n\r\n[B]\r\nb=1\r\n\r\n"},
        {"'Buffer = 75' is not the key Buffer: writing it appends a second line",
         "[Settings]\r\nBuffer = 75\r\nX=1\r\n",
         [](TMemIniFile& ini) { ini.WriteText("Settings", "Buffer", "80"); },
         "[Settings]\r\nBuffer = 75\r\nX=1\r\nBuffer=80\r\n\r\n"},
        {"a key written into a missing section appends the section at the end",
         "[A]\r\nk=v\r\n",
         [](TMemIniFile& ini) { ini.WriteText("Settings", "Left", "5"); },
         "[A]\r\nk=v\r\n\r\n[Settings]\r\nLeft=5\r\n\r\n"},
        {"two sections of one name: the first is written, both are kept",
         "[Settings]\r\nk=1\r\n[Other]\r\n[settings]\r\nk=2\r\nonly2=2\r\n",
         [](TMemIniFile& ini) { ini.WriteText("SETTINGS", "k", "9"); ini.WriteText("Settings", "only2", "x"); },
         "[Settings]\r\nk=9\r\nonly2=x\r\n\r\n[Other]\r\n\r\n[settings]\r\nk=2\r\nonly2=2\r\n\r\n"},
        {"an empty file and a file of comments give an empty file",
         "; nothing\r\n\r\n", none, ""},
        {"a value may hold = and ;",
         "[A]\r\nk=a=b;c\r\n",
         [](TMemIniFile& ini) { ini.WriteText("A", "k", ini.ReadText("A", "k", "") + "=d"); },
         "[A]\r\nk=a=b;c=d\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const std::string path = dir.file("t.ini");
        TempFolder::write(path, c.input);
        TMemIniFile ini(path);
        c.change(ini);
        ini.Flush();
        EXPECT_EQ(TempFolder::read(path), c.output);
    }
}

struct LookupCase {
    const char* section;
    const char* key;
    const char* expected; // nullptr: the default comes back
};

TEST(MemIniFile, FindsSectionsAndKeysIgnoringCaseButNotSpaces)
{
    TempFolder dir;
    const std::string path = dir.file("t.ini");
    TempFolder::write(path,
                      "[settings]\r\n"
                      "Buffer= 75\r\n"
                      "Gap = 3\r\n"
                      "junk\r\n"
                      "Dup=first\r\n"
                      "dup=second\r\n"
                      "Path=C:\\a=b\r\n"
                      "[ Spaced ]\r\n"
                      "k=spaced\r\n"
                      "[Settings]\r\n"
                      "Buffer=99\r\n"
                      "Late=1\r\n"
                      "[\xC4rger]\r\n"
                      "k=upper\r\n");
    TMemIniFile ini(path);

    const LookupCase cases[] = {
        {"Settings", "Buffer", " 75"},
        {"SETTINGS", "bUFFER", " 75"},
        {"Settings", "Gap", nullptr},
        {"Settings", "Gap ", " 3"},
        {"Settings", "junk", nullptr},
        {"Settings", "Dup", "first"},
        {"Settings", "Path", "C:\\a=b"},
        {"Settings", "Late", nullptr},        // only in the second section of the name
        {"Spaced", "k", nullptr},
        {" Spaced ", "k", "spaced"},
        {" spaced ", "K", "spaced"},
        {"\xC4rger", "k", "upper"},
        {"\xE4rger", "k", nullptr},           // bytes above ASCII are compared as they are
        {"Missing", "Buffer", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("[") + c.section + "] " + c.key);
        EXPECT_EQ(ini.ReadText(c.section, c.key, "<default>"), c.expected ? c.expected : "<default>");
        EXPECT_EQ(ini.KeyExists(c.section, c.key), c.expected != nullptr);
    }
}

TEST(MemIniFile, ListsSectionsAndKeysInFileOrder)
{
    TempFolder dir;
    const std::string path = dir.file("t.ini");
    TempFolder::write(path, "[A]\r\nk1=1\r\njunk\r\n k2 =2\r\n[B]\r\n[a]\r\nz=0\r\n");
    TMemIniFile ini(path);

    Lines sections{"stale"};
    ini.ListSections(sections);
    EXPECT_EQ(sections, (Lines{"A", "B", "a"}));

    Lines keys{"stale"};
    ini.ListKeys("a", keys);
    EXPECT_EQ(keys, (Lines{"k1", "", " k2 "}));
    ini.ListKeys("B", keys);
    EXPECT_TRUE(keys.empty());
    keys = {"stale"};
    ini.ListKeys("Nowhere", keys);
    EXPECT_TRUE(keys.empty());

    // A line without "=" lists as an empty key, so the empty key exists there.
    EXPECT_TRUE(ini.KeyExists("A", ""));
    EXPECT_FALSE(ini.KeyExists("B", ""));
}

TEST(MemIniFile, MissingFileOrEmptyPathGivesAnEmptyStoreAndFlushCreatesTheFile)
{
    TempFolder dir;
    const std::string path = dir.file("new.ini");
    {
        TMemIniFile ini(path);
        Lines sections{"stale"};
        ini.ListSections(sections);
        EXPECT_TRUE(sections.empty());
        EXPECT_FALSE(std::filesystem::exists(path)) << "reading must not create the file";
        ini.WriteInt("Settings", "Buffer", 75);
        ini.Flush();
    }
    EXPECT_EQ(TempFolder::read(path), "[Settings]\r\nBuffer=75\r\n\r\n");

    TMemIniFile unnamed("");
    EXPECT_EQ(unnamed.ReadText("Settings", "Buffer", "d"), "d");
    EXPECT_THROW(unnamed.Flush(), EIniFileError);

    // A path under a regular file names nothing: it reads as missing.
    TempFolder::write(dir.file("plain"), "x");
    TMemIniFile under(dir.file("plain") + "/Vltrn.ini");
    EXPECT_EQ(under.ReadText("Settings", "Buffer", "d"), "d");
}

TEST(MemIniFile, ChangesAreLostWithoutFlushAndReloadReadsTheFileAgain)
{
    TempFolder dir;
    const std::string path = dir.file("t.ini");
    const std::string original = "; keep me\n[Settings]\nBuffer=75\n";
    TempFolder::write(path, original);
    {
        TMemIniFile ini(path);
        ini.WriteText("Settings", "Buffer", "100");
        ini.WriteText("New", "k", "v");
        EXPECT_EQ(ini.ReadText("Settings", "Buffer", ""), "100");
        ini.Reload();
        EXPECT_EQ(ini.ReadText("Settings", "Buffer", ""), "75");
        EXPECT_FALSE(ini.KeyExists("New", "k"));
        ini.WriteText("Settings", "Buffer", "120");
    }
    EXPECT_EQ(TempFolder::read(path), original);

    // A second store sees the first one's changes only once they are flushed.
    TMemIniFile first(path);
    first.WriteText("Settings", "Buffer", "50");
    TMemIniFile second(path);
    EXPECT_EQ(second.ReadText("Settings", "Buffer", ""), "75");
    first.Flush();
    EXPECT_EQ(second.ReadText("Settings", "Buffer", ""), "75");
    TMemIniFile third(path);
    EXPECT_EQ(third.ReadText("Settings", "Buffer", ""), "50");
}

TEST(MemIniFile, ParseAndComposeWithoutAFile)
{
    TMemIniFile ini("");
    ini.ParseLines("[S]\nk=v\n[T]\n");
    Lines lines;
    ini.ComposeLines(lines);
    EXPECT_EQ(lines, (Lines{"[S]", "k=v", "", "[T]", ""}));

    ini.AddSection("S").push_back("k=second");
    EXPECT_EQ(ini.ReadText("S", "k", ""), "v");
    ini.ComposeLines(lines);
    EXPECT_EQ(lines, (Lines{"[S]", "k=v", "", "[T]", "", "[S]", "k=second", ""}));

    ini.ClearSections();
    ini.ComposeLines(lines);
    EXPECT_TRUE(lines.empty());
}

// A file that is there but cannot be read, and a file that cannot be created: both raise an
// error that names the file and the system's reason.
TEST(MemIniFile, UnreadableAndUnwritableFilesRaiseFileErrors)
{
    TempFolder dir;
    const std::string folderAtPath = dir.file("Vltrn.ini");
    std::filesystem::create_directory(folderAtPath);
    try {
        TMemIniFile ini(folderAtPath);
        FAIL() << "reading a directory must fail";
    } catch (const EIniFileError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file \"" + folderAtPath + "\". " + std::strerror(EISDIR));
    }

    TempFolder::write(dir.file("plain"), "x");
    const std::string underFile = dir.file("plain") + "/Vltrn.ini";
    TMemIniFile ini(underFile);
    ini.WriteText("Settings", "k", "v");
    try {
        ini.Flush();
        FAIL() << "creating a file under a regular file must fail";
    } catch (const EIniFileError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create file \"" + underFile + "\". " + std::strerror(ENOTDIR));
    }

    // A directory put at the path after reading: Flush cannot replace it.
    const std::string later = dir.file("later.ini");
    TMemIniFile store(later);
    std::filesystem::create_directory(later);
    store.WriteText("Settings", "k", "v");
    EXPECT_THROW(store.Flush(), EIniFileError);
    EXPECT_TRUE(std::filesystem::is_directory(later));
}

// A save that the disk stops half way (here a file size limit, which fails like a full disk)
// leaves the settings that were there; a save that fits replaces them, and a link at the path
// keeps pointing at the file it names.
TEST(MemIniFile, AFailedSaveKeepsTheOldFile)
{
    TempFolder dir;
    const std::string path = dir.file("Vltrn.ini");
    const std::string old = "[Settings]\r\nBuffer=75\r\n\r\n";
    TempFolder::write(path, old);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        TMemIniFile ini(path);
        ini.WriteText("Settings", "Path", std::string(8192, 'x'));
        try {
            ini.Flush();
        } catch (const EIniFileError&) {
            _exit(0);
        }
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut save was not reported";
    EXPECT_EQ(TempFolder::read(path), old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("")), {}), 1)
        << "the cut temporary file was left behind";

    // Through a link: the named file changes, the link stays.
    const std::string link = dir.file("link.ini");
    std::filesystem::create_symlink(path, link);
    TMemIniFile ini(link);
    ini.WriteText("Settings", "Buffer", "100");
    ini.Flush();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(TempFolder::read(path), "[Settings]\r\nBuffer=100\r\n\r\n");
}

// The new file is written under a fresh name of its own beside the old one: whatever lies at an
// obvious temporary name (here a link to another file) is neither followed nor replaced, and the
// saved file keeps the permissions the old one had.
TEST(MemIniFile, SaveWritesAFreshTemporaryFileAndKeepsTheMode)
{
    TempFolder dir;
    const std::string path = dir.file("Vltrn.ini");
    const std::string other = dir.file("other.txt");
    TempFolder::write(path, "[Settings]\r\nBuffer=75\r\n\r\n");
    TempFolder::write(other, "not the settings");
    for (const char* suffix : {".tmp", "~", ".new"})
        std::filesystem::create_symlink(other, path + suffix);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

    TMemIniFile ini(path);
    ini.WriteInt("Settings", "Buffer", 100);
    ini.Flush();
    EXPECT_EQ(TempFolder::read(path), "[Settings]\r\nBuffer=100\r\n\r\n");
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(TempFolder::read(other), "not the settings");
    for (const char* suffix : {".tmp", "~", ".new"})
        EXPECT_TRUE(std::filesystem::is_symlink(path + suffix)) << suffix;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("")), {}), 5)
        << "a temporary file was left behind";

    // A file saved where there was none gets the usual permissions (0666 less the umask).
    const mode_t mask = ::umask(022);
    const std::string fresh = dir.file("fresh.ini");
    TMemIniFile created(fresh);
    created.WriteInt("Settings", "Buffer", 75);
    created.Flush();
    ::umask(mask);
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

} // namespace
