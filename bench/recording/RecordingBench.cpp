// What recording costs the playback thread: 10 s of 48 kHz stereo float sound, in the route's
// 20 ms blocks, through the disk branch into a 32-bit float WAVE file, into MP3 at 128 kbit/s,
// FLAC at 16 and 24 bits and Opus at 128 kbit/s; beside them the `lame`, `flac` and `opusenc`
// commands encoding the same sound (as a 16-bit WAVE file) the same way.
// Times are wall-clock (the command's work is in a child process). The counter "realtime" is
// seconds of sound handled per second (its inverse is the cost of one second of sound).
#include <benchmark/benchmark.h>

#include "AcmFormatTable.h"
#include "DiskRecorder.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using vt::codecs::TAcmFormatTable;
using vt::engine::TDiskRecorder;

constexpr unsigned kRate = 48000;
constexpr unsigned kBlockFrames = 960;  // 20 ms
constexpr unsigned kSeconds = 10;

const std::string& folder()
{
    static const std::string path = [] {
        char pattern[] = "/tmp/vt-recording-bench-XXXXXX";
        return std::string(mkdtemp(pattern));
    }();
    return path;
}

// A music-like signal: gliding partials and some noise, different per channel, as float frames.
const std::vector<float>& sound()
{
    static const std::vector<float> samples = [] {
        const size_t frames = size_t(kRate) * kSeconds;
        std::vector<float> s(frames * 2);
        std::mt19937 random(7);
        std::normal_distribution<float> noise(0, 0.02f);
        for (size_t i = 0; i < frames; ++i) {
            const double t = double(i) / kRate;
            const double f = 220 * (1 + 0.5 * std::sin(2 * M_PI * 0.1 * t));
            s[2 * i] = float(0.3 * std::sin(2 * M_PI * f * t) + 0.1 * std::sin(2 * M_PI * 3.01 * f * t)) + noise(random);
            s[2 * i + 1] = float(0.3 * std::sin(2 * M_PI * 1.5 * f * t) + 0.1 * std::sin(2 * M_PI * 5.02 * f * t)) + noise(random);
        }
        return s;
    }();
    return samples;
}

std::unique_ptr<TWaveFileStream> openFile(const std::string& path, const std::vector<uint8_t>& format,
                                          bool headerless)
{
    auto file = std::make_unique<TWaveFileStream>(path, fmCreate);
    file->SetFormatSize(int32_t(format.size()));
    std::memcpy(file->GetFormat(), format.data(), format.size());
    file->FHeaderless = headerless;
    file->Open(true);
    return file;
}

// The disk branch for every block of the sound, as the playback thread calls it.
void feed(TDiskRecorder& writer)
{
    const std::vector<float>& s = sound();
    for (size_t at = 0; at < s.size(); at += kBlockFrames * 2)
        writer.writeBlock(s.data() + at, kBlockFrames * 8);
}

void realtime(benchmark::State& state)
{
    state.counters["realtime"] =
        benchmark::Counter(double(kSeconds), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RecordFloatWave(benchmark::State& state)
{
    sound();
    WAVEFORMATEX floatFormat{3, 2, kRate, kRate * 8, 8, 32, 0};
    std::vector<uint8_t> record(sizeof floatFormat);
    std::memcpy(record.data(), &floatFormat, sizeof floatFormat);
    for (auto _ : state) {
        TDiskRecorder writer;
        writer.publish(openFile(folder() + "/take.wav", record, false), true, true, kRate);
        feed(writer);
        writer.close();
    }
    realtime(state);
}

void BM_RecordMp3(benchmark::State& state)
{
    sound();
    const auto source = TAcmFormatTable::pcm(kRate, 2, 16);
    const auto mp3 = TAcmFormatTable::mpegLayer3(kRate, 2, 128);
    for (auto _ : state) {
        TDiskRecorder writer;
        writer.openConversion(*reinterpret_cast<const WAVEFORMATEX*>(source.data()),
                              *reinterpret_cast<const WAVEFORMATEX*>(mp3.data()));
        writer.publish(openFile(folder() + "/take.mp3", mp3, true), false, true, kRate);
        feed(writer);
        writer.close();
    }
    realtime(state);
}

// Through a conversion from `source` to `destination`, into a file of the destination's kind.
void recordConverted(benchmark::State& state, const std::vector<uint8_t>& source,
                     const std::vector<uint8_t>& destination, const char* name, bool headerless)
{
    sound();
    for (auto _ : state) {
        TDiskRecorder writer;
        writer.openConversion(*reinterpret_cast<const WAVEFORMATEX*>(source.data()),
                              *reinterpret_cast<const WAVEFORMATEX*>(destination.data()));
        writer.publish(openFile(folder() + "/" + name, destination, headerless), false, true, kRate);
        feed(writer);
        writer.close();
    }
    realtime(state);
}

void BM_RecordFlac16(benchmark::State& state)
{
    recordConverted(state, TAcmFormatTable::pcm(kRate, 2, 16), TAcmFormatTable::flac(kRate, 2, 16), "take16.flac", true);
}

void BM_RecordFlac24(benchmark::State& state)
{
    recordConverted(state, TAcmFormatTable::pcm(kRate, 2, 32), TAcmFormatTable::flac(kRate, 2, 24), "take24.flac", true);
}

void BM_RecordOpus(benchmark::State& state)
{
    recordConverted(state, TAcmFormatTable::pcm(kRate, 2, 16), TAcmFormatTable::opus(2, 128), "take.opus", true);
}

// The same sound as a 16-bit WAVE file, made once, for the commands.
const std::string& soundFile()
{
    static const std::string in = [] {
        const std::string path = folder() + "/sound.wav";
        const auto pcm = TAcmFormatTable::pcm(kRate, 2, 16);
        auto file = openFile(path, pcm, false);
        std::vector<int16_t> block(sound().size());
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = vt::engine::FloatToPcm16(sound()[i]);
        file->Write(block.data(), int32_t(block.size() * 2));
        return path;
    }();
    return in;
}

void runCommand(benchmark::State& state, const std::string& command)
{
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the command did not run");
            return;
        }
    }
    realtime(state);
}

void BM_LameCommand(benchmark::State& state)
{
    runCommand(state, "lame --quiet --cbr -b 128 '" + soundFile() + "' '" + folder() + "/lame.mp3'");
}

void BM_FlacCommand(benchmark::State& state)
{
    runCommand(state, "flac --silent -f -5 -o '" + folder() + "/cmd.flac' '" + soundFile() + "'");
}

void BM_OpusencCommand(benchmark::State& state)
{
    runCommand(state, "opusenc --quiet --bitrate 128 '" + soundFile() + "' '" + folder() + "/cmd.opus'");
}

}  // namespace

BENCHMARK(BM_RecordFloatWave)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_RecordMp3)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_LameCommand)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_RecordFlac16)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_RecordFlac24)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_FlacCommand)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_RecordOpus)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_OpusencCommand)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(folder(), ec);
    return 0;
}
