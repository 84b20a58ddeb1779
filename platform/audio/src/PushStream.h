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

class TOutputDevice;

class TPushStream : public THandleObject {
public:
    struct Settings {
        uint32_t rate = 44100;
        uint32_t channels = 2;
        bool isFloat = false;
        uint32_t bufferMs = 500;       // playback buffer (BASS_CONFIG_BUFFER)
        uint32_t updatePeriodMs = 100;  // refill step (BASS_CONFIG_UPDATEPERIOD)
    };

    TPushStream(TOutputDevice& device, const Settings& settings);
    ~TPushStream() override;

    // User interface thread, under the device loop's lock: connects to the sink (or starts the
    // render timer of the no-sound device) / disconnects. After close() the playback thread no
    // longer touches the stream.
    bool open();
    void close();

    // Any thread, lock-free (the recording thread feeds and starts the stream).
    DWORD putData(const void* data, DWORD bytes);
    DWORD activeState() const { return DWORD(FState.load(std::memory_order_acquire)); }
    void play(bool restart);
    void stop();
    BASS_CHANNELINFO info() const;
    uint32_t frameBytes() const { return FFrameBytes; }
    uint32_t rate() const { return FSettings.rate; }
    TAttributeSlide& volume() { return FVolume; }
    TAttributeSlide& pan() { return FPan; }
    // Slides the volume or pan (`attribute`) to `target` over `ms`; the playback thread takes the
    // slide up at once and steps it on the server until it ends.
    void slide(TAttributeSlide& attribute, float target, uint32_t ms);
    size_t queuedBytes() const { return FRing.queued(); }
    // The delay through the stream and its drop-outs, as last measured (about once a second).
    BASS_CHANNELLATENCY latency() const
    {
        return {FDelaySeconds.load(std::memory_order_relaxed), FServerSeconds.load(std::memory_order_relaxed),
                FDropOuts.load(std::memory_order_relaxed)};
    }
    // The reserve the queue keeps below each push, in seconds.
    double reserveSeconds() const { return double(FReserveFrames) / FSettings.rate; }

    // User interface thread, under the device loop's lock.
    TProcessingChain& chain() { return FChain; }
    float bufferAttribute() const { return FBufferAttribute; }
    void setBufferAttribute(float seconds);
    // Sends the volume and pan heard now to the server (also done on every refill); with `wait`
    // returns once the server has taken them.
    void applyVolume(bool wait = false);
    // The failure notice (BASS_SYNC_DEV_FAIL).
    bool setFailSync(HSYNC sync, SYNCPROC* proc, void* user) { return FFailure.set(sync, proc, user, FStream, handle()); }
    bool removeFailSync(HSYNC sync) { return FFailure.remove(sync); }

private:
    static void onWrite(pa_stream* stream, size_t bytes, void* self);
    static void onPushWake(pa_mainloop_api* api, pa_io_event* event, int fd, pa_io_event_flags_t flags, void* self);
    void serve(size_t bytes);
    bool writeBehindReader();
    static void onState(pa_stream* stream, void* self);
    static void onUnderflow(pa_stream* stream, void* self);
    void countDropOut();
    static void onVolumeTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);
    static void onVolumeWake(pa_mainloop_api* api, pa_io_event* event, int fd, pa_io_event_flags_t flags, void* self);
    void stepVolume();
    static void onTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);

    // Playback thread.
    size_t render(uint8_t* out, size_t frames, double serverSeconds);
    void chainRun(uint8_t* out, size_t fromFrame, size_t toFrame);
    bool feedIsBack(int64_t now) const;
    // How long `frames` frames of the stream last.
    double nanosecondsOf(uint32_t frames) const { return 1e9 * frames / FSettings.rate; }
    void startSound(size_t requestFrames, int64_t now);
    void steer(double serverSeconds, bool serverDry = false);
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

    TOutputDevice& FDevice;
    const Settings FSettings;
    const uint32_t FFrameBytes;
    const size_t FFadeOutFrames;
    TSampleRing FRing;
    std::atomic<int> FState{BASS_ACTIVE_STOPPED};
    TAttributeSlide FVolume{1.0f, 0.0f, 1.0f};
    TAttributeSlide FPan{0.0f, -1.0f, 1.0f};
    float FBufferAttribute = 0.0f;  // seconds as set; -1 until set (the whole buffer)
    TProcessingChain FChain;
    TFailureNotice FFailure;
    pa_channel_map FMap{};

    // The reserve: what the queue holds, at its lowest, just before a push.
    uint32_t FReserveFrames = 0;
    // Set by the feeding thread, read by the delay control on the playback thread.
    std::atomic<int64_t> FLastPushNs{0};  // when the feed last pushed, and how much
    std::atomic<uint32_t> FLastPushFrames{0};
    std::atomic<int64_t> FLastArrivalNs{0};  // when the last push came (not when it was captured)
    std::atomic<uint32_t> FPacedPushes{0};   // pushes in a row that came at the feed's pace (up to 2)
    std::atomic<uint32_t> FPushes{0};   // counts the pushes
    // Set by the playback thread when a request found too little to fill it: the next push wakes
    // the playback thread (through FPushWakeFd) to hand over the rest at once.
    std::atomic<bool> FOwed{false};
    int FPushWakeFd = -1;  // an eventfd
    // Written by a slide request: wakes the playback thread to start the slide (FVolumeWake).
    int FVolumeWakeFd = -1;  // an eventfd
    int64_t FLastControlNs = 0;
    // Published by the playback thread for whoever shows the route's state.
    std::atomic<float> FDelaySeconds{-1.0f}, FServerSeconds{-1.0f};
    std::atomic<uint32_t> FDropOuts{0};

    // Playback thread.
    pa_stream* FStream = nullptr;
    pa_time_event* FTimer = nullptr;  // rendering (no-sound device) or a slide's steps
    pa_io_event* FPushWake = nullptr;
    pa_io_event* FVolumeWake = nullptr;
    bool FUnderflowed = false;        // the server ran dry (when: FUnderflowAt)
    int64_t FLastDropOutNs = 0;       // when the last drop-out counted came
    timeval FUnderflowAt{};
    double FSentVolume = -1.0, sentPan = 0.0;
    double FNoSoundStart = 0;
    uint64_t FNoSoundFrames = 0;
    std::unique_ptr<uint8_t[]> FScratch;  // no-sound render buffer
    size_t FScratchBytes = 0;
    enum class Sound { Idle, Playing, Stalled };
    Sound FSound = Sound::Idle;
    uint32_t FPushesAtStall = 0;
    size_t FLeadFrames = 0;               // silence still to lay before the sound
    size_t FRampInFrames = 0, FRampedIn = 0;  // the fade-in's length, and how far it has come
    TDriftResampler FResampler;
    std::unique_ptr<uint8_t[]> FInput;    // frames taken from the ring for the resampler
    size_t FInputCapacity = 0, FInputFrames = 0;
    TDelayControl FControl;
    double FRefill = -1.0;      // the server's level right after a refill, smoothed (-1 unknown)
    int64_t FLastSteerNs = 0;
    double FWindowMax = 0.0;    // the largest queue met by a push in the current second
    double FRecentMax[3] = {};  // ... in the last three seconds
    unsigned FRecentCount = 0;
    double FAnchor = -1.0;      // the server's level the delay is held against
};

double monotonicSeconds();
int64_t monotonicNanoseconds();

}  // namespace vt::audio
