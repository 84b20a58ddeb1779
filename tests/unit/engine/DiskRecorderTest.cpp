// The recorder's writer without a sound server: the float-to-16-bit rule, the conversion input
// carried over between blocks and split over calls, the last block and the encoder's tail at
// stop, the header brought up to date while writing, and the lock it shares with the playback
// thread.
#include <gtest/gtest.h>

#include "AcmFormatTable.h"
#include "DiskRecorder.h"
#include "EngineState.h"
#include "support/TestFiles.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using vt::codecs::TAcmFormatTable;
using vt::engine::FloatToPcm16;
using vt::engine::FloatToPcm24;
using vt::engine::TDiskRecorder;
using vt::engine::TRecordFault;
using vt::test::readFile;
namespace fs = std::filesystem;

const WAVEFORMATEX& header(const std::vector<uint8_t>& record)
{
    return *reinterpret_cast<const WAVEFORMATEX*>(record.data());
}

// A command's standard output.
std::string commandOutput(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[65536];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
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
    // Opens a converted recording from 16-bit stereo PCM at 48000 Hz to `destination`.
    void openConverted(TDiskRecorder& writer, const std::vector<uint8_t>& destination,
                       const std::string& path, bool blocksAreFloat)
    {
        const std::vector<uint8_t> source = TAcmFormatTable::pcm(48000, 2, 16);
        ASSERT_EQ(writer.openConversion(header(source), header(destination)), MMSYSERR_NOERROR);
        const bool mp3 = header(destination).wFormatTag == WAVE_FORMAT_MPEGLAYER3;
        auto file = std::make_unique<TWaveFileStream>(path, fmCreate);
        file->SetFormatSize(int32_t(destination.size()));
        std::memcpy(file->GetFormat(), destination.data(), destination.size());
        file->FHeaderless = mp3;
        file->Open(true);
        writer.publish(std::move(file), false, blocksAreFloat, 48000);
    }

    vt::test::TTempFolder temp_{"vt-writer"};
    const std::string folder = temp_.path().string();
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

TEST(FloatToPcm24, TheSameRuleAt24Bits)
{
    const struct {
        float in;
        int32_t out;
    } cases[] = {
        {1.0f, 8388607},   {-1.0f, -8388607},   {1.5f, 8388607},   {-1.5f, -8388608},
        {0.5f, 4194304},   {-0.5f, -4194304},   {0.0f, 0},         {1e-9f, 0},
        {INFINITY, 8388607}, {-INFINITY, -8388608}, {NAN, 0},
        // One step of 16 bits is 256 steps of 24.
        {1.0f / 32768.0f, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(FloatToPcm24(c.in), c.out);
    }
}

// 24-bit FLAC from float blocks is lossless after the 24-bit rule: the decoded samples are
// exactly the rule's, peaks past full scale clamped; the STREAMINFO written at stop holds the
// length and the checksum that flac's own tools check.
TEST_F(DiskRecorderTest, A24BitFlacRecordingHoldsTheFloatSamplesExactly)
{
    TDiskRecorder writer;
    const std::string path = folder + "/take.flac";
    const std::vector<uint8_t> destination = TAcmFormatTable::flac(48000, 2, 24);
    const std::vector<uint8_t> source = TAcmFormatTable::pcm(48000, 2, 32);
    ASSERT_EQ(writer.openConversion(header(source), header(destination)), MMSYSERR_NOERROR);
    auto file = std::make_unique<TWaveFileStream>(path, fmCreate);
    file->SetFormatSize(int32_t(destination.size()));
    std::memcpy(file->GetFormat(), destination.data(), destination.size());
    file->FHeaderless = true;
    file->Open(true);
    writer.publish(std::move(file), false, true, 48000);

    // 2.5 s and a part of a block, of two tones that pass full scale.
    std::vector<float> all;
    for (int b = 0; b < 126; ++b) {
        const size_t frames = b == 125 ? 333 : 960;
        std::vector<float> block(frames * 2);
        for (size_t i = 0; i < frames; ++i) {
            const double t = double(all.size() / 2 + i) / 48000.0;
            block[i * 2] = float(1.2 * std::sin(2 * M_PI * 440 * t));
            block[i * 2 + 1] = float(0.3 * std::sin(2 * M_PI * 1000 * t));
        }
        writer.writeBlock(block.data(), DWORD(block.size() * 4));
        all.insert(all.end(), block.begin(), block.end());
    }
    EXPECT_EQ(writer.close(), TRecordFault::None);

    EXPECT_EQ(commandOutput("metaflac --show-total-samples '" + path + "'"), std::to_string(all.size() / 2) + "\n");
    EXPECT_EQ(commandOutput("metaflac --show-bps '" + path + "'"), "24\n");
    EXPECT_EQ(std::system(("flac --test --silent '" + path + "' 2>/dev/null").c_str()), 0);
    const std::string decoded = commandOutput("ffmpeg -v error -i '" + path + "' -f s32le -");
    ASSERT_EQ(decoded.size(), all.size() * 4);
    size_t wrong = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        int32_t s;
        std::memcpy(&s, decoded.data() + i * 4, 4);
        wrong += s != FloatToPcm24(all[i]) * 256;
    }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(DiskRecorderTest, WhatACallDoesNotTakeIsOfferedAgainInFrontOfTheNextBlock)
{
    // MP3 takes whole frames of 1152 samples; the route's blocks are 960 frames (20 ms).
    TDiskRecorder writer;
    const std::string path = folder + "/carry.mp3";
    openConverted(writer, TAcmFormatTable::mpegLayer3(48000, 2, 128), path, false);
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
    const auto pcm = TAcmFormatTable::pcm(48000, 2, 16);
    openConverted(writer, pcm, path, true);
    size_t phase = 0;
    const auto block = toneBlock(40000, true, phase);
    writer.writeBlock(block.data(), DWORD(block.size()));
    EXPECT_EQ(writer.close(), TRecordFault::None);

    const std::string bytes = readFile(path);
    ASSERT_EQ(bytes.size(), 82u + 40000 * 4);
    EXPECT_EQ(le32(bytes, 78), 40000u * 4);
    for (size_t i = 0; i < 40000 * 2; i += 997) {
        float x;
        std::memcpy(&x, block.data() + i * 4, 4);
        int16_t s;
        std::memcpy(&s, bytes.data() + 82 + i * 2, 2);
        ASSERT_EQ(s, FloatToPcm16(x)) << "sample " << i;
    }
}

TEST_F(DiskRecorderTest, TheLastPartialBlockOfABlockCodecIsKeptAtStop)
{
    // MS ADPCM blocks of 2036 samples at 48000 Hz stereo hold 2048 bytes; 3 blocks and 100
    // samples given make 4 blocks, the last padded with silence.
    TDiskRecorder writer;
    const std::string path = folder + "/adpcm.wav";
    const auto adpcm = TAcmFormatTable::msAdpcm(48000, 2);
    const unsigned perBlock = TAcmFormatTable::samplesPerBlock(header(adpcm));
    openConverted(writer, adpcm, path, false);
    size_t phase = 0;
    const auto block = toneBlock(3 * perBlock + 100, false, phase);
    writer.writeBlock(block.data(), DWORD(block.size()));
    EXPECT_EQ(writer.AcmPending, 100u * 4);
    EXPECT_EQ(writer.close(), TRecordFault::None);
    const std::string bytes = readFile(path);
    EXPECT_EQ(bytes.size(), 64 + adpcm.size() + 4u * header(adpcm).nBlockAlign);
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
    EXPECT_EQ(le32(readFile(path), 78), 0u);
    EXPECT_EQ(writer.syncHeader(), TRecordFault::None);
    std::string bytes = readFile(path);
    EXPECT_EQ(le32(bytes, 4), 74u + 10 * 7680);
    EXPECT_EQ(le32(bytes, 78), 10u * 7680);
    EXPECT_EQ(writer.fileBytes(), 82u + 10 * 7680);

    // Writing goes on at the end, and the closed file is the same as one never synced.
    writer.writeBlock(block.data(), DWORD(block.size()));
    EXPECT_EQ(writer.close(), TRecordFault::None);
    bytes = readFile(path);
    ASSERT_EQ(bytes.size(), 82u + 11 * 7680);
    EXPECT_EQ(le32(bytes, 4), 74u + 11 * 7680);
    EXPECT_EQ(le32(bytes, 78), 11u * 7680);
    EXPECT_EQ(std::memcmp(bytes.data() + 82 + 10 * 7680, block.data(), 7680), 0);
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
    const std::string bytes = readFile(path);
    const size_t data = (kLimit - 82) / 8 * 8;  // cut back to whole frames
    ASSERT_EQ(bytes.size(), 82 + data);
    EXPECT_EQ(le32(bytes, 4), 74 + data);
    EXPECT_EQ(le32(bytes, 78), data);
}

// The data of a WAVE file, read back through the wave reader.
std::string waveData(const std::string& path)
{
    TWaveFileStream r(path, fmOpenRead);
    r.Open(false);
    std::string data(size_t(r.GetDataSize()), '\0');
    r.ReadBuffer(data.data(), int32_t(data.size()));
    return data;
}

// A recording split into parts (by size for a float file, by time through a conversion): the
// parts, joined, are exactly what was given, no sample lost or repeated at a join; each part
// keeps to its limit; the window's side (completing a part left, preparing the next) runs
// between blocks as its timer would.
TEST_F(DiskRecorderTest, PartsJoinWithoutASampleLostOrRepeated)
{
    const struct {
        const char* name;
        bool floatFile;
        uint64_t frames, bytes;
    } cases[] = {
        {"float, at most 40000 bytes", true, 0, 40000},
        {"16-bit PCM, 4000 frames", false, 4000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDiskRecorder writer;
        const WAVEFORMATEX floatFormat{WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 48000 * 8, 8, 32, 0};
        const std::vector<uint8_t> pcm = TAcmFormatTable::pcm(48000, 2, 16);
        const void* format = c.floatFile ? static_cast<const void*>(&floatFormat) : pcm.data();
        auto makeFile = [&](int n) {
            auto file = std::make_unique<TWaveFileStream>(folder + "/part" + std::to_string(n) + ".wav", fmCreate);
            file->SetFormatSize(18);
            std::memcpy(file->GetFormat(), format, 18);
            file->Open(true);
            return file;
        };
        if (!c.floatFile) {
            ASSERT_EQ(writer.openConversion(header(pcm), header(pcm)), MMSYSERR_NOERROR);
        }
        writer.setSplit(c.frames, c.bytes);
        writer.publish(makeFile(1), c.floatFile, true, 48000);
        int made = 1;
        auto serve = [&] {
            EXPECT_EQ(writer.finishLeftPart(), TRecordFault::None);
            if (writer.wantsNextPart()) {
                ASSERT_EQ(writer.prepareNextPart(makeFile(++made), c.floatFile ? nullptr : &header(pcm),
                                                 c.floatFile ? nullptr : &header(pcm)), MMSYSERR_NOERROR);
            }
        };
        serve();

        // A counting signal, in blocks of uneven lengths.
        std::vector<float> given;
        for (int b = 0; b < 40; ++b) {
            std::vector<float> block(size_t(300 + 37 * (b % 7)) * 2);
            for (float& x : block)
                x = float(given.size() % 30000) / 32767.0f, given.push_back(x);
            writer.writeBlock(block.data(), DWORD(block.size() * 4));
            serve();
        }
        EXPECT_EQ(writer.close(), TRecordFault::None);
        // About 16000 frames: four parts or so, and the part prepared last, never begun, removed.
        size_t parts = 0;
        while (fs::exists(folder + "/part" + std::to_string(parts + 1) + ".wav"))
            ++parts;
        EXPECT_GE(parts, 3u);
        EXPECT_EQ(made, int(parts) + 1) << "a part prepared and never begun is removed";

        std::string joined;
        for (size_t n = 1; n <= parts; ++n) {
            const std::string path = folder + "/part" + std::to_string(n) + ".wav";
            if (c.bytes) {
                EXPECT_LE(fs::file_size(path), c.bytes);
            }
            const std::string data = waveData(path);
            if (c.frames && n < parts) {
                EXPECT_GE(data.size() / 4, c.frames);
            }
            joined += data;
        }
        std::string expected;
        for (float x : given) {
            if (c.floatFile) {
                expected.append(reinterpret_cast<const char*>(&x), 4);
            } else {
                const int16_t s = FloatToPcm16(x);
                expected.append(reinterpret_cast<const char*>(&s), 2);
            }
        }
        EXPECT_EQ(joined.size(), expected.size());
        EXPECT_TRUE(joined == expected);
        for (size_t n = 1; n <= parts + 1; ++n)
            fs::remove(folder + "/part" + std::to_string(n) + ".wav");
    }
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
