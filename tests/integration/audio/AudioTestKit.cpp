/*
 * Finds device numbers by server name, sets the library's configuration, and runs StreamFeeder's
 * thread. start launches run on a new thread; each block period it generates frames, converts them
 * to 16-bit when the stream is not float, pushes them into the stream and may start playback. stop
 * clears running_ and joins that thread. The generators work from absolute frame numbers, so
 * blocks join without a break.
 */
#include "AudioTestKit.h"

#include <chrono>
#include <cmath>
#include <numbers>

#include "MachineStalls.h"

namespace vt::test {

int outputDeviceFor(const std::string& sink)
{
    // From device 0, so the enumeration takes a new snapshot of this server's sinks.
    BASS_DEVICEINFO info;
    // Only numbers above 1 are returned, even when device 0 or 1 has a matching driver name.
    for (DWORD n = 0; BASS_GetDeviceInfo(n, &info); ++n)
        if (n > 1 && info.driver == sink)
            return int(n);
    return -1;
}

int recordDeviceFor(const std::string& source)
{
    BASS_DEVICEINFO info;
    for (DWORD n = 0; BASS_RecordGetDeviceInfo(n, &info); ++n)
        if (n > 0 && info.driver == source)
            return int(n);
    return -1;
}

void configureLibrary(DWORD bufferMs)
{
    BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, 10);
    BASS_SetConfig(BASS_CONFIG_BUFFER, bufferMs);
    BASS_SetConfig(BASS_CONFIG_REC_BUFFER, 1000);
}

StreamFeeder::StreamFeeder(HSTREAM stream, unsigned rate, bool isFloat, Generator generator, unsigned blockMs)
    : stream_(stream), rate_(rate), isFloat_(isFloat), blockMs_(blockMs), generator_(std::move(generator))
{
}

// Joins the feeding thread before the members it uses are destroyed.
StreamFeeder::~StreamFeeder() { stop(); }

void StreamFeeder::start(bool autoStart, double thresholdSeconds, float volume, DWORD slideMs)
{
    running_ = true;
    thread_ = std::thread([=, this] { run(autoStart, thresholdSeconds, volume, slideMs); });
}

void StreamFeeder::stop()
{
    running_ = false;
    if (thread_.joinable())
        thread_.join();
}

void StreamFeeder::run(bool autoStart, double thresholdSeconds, float volume, DWORD slideMs)
{
    runAtCapturePriority();
    // At 48000 Hz and 20 ms this is 960 frames, so each stereo block holds 1920 samples.
    const size_t frames = size_t(rate_) * blockMs_ / 1000;
    std::vector<float> block(frames * 2);
    std::vector<int16_t> block16(frames * 2);
    uint64_t first = 0;
    auto push = [&] {
        generator_(block.data(), frames, first);
        first += frames;
        DWORD queued;
        if (isFloat_) {
            queued = BASS_StreamPutData(stream_, block.data(), DWORD(block.size() * 4));
        } else {
            for (size_t i = 0; i < block.size(); ++i)
                block16[i] = int16_t(std::lrint(std::fmax(-32768.0, std::fmin(32767.0, block[i] * 32767.0))));
            queued = BASS_StreamPutData(stream_, block16.data(), DWORD(block16.size() * 2));
        }
        pushed_ += frames;
        lastQueued_ = queued;
        // Playback starts only when the stream is not playing and the queued amount returned by
        // the push reaches the threshold: 0.06 s of 48000 Hz stereo float is 2880 frames, or 23040
        // bytes.
        if (autoStart && BASS_ChannelIsActive(stream_) != BASS_ACTIVE_PLAYING &&
            queued >= BASS_ChannelSeconds2Bytes(stream_, thresholdSeconds)) {
            if (volume >= 0.0f)
                BASS_ChannelSlideAttribute(stream_, BASS_ATTRIB_VOL, volume, slideMs);
            BASS_ChannelPlay(stream_, FALSE);
        }
    };
    auto next = std::chrono::steady_clock::now();
    size_t owed = 0;
    while (running_) {
        // While held, each period adds one owed block and pushes nothing. While paused, blocks are
        // neither pushed nor owed.
        if (held_) {
            ++owed;
        } else if (!paused_) {
            const auto burst = std::chrono::steady_clock::now();
            const bool owing = owed > 0;
            // The burst checks running_ so that stop does not wait for every owed block.
            for (; owed > 0 && running_; --owed) {
                push();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (owing)
                lastBurstMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - burst).count();
            push();
        }
        // The deadline moves on from the last deadline, not from now, so the pace does not drift.
        next += std::chrono::milliseconds(blockMs_);
        std::this_thread::sleep_until(next);
    }
}

StreamFeeder::Generator sineGenerator(unsigned rate, double frequency, double amplitude)
{
    return toneMixGenerator(rate, {frequency}, amplitude);
}

StreamFeeder::Generator toneMixGenerator(unsigned rate, std::vector<double> frequencies, double amplitude)
{
    return [=](float* out, size_t count, uint64_t first) {
        for (size_t i = 0; i < count; ++i) {
            double v = 0;
            for (double f : frequencies)
                v += amplitude * std::sin(2.0 * std::numbers::pi * f * double(first + i) / rate);
            out[2 * i] = out[2 * i + 1] = float(v);
        }
    };
}

}  // namespace vt::test
