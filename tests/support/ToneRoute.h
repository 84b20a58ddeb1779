// A measured route on a private server: a tone goes into a capture device, the audio library
// routes it (recording channel -> capture callback -> push stream) as the engine does, and a
// recorder on the output's monitor hears it, with a reference copy where one can be had. Used by
// the continuity tests and the route quality benchmark.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "AudioLibrary.h"
#include "Continuity.h"
#include "PulseServer.h"
#include "Route.h"
#include "SignalAnalysis.h"

namespace vt::test {

// One way the engine can be set up: its output mode, buffer, rate and sample format.
struct RouteSettings {
    int outputMode = 2;       // 1 "Safe buffer", 2 "Low lag", 3 "No buffer" (the window's captions)
    unsigned bufferMs = 75;   // the buffer box
    unsigned rate = 48000;
    bool isFloat = true;
    unsigned blockMs = 20;    // the capture block (CaptureBlockMs)

    std::string name() const;  // "Low lag 75 ms 48000 float", with ", 5 ms block" when not 20
    // About the least the server holds of the stream (half the buffer, a few milliseconds in the
    // low-latency mode): a stall of the machine longer than this is heard as a drop-out.
    double serverHoldMs() const { return outputMode == 3 ? 5.0 : 0.5 * bufferMs; }
};

// The engine's own route, started as ON starts it (devices, tuning, streams, buffer, flat mix) at
// full volume, between two devices named as the window lists them, and stopped as OFF stops it.
class LibraryRoute {
public:
    LibraryRoute(const RouteSettings& settings, const std::string& input, const std::string& output);
    ~LibraryRoute();
    LibraryRoute(const LibraryRoute&) = delete;
    LibraryRoute& operator=(const LibraryRoute&) = delete;

    bool started() const { return route_.hasStreams(); }
    const std::string& error() const { return error_; }
    HSTREAM stream() const { return route_.State.OutputStream; }
    const vt::engine::TRoute& route() const { return route_; }

private:
    vt::engine::TRoute route_;
    std::string error_;
};

// Writes a stereo float tone into a pipe that module-pipe-source reads, paced at `ratio` times
// the nominal rate: a capture device whose clock runs that much fast or slow. Pausing writes
// nothing (the device stalls); resuming goes on with the tone's phase where it left off.
class PacedToneWriter {
public:
    PacedToneWriter(std::string fifo, unsigned rate, double frequency, double amplitude, double ratio);
    ~PacedToneWriter();
    bool start();
    void stop();
    void setPaused(bool paused) { paused_ = paused; }

private:
    void run();

    std::string fifo_;
    unsigned rate_;
    double frequency_, amplitude_, ratio_;
    int fd_ = -1;
    std::atomic<bool> running_{false}, paused_{false};
    std::thread thread_;
};

// The delay of a routed tone against its reference copy, window by window.
struct DelayReport {
    double medianMs = 0, minMs = 0, maxMs = 0;
    double creepMs = 0;  // median of the last tenth minus median of the first tenth
    double minAtSeconds = 0, maxAtSeconds = 0;  // where the least and the most were, into the stretch
    bool valid = false;
};

// Routed tone on the left, reference on the right (recorded at the same instant on one sink):
// the absolute delay from the onset of the tone on both, refined and followed by the phase
// difference of the two in 5 ms windows from `fromSeconds` on.
DelayReport measureDelay(const StereoSignal& signal, double frequency, double fromSeconds);
// One channel of a tone paced by a clock `ratio` off the sink's: the change of its delay from
// where it stood in its first second after `fromSeconds` (the target the start set), from the
// phase against a tone of frequency x ratio. Median, min and max are of that change.
DelayReport measureDelayChange(const std::vector<float>& samples, unsigned rate, double frequency, double ratio,
                               double fromSeconds);

// A 16-bit mono WAVE file: `leadSeconds` of silence, then a sine starting at phase 0.
bool writeToneFile(const std::string& path, unsigned rate, double frequency, double amplitude, double leadSeconds,
                   double seconds);

// Server layouts.
// Reference: sink 0 is recorded; "vt_src" (mono, onto sink 0's right channel) is where the tone
// is played and its monitor ("Monitor of vt_src") is captured; "vt_route" (mono, onto sink 0's
// left channel) is where the route plays. So the recording holds the route's copy on the left and the tone itself on
// the right, at the same instant.
bool loadReferenceLayout(PulseServer& server);
// Drift: a pipe source "vt_pipe" reading `fifo` (float32 stereo at `rate`); the route plays on
// sink 0 ("VtSink0").
bool loadPipeSource(PulseServer& server, const std::string& fifo, unsigned rate);

}  // namespace vt::test
