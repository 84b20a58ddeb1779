// Encoding 60 s of stereo 44100 Hz PCM through the codec manager, as the recorder does (20 ms
// blocks, block-aligned conversion, written with TWaveFileStream), against the command-line
// encoders on the same input: MPEG Layer-3 at 128 kbit/s against `lame`, IMA ADPCM against
// `ffmpeg`. Each iteration times both; the counters give the command's time and the ratio
// (codec manager time / command time; below 1 means the codec manager is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "Acm.h"
#include "AcmFormatTable.h"
#include "Wave.h"

using vt::codecs::TAcmFormatTable;

namespace fs = std::filesystem;

namespace {

constexpr unsigned kRate = 44100;
constexpr double kSeconds = 60;

const WAVEFORMATEX& fmt(const TAcmFormatTable::Record& r)
{
    return *reinterpret_cast<const WAVEFORMATEX*>(r.data());
}

// A busy, music-like signal: a few partials that glide, and some noise, different per channel.
const std::vector<int16_t>& input()
{
    static const std::vector<int16_t> samples = [] {
        const size_t frames = size_t(kRate * kSeconds);
        std::vector<int16_t> s(frames * 2);
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0, 0.02);
        for (size_t i = 0; i < frames; ++i) {
            const double t = double(i) / kRate;
            const double f = 220 * (1 + 0.5 * std::sin(2 * M_PI * 0.1 * t));
            double l = 0.3 * std::sin(2 * M_PI * f * t) + 0.1 * std::sin(2 * M_PI * 3.01 * f * t);
            double r = 0.3 * std::sin(2 * M_PI * 1.5 * f * t) + 0.1 * std::sin(2 * M_PI * 5.02 * f * t);
            l += noise(random);
            r += noise(random);
            s[2 * i] = int16_t(std::lround(32767 * std::clamp(l, -1.0, 1.0)));
            s[2 * i + 1] = int16_t(std::lround(32767 * std::clamp(r, -1.0, 1.0)));
        }
        return s;
    }();
    return samples;
}

fs::path workDir()
{
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("vt-acm-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// The input as a 16-bit WAVE file for the commands, written once.
std::string inputWave()
{
    static const std::string file = [] {
        const std::string path = (workDir() / "input.wav").string();
        const auto pcm = TAcmFormatTable::pcm(kRate, 2, 16);
        // The format size and bytes are filled in before Open(true), in the same order
        // encodeThroughAcm uses for its output file.
        TWaveFileStream out(path, fmCreate);
        out.SetFormatSize(int32_t(pcm.size()));
        std::memcpy(out.GetFormat(), pcm.data(), pcm.size());
        out.Open(true);
        // Write takes a byte count, so the sample count is doubled: 5,292,000 int16 samples become
        // 10,584,000 bytes.
        out.Write(input().data(), int32_t(input().size() * 2));
        return path;
    }();
    return file;
}

// steady_clock is monotonic, so a wall-clock change during a run cannot bend the measured time.
double secondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The recorder's loop through the codec manager into a file.
void encodeThroughAcm(const TAcmFormatTable::Record& destination, const std::string& file)
{
    const auto source = TAcmFormatTable::pcm(kRate, 2, 16);
    HACMSTREAM stream = nullptr;
    // A failed open ends the whole benchmark process rather than one case.
    if (acmStreamOpen(&stream, nullptr, &fmt(source), &fmt(destination), nullptr, 0, 0,
            ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR)
        std::abort();
    DWORD dstSize = 0;
    // Asks the codec for the most destination bytes that 65536 source bytes can yield, so dst can
    // hold any single conversion.
    acmStreamSize(stream, 65536, &dstSize, ACM_STREAMSIZEF_SOURCE);
    std::vector<uint8_t> src(65536), dst(dstSize);
    ACMSTREAMHEADER header{};
    header.cbStruct = sizeof header;
    header.pbSrc = src.data();
    header.cbSrcLength = 65536;
    header.pbDst = dst.data();
    header.cbDstLength = dstSize;
    acmStreamPrepareHeader(stream, &header, 0);
    {
        TWaveFileStream out(file, fmCreate);
        out.SetFormatSize(int32_t(destination.size()));
        std::memcpy(out.GetFormat(), destination.data(), destination.size());
        // Only MPEG Layer-3 output is written headerless; IMA ADPCM output keeps its WAVE header.
        out.FHeaderless = fmt(destination).wFormatTag == WAVE_FORMAT_MPEGLAYER3;
        out.Open(true);
        const auto& pcm = input();
        // 44100 / 50 = 882 frames of 2 channels × 2 bytes, so 3528 bytes per 20 ms block.
        const size_t blockBytes = kRate / 50 * 4;
        const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
        const size_t total = pcm.size() * 2;
        size_t pending = 0;
        for (size_t at = 0; at < total; at += blockBytes) {
            const size_t n = std::min(blockBytes, total - at);
            // Bytes left unconverted by the previous call sit at the front of src, and the new
            // block is appended after them.
            std::memcpy(src.data() + pending, bytes + at, n);
            header.cbSrcLength = DWORD(pending + n);
            // With BLOCKALIGN only whole source blocks are converted; the rest stays pending and
            // is moved to the front for the next round, so bytes left after the last block are
            // never encoded.
            acmStreamConvert(stream, &header, ACM_STREAMCONVERTF_BLOCKALIGN);
            pending = header.cbSrcLength - header.cbSrcLengthUsed;
            std::memmove(src.data(), src.data() + header.cbSrcLengthUsed, pending);
            out.Write(dst.data(), int32_t(header.cbDstLengthUsed));
        }
    }
    // The loop shrank cbSrcLength, so the prepared length is restored before unprepare.
    header.cbSrcLength = 65536;
    acmStreamUnprepareHeader(stream, &header, 0);
    acmStreamClose(stream, 0);
}

void compare(benchmark::State& state, const TAcmFormatTable::Record& destination, const std::string& ext,
    const std::string& command)
{
    const std::string in = inputWave();
    const std::string ours = (workDir() / ("acm." + ext)).string();
    const std::string theirs = (workDir() / ("cmd." + ext)).string();
    double commandTotal = 0, acmTotal = 0;
    for (auto _ : state) {
        // Each iteration encodes a full minute twice, codec manager first, then the command, on
        // the same input file.
        const double acm = secondsOf([&] { encodeThroughAcm(destination, ours); });
        const double cmd = secondsOf([&] {
            // The command gets the input and then the output path as its last two arguments.
            if (std::system((command + " '" + in + "' '" + theirs + "' >/dev/null 2>&1").c_str()) != 0)
                state.SkipWithError("the command failed");
        });
        // With manual time, the reported time per iteration is the codec manager's alone; the
        // command's time only reaches the counters.
        state.SetIterationTime(acm);
        acmTotal += acm;
        commandTotal += cmd;
    }
    state.counters["command_s"] = commandTotal / double(state.iterations());
    // For example, 2 s in total for the codec manager against 4 s for the command gives 0.5.
    state.counters["ratio"] = acmTotal / commandTotal;
    // For example, 5 iterations × 60 s of sound encoded in 3 s in total gives 100 times real time.
    state.counters["realtime_x"] = kSeconds * double(state.iterations()) / acmTotal;
}

void BM_Mp3_128k_AcmVsLame(benchmark::State& state)
{
    compare(state, TAcmFormatTable::mpegLayer3(kRate, 2, 128), "mp3", "lame --silent -b 128 --cbr");
}

void BM_ImaAdpcm_AcmVsFfmpeg(benchmark::State& state)
{
    // ffmpeg takes -i before the input and the output last: wrap it so the file names fall in place.
    compare(state, TAcmFormatTable::imaAdpcm(kRate, 2), "wav",
        "sh -c 'exec ffmpeg -nostdin -y -v error -i \"$0\" -c:a adpcm_ima_wav -block_size 2048 \"$1\"'");
}

}  // namespace

// A fixed five iterations, since each one encodes two minutes of sound in all.
BENCHMARK(BM_Mp3_128k_AcmVsLame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ImaAdpcm_AcmVsFfmpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing at exit.
    fs::remove_all(workDir(), ec);
    return 0;
}
