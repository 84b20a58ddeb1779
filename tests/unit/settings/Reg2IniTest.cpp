// TReg2Ini: one fixed section of the program's INI file.
#include "ExeFolder.h"
#include "Reg2Ini.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

namespace {

// Sets the program folder for one test and puts the old one back.
class ExeFolderScope {
public:
    // Saves the global ExeFolder before replacing it. Nested scopes restore in reverse order, so
    // the value from before the first scope comes back last.
    explicit ExeFolderScope(std::string folder) : old_(ExeFolder) { ExeFolder = std::move(folder); }
    ~ExeFolderScope() { ExeFolder = old_; }

private:
    std::string old_;
};

TEST(Reg2Ini, AnEmptyFileNameMeansVltrnIniInTheProgramFolder)
{
    TempFolder dir;
    ExeFolderScope exe(dir.folder());
    TempFolder::write(dir.file("Vltrn.ini"), "[Settings]\r\nBuffer=120\r\n");
    {
        TReg2Ini reg("Settings", "");
        // The path is the folder text followed directly by the file name, so dir.folder() must
        // already end with a separator.
        EXPECT_EQ(reg.iniPath(), dir.folder() + "Vltrn.ini");
        EXPECT_EQ(reg.ReadInt("Buffer"), 120);
        // The inner block destroys reg before the file is read back, and only the Flush puts the
        // change on disk.
        reg.WriteInt("Buffer", 60);
        reg.Flush();
    }
    // The rewrite ends each line with CR LF and adds a blank line after the section.
    EXPECT_EQ(TempFolder::read(dir.file("Vltrn.ini")), "[Settings]\r\nBuffer=60\r\n\r\n");

    const std::string other = dir.file("other.ini");
    TReg2Ini named("Settings", other);
    EXPECT_EQ(named.iniPath(), other);
    EXPECT_FALSE(named.KeyExists("Buffer"));
}

TEST(Reg2Ini, ReadsItsSectionWithFixedDefaults)
{
    TempFolder dir;
    const std::string path = dir.file("t.ini");
    TempFolder::write(path,
                      "[Other]\r\nBuffer=1\r\nName=other\r\n"
                      "[settings]\r\nBuffer= 75\r\nFlip=2\r\nName= a b \r\nBad=x\r\n");
    // "[settings]" is still this section because section names ignore case; the values under
    // "[Other]" are never read.
    TReg2Ini reg("Settings", path);

    EXPECT_EQ(reg.ReadInt("Buffer"), 75);
    // The defaults are fixed: 0 for numbers, false for flags and empty text, used both for missing
    // keys and for text that does not convert.
    EXPECT_EQ(reg.ReadInt("Bad"), 0);
    EXPECT_EQ(reg.ReadInt("Missing"), 0);
    EXPECT_TRUE(reg.ReadFlag("Flip"));
    EXPECT_FALSE(reg.ReadFlag("Bad"));
    EXPECT_FALSE(reg.ReadFlag("Missing"));
    EXPECT_EQ(reg.ReadText("Name"), " a b ");
    EXPECT_EQ(reg.ReadText("Missing"), "");
    EXPECT_TRUE(reg.KeyExists("BUFFER"));
    // KeyExists only checks that the key is there, so "Bad" counts even though its value does not
    // convert.
    EXPECT_TRUE(reg.KeyExists("Bad"));
    EXPECT_FALSE(reg.KeyExists("Missing"));
}

TEST(Reg2Ini, WritesGoToItsSectionAndOtherSectionsAreCarriedOver)
{
    TempFolder dir;
    const std::string path = dir.file("t.ini");
    TempFolder::write(path, "[Other]\r\nk=1\r\n; gone\r\n[Settings]\r\nUnknownKey=keep\r\nBuffer=75\r\n");
    {
        TReg2Ini reg("Settings", path);
        reg.WriteText("VSTPlugin1", "VST/VeltraneGain.so");
        reg.WriteInt("Buffer", -5);
        reg.WriteFlag("FlipChannel", true);
        reg.Flush();
    }
    // The comment line is dropped, an unknown key keeps its place, "Buffer" is replaced where it
    // stood, and new keys are added at the end of the section in the order they were written.
    EXPECT_EQ(TempFolder::read(path),
              "[Other]\r\nk=1\r\n\r\n"
              "[Settings]\r\nUnknownKey=keep\r\nBuffer=-5\r\nVSTPlugin1=VST/VeltraneGain.so\r\n"
              "FlipChannel=1\r\n\r\n");
}

TEST(Reg2Ini, FreedWithoutFlushLeavesTheFileUnchanged)
{
    TempFolder dir;
    const std::string path = dir.file("t.ini");
    const std::string original = "; comment\n\n[Settings]\nBuffer=75\n";
    TempFolder::write(path, original);
    {
        // With no Flush the writes never reach the file, and a missing file is not created.
        TReg2Ini reg("Settings", path);
        reg.WriteInt("Buffer", 200);
        reg.WriteText("New", "x");
    }
    EXPECT_EQ(TempFolder::read(path), original);

    const std::string absent = dir.file("absent.ini");
    { TReg2Ini reg("Settings", absent); reg.WriteInt("Buffer", 1); }
    EXPECT_FALSE(std::filesystem::exists(absent));
}

TEST(Reg2Ini, ErrorsReachTheCaller)
{
    TempFolder dir;
    ExeFolderScope exe(dir.folder());
    std::filesystem::create_directory(dir.file("Vltrn.ini"));
    // The file is read in the constructor, so a directory at the default path makes the
    // constructor throw.
    EXPECT_THROW(TReg2Ini("Settings", ""), EIniFileError);

    // The program folder replaced by a regular file: reading finds nothing, writing fails.
    TempFolder::write(dir.file("gone"), "x");
    // The trailing "/" is needed because the file name is added straight after the folder. A path
    // under a regular file reads as missing, but Flush cannot create a file there.
    ExeFolderScope replaced(dir.file("gone") + "/");
    TReg2Ini reg("Settings", "");
    EXPECT_FALSE(reg.KeyExists("Buffer"));
    reg.WriteInt("Buffer", 75);
    EXPECT_THROW(reg.Flush(), EIniFileError);
}

} // namespace
