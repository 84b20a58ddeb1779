// A push stream: audio queued by BASS_StreamPutData into a lock-free ring and rendered on the
// playback thread through a drift resampler and the processing chain, then played on the output
// device. The queue keeps a reserve that covers the gaps between pushes, so once playing the
// sound is never padded, dropped or repeated while the feed keeps up; the reserve is laid down
// once, as silence at the start, and held at its target by the resampler's ratio.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "AttributeSlide.h"
#include "DelayControl.h"
#include "DriftResampler.h"
#include "AudioLibrary.h"
#include "FailureNotice.h"
#include "HandleTable.h"
#include "ProcessingChain.h"
#include "SampleRing.h"

namespace vt::audio {

class OutputDevice;

class PushStream : public HandleObject {
public:
    struct Settings {
        uint32_t rate = 44100;
        uint32_t channels = 2;
        bool isFloat = false;
        uint32_t bufferMs = 500;       // playback buffer (BASS_CONFIG_BUFFER)
        uint32_t updatePeriodMs = 100;  // refill step (BASS_CONFIG_UPDATEPERIOD)
    };

    PushStream(OutputDevice& device, const Settings& settings);
    ~PushStream() override;

    // User interface thread, under the device loop's lock: connects to the sink (or starts the
    // render timer of the no-sound device) / disconnects. After close() the playback thread no
    // longer touches the stream.
    bool open();
    void close();

    // Any thread, lock-free (the recording thread feeds and starts the stream).
    DWORD putData(const void* data, DWORD bytes);
    DWORD activeState() const { return DWORD(state_.load(std::memory_order_acquire)); }
    void play(bool restart);
    void stop();
    BASS_CHANNELINFO info() const;
    uint32_t frameBytes() const { return frameBytes_; }
    uint32_t rate() const { return settings_.rate; }
    AttributeSlide& volume() { return volume_; }
    AttributeSlide& pan() { return pan_; }
    size_t queuedBytes() const { return ring_.queued(); }
    // The delay through the stream and its drop-outs, as last measured (about once a second).
    BASS_CHANNELLATENCY latency() const
    {
        return {delaySeconds_.load(std::memory_order_relaxed), serverSeconds_.load(std::memory_order_relaxed),
                dropOuts_.load(std::memory_order_relaxed)};
    }
    // The reserve the queue keeps below each push, in seconds.
    double reserveSeconds() const { return double(reserveFrames_) / settings_.rate; }

    // User interface thread, under the device loop's lock.
    ProcessingChain& chain() { return chain_; }
    float bufferAttribute() const { return bufferAttribute_; }
    void setBufferAttribute(float seconds);
    // Sends the volume and pan heard now to the server (also done on every refill); with `wait`
    // returns once the server has taken them.
    void applyVolume(bool wait = false);
    // The failure notice (BASS_SYNC_DEV_FAIL).
    bool setFailSync(HSYNC sync, SYNCPROC* proc, void* user) { return failure_.set(sync, proc, user, stream_, handle()); }
    bool removeFailSync(HSYNC sync) { return failure_.remove(sync); }

private:
    static void onWrite(pa_stream* stream, size_t bytes, void* self);
    static void onPushWake(pa_mainloop_api* api, pa_io_event* event, int fd, pa_io_event_flags_t flags, void* self);
    void serve(size_t bytes);
    bool writeBehindReader();
    static void onState(pa_stream* stream, void* self);
    static void onUnderflow(pa_stream* stream, void* self);
    static void onVolumeTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);
    static void onTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);

    // Playback thread.
    size_t render(uint8_t* out, size_t frames, double serverSeconds);
    void chainRun(uint8_t* out, size_t fromFrame, size_t toFrame);
    bool feedIsBack(int64_t now) const;
    void startSound(size_t requestFrames, int64_t now);
    void steer(double serverSeconds);
    void refilled(double serverSeconds);
    static double serverLatency(pa_stream* stream);
    size_t resample(uint8_t* out, size_t frames, size_t keepFrames);
    void ramp(uint8_t* out, size_t frames, size_t from, size_t length, bool in);
    void renderNoSound();
    pa_buffer_attr bufferAttr() const;
    pa_cvolume serverVolume(float volume, float pan) const;
    uint32_t bufferMs() const;
    // How the buffer is shared out, in frames: the server's length and request, our reserve.
    struct BufferSplit {
        uint32_t serverFrames, requestFrames, reserveFrames;
    };
    BufferSplit bufferSplit() const;
    void updateReserve();  // the reserve follows the buffer

    OutputDevice& device_;
    const Settings settings_;
    const uint32_t frameBytes_;
    SampleRing ring_;
    std::atomic<int> state_{BASS_ACTIVE_STOPPED};
    AttributeSlide volume_{1.0f, 0.0f, 1.0f};
    AttributeSlide pan_{0.0f, -1.0f, 1.0f};
    float bufferAttribute_ = 0.0f;  // seconds as set; -1 until set (the whole buffer)
    ProcessingChain chain_;
    FailureNotice failure_;
    pa_channel_map map_{};

    // The reserve: what the queue holds, at its lowest, just before a push.
    uint32_t reserveFrames_ = 0;
    // Set by the feeding thread, read by the delay control on the playback thread.
    std::atomic<int64_t> lastPushNs_{0};  // when the feed last pushed, and how much
    std::atomic<uint32_t> lastPushFrames_{0};
    std::atomic<int64_t> lastArrivalNs_{0};  // when the last push came (not when it was captured)
    std::atomic<int64_t> arrivalGapNs_{0};   // and how long after the push before it
    std::atomic<uint32_t> pushes_{0};   // counts the pushes
    // Set by the playback thread when a request found too little to fill it: the next push wakes
    // the playback thread (through pushWakeFd_) to hand over the rest at once.
    std::atomic<bool> owed_{false};
    int pushWakeFd_ = -1;  // an eventfd
    int64_t lastControlNs_ = 0;
    // Published by the playback thread for whoever shows the route's state.
    std::atomic<float> delaySeconds_{-1.0f}, serverSeconds_{-1.0f};
    std::atomic<uint32_t> dropOuts_{0};

    // Playback thread.
    pa_stream* stream_ = nullptr;
    pa_time_event* timer_ = nullptr;  // rendering (no-sound device) or volume steps
    pa_io_event* pushWake_ = nullptr;
    bool underflowed_ = false;        // the server ran dry (when: underflowAt_)
    timeval underflowAt_{};
    double sentVolume_ = -1.0, sentPan = 0.0;
    double noSoundStart_ = 0;
    uint64_t noSoundFrames_ = 0;
    std::unique_ptr<uint8_t[]> scratch_;  // no-sound render buffer
    size_t scratchBytes_ = 0;
    enum class Sound { Idle, Playing, Stalled };
    Sound sound_ = Sound::Idle;
    uint32_t pushesAtStall_ = 0;
    size_t leadFrames_ = 0;               // silence still to lay before the sound
    size_t rampInFrames_ = 0, rampedIn_ = 0;  // the fade-in's length, and how far it has come
    DriftResampler resampler_;
    std::unique_ptr<uint8_t[]> input_;    // frames taken from the ring for the resampler
    size_t inputCapacity_ = 0, inputFrames_ = 0;
    DelayControl control_;
    double refill_ = -1.0;      // the server's level right after a refill, smoothed (-1 unknown)
    int64_t lastSteerNs_ = 0;
    double windowMax_ = 0.0;    // the largest queue met by a push in the current second
    double recentMax_[3] = {};  // ... in the last three seconds
    unsigned recentCount_ = 0;
    double anchor_ = -1.0;      // the server's level the delay is held against
};

double monotonicSeconds();
int64_t monotonicNanoseconds();

}  // namespace vt::audio
