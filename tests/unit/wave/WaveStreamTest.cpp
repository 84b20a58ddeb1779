// The wave stream classes: the file layout they write, the bounded read, write and seek, the
// chunk walk of the read mode, headerless files and the misuse messages.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Wave.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Reads a little-endian 32-bit field; at() throws on a short buffer, so a truncated header fails
// the test instead of reading past the vector.
uint32_t le32(const Bytes& b, size_t at)
{
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16
        | uint32_t(b.at(at + 3)) << 24;
}

// The four-byte chunk id at an offset; unlike le32 this does no bounds check, so callers first
// assert the buffer is long enough.
std::string tag(const Bytes& b, size_t at)
{
    return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

// Bytes where neighbours differ by 7, wrapping mod 256 (seed 3 gives 3, 10, 17, ...), so a copy
// shifted by even one byte no longer compares equal.
Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 7);
    return b;
}

// A file built byte by byte, so that the reader is tested against bytes it did not write.
struct RiffBuilder {
    // The file under construction; each call appends at the end and returns the builder for
    // chaining.
    Bytes bytes;
    RiffBuilder& raw(const std::string& s)
    {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    // Appends v little-endian, low byte first, as every RIFF size field is stored.
    RiffBuilder& u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    RiffBuilder& data(const Bytes& b)
    {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    // Id, 32-bit size and body, with no pad byte after an odd body, so the reader is also tested
    // on files that skip the padding.
    RiffBuilder& chunk(const std::string& id, const Bytes& body)
    {
        return raw(id).u32(uint32_t(body.size())).data(body);
    }
    // The RIFF size is left 0: the reader does not check it, as the "RIFF size ignored" header
    // case shows.
    static RiffBuilder wave() { return RiffBuilder().raw("RIFF").u32(0).raw("WAVE"); }
};

// The size is set first so that GetFormat() points at a block big enough for the copy.
void setFormat(TWaveStream& w, const Bytes& format)
{
    w.SetFormatSize(int32_t(format.size()));
    std::memcpy(w.GetFormat(), format.data(), format.size());
}

// Runs f and returns the message of the EPlatformError it throws, or "(no error)"; exceptions of
// other types are not caught and fail the test.
template <typename F>
std::string messageOf(F&& f)
{
    try {
        f();
    } catch (const EPlatformError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(WaveWrite, SizesAndLayoutForFormatAndDataLengths)
{
    // F is the fmt chunk body size and N the data length; odd sizes and N = 0 test that no padding
    // or rounding is added.
    struct Case {
        int32_t formatSize;
        int32_t dataSize;
    } cases[] = {{18, 0}, {18, 1}, {18, 4410}, {50, 0}, {50, 1003}, {30, 7}, {20, 65536}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "F=" << c.formatSize << " N=" << c.dataSize);
        const Bytes format = pattern(size_t(c.formatSize), 3);
        const Bytes data = pattern(size_t(c.dataSize), 11);
        TMemoryStream memory;
        {
            TWaveStream w(&memory);
            setFormat(w, format);
            w.Open(true);
            // Appended in uneven pieces, as a recorder does.
            for (size_t at = 0; at < data.size();) {
                const int32_t n = int32_t(std::min<size_t>(data.size() - at, 997));
                EXPECT_EQ(w.Write(data.data() + at, n), n);
                at += size_t(n);
            }
            EXPECT_EQ(w.GetDataSize(), c.dataSize);
            // Size() of the wave stream counts only the data, never the header.
            EXPECT_EQ(w.Size(), c.dataSize);
        }
        const Bytes& b = memory.Bytes();
        const size_t F = size_t(c.formatSize), N = size_t(c.dataSize);
        // RIFF(12) + JUNK(8 + 28) + fmt header(8) + F + data header(8) + N = 64 + F + N; for F =
        // 18, N = 4410 that is 4492 bytes.
        ASSERT_EQ(b.size(), 64 + F + N);
        EXPECT_EQ(tag(b, 0), "RIFF");
        // The RIFF size covers everything after its own 8-byte header: 4492 - 8 = 4484 = 56 + 18 +
        // 4410.
        EXPECT_EQ(le32(b, 4), 56 + F + N);
        EXPECT_EQ(tag(b, 8), "WAVE");
        // Room for "ds64", in a chunk every reader skips.
        EXPECT_EQ(tag(b, 12), "JUNK");
        // 28 bytes is the ds64 body: three 64-bit sizes and a 32-bit table count, so RF64 can
        // replace this chunk without moving fmt or data.
        EXPECT_EQ(le32(b, 16), 28u);
        EXPECT_TRUE(std::all_of(b.begin() + 20, b.begin() + 48, [](uint8_t x) { return x == 0; }));
        EXPECT_EQ(tag(b, 48), "fmt ");
        EXPECT_EQ(le32(b, 52), F);
        EXPECT_TRUE(std::equal(format.begin(), format.end(), b.begin() + 56));
        EXPECT_EQ(tag(b, 56 + F), "data");
        EXPECT_EQ(le32(b, 60 + F), N);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), b.begin() + long(64 + F)));
    }
}

uint64_t le64(const Bytes& b, size_t at)
{
    return uint64_t(le32(b, at)) | uint64_t(le32(b, at + 4)) << 32;
}

// Past the plain limit the header turns RF64 (the sizes in "ds64" where the JUNK chunk stood,
// the 32-bit fields all ones) and stays so; up to it the file is plain WAVE. The header is
// refreshed after every piece, as a recorder does while it writes.
TEST(WaveWrite, PastThePlainLimitTheHeaderBecomesRf64)
{
    // 32-bit float stereo at 48000 Hz (tag 3, block 8 bytes).
    const Bytes format = {3, 0, 2, 0, 0x80, 0xBB, 0, 0, 0, 0xDC, 5, 0, 8, 0, 32, 0, 0, 0};
    // A file turns RF64 only when its data length is strictly greater than limit: 4000 bytes at
    // limit 4000 stays plain, 4008 does not.
    struct Case {
        int64_t limit;
        size_t dataSize;
        bool rf64;
    } cases[] = {{4000, 3999, false}, {4000, 4000, false}, {4000, 4008, true}, {100, 10000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << " N=" << c.dataSize);
        const Bytes data = pattern(c.dataSize, 5);
        TMemoryStream memory;
        {
            TWaveStream w(&memory);
            setFormat(w, format);
            // Lowering the limit lets megabyte-sized buffers exercise the switch that real files
            // reach near 4 GiB.
            w.FPlainLimit = c.limit;
            w.Open(true);
            bool wasRf64 = false;
            // Pieces of 1000 with a header refresh after each, so the switch happens in the middle
            // of a recording and is then rewritten again.
            for (size_t at = 0; at < data.size();) {
                const int32_t n = int32_t(std::min<size_t>(data.size() - at, 1000));
                ASSERT_EQ(w.Write(data.data() + at, n), n);
                at += size_t(n);
                w.UpdateHeader();
                // With limit 100 and N = 10000 the first piece (at = 1000) already makes the
                // header RF64.
                EXPECT_EQ(w.IsRf64(), int64_t(at) > c.limit);
                EXPECT_TRUE(!wasRf64 || w.IsRf64()); // once RF64, always RF64
                wasRf64 = w.IsRf64();
            }
        }
        const Bytes& b = memory.Bytes();
        const size_t N = c.dataSize;
        // With the 18-byte format the header is 82 bytes in both forms, so data starts at 82
        // whether or not the file is RF64.
        ASSERT_EQ(b.size(), 82 + N);
        EXPECT_EQ(tag(b, 8), "WAVE");
        EXPECT_EQ(tag(b, 48), "fmt ");
        EXPECT_EQ(tag(b, 74), "data");
        EXPECT_TRUE(std::equal(data.begin(), data.end(), b.begin() + 82));
        if (c.rf64) {
            EXPECT_EQ(tag(b, 0), "RF64");
            // In RF64 the 32-bit sizes are all ones and the reader must take the real values from
            // ds64.
            EXPECT_EQ(le32(b, 4), 0xFFFFFFFFu);
            EXPECT_EQ(tag(b, 12), "ds64");
            EXPECT_EQ(le32(b, 16), 28u);
            EXPECT_EQ(le64(b, 20), 74 + N);  // RIFF size
            EXPECT_EQ(le64(b, 28), N);       // data size
            // The format's block alignment is 8 (stereo 32-bit float), so 4008 bytes are 501
            // frames.
            EXPECT_EQ(le64(b, 36), N / 8);   // sample frames of the float stereo format
            EXPECT_EQ(le32(b, 44), 0u);      // no table
            EXPECT_EQ(le32(b, 78), 0xFFFFFFFFu);
        } else {
            EXPECT_EQ(tag(b, 0), "RIFF");
            EXPECT_EQ(le32(b, 4), 74 + N);
            EXPECT_EQ(tag(b, 12), "JUNK");
            EXPECT_EQ(le32(b, 78), N);
        }

        // Our own reader takes both forms whole.
        memory.SetPosition(0);
        // The memory stream was rewound to 0, so the reader starts at the RIFF header that the
        // writer put there.
        TWaveStream r(&memory);
        r.Open(false);
        EXPECT_EQ(r.IsRf64(), c.rf64);
        EXPECT_EQ(r.GetDataSize(), int64_t(N));
        Bytes back(N);
        EXPECT_EQ(r.Read(back.data(), int32_t(N)), int32_t(N));
        EXPECT_EQ(back, data);
    }
}

// The plain limit: what the 32-bit RIFF size leaves, or VELTRANE_WAVE_LIMIT when smaller.
TEST(WaveWrite, PlainLimitFromTheEnvironment)
{
    // The RIFF size is data + 74 for this header, so this is the largest data length whose RIFF
    // size still fits in 32 bits.
    const int64_t natural = int64_t(UINT32_MAX) - 74;
    struct Case {
        const char* value;  // null: unset
        int64_t limit;
    } cases[] = {{nullptr, natural}, {"1000", 1000}, {"0", 0}, {"99999999999", natural},
                 {"-5", natural}, {"12abc", natural}, {"", natural}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("VELTRANE_WAVE_LIMIT", c.value, 1);
        else
            unsetenv("VELTRANE_WAVE_LIMIT");
        EXPECT_EQ(WavePlainLimit(74), c.limit);
    }
    // Unset again so that later tests get the natural limit.
    unsetenv("VELTRANE_WAVE_LIMIT");
}

// An RF64 data chunk takes its size from "ds64".
TEST(WaveRead, Rf64DataSizeComesFromDs64)
{
    const Bytes fmt = pattern(18, 1);
    // ds64 body as 32-bit halves: RIFF size 0, data size 8 (low 8, high 0), sample count 0, table
    // count 0.
    const Bytes ds64 = [] {
        RiffBuilder d;
        d.u32(0).u32(0).u32(8).u32(0).u32(0).u32(0).u32(0);
        return d.bytes;
    }();
    // The data chunk holds 9 bytes and claims 0xFFFFFFFF, so a data size of 8 can only have come
    // from ds64.
    const Bytes rf64 = RiffBuilder().raw("RF64").u32(0xFFFFFFFF).raw("WAVE").chunk("ds64", ds64)
                           .chunk("fmt ", fmt).raw("data").u32(0xFFFFFFFF).data({1, 2, 3, 4, 5, 6, 7, 8, 9})
                           .bytes;
    TMemoryStream memory(rf64.data(), rf64.size());
    TWaveStream r(&memory);
    r.Open(false);
    EXPECT_TRUE(r.IsRf64());
    EXPECT_EQ(r.GetDataSize(), 8);
}

// The writer places its header at the current position of the stream, not at offset 0, so every
// field moves by the 6 prefix bytes.
TEST(WaveWrite, HeaderStartsWhereTheUnderlyingStreamStood)
{
    TMemoryStream memory;
    memory.WriteBuffer("prefix", 6);
    const Bytes format = pattern(18, 1);
    {
        TWaveStream w(&memory);
        setFormat(w, format);
        w.Open(true);
        w.Write("abcd", 4);
    }
    const Bytes& b = memory.Bytes();
    ASSERT_EQ(b.size(), 6 + 82 + 4u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 6), "prefix");
    EXPECT_EQ(tag(b, 6), "RIFF");
    // At offset 6 + 4 sits the RIFF size, 74 + 4 data bytes; it counts from the RIFF header, not
    // from the start of the stream.
    EXPECT_EQ(le32(b, 10), 74 + 4u);
    EXPECT_EQ(le32(b, 6 + 78), 4u);
}

// A write that stays inside the written data replaces bytes and does not grow the data size.
TEST(WaveWrite, WriteInsideTheDataOverwrites)
{
    TMemoryStream memory;
    {
        TWaveStream w(&memory);
        setFormat(w, pattern(18, 0));
        w.Open(true);
        w.Write("abcdef", 6);
        EXPECT_EQ(w.Seek(2, soFromBeginning), 2);
        EXPECT_EQ(w.Write("XY", 2), 2);
        EXPECT_EQ(w.Position(), 4);
        EXPECT_EQ(w.GetDataSize(), 6);
        char back[6];
        w.SetPosition(0);
        // The read asks for 100 bytes but stops at the 6 data bytes.
        EXPECT_EQ(w.Read(back, 100), 6);
        EXPECT_EQ(std::string(back, 6), "abXYef");
    }
    EXPECT_EQ(memory.Bytes().size(), 82 + 6u);
    EXPECT_EQ(le32(memory.Bytes(), 78), 6u);
}

TEST(WaveWrite, SeekClampsToTheData)
{
    TMemoryStream memory;
    TWaveStream w(&memory);
    setFormat(w, pattern(18, 0));
    w.Open(true);
    const Bytes data = pattern(100, 0);
    w.Write(data.data(), 100);
    // The seek target is clamped to [0, data size] after the origin is applied; it does not fail.
    struct Case {
        int32_t start, offset;
        uint16_t origin;
        int32_t expected;
    } cases[] = {
        {50, -5, soFromBeginning, 0},
        {50, 0, soFromEnd, 100},
        {50, 10, soFromEnd, 100},
        {50, -30, soFromEnd, 70},
        {50, 30, soFromBeginning, 30},
        {50, 5, soFromCurrent, 55},
        {50, -51, soFromCurrent, 0},
        {50, 200, soFromBeginning, 100},
        {50, INT32_MAX, soFromCurrent, 100},
        {50, 20, 7, 50},  // an unknown origin leaves the position
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " from " << c.origin);
        w.SetPosition(c.start);
        EXPECT_EQ(w.Seek(c.offset, c.origin), c.expected);
        EXPECT_EQ(w.Position(), c.expected);
    }
}

// Resizing keeps the leading bytes of the format block: growing from 18 to 50 keeps all 18,
// shrinking to 4 keeps the first 4, and size 0 gives a null block.
TEST(WaveWrite, FormatBlockKeepsContentWhenResized)
{
    TMemoryStream memory;
    TWaveStream w(&memory);
    EXPECT_EQ(w.GetFormatSize(), 0);
    EXPECT_EQ(w.GetFormat(), nullptr);
    setFormat(w, pattern(18, 5));
    w.SetFormatSize(50);
    EXPECT_EQ(std::memcmp(w.GetFormat(), pattern(18, 5).data(), 18), 0);
    w.SetFormatSize(4);
    EXPECT_EQ(std::memcmp(w.GetFormat(), pattern(4, 5).data(), 4), 0);
    w.SetFormatSize(0);
    EXPECT_EQ(w.GetFormat(), nullptr);
    EXPECT_EQ(w.GetFormatSize(), 0);
}

// Read and Write before Open, Open without a format, and a second Open in either mode each throw
// with the message shown.
TEST(WaveMisuse, MessagesAndStates)
{
    TMemoryStream memory;
    char buf[4] = {};
    {
        TWaveStream w(&memory);
        EXPECT_EQ(messageOf([&] { w.Read(buf, 4); }), "Stream not opend");
        EXPECT_EQ(messageOf([&] { w.Write(buf, 4); }), "Stream not opend");
        // A failed Open leaves the stream unopened, which the next Open, now with a format, shows.
        EXPECT_EQ(messageOf([&] { w.Open(true); }), "Format is invalid");
        // Still unopened: a later open with a format succeeds.
        setFormat(w, pattern(18, 0));
        EXPECT_EQ(messageOf([&] { w.Open(true); }), "(no error)");
        EXPECT_EQ(messageOf([&] { w.Open(true); }), "Stream has already been opened");
        EXPECT_EQ(messageOf([&] { w.Open(false); }), "Stream has already been opened");
    }
    // Destroying an opened stream with no data still writes the 82-byte header of the 18-byte
    // format.
    EXPECT_EQ(memory.Bytes().size(), 82u);

    // Twelve bytes of RIFF header plus one empty data chunk header make the 20 bytes passed here.
    TMemoryStream file(RiffBuilder::wave().chunk("data", {}).bytes.data(), 20);
    TWaveStream r(&file);
    EXPECT_EQ(messageOf([&] { r.Open(false); }), "(no error)");
    EXPECT_EQ(messageOf([&] { r.Open(false); }), "Stream has already been opened");
    EXPECT_EQ(messageOf([&] { r.Open(true); }), "Stream has already been opened");

    // The errors are of the wave unit's own class.
    TMemoryStream other;
    TWaveStream w2(&other);
    EXPECT_THROW(w2.Open(true), EWaveStreamError);
}

// A stream that was given a format but never opened writes no header when it is destroyed.
TEST(WaveMisuse, NeverOpenedWritesNothing)
{
    TMemoryStream memory;
    {
        TWaveStream w(&memory);
        setFormat(w, pattern(18, 0));
    }
    EXPECT_TRUE(memory.Bytes().empty());
}

// With FHeaderless the stream holds only the data bytes, for formats whose files carry no RIFF
// header.
TEST(WaveHeaderless, HoldsExactlyTheData)
{
    for (size_t n : {size_t(0), size_t(1), size_t(417), size_t(10000)}) {
        SCOPED_TRACE(n);
        TMemoryStream memory;
        const Bytes data = pattern(n, 9);
        {
            TWaveStream w(&memory);
            setFormat(w, pattern(30, 0));
            w.FHeaderless = true;
            w.Open(true);
            // Written only when there is something to write; for n = 0 the stream must end up
            // empty.
            if (n) {
                EXPECT_EQ(w.Write(data.data(), int32_t(n)), int32_t(n));
            }
            EXPECT_EQ(w.GetDataSize(), int32_t(n));
        }
        EXPECT_EQ(memory.Bytes(), data);
    }
}

// Each test gets its own folder named after the pid and the test, so runs side by side don't share
// files; remove_all first clears what an aborted run left.
class WaveFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("vt-wave-" + std::to_string(::getpid()) + "-"
            + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    static Bytes contents(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // Writes the given bytes as the whole file, so read tests start from exact bytes.
    static void put(const std::string& file, const Bytes& b)
    {
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), long(b.size()));
    }
    fs::path dir_;
};

// The size fields become final only when the stream is destroyed; the checks run after the closing
// brace for that reason.
TEST_F(WaveFiles, FileStreamWritesHeaderAtDestruction)
{
    const std::string file = path("rec.wav");
    const Bytes format = pattern(18, 2);
    const Bytes data = pattern(3000, 4);
    {
        TWaveFileStream w(file, fmCreate);
        setFormat(w, format);
        w.Open(true);
        w.Write(data.data(), 1000);
        w.Write(data.data() + 1000, 2000);
        // Until destruction the size fields are not final.
    }
    const Bytes b = contents(file);
    ASSERT_EQ(b.size(), 82 + 3000u);
    EXPECT_EQ(le32(b, 4), 74 + 3000u);
    EXPECT_EQ(le32(b, 78), 3000u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), b.begin() + 82));

    // An empty recording: headers only.
    const std::string empty = path("empty.wav");
    {
        TWaveFileStream w(empty, fmCreate);
        setFormat(w, format);
        w.Open(true);
    }
    const Bytes e = contents(empty);
    ASSERT_EQ(e.size(), 82u);
    EXPECT_EQ(le32(e, 4), 74u);
    EXPECT_EQ(le32(e, 78), 0u);
}

// Past 2 GiB the sizes are unsigned 32-bit fields, past 4 GiB (less the header) the file turns
// RF64 at its natural limit; the writer writes and the reader takes both. Sparse files stand in
// for gigabytes of sound.
TEST_F(WaveFiles, SizesPast2And4GiB)
{
    // Cleared so the natural limit of UINT32_MAX - 74 decides between RIFF and RF64.
    unsetenv("VELTRANE_WAVE_LIMIT");
    const struct {
        int64_t data;
        bool rf64;
    } cases[] = {{int64_t(3) << 30, false}, {int64_t(UINT32_MAX) - 74, false},
                 {int64_t(UINT32_MAX) - 73, true}, {int64_t(9) << 29, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        const std::string file = path("big.wav");
        {
            TWaveFileStream w(file, fmCreate);
            setFormat(w, pattern(18, 2));
            w.Open(true);
            // Grows the file sparsely to one byte short of the wanted length, so no gigabytes are
            // written; the one-byte write at the end brings the data to exactly c.data.
            w.FileStream().SetSize(82 + c.data - 1);
            w.Seek(0, soFromEnd);
            EXPECT_EQ(w.Write("z", 1), 1);
            EXPECT_EQ(w.GetDataSize(), c.data);
        }
        EXPECT_EQ(fs::file_size(file), uint64_t(82 + c.data));
        {
            TFileStream in(file, fmOpenRead);
            uint8_t header[82];
            in.ReadBuffer(header, 82);
            const Bytes b(header, header + 82);
            EXPECT_EQ(tag(b, 0), c.rf64 ? "RF64" : "RIFF");
            EXPECT_EQ(le32(b, 4), c.rf64 ? UINT32_MAX : uint32_t(74 + c.data));
            EXPECT_EQ(le32(b, 78), c.rf64 ? UINT32_MAX : uint32_t(c.data));
            if (c.rf64) {
                // In RF64 the ds64 fields carry the 64-bit RIFF and data sizes that the 32-bit
                // fields could not.
                EXPECT_EQ(le64(b, 20), uint64_t(74 + c.data));
                EXPECT_EQ(le64(b, 28), uint64_t(c.data));
            }
        }
        TWaveFileStream r(file, fmOpenRead);
        r.Open(false);
        EXPECT_EQ(r.IsRf64(), c.rf64);
        EXPECT_EQ(r.GetDataSize(), c.data);
        char last = 0;
        // Seeking -1 from the end and reading the 'z' checks that the reader's data size reaches
        // the last byte of the large file.
        r.Seek(-1, soFromEnd);
        EXPECT_EQ(r.Read(&last, 1), 1);
        EXPECT_EQ(last, 'z');
    }
}

// A directory at the path makes the create fail with EISDIR; the exception leaves the constructor,
// so no object exists and the pointer stays null.
TEST_F(WaveFiles, CreateErrorPropagatesAndLeavesNoObject)
{
    fs::create_directories(path("dir.wav"));
    std::unique_ptr<TWaveFileStream> w;
    try {
        w = std::make_unique<TWaveFileStream>(path("dir.wav"), fmCreate);
        FAIL() << "created";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create file \"" + path("dir.wav") + "\". " + std::strerror(EISDIR));
    }
    EXPECT_EQ(w, nullptr);
}

// A headerless file stream begins with the first data byte, with no RIFF bytes before it.
TEST_F(WaveFiles, HeaderlessFileStartsWithTheFirstDataByte)
{
    const std::string file = path("rec.mp3");
    const Bytes data = pattern(777, 0xFF);
    {
        TWaveFileStream w(file, fmCreate);
        setFormat(w, pattern(30, 0));
        w.FHeaderless = true;
        w.Open(true);
        w.Write(data.data(), 777);
    }
    EXPECT_EQ(contents(file), data);
}

TEST_F(WaveFiles, ReadModeSkipsOtherChunksAndStaysInsideTheData)
{
    const Bytes format = pattern(18, 1);
    const Bytes data = pattern(64, 2);
    const Bytes bytes = RiffBuilder::wave()
                            .chunk("fmt ", format)
                            .chunk("LIST", pattern(23, 3))  // odd size, no pad byte
                            .chunk("data", data)
                            .chunk("junk", pattern(10, 4))
                            .bytes;
    const std::string file = path("in.wav");
    put(file, bytes);
    {
        TWaveFileStream r(file, fmOpenReadWrite);
        r.Open(false);
        ASSERT_EQ(r.GetFormatSize(), 18);
        EXPECT_EQ(std::memcmp(r.GetFormat(), format.data(), 18), 0);
        EXPECT_EQ(r.GetDataSize(), 64);
        // Seek from the end is relative to the end of the data chunk, not the end of the file with
        // its trailing chunk.
        EXPECT_EQ(r.Seek(0, soFromEnd), 64);

        Bytes back(200);
        r.SetPosition(0);
        EXPECT_EQ(r.Read(back.data(), 200), 64);
        back.resize(64);
        EXPECT_EQ(back, data);
        r.SetPosition(60);
        // From position 60 only 4 data bytes remain, and the next read returns 0.
        EXPECT_EQ(r.Read(back.data(), 10), 4);
        EXPECT_EQ(r.Read(back.data(), 10), 0);

        // Written in place, never past the data chunk.
        r.SetPosition(62);
        // Only 2 of the 4 bytes fit before the data end at 64, so the trailing chunk is not
        // overwritten.
        EXPECT_EQ(r.Write("WXYZ", 4), 2);
        EXPECT_EQ(r.GetDataSize(), 64);
    }
    const Bytes after = contents(file);
    ASSERT_EQ(after.size(), bytes.size());  // nothing appended, and no header rewritten
    Bytes expected = bytes;
    // The trailing chunk is 8 + 10 = 18 bytes, so the 64 data bytes start 18 + 64 bytes before the
    // end.
    const size_t dataAt = bytes.size() - 18 - 64;
    expected[dataAt + 62] = 'W';
    expected[dataAt + 63] = 'X';
    EXPECT_EQ(after, expected);
}

TEST(WaveRead, HeaderChecks)
{
    struct Case {
        const char* name;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"not RIFF", RiffBuilder().raw("RIFX").u32(0).raw("WAVE").chunk("data", {}).bytes, "Wave is invalid"},
        {"not WAVE", RiffBuilder().raw("RIFF").u32(0).raw("AVI ").chunk("data", {}).bytes, "Wave is invalid"},
        {"shorter than 12", RiffBuilder().raw("RIFF").u32(0).bytes, "Stream read error"},
        {"empty", {}, "Stream read error"},
        {"RIFF size ignored", RiffBuilder().raw("RIFF").u32(0xFFFFFFFF).raw("WAVE").chunk("data", {1, 2}).bytes, "(no error)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream memory(c.bytes.data(), c.bytes.size());
        TWaveStream r(&memory);
        EXPECT_EQ(messageOf([&] { r.Open(false); }), c.message);
    }
}

TEST(WaveRead, ChunkWalkCases)
{
    const Bytes fmtA = pattern(18, 1), fmtB = pattern(20, 7);
    struct Case {
        const char* name;
        Bytes bytes;
        int32_t formatSize;
        int32_t dataSize;
        // firstDataByte is read back at position 0 to show which data chunk the stream points
        // into.
        int32_t firstDataByte;  // -1: none to check
    } cases[] = {
        {"no data chunk", RiffBuilder::wave().chunk("fmt ", fmtA).bytes, 18, 0, -1},
        {"no chunks", RiffBuilder::wave().bytes, 0, 0, -1},
        {"later fmt and data replace earlier", RiffBuilder::wave()
                .chunk("fmt ", fmtA).chunk("data", {1, 2, 3}).chunk("fmt ", fmtB).chunk("data", {9, 8})
                .bytes, 20, 2, 9},
        {"data before fmt", RiffBuilder::wave().chunk("data", {5, 6, 7}).chunk("fmt ", fmtA).bytes, 18, 3, 5},
        {"zero id ends the walk", RiffBuilder::wave().chunk("fmt ", fmtA).u32(0).u32(4).raw("xxxx")
                .chunk("data", {1}).bytes, 18, 0, -1},
        // Malformed sizes: the walk ends and claims no more than the stream holds.
        {"data size past the end", RiffBuilder::wave().chunk("fmt ", fmtA).raw("data").u32(1000)
                .data({4, 4, 4}).bytes, 18, 3, 4},
        {"negative data size", RiffBuilder::wave().raw("data").u32(uint32_t(-8)).data({1, 2}).bytes, 0, 0, -1},
        {"chunk size pointing back", RiffBuilder::wave().chunk("fmt ", fmtA).raw("LIST").u32(uint32_t(-20))
                .chunk("data", {3}).bytes, 18, 0, -1},
        {"most negative size", RiffBuilder::wave().raw("LIST").u32(0x80000000u).chunk("data", {3}).bytes, 0, 0, -1},
        // -4 steps back into the chunk's own size field, which then reads as a header: the walk
        // still moves forward and ends.
        {"small negative size", RiffBuilder::wave().raw("LIST").u32(uint32_t(-4)).raw("....")
                .raw("data").u32(1).data({7}).bytes, 0, 0, -1},
        {"huge skip", RiffBuilder::wave().raw("LIST").u32(0x7FFFFFF0u).chunk("data", {3}).bytes, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream memory(c.bytes.data(), c.bytes.size());
        TWaveStream r(&memory);
        ASSERT_EQ(messageOf([&] { r.Open(false); }), "(no error)");
        EXPECT_EQ(r.GetFormatSize(), c.formatSize);
        EXPECT_EQ(r.GetDataSize(), c.dataSize);
        if (c.firstDataByte >= 0) {
            uint8_t first = 0;
            r.SetPosition(0);
            ASSERT_EQ(r.Read(&first, 1), 1);
            EXPECT_EQ(first, c.firstDataByte);
        }
    }
}

// A fmt size larger than the stream gives a read error, one that reads as negative gives "Wave is
// invalid"; no block of the claimed size is kept.
TEST(WaveRead, MalformedFormatSizesFailWithoutHugeBlocks)
{
    struct Case {
        const char* name;
        uint32_t size;
        std::string message;
    } cases[] = {
        {"past the end", 0x7FFFFFFFu, "Stream read error"},
        {"a few bytes past the end", 40, "Stream read error"},
        {"negative", 0xFFFFFFF0u, "Wave is invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = RiffBuilder::wave().raw("fmt ").u32(c.size).data(pattern(18, 0)).bytes;
        TMemoryStream memory(bytes.data(), bytes.size());
        TWaveStream r(&memory);
        EXPECT_EQ(messageOf([&] { r.Open(false); }), c.message);
        // The format size never exceeds the 18 bytes actually present, whichever way Open failed.
        EXPECT_LE(r.GetFormatSize(), 18);
    }
}

// Odd format and data sizes (50 and 5001) go through writer and reader unchanged.
TEST(WaveRead, RoundTripOfWhatTheWriterWrote)
{
    TMemoryStream memory;
    const Bytes format = pattern(50, 6);
    const Bytes data = pattern(5001, 8);
    {
        TWaveStream w(&memory);
        setFormat(w, format);
        w.Open(true);
        w.Write(data.data(), int32_t(data.size()));
    }
    memory.SetPosition(0);
    TWaveStream r(&memory);
    r.Open(false);
    ASSERT_EQ(r.GetFormatSize(), 50);
    EXPECT_EQ(std::memcmp(r.GetFormat(), format.data(), 50), 0);
    Bytes back(data.size());
    EXPECT_EQ(r.Read(back.data(), int32_t(back.size())), int32_t(data.size()));
    EXPECT_EQ(back, data);
}

}  // namespace
