// The byte streams under the wave classes: file modes, errors and their messages, exact transfers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Stream.h"
#include "Wave.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace fs = std::filesystem;

namespace {

class StreamFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("vt-stream-" + std::to_string(::getpid()) + "-"
            + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    static std::string contents(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
};

TEST_F(StreamFiles, CreateTruncatesAndWritesAtPositions)
{
    const std::string file = path("a.bin");
    std::ofstream(file) << "old content that is longer";
    {
        TFileStream s(file, fmCreate);
        EXPECT_EQ(s.Size(), 0);
        s.WriteBuffer("hello", 5);
        s.SetPosition(1);
        s.WriteBuffer("E", 1);
        EXPECT_EQ(s.Position(), 2);
        EXPECT_EQ(s.Seek(0, soFromEnd), 5);
        char back[5];
        s.SetPosition(0);
        s.ReadBuffer(back, 5);
        EXPECT_EQ(std::string(back, 5), "hEllo");
    }
    EXPECT_EQ(contents(file), "hEllo");
}

TEST_F(StreamFiles, OpenModesKeepContent)
{
    const std::string file = path("b.bin");
    std::ofstream(file) << "0123456789";
    {
        TFileStream s(file, fmOpenWrite);
        EXPECT_EQ(s.Size(), 10);
        s.SetPosition(8);
        s.WriteBuffer("abcd", 4);
        EXPECT_EQ(s.Size(), 12);
    }
    EXPECT_EQ(contents(file), "01234567abcd");
    TFileStream r(file, fmOpenRead);
    char buf[20];
    EXPECT_EQ(r.Read(buf, 20), 12);
    EXPECT_EQ(r.Write("x", 1), 0);  // read-only
    EXPECT_EQ(r.Read(buf, 20), 0);
}

TEST_F(StreamFiles, ErrorsCarryTheMessages)
{
    // Running as root: a directory at the path and a path under a regular file are what fail.
    const std::string dir = path("adir");
    fs::create_directories(dir);
    const std::string plain = path("plain");
    std::ofstream(plain) << "x";
    struct Case {
        std::string file;
        uint16_t mode;
        bool create;
        int error;  // the system's reason, which the message carries
    } cases[] = {
        {dir, fmCreate, true, EISDIR},
        {plain + "/under", fmCreate, true, ENOTDIR},
        {dir, fmOpenRead, false, EISDIR},
        {path("missing.wav"), fmOpenRead, false, ENOENT},
        {path("missing.wav"), fmOpenReadWrite, false, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            TFileStream s(c.file, c.mode);
            ADD_FAILURE() << "opened";
        } catch (const EFCreateError& e) {
            EXPECT_TRUE(c.create);
            EXPECT_EQ(std::string(e.what()),
                      "Cannot create file \"" + c.file + "\". " + std::strerror(c.error));
        } catch (const EFOpenError& e) {
            EXPECT_FALSE(c.create);
            EXPECT_EQ(std::string(e.what()),
                      "Cannot open file \"" + c.file + "\". " + std::strerror(c.error));
        }
    }
    EXPECT_FALSE(fs::exists(path("missing.wav")));
}

// A disk that takes no more (here a file size limit, which behaves like a full disk) shows in
// the write that hit it, and a wave file keeps a header that describes the data it holds.
TEST_F(StreamFiles, WritesTheDiskRefusesComeBackShortAndTheHeaderStaysTrue)
{
    const std::string file = path("limited.wav");
    constexpr int kLimit = 10000, kBlock = 1000, kBlocks = 12, kHeader = 82;
    // In a child process: the size limit must not reach the other tests.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);  // over the limit, write() fails with EFBIG instead
        const rlimit limit{kLimit, kLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
        int reported = 0;
        int reason = 0;
        {
            TWaveFileStream wave(file, fmCreate);
            wave.SetFormatSize(18);
            std::memset(wave.GetFormat(), 1, 18);
            wave.Open(true);
            const std::vector<char> block(kBlock, 7);
            for (int i = 0; i < kBlocks; ++i)
                reported += wave.Write(block.data(), kBlock);
            reason = wave.FileStream().LastError();
        }
        _exit(reported != kLimit - kHeader ? 1 : reason != EFBIG ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 1) << "writes past the limit were counted as written";
    EXPECT_NE(WEXITSTATUS(status), 2) << "the file stream did not keep the reason (EFBIG)";

    const std::string bytes = contents(file);
    ASSERT_EQ(bytes.size(), size_t(kLimit));
    auto field = [&](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    EXPECT_EQ(field(4), uint32_t(kLimit - 8));        // RIFF size
    EXPECT_EQ(field(78), uint32_t(kLimit - kHeader)); // data size
}

TEST(MemoryStream, ExactTransfersRaiseOnShortCounts)
{
    TMemoryStream s("abc", 3);
    char buf[4];
    EXPECT_THROW(s.ReadBuffer(buf, 4), EReadError);
    s.SetPosition(0);
    try {
        s.ReadBuffer(buf, 4);
    } catch (const EPlatformError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }
    s.SetPosition(0);
    s.ReadBuffer(buf, 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
}

TEST(MemoryStream, SeekClampsNothingButRefusesNegative)
{
    TMemoryStream s;
    s.WriteBuffer("12345", 5);
    EXPECT_EQ(s.Seek(-1, soFromEnd), 4);
    EXPECT_EQ(s.Seek(-10, soFromCurrent), 4);  // refused: stays
    EXPECT_EQ(s.Seek(10, soFromBeginning), 10);
    char c;
    EXPECT_EQ(s.Read(&c, 1), 0);
    s.WriteBuffer("z", 1);  // a write past the end fills the gap with zeros
    ASSERT_EQ(s.Size(), 11);
    EXPECT_EQ(s.Bytes()[7], 0);
    EXPECT_EQ(s.Bytes()[10], 'z');
    s.SetSize(2);
    EXPECT_EQ(s.Size(), 2);
    EXPECT_EQ(s.Position(), 2);
}

}  // namespace
