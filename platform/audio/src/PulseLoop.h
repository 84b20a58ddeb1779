// A libpulse threaded main loop with its connection to the server: the thread it runs is one of
// the library's two audio threads (playback or recording). Every wait for the server has a
// deadline, so a server that is stopped (not dead) holds a call up for a moment, not for
// libpulse's own 30 s per request.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vt::audio {

class TPulseLoop {
public:
    // How long the server may take to answer a query or a change, and to accept a connection or
    // set up a stream.
    static constexpr std::chrono::milliseconds kQueryTimeout{500};
    static constexpr std::chrono::milliseconds kConnectTimeout{3000};

    explicit TPulseLoop(const char* threadName);
    ~TPulseLoop();
    TPulseLoop(const TPulseLoop&) = delete;
    TPulseLoop& operator=(const TPulseLoop&) = delete;

    bool started() const { return FStarted; }
    // Connects to the server (PULSE_SERVER or the user's default); false when none answers
    // within kConnectTimeout.
    bool connect(const char* clientName);
    pa_threaded_mainloop* loop() const { return FLoop; }
    pa_context* context() const { return FContext; }
    pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(FLoop); }
    bool inLoopThread() const { return pa_threaded_mainloop_in_thread(FLoop) != 0; }

    // Holds the loop's lock (no-op on the loop's own thread, which holds it already).
    class Lock {
    public:
        explicit Lock(const TPulseLoop& loop);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* FLoop;
        bool FLocked;
    };

    // Under the lock: waits until an operation has finished, then unrefs it. False when the
    // operation is null, the connection broke, or the server did not answer within kQueryTimeout;
    // an operation given up on is cancelled, so its callback never runs.
    bool wait(pa_operation* operation) const;
    // Wakes wait(); callbacks of synchronous requests call it.
    void signal() const { pa_threaded_mainloop_signal(FLoop, 0); }
    bool contextReady() const;
    // Under the lock: waits until a stream being connected is ready; false when it failed or did
    // not get ready within kConnectTimeout.
    bool waitUntilReady(pa_stream* stream) const;
    // Under the lock: the server's default sink and source (empty when it has none); nothing when
    // it did not answer.
    struct Defaults {
        std::string sink;
        std::string source;
    };
    std::optional<Defaults> serverDefaults() const;
    // Whether the last wait above gave up because the server did not answer in time.
    bool timedOut() const { return FTimedOut; }
    // The error code of a call that failed after such a wait: BASS_ERROR_TIMEOUT when it gave up,
    // else `otherwise`.
    int waitError(int otherwise) const;

private:
    // Under the lock: waits until `done()` or the deadline; true when done.
    template <class TDone>
    bool waitUntil(TDone done, std::chrono::milliseconds timeout) const;
    static void onAlarm(pa_mainloop_api* api, pa_time_event* event, const timeval* tv, void* self);

    pa_threaded_mainloop* FLoop = nullptr;
    pa_context* FContext = nullptr;
    bool FStarted = false;
    mutable bool FTimedOut = false;
    int FRealtimeTid = 0;  // the loop's thread, when it runs at real-time priority
};

// The server's sample format of our streams: 16-bit or float, interleaved.
inline pa_sample_spec SampleFormat(uint32_t rate, uint32_t channels, bool isFloat)
{
    pa_sample_spec format;
    format.format = isFloat ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
    format.rate = rate;
    format.channels = uint8_t(channels);
    return format;
}

}  // namespace vt::audio
