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

class RecordDevice;

class RecordChannel : public HandleObject {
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

    RecordChannel(RecordDevice& device, const Settings& settings);
    ~RecordChannel() override;

    // User interface thread, under the recording loop's lock.
    bool open();
    void close();
    void setRunning(bool running);
    // The failure notice (BASS_SYNC_DEV_FAIL).
    bool setFailSync(HSYNC sync, SYNCPROC* proc, void* user) { return failure_.set(sync, proc, user, stream_, handle()); }
    bool removeFailSync(HSYNC sync) { return failure_.remove(sync); }

    // Any thread.
    DWORD activeState() const { return running_.load() ? BASS_ACTIVE_PLAYING : BASS_ACTIVE_STOPPED; }
    BASS_CHANNELINFO info() const;
    uint32_t frameBytes() const { return frameBytes_; }
    uint32_t rate() const { return settings_.rate; }
    // The source's own latency on the server, as of the last audio that came (-1 before).
    BASS_CHANNELLATENCY latency() const
    {
        const float source = sourceSeconds_.load(std::memory_order_relaxed);
        return {source, source, 0};
    }

private:
    static void onRead(pa_stream* stream, size_t bytes, void* self);
    static void onState(pa_stream* stream, void* self);
    void feed(const uint8_t* data, size_t bytes);  // recording thread

    RecordDevice& device_;
    const Settings settings_;
    const uint32_t frameBytes_;
    const size_t periodBytes_;
    std::unique_ptr<uint8_t[]> block_;  // the writable block handed to the callback
    size_t filled_ = 0;
    int64_t arrivalNs_ = 0;  // when the chunk being cut into blocks arrived
    std::atomic<bool> running_{false};
    std::atomic<float> sourceSeconds_{-1.0f};
    pa_stream* stream_ = nullptr;
    FailureNotice failure_;
};

// While the record callback runs: when the last sound of its block was captured (monotonic
// nanoseconds), else 0. A push stream fed from the callback times the push by it, not by when the
// block happened to be cut from what the server sent.
extern std::atomic<int64_t> captureBlockEndNs;

}  // namespace vt::audio
