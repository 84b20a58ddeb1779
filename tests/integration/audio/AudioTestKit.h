// Helpers for the audio library's tests on a private server: finding device numbers, and a
// feeder that pushes generated audio into a push stream in blocks (20 ms unless told) at
// real-time pace and priority, the way the capture callback does.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AudioLibrary.h"

namespace vt::test {

// The output device number whose server name is `sink` (-1 when not listed).
int outputDeviceFor(const std::string& sink);
// The recording device number whose server name is `source` (-1 when not listed).
int recordDeviceFor(const std::string& source);

// Sets the engine's usual configuration: update period 10 ms, the given buffer.
void configureLibrary(DWORD bufferMs);

// Each test starts with both devices of the library free and a 200 ms buffer, and frees them.
class AudioLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BASS_RecordFree();
        BASS_Free();
        configureLibrary(200);
    }
    void TearDown() override
    {
        BASS_Free();
        BASS_RecordFree();
    }
};

class StreamFeeder {
public:
    // Fills `frames` interleaved stereo frames starting at frame number `first`.
    using Generator = std::function<void(float* frames, size_t count, uint64_t first)>;

    StreamFeeder(HSTREAM stream, unsigned rate, bool isFloat, Generator generator, unsigned blockMs = 20);
    ~StreamFeeder();

    // Pushes a block every block's length; when `autoStart`, starts the stream the way the capture
    // callback does: whenever it is not playing and `thresholdSeconds` are queued, a slide of the
    // volume to `volume` over `slideMs` (none when `volume` is negative), then play. The default
    // threshold leaves room for the feeding thread's jitter on a busy machine.
    void start(bool autoStart = true, double thresholdSeconds = 0.06, float volume = -1.0f,
               DWORD slideMs = 0);
    void stop();
    void setPaused(bool paused) { paused_ = paused; }  // pushes nothing while paused
    // Holds back the blocks due, as a server that stops sending does; on release, pushes what it
    // owes in a burst, 2 ms apart, then goes on in real time.
    void setHeld(bool held) { held_ = held; }
    // How long the last burst took, from its first push to the first at the pace again: the
    // machine may hold the feeding thread in its middle.
    double lastBurstMs() const { return lastBurstMs_.load(); }
    uint64_t framesPushed() const { return pushed_.load(); }
    DWORD lastQueued() const { return lastQueued_.load(); }

private:
    void run(bool autoStart, double thresholdSeconds, float volume, DWORD slideMs);

    HSTREAM stream_;
    unsigned rate_;
    bool isFloat_;
    unsigned blockMs_;
    Generator generator_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> held_{false};
    std::atomic<double> lastBurstMs_{0.0};
    std::atomic<uint64_t> pushed_{0};
    std::atomic<DWORD> lastQueued_{0};
};

// A generator of a sine on both channels.
StreamFeeder::Generator sineGenerator(unsigned rate, double frequency, double amplitude);
// Sum of sines of equal amplitude on both channels.
StreamFeeder::Generator toneMixGenerator(unsigned rate, std::vector<double> frequencies, double amplitude);

}  // namespace vt::test
