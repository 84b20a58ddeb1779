// A real recording past 4 GiB: 4.5 GiB of 48 kHz stereo float sound through the disk branch
// in the route's 20 ms blocks, with the header refreshed every 2 s of sound as the window does,
// then read back by libsndfile's sndfile-info, ffprobe and the wave reader. It prints the write
// rate and what each reader found. It writes 4.5 GiB to /tmp (or the folder in
// VELTRANE_BENCH_FOLDER) and takes a few minutes: run it by hand, once.
#include "DiskRecorder.h"
#include "Wave.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string output(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// The line of `text` that starts with `key`, or "(none)".
std::string lineOf(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return "(none)";
    return text.substr(at, text.find('\n', at) - at);
}

}  // namespace

int main()
{
    constexpr unsigned kRate = 48000;
    constexpr unsigned kBlockFrames = 960;
    constexpr uint64_t kTarget = uint64_t(9) << 29; // 4.5 GiB of data
    const char* base = std::getenv("VELTRANE_BENCH_FOLDER");
    const std::string folder = base ? base : "/tmp";
    const std::string path = folder + "/vt-large-bench.wav";

    // One 20 ms block of a 440 Hz tone at -6 dBFS; 440 Hz fits 20 ms whole, so blocks join.
    std::vector<float> block(kBlockFrames * 2);
    for (unsigned i = 0; i < kBlockFrames; ++i)
        block[2 * i] = block[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * 440.0 * i / kRate));

    vt::engine::TDiskRecorder writer;
    {
        auto file = std::make_unique<TWaveFileStream>(path, fmCreate);
        const WAVEFORMATEX format{WAVE_FORMAT_IEEE_FLOAT, 2, kRate, kRate * 8, 8, 32, 0};
        file->SetFormatSize(18);
        std::memcpy(file->GetFormat(), &format, 18);
        file->Open(true);
        writer.publish(std::move(file), true, true, kRate);
    }
    const auto start = std::chrono::steady_clock::now();
    const uint64_t blocks = kTarget / (kBlockFrames * 8);
    for (uint64_t b = 0; b < blocks && writer.fault() == vt::engine::TRecordFault::None; ++b) {
        writer.writeBlock(block.data(), kBlockFrames * 8);
        if (b % 100 == 99)
            writer.syncHeader();
    }
    const vt::engine::TRecordFault fault = writer.close();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t size = std::filesystem::file_size(path);
    std::printf("wrote %llu bytes (%.1f hours of sound) in %.1f s: %.0f MB/s, %.0fx real time, fault %d\n",
                (unsigned long long)size, double(blocks) * kBlockFrames / kRate / 3600, seconds,
                double(size) / seconds / 1e6, double(blocks) * kBlockFrames / kRate / seconds, int(fault));

    // Read back.
    const std::string info = output("sndfile-info '" + path + "'");
    std::printf("sndfile-info: %s; %s; %s\n", lineOf(info, "RF64").c_str(), lineOf(info, "Data size").c_str(),
                lineOf(info, "Frames      :").c_str());
    std::printf("ffprobe: %s", output("ffprobe -v error -show_entries stream=codec_name,duration_ts -of compact '" + path + "'").c_str());
    TWaveFileStream r(path, fmOpenRead);
    r.Open(false);
    std::printf("wave reader: RF64 %d, data %lld bytes (expected %llu)\n", int(r.IsRf64()),
                (long long)r.GetDataSize(), (unsigned long long)(blocks * kBlockFrames * 8));
    // The tone at its level at the very end, past 4 GiB: ffmpeg decodes the last second.
    std::printf("last second, ffmpeg volumedetect: %s\n",
                lineOf(output("ffmpeg -v info -sseof -1 -i '" + path + "' -af volumedetect -f null - 2>&1"), "max_volume").c_str());
    std::filesystem::remove(path);
    return 0;
}
