// The recorder's writer without a sound server: the float-to-16-bit rule, the conversion input
// carried over between blocks and split over calls, the last block and the encoder's tail at
// stop, the header brought up to date while writing, and the lock it shares with the playback
// thread.
#include <gtest/gtest.h>

#include "AcmFormatTable.h"
#include "DiskRecorder.h"
#include "EngineState.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using vt::codecs::AcmFormatTable;
using vt::engine::FloatToPcm16;
using vt::engine::TDiskRecorder;
using vt::engine::TRecordFault;
namespace fs = std::filesystem;

const WAVEFORMATEX& header(const std::vector<uint8_t>& record)
{
    return *reinterpret_cast<const WAVEFORMATEX*>(record.data());
}

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

uint32_t le32(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// A stereo block of `frames` frames of a 1 kHz tone at 48000 Hz, 16-bit or float.
std::vector<uint8_t> toneBlock(size_t frames, bool isFloat, size_t& phase)
{
    std::vector<uint8_t> block(frames * (isFloat ? 8 : 4));
    for (size_t i = 0; i < frames; ++i, ++phase) {
        const float x = 0.5f * float(std::sin(2 * M_PI * 1000.0 * double(phase) / 48000.0));
        for (int c = 0; c < 2; ++c) {
            if (isFloat) {
                std::memcpy(block.data() + i * 8 + size_t(c) * 4, &x, 4);
            } else {
                const int16_t s = FloatToPcm16(x);
                std::memcpy(block.data() + i * 4 + size_t(c) * 2, &s, 2);
            }
        }
    }
    return block;
}

class DiskRecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vt-writer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // Opens a converted recording from 16-bit stereo PCM at 48000 Hz to `destination`.
    void openConverted(TDiskRecorder& writer, const std::vector<uint8_t>& destination,
                       const std::string& path, bool blocksAreFloat)
    {
        const std::vector<uint8_t> source = AcmFormatTable::pcm(48000, 2, 16);
        ASSERT_EQ(writer.openConversion(header(source), header(destination)), MMSYSERR_NOERROR);
        const bool mp3 = header(destination).wFormatTag == WAVE_FORMAT_MPEGLAYER3;
        auto file = std::make_unique<TWaveFileStream>(path, fmCreate);
        file->SetFormatSize(int32_t(destination.size()));
        std::memcpy(file->GetFormat(), destination.data(), destination.size());
        file->FHeaderless = mp3;
        file->Open(true);
        writer.publish(std::move(file), false, blocksAreFloat, 48000);
    }

    std::string folder;
};

TEST(FloatToPcm16, ScalesByFullScaleRoundsHalvesToEvenAndClamps)
{
    const struct {
        float in;
        int16_t out;
    } cases[] = {
        {1.0f, 32767},  {-1.0f, -32767}, {1.5f, 32767},  {-1.5f, -32768}, {0.5f, 16384},
        {-0.5f, -16384}, {0.0f, 0},      {1e-6f, 0},     {INFINITY, 32767}, {-INFINITY, -32768},
        {NAN, 0},
        // 16383.5 / 32767 and its neighbours: the product rounds, halves to the even side.
        {16383.5f / 32767.0f, 16384},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(FloatToPcm16(c.in), c.out);
    }
}

TEST_F(DiskRecorderTest, WhatACallDoesNotTakeIsOfferedAgainInFrontOfTheNextBlock)
{
    // MP3 takes whole frames of 1152 samples; the route's blocks are 960 frames (20 ms).
    TDiskRecorder writer;
    const std::string path = folder + "/carry.mp3";
    openConverted(writer, AcmFormatTable::mpegLayer3(48000, 2, 128), path, false);
    size_t phase = 0, given = 0;
    for (int i = 0; i < 25; ++i) {
        const auto block = toneBlock(960, false, phase);
        writer.writeBlock(block.data(), DWORD(block.size()));
        given += 960;
        EXPECT_EQ(writer.AcmPending, DWORD(given % 1152 * 4)) << "block " << i;
    }
    EXPECT_EQ(writer.framesGiven(), given);

    // At stop the remainder is converted and the encoder drained: the file holds every sample
    // given, behind the encoder's delay, and no more than a frame past it.
    EXPECT_EQ(writer.close(), TRecordFault::None);
    const std::string cmd = "ffmpeg -v error -i '" + path + "' -f s16le -ac 1 - | wc -c";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    long bytes = 0;
    ASSERT_EQ(fscanf(pipe, "%ld", &bytes), 1);
    pclose(pipe);
    const long decoded = bytes / 2;
    EXPECT_GE(decoded, long(given) + 1105 - 1152);
    EXPECT_LE(decoded, long(given) + 1105 + 1152);
    EXPECT_EQ(writer.AcmStream, nullptr);
    EXPECT_EQ(writer.AcmPending, 0u);
}

TEST_F(DiskRecorderTest, ABlockLargerThanTheConversionInputGoesInSeveralCalls)
{
    // 40000 float frames are 320000 bytes, 160000 as 16-bit: more than twice the input buffer.
    TDiskRecorder writer;
    const std::string path = folder + "/large.wav";
    const auto pcm = AcmFormatTable::pcm(48000, 2, 16);
    openConverted(writer, pcm, path, true);
    size_t phase = 0;
    const auto block = toneBlock(40000, true, phase);
    writer.writeBlock(block.data(), DWORD(block.size()));
    EXPECT_EQ(writer.close(), TRecordFault::None);

    const std::string bytes = contents(path);
    ASSERT_EQ(bytes.size(), 46u + 40000 * 4);
    EXPECT_EQ(le32(bytes, 42), 40000u * 4);
    for (size_t i = 0; i < 40000 * 2; i += 997) {
        float x;
        std::memcpy(&x, block.data() + i * 4, 4);
        int16_t s;
        std::memcpy(&s, bytes.data() + 46 + i * 2, 2);
        ASSERT_EQ(s, FloatToPcm16(x)) << "sample " << i;
    }
}

TEST_F(DiskRecorderTest, TheLastPartialBlockOfABlockCodecIsKeptAtStop)
{
    // MS ADPCM blocks of 2036 samples at 48000 Hz stereo hold 2048 bytes; 3 blocks and 100
    // samples given make 4 blocks, the last padded with silence.
    TDiskRecorder writer;
    const std::string path = folder + "/adpcm.wav";
    const auto adpcm = AcmFormatTable::msAdpcm(48000, 2);
    const unsigned perBlock = AcmFormatTable::samplesPerBlock(header(adpcm));
    openConverted(writer, adpcm, path, false);
    size_t phase = 0;
    const auto block = toneBlock(3 * perBlock + 100, false, phase);
    writer.writeBlock(block.data(), DWORD(block.size()));
    EXPECT_EQ(writer.AcmPending, 100u * 4);
    EXPECT_EQ(writer.close(), TRecordFault::None);
    const std::string bytes = contents(path);
    EXPECT_EQ(bytes.size(), 28 + adpcm.size() + 4u * header(adpcm).nBlockAlign);
}

TEST_F(DiskRecorderTest, TheHeaderFollowsTheDataWhileWritingAndEndsAsAtClose)
{
    TDiskRecorder writer;
    const std::string path = folder + "/synced.wav";
    auto file = std::make_unique<TWaveFileStream>(path, fmCreate);
    const WAVEFORMATEX format{WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 48000 * 8, 8, 32, 0};
    file->SetFormatSize(18);
    std::memcpy(file->GetFormat(), &format, 18);
    file->Open(true);
    writer.publish(std::move(file), true, true, 48000);

    size_t phase = 0;
    const auto block = toneBlock(960, true, phase);
    for (int i = 0; i < 10; ++i)
        writer.writeBlock(block.data(), DWORD(block.size()));
    // Before a sync the header says nothing of the data; after it, all that is written.
    EXPECT_EQ(le32(contents(path), 42), 0u);
    EXPECT_EQ(writer.syncHeader(), TRecordFault::None);
    std::string bytes = contents(path);
    EXPECT_EQ(le32(bytes, 4), 38u + 10 * 7680);
    EXPECT_EQ(le32(bytes, 42), 10u * 7680);
    EXPECT_EQ(writer.fileBytes(), 46u + 10 * 7680);

    // Writing goes on at the end, and the closed file is the same as one never synced.
    writer.writeBlock(block.data(), DWORD(block.size()));
    EXPECT_EQ(writer.close(), TRecordFault::None);
    bytes = contents(path);
    ASSERT_EQ(bytes.size(), 46u + 11 * 7680);
    EXPECT_EQ(le32(bytes, 4), 38u + 11 * 7680);
    EXPECT_EQ(le32(bytes, 42), 11u * 7680);
    EXPECT_EQ(std::memcmp(bytes.data() + 46 + 10 * 7680, block.data(), 7680), 0);
}

TEST_F(DiskRecorderTest, ARefusedWriteStopsWritingAndKeepsTheHeaderTrueToTheDisk)
{
    // In a child: a file size limit, which refuses a write as a full disk does (EFBIG).
    const std::string path = folder + "/limited.wav";
    constexpr rlim_t kLimit = 100000;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kLimit, kLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
        int posted = 0;
        TDiskRecorder writer;
        writer.FaultPostContext = &posted;
        writer.FaultPost = [](void* context, uint32_t wParam, uint32_t lParam) noexcept {
            if (wParam == vt::engine::WaveMsgRecordFault && lParam == uint32_t(TRecordFault::Write))
                ++*static_cast<int*>(context);
        };
        auto file = std::make_unique<TWaveFileStream>(path, fmCreate);
        const WAVEFORMATEX format{WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 48000 * 8, 8, 32, 0};
        file->SetFormatSize(18);
        std::memcpy(file->GetFormat(), &format, 18);
        file->Open(true);
        writer.publish(std::move(file), true, true, 48000);
        std::vector<uint8_t> block(7500, 0x11);  // not a whole number of frames past the limit
        for (int i = 0; i < 20; ++i)
            writer.writeBlock(block.data(), DWORD(block.size()));
        const bool faulted = writer.fault() == TRecordFault::Write && writer.faultCode() == EFBIG;
        const TRecordFault closed = writer.close();
        _exit(!faulted ? 1 : posted != 1 ? 2 : closed != TRecordFault::Write ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no write fault with EFBIG, 2: not posted once, "
                                         "3: close did not report it";
    const std::string bytes = contents(path);
    const size_t data = (kLimit - 46) / 8 * 8;  // cut back to whole frames
    ASSERT_EQ(bytes.size(), 46 + data);
    EXPECT_EQ(le32(bytes, 4), 38 + data);
    EXPECT_EQ(le32(bytes, 42), data);
}

TEST(RecordLock, InheritsPriorityAndIsLockableByTheStandardLocks)
{
    EXPECT_TRUE(RecordLock.inheritsPriority());
    std::unique_lock<TPriorityInheritanceMutex> held(RecordLock);
    std::atomic<bool> tookIt{true};
    std::thread([&] { tookIt = RecordLock.try_lock(); }).join();
    EXPECT_FALSE(tookIt);
    held.unlock();
    std::thread([&] {
        tookIt = RecordLock.try_lock();
        if (tookIt)
            RecordLock.unlock();
    }).join();
    EXPECT_TRUE(tookIt);
}

}  // namespace
