// Every codec of the codec manager, end to end: a 1 kHz stereo tone converted in 20 ms blocks as
// the recorder does (remainder carried, nothing flushed), written with TWaveFileStream, then read
// back by ffprobe, ffmpeg and soxi.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Acm.h"
#include "AcmFormatTable.h"
#include "CodecProbe.h"
#include "Wave.h"
#include "support/TestFiles.h"

using vt::codecs::TAcmFormatTable;

namespace fs = std::filesystem;
using vt::test::decodeFile;
using vt::test::probeFile;

namespace {

using Record = TAcmFormatTable::Record;

const WAVEFORMATEX& fmt(const Record& r)
{
    return *reinterpret_cast<const WAVEFORMATEX*>(r.data());
}

// Left at half scale, right at a quarter, so channel order and the downmix show in the levels.
constexpr double kLeft = 0.5, kRight = 0.25, kToneHz = 1000;

std::vector<int16_t> stereoTone(unsigned rate, double seconds)
{
    const size_t frames = size_t(std::lround(rate * seconds));
    std::vector<int16_t> s(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const double x = std::sin(2 * M_PI * kToneHz * double(i) / rate);
        s[2 * i] = int16_t(std::lround(32767 * kLeft * x));
        s[2 * i + 1] = int16_t(std::lround(32767 * kRight * x));
    }
    return s;
}

struct Conversion {
    size_t inputFrames = 0;
    size_t consumedFrames = 0;
    size_t outputBytes = 0;
    bool boundsHeld = true;   // every call used no more than offered and fitted its buffer
};

// The recorder's loop: a 64 KiB source buffer, 20 ms blocks appended after what the last call
// left, block-aligned conversion, the rest moved to the front; the file is closed unflushed.
Conversion recordThroughAcm(const std::string& file, const Record& destination, unsigned rate, double seconds)
{
    Conversion result;
    const Record sourceRecord = TAcmFormatTable::pcm(rate, 2, 16);
    HACMSTREAM stream = nullptr;
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, &fmt(sourceRecord), &fmt(destination), nullptr, 0, 0,
                  ACM_STREAMOPENF_NONREALTIME), MMSYSERR_NOERROR);
    if (!stream)
        return result;
    DWORD dstSize = 0;
    EXPECT_EQ(acmStreamSize(stream, 65536, &dstSize, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    std::vector<uint8_t> source(65536), dest(dstSize);
    ACMSTREAMHEADER header{};
    header.cbStruct = sizeof header;
    header.pbSrc = source.data();
    header.cbSrcLength = 65536;
    header.pbDst = dest.data();
    header.cbDstLength = dstSize;
    EXPECT_EQ(acmStreamPrepareHeader(stream, &header, 0), MMSYSERR_NOERROR);

    {
        TWaveFileStream out(file, fmCreate);
        out.SetFormatSize(int32_t(destination.size()));
        std::memcpy(out.GetFormat(), destination.data(), destination.size());
        out.FHeaderless = fmt(destination).wFormatTag == WAVE_FORMAT_MPEGLAYER3;
        out.Open(true);

        const std::vector<int16_t> tone = stereoTone(rate, seconds);
        result.inputFrames = tone.size() / 2;
        const size_t blockFrames = rate / 50;
        size_t pending = 0;
        for (size_t at = 0; at < result.inputFrames; at += blockFrames) {
            const size_t frames = std::min(blockFrames, result.inputFrames - at);
            std::memcpy(source.data() + pending, tone.data() + at * 2, frames * 4);
            header.cbSrcLength = DWORD(pending + frames * 4);
            EXPECT_EQ(acmStreamConvert(stream, &header, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
            if (header.cbSrcLengthUsed > header.cbSrcLength || header.cbDstLengthUsed > header.cbDstLength
                || header.cbSrcLengthUsed % 4 != 0)
                result.boundsHeld = false;
            const size_t rest = header.cbSrcLength - header.cbSrcLengthUsed;
            std::memmove(source.data(), source.data() + header.cbSrcLengthUsed, rest);
            pending = rest;
            result.consumedFrames += header.cbSrcLengthUsed / 4;
            result.outputBytes += header.cbDstLengthUsed;
            out.Write(dest.data(), int32_t(header.cbDstLengthUsed));
        }
    }
    header.cbSrcLength = 65536;
    EXPECT_EQ(acmStreamUnprepareHeader(stream, &header, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
    return result;
}

std::vector<uint8_t> fileBytes(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

enum class Length {
    Exact,      // decoded samples = consumed samples: the encoder sees the source one for one
    Resampled,  // up to one encoder frame and the resampler's history short of the input
    Mp3,        // the encoder's start padding in, the frames it still holds out
};

struct Case {
    const char* name;
    std::function<Record(unsigned rate)> format;
    const char* codec;
    double levelToleranceDb;
    double minPurity;
    Length length;
};

const Case kCases[] = {
    {"pcm16_stereo", [](unsigned r) { return TAcmFormatTable::pcm(r, 2, 16); }, "pcm_s16le", 0.05, 0.999, Length::Exact},
    {"pcm8_mono", [](unsigned r) { return TAcmFormatTable::pcm(r, 1, 8); }, "pcm_u8", 0.2, 0.99, Length::Exact},
    {"pcm16_stereo_22050", [](unsigned) { return TAcmFormatTable::pcm(22050, 2, 16); }, "pcm_s16le", 0.1, 0.999, Length::Resampled},
    {"msadpcm_stereo", [](unsigned r) { return TAcmFormatTable::msAdpcm(r, 2); }, "adpcm_ms", 0.5, 0.98, Length::Exact},
    {"msadpcm_mono_11025", [](unsigned) { return TAcmFormatTable::msAdpcm(11025, 1); }, "adpcm_ms", 0.5, 0.95, Length::Resampled},
    {"imaadpcm_stereo", [](unsigned r) { return TAcmFormatTable::imaAdpcm(r, 2); }, "adpcm_ima_wav", 0.5, 0.98, Length::Exact},
    {"imaadpcm_mono_22050", [](unsigned) { return TAcmFormatTable::imaAdpcm(22050, 1); }, "adpcm_ima_wav", 0.5, 0.98, Length::Resampled},
    {"alaw_stereo", [](unsigned r) { return TAcmFormatTable::g711(WAVE_FORMAT_ALAW, r, 2); }, "pcm_alaw", 0.2, 0.99, Length::Exact},
    {"mulaw_mono", [](unsigned r) { return TAcmFormatTable::g711(WAVE_FORMAT_MULAW, r, 1); }, "pcm_mulaw", 0.2, 0.99, Length::Exact},
    {"mulaw_stereo_8000", [](unsigned) { return TAcmFormatTable::g711(WAVE_FORMAT_MULAW, 8000, 2); }, "pcm_mulaw", 0.2, 0.99, Length::Resampled},
    {"gsm_mono_8000", [](unsigned) { return TAcmFormatTable::gsm610(); }, "gsm_ms", 1.5, 0.8, Length::Resampled},
    {"mp3_128_stereo", [](unsigned r) { return TAcmFormatTable::mpegLayer3(r, 2, 128); }, "mp3", 0.5, 0.98, Length::Mp3},
    {"mp3_32_mono_22050", [](unsigned) { return TAcmFormatTable::mpegLayer3(22050, 1, 32); }, "mp3", 1.0, 0.95, Length::Mp3},
    {"mp3_320_stereo_48000", [](unsigned) { return TAcmFormatTable::mpegLayer3(48000, 2, 320); }, "mp3", 0.5, 0.98, Length::Mp3},
};

class AcmCodecs : public ::testing::TestWithParam<std::tuple<size_t, unsigned>> {
protected:
    vt::test::TTempFolder folder_{"vt-acm"};
    const fs::path& dir_ = folder_.path();
};

double db(double ratio)
{
    return 20 * std::log10(ratio);
}

TEST_P(AcmCodecs, ReadBackByIndependentTools)
{
    const Case& c = kCases[std::get<0>(GetParam())];
    const unsigned rate = std::get<1>(GetParam());
    const Record format = c.format(rate);
    const WAVEFORMATEX& f = fmt(format);
    const bool mp3 = f.wFormatTag == WAVE_FORMAT_MPEGLAYER3;
    const std::string file = (dir_ / (std::string(c.name) + "_" + std::to_string(rate) + (mp3 ? ".mp3" : ".wav"))).string();

    const Conversion conv = recordThroughAcm(file, format, rate, 3.0);
    EXPECT_TRUE(conv.boundsHeld);
    ASSERT_GT(conv.outputBytes, 0u);

    // The container: a WAVE file with the record in its "fmt " chunk, or a bare MP3 frame stream.
    const std::vector<uint8_t> bytes = fileBytes(file);
    if (mp3) {
        EXPECT_EQ(bytes.size(), conv.outputBytes);
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_EQ(bytes[0], 0xFF);
        EXPECT_EQ(bytes[1] & 0xE0, 0xE0);
    } else {
        ASSERT_EQ(bytes.size(), 64 + format.size() + conv.outputBytes);
        EXPECT_EQ(std::memcmp(bytes.data() + 56, format.data(), format.size()), 0);
        EXPECT_EQ(vt::test::soxi("-r", file), std::to_string(f.nSamplesPerSec));
        EXPECT_EQ(vt::test::soxi("-c", file), std::to_string(f.nChannels));
    }

    const auto probed = probeFile(file);
    EXPECT_EQ(probed.codec, c.codec);
    EXPECT_EQ(probed.sampleRate, int(f.nSamplesPerSec));
    EXPECT_EQ(probed.channels, int(f.nChannels));
    EXPECT_EQ(probed.container, mp3 ? "mp3" : "wav");

    // The tone at its level in each channel, over one second from 0.5 s on.
    const auto decoded = decodeFile(file, f.nChannels);
    ASSERT_EQ(decoded.rate, int(f.nSamplesPerSec));
    const size_t from = f.nSamplesPerSec / 2, to = from + f.nSamplesPerSec;
    ASSERT_GE(decoded.channels[0].size(), to);
    const std::vector<double> expected = f.nChannels == 2 ? std::vector<double>{kLeft, kRight}
                                                          : std::vector<double>{(kLeft + kRight) / 2};
    for (size_t ch = 0; ch < expected.size(); ++ch) {
        SCOPED_TRACE(testing::Message() << "channel " << ch);
        const auto& samples = decoded.channels[ch];
        const double level = vt::test::toneAmplitude(samples, decoded.rate, kToneHz, from, to);
        EXPECT_NEAR(db(level / expected[ch]), 0.0, c.levelToleranceDb) << "level " << level;
        EXPECT_GE(vt::test::tonePurity(samples, decoded.rate, kToneHz, from, to), c.minPurity);
    }

    // The duration: the input less what the encoder still holds, since nothing is flushed.
    const double outRate = f.nSamplesPerSec;
    const size_t frameSize = TAcmFormatTable::samplesPerBlock(f);
    const double inputSeconds = double(conv.inputFrames) / rate;
    const double decodedSamples = double(decoded.channels[0].size());
    switch (c.length) {
    case Length::Exact: {
        const size_t whole = frameSize ? conv.inputFrames / frameSize * frameSize : conv.inputFrames;
        EXPECT_EQ(conv.consumedFrames, whole);
        EXPECT_EQ(decodedSamples, double(whole));
        break;
    }
    case Length::Resampled:
        EXPECT_EQ(conv.consumedFrames, conv.inputFrames);
        EXPECT_LE(decodedSamples, inputSeconds * outRate);
        EXPECT_GE(decodedSamples, inputSeconds * outRate - double(frameSize) - 64);
        break;
    case Length::Mp3: {
        // The encoder puts 1105 samples of padding in front and keeps a few frames of look-ahead
        // and bit reservoir (about 5500 samples measured at 44100, 3900 at 22050).
        const double padded = inputSeconds * outRate + 1105;
        EXPECT_LE(decodedSamples, std::ceil(padded / double(frameSize)) * double(frameSize));
        EXPECT_GE(decodedSamples, padded - 6000);
        break;
    }
    }
    std::error_code ec;
    fs::remove(file, ec);
}

INSTANTIATE_TEST_SUITE_P(EveryCodec, AcmCodecs,
    ::testing::Combine(::testing::Range(size_t(0), std::size(kCases)), ::testing::Values(44100u, 48000u)),
    [](const auto& info) {
        return std::string(kCases[std::get<0>(info.param)].name) + "_from_" + std::to_string(std::get<1>(info.param));
    });

}  // namespace
