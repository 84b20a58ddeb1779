// Files the program did not write: binary garbage, huge lines and big files load whole and
// survive a rewrite. A quadratic parser would run into the test's time-out here.
#include "MemIniFile.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <sys/stat.h>

namespace {

using Lines = std::vector<std::string>;

// What a store holds, as the lines it would write.
Lines composed(const TMemIniFile& ini)
{
    Lines lines;
    ini.ComposeLines(lines);
    return lines;
}

// Reading what the store wrote gives the same store again.
void expectStableRewrite(const std::string& path, const TMemIniFile& ini)
{
    const Lines before = composed(ini);
    TMemIniFile reread(path);
    EXPECT_EQ(composed(reread), before);
}

TEST(IniBadInput, BinaryGarbageLoadsAndRewritesStably)
{
    std::mt19937 random(20261212);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string bytes(64 * 1024, '\0');
        for (auto& b : bytes) {
            // Lots of brackets, line breaks and '=' so that sections and keys form.
            const unsigned r = random() % 16;
            b = r == 0 ? '[' : r == 1 ? ']' : r == 2 ? '\n' : r == 3 ? '\r' : r == 4 ? '='
              : char(1 + random() % 255);
        }
        TempFolder dir;
        const std::string path = dir.file("garbage.ini");
        TempFolder::write(path, bytes);
        TMemIniFile ini(path);
        ini.WriteInt("Settings", "Buffer", 75);
        EXPECT_EQ(ini.ReadInt("Settings", "Buffer", 0), 75);
        ini.Flush();
        expectStableRewrite(path, ini);
    }
}

TEST(IniBadInput, OverlongLinesWithoutALineBreak)
{
    TempFolder dir;
    const std::string path = dir.file("long.ini");
    const std::string value(8 * 1024 * 1024, 'v');
    TempFolder::write(path, "[Settings]\r\nBig=" + value + "\r\n" + std::string(4 * 1024 * 1024, 'k') +
                                "=x");
    TMemIniFile ini(path);
    EXPECT_EQ(ini.ReadText("Settings", "Big", ""), value);
    EXPECT_FALSE(ini.KeyExists("Settings", "Buffer"));

    // A single header-less line of several megabytes is dropped entirely.
    TempFolder::write(path, std::string(6 * 1024 * 1024, 'z'));
    TMemIniFile noSection(path);
    EXPECT_TRUE(composed(noSection).empty());
}

TEST(IniBadInput, TenMegabyteFilesOfManyLinesAndManySections)
{
    TempFolder dir;
    const std::string path = dir.file("big.ini");

    // Many short key lines in one section: the last one is still found.
    std::string text = "[Settings]\n";
    int n = 0;
    while (text.size() < 10 * 1024 * 1024) {
        text += "Key" + std::to_string(n) + "=" + std::to_string(n + 1) + "\n";
        ++n;
    }
    TempFolder::write(path, text);
    {
        TMemIniFile ini(path);
        EXPECT_EQ(ini.ReadInt("Settings", "Key" + std::to_string(n - 1), -1), n);
        EXPECT_TRUE(ini.KeyExists("Settings", "key0"));
        ini.Flush();
    }
    std::string expected;
    expected.reserve(text.size() + size_t(n) + 3);
    for (char c : text) {
        if (c == '\n') expected += '\r';
        expected += c;
    }
    expected += "\r\n";
    EXPECT_TRUE(TempFolder::read(path) == expected) << "the rewrite differs";

    // Many one-line sections, and single-character lines between them.
    text.clear();
    int sections = 0;
    while (text.size() < 10 * 1024 * 1024) text += "[S" + std::to_string(sections++) + "]\nx\n";
    TempFolder::write(path, text);
    TMemIniFile ini(path);
    Lines names;
    ini.ListSections(names);
    ASSERT_EQ(names.size(), size_t(sections));
    EXPECT_EQ(names.back(), "S" + std::to_string(sections - 1));
    ini.WriteText("S" + std::to_string(sections - 1), "k", "v");
    EXPECT_EQ(ini.ReadText("s" + std::to_string(sections - 1), "K", ""), "v");
}

// Only a regular file is read: a pipe (nobody writing) would block the start-up and a device
// such as /dev/zero never ends. Either is refused at once with the open error.
TEST(IniBadInput, OnlyRegularFilesAreRead)
{
    TempFolder dir;
    const std::string pipe = dir.file("pipe.ini");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string device = dir.file("device.ini");
    std::filesystem::create_symlink("/dev/zero", device);
    for (const std::string& path : {pipe, device}) {
        SCOPED_TRACE(path);
        try {
            TMemIniFile ini(path);
            FAIL() << "a file that is not a regular file was read";
        } catch (const EIniFileError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + path + "\". Not a regular file");
        }
    }
}

// A settings file is small: up to 16 MiB is read, anything larger is refused unread.
TEST(IniBadInput, FilesLargerThan16MiBAreRefused)
{
    constexpr std::uintmax_t limit = 16u * 1024 * 1024;
    TempFolder dir;
    const std::string path = dir.file("sparse.ini");
    TempFolder::write(path, "[Settings]\nBuffer=75\n");
    std::filesystem::resize_file(path, limit);  // the rest reads as NULs, which end the text
    TMemIniFile atLimit(path);
    EXPECT_EQ(atLimit.ReadInt("Settings", "Buffer", 0), 75);

    std::filesystem::resize_file(path, limit + 1);
    try {
        TMemIniFile overLimit(path);
        FAIL() << "a file over the limit was read";
    } catch (const EIniFileError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + path + "\". " + std::strerror(EFBIG));
    }
}

} // namespace
