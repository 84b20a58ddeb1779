// A recording channel: a record stream on the device's source whose audio is re-chunked into
// blocks of one period and handed to the RECORDPROC on the recording thread.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "AudioLibrary.h"
#include "FailureNotice.h"
#include "HandleTable.h"

namespace vt::audio {

class TRecordDevice;

class TRecordChannel : public THandleObject {
public:
    struct Settings {
        uint32_t rate = 44100;
        uint32_t channels = 2;
        bool isFloat = false;
        uint32_t periodMs = 100;
        uint32_t bufferMs = 2000;  // BASS_CONFIG_REC_BUFFER
        RECORDPROC* proc = nullptr;
        void* user = nullptr;
    };

    TRecordChannel(TRecordDevice& device, const Settings& settings);
    ~TRecordChannel() override;

    // User interface thread, under the recording loop's lock.
    bool open();
    void close();
    void setRunning(bool running);
    // The failure notice (BASS_SYNC_DEV_FAIL).
    bool setFailSync(HSYNC sync, SYNCPROC* proc, void* user) { return FFailure.set(sync, proc, user, FStream, handle()); }
    bool removeFailSync(HSYNC sync) { return FFailure.remove(sync); }

    // Any thread.
    DWORD activeState() const { return FRunning.load() ? BASS_ACTIVE_PLAYING : BASS_ACTIVE_STOPPED; }
    BASS_CHANNELINFO info() const;
    uint32_t frameBytes() const { return FFrameBytes; }
    uint32_t rate() const { return FSettings.rate; }
    // The source's own latency on the server, as of the last audio that came (-1 before), and
    // how long before it came the sound was heard: see BASS_CHANNELLATENCY.
    BASS_CHANNELLATENCY latency() const
    {
        const float source = FSourceSeconds.load(std::memory_order_relaxed);
        const float heard = FHeardSeconds.load(std::memory_order_relaxed);
        return {heard == kUnmeasured ? source : heard, source, 0};
    }

private:
    static void onRead(pa_stream* stream, size_t bytes, void* self);
    static void onState(pa_stream* stream, void* self);
    void feed(const uint8_t* data, size_t bytes);  // recording thread
    void timeArrival(pa_stream* stream, size_t bytes);  // recording thread

    TRecordDevice& FDevice;
    const Settings FSettings;
    const uint32_t FFrameBytes;
    const size_t FPeriodBytes;
    std::unique_ptr<uint8_t[]> FBlock;  // the writable block handed to the callback
    size_t FFilled = 0;
    int64_t FArrivalNs = 0;  // when the chunk being cut into blocks arrived
    std::atomic<bool> FRunning{false};
    std::atomic<float> FSourceSeconds{-1.0f};
    // Recording thread: the least time from being heard to arriving of the reads in the current
    // second, published once a second.
    static constexpr float kUnmeasured = 1e9f;
    std::atomic<float> FHeardSeconds{kUnmeasured};
    double FHeardLeast = kUnmeasured;
    int64_t FHeardWindowNs = 0;
    pa_stream* FStream = nullptr;
    TFailureNotice FFailure;
};

// While the record callback runs: when the last sound of its block was captured (monotonic
// nanoseconds), else 0. A push stream fed from the callback times the push by it, not by when the
// block happened to be cut from what the server sent.
extern std::atomic<int64_t> captureBlockEndNs;

}  // namespace vt::audio
