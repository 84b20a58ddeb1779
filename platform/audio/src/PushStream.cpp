// Runs on three threads: the user interface thread (open, close, settings, under the playback
// loop's lock), the feeding thread (putData, play, slides: lock-free), and the playback thread
// (onWrite, onTimer, render: the device loop's thread).
#include "PushStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "OutputDevice.h"

namespace vt::audio {

double monotonicSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

namespace {
// Blocks handed to the chain are at most this long, so effects and DSPs see steady sizes.
constexpr uint32_t kMaxBlockMs = 20;
// Steps of a volume or pan slide on the server.
constexpr pa_usec_t kVolumeStepMs = 5;

void signalLoop(pa_context*, int, void* loop) { static_cast<PulseLoop*>(loop)->signal(); }
}  // namespace

PushStream::PushStream(OutputDevice& device, const Settings& settings)
    : HandleObject(HandleKind::Stream),
      device_(device),
      settings_(settings),
      frameBytes_(settings.channels * (settings.isFloat ? 4u : 2u)),
      // At least 2 s, and room for four playback buffers.
      ring_(size_t(settings.rate) * frameBytes_ * std::max<uint32_t>(2000, 4 * settings.bufferMs) / 1000,
            frameBytes_)
{
    pa_channel_map_init_extend(&map_, settings.channels, PA_CHANNEL_MAP_DEFAULT);
    bufferAttribute_ = -1.0f;
}

PushStream::~PushStream() { close(); }

uint32_t PushStream::bufferMs() const
{
    // 0 renders with the smallest buffer (one update period); other values are clamped to the
    // playback buffer (the default is the whole buffer).
    if (bufferAttribute_ == 0.0f)
        return std::max<uint32_t>(1, settings_.updatePeriodMs);
    const uint32_t whole = std::max(settings_.bufferMs, settings_.updatePeriodMs);
    if (bufferAttribute_ < 0.0f)
        return whole;
    const double ms = double(bufferAttribute_) * 1000.0;
    return uint32_t(std::clamp(ms, double(settings_.updatePeriodMs), double(whole)));
}

pa_buffer_attr PushStream::bufferAttr() const
{
    const uint32_t bytesPerMs = settings_.rate * frameBytes_ / 1000;
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = std::max(frameBytes_, bufferMs() * bytesPerMs / frameBytes_ * frameBytes_);
    attr.minreq = std::min(attr.tlength,
                           std::max(frameBytes_, settings_.updatePeriodMs * bytesPerMs / frameBytes_ * frameBytes_));
    attr.prebuf = 0;  // no server pre-buffer: plays at once and never stops on an underrun
    attr.fragsize = uint32_t(-1);
    return attr;
}

bool PushStream::open()
{
    PulseLoop& loop = device_.loop();
    if (device_.noSound()) {
        // Renders every update period what real time asks for.
        const uint32_t period = std::max<uint32_t>(1, settings_.updatePeriodMs);
        scratchBytes_ = size_t(settings_.rate) * frameBytes_ * std::min<uint32_t>(period, kMaxBlockMs) / 1000;
        scratchBytes_ = std::max<size_t>(frameBytes_, scratchBytes_ / frameBytes_ * frameBytes_);
        scratch_.reset(new uint8_t[scratchBytes_]);
        noSoundStart_ = monotonicSeconds();
        noSoundFrames_ = 0;
        struct timeval first;
        pa_gettimeofday(&first);
        timer_ = loop.api()->time_new(loop.api(), &first, &PushStream::onTimer, this);
        return timer_ != nullptr;
    }

    const pa_sample_spec format = SampleFormat(settings_.rate, settings_.channels, settings_.isFloat);
    // Our own key for the server's stream memory: a shared one (as a media role would give)
    // would carry our fades to 0 and our device over to other programs' streams.
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, "module-stream-restore.id", "sink-input-by-application-id:veltrane");
    stream_ = pa_stream_new_with_proplist(loop.context(), "Veltrane output", &format, &map_, props);
    pa_proplist_free(props);
    if (!stream_)
        return false;
    pa_stream_set_write_callback(stream_, &PushStream::onWrite, this);
    // Volume steps between refills too, so slides move in small steps.
    struct timeval first;
    pa_gettimeofday(&first);
    timer_ = loop.api()->time_new(loop.api(), &first, &PushStream::onVolumeTimer, this);
    loop.signalOnStateChange(stream_);

    // Start at the volume and pan set so far.
    pa_cvolume cv = serverVolume(volume_.current(), pan_.current());
    sentVolume_ = volume_.current();
    sentPan = pan_.current();

    const pa_buffer_attr attr = bufferAttr();
    // Without the "DirectSound" flag the server fits the device latency to our buffer (the
    // low-latency path); with it our buffer comes on top of the device's own latency.
    const int flags = (device_.flags() & BASS_DEVICE_DSOUND) ? PA_STREAM_NOFLAGS : PA_STREAM_ADJUST_LATENCY;
    const char* sink = device_.sinkName().empty() ? nullptr : device_.sinkName().c_str();
    if (pa_stream_connect_playback(stream_, sink, &attr, pa_stream_flags_t(flags), &cv, nullptr) >= 0 &&
        loop.waitUntilReady(stream_))
        return true;
    close();
    return false;
}

void PushStream::close()
{
    PulseLoop& loop = device_.loop();
    if (timer_) {
        loop.api()->time_free(timer_);
        timer_ = nullptr;
    }
    if (stream_) {
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
}

DWORD PushStream::putData(const void* data, DWORD bytes)
{
    if (bytes == 0 || !data)
        return DWORD(ring_.queued());
    return DWORD(ring_.write(data, bytes));
}

void PushStream::play(bool restart)
{
    if (restart)
        ring_.clear();
    int state = state_.load(std::memory_order_acquire);
    // Already playing or stalled: nothing changes (a stalled stream resumes on its own).
    if (state == BASS_ACTIVE_STOPPED)
        state_.compare_exchange_strong(state, BASS_ACTIVE_PLAYING, std::memory_order_acq_rel);
}

void PushStream::stop() { state_.store(BASS_ACTIVE_STOPPED, std::memory_order_release); }

BASS_CHANNELINFO PushStream::info() const
{
    return {settings_.rate, settings_.channels, settings_.isFloat ? DWORD(BASS_SAMPLE_FLOAT) : 0u};
}

void PushStream::setBufferAttribute(float seconds)
{
    const uint32_t before = bufferMs();
    bufferAttribute_ = std::max(0.0f, seconds);
    if (stream_ && bufferMs() != before) {
        const pa_buffer_attr attr = bufferAttr();
        if (pa_operation* op = pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr))
            pa_operation_unref(op);
        // A shorter buffer takes effect at once: what the server holds beyond it would otherwise
        // play out first while the queue here grows by as much, for good. Before playback starts
        // that is only silence.
        if (bufferMs() < before)
            if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr))
                pa_operation_unref(op);
    }
}

// Volume and pan are applied where the server mixes (the stream's volume on the server), not in
// the samples we queue: a change is then heard after at most one refill period plus the sink's
// own latency, where scaling our samples would be heard only after the whole playback buffer
// already queued at the old level. It also means a fade to 0 reaches the audio that was
// rendered at full level, so a stop right after it does not click. Slides step once per refill.
// Pan turns one side down linearly: -1 silences the right channel, 0 leaves both at the volume.
pa_cvolume PushStream::serverVolume(float volume, float pan) const
{
    pa_cvolume cv;
    pa_cvolume_set(&cv, settings_.channels, pa_sw_volume_from_linear(volume));
    if (settings_.channels == 2) {
        cv.values[0] = pa_sw_volume_from_linear(volume * std::min(1.0f, 1.0f - pan));
        cv.values[1] = pa_sw_volume_from_linear(volume * std::min(1.0f, 1.0f + pan));
    }
    return cv;
}

void PushStream::applyVolume(bool wait)
{
    const double now = monotonicSeconds();
    const float v = volume_.advance(now);
    const float p = pan_.advance(now);
    if (!stream_ || (v == sentVolume_ && p == sentPan))
        return;
    if (pa_stream_get_state(stream_) != PA_STREAM_READY)
        return;
    pa_cvolume cv = serverVolume(v, p);
    PulseLoop& loop = device_.loop();
    pa_operation* op = pa_context_set_sink_input_volume(
        pa_stream_get_context(stream_), pa_stream_get_index(stream_), &cv,
        wait ? &signalLoop : nullptr, &loop);
    if (wait && !loop.inLoopThread())
        loop.wait(op);
    else if (op)
        pa_operation_unref(op);
    sentVolume_ = v;
    sentPan = p;
}

void PushStream::render(uint8_t* out, size_t bytes)
{
    int state = state_.load(std::memory_order_acquire);
    if (state == BASS_ACTIVE_STOPPED) {
        std::memset(out, 0, bytes);  // silence, nothing consumed
        return;
    }
    const size_t got = ring_.read(out, bytes);
    if (got < bytes) {
        std::memset(out + got, 0, bytes - got);
        if (state == BASS_ACTIVE_PLAYING)
            state_.compare_exchange_strong(state, BASS_ACTIVE_STALLED, std::memory_order_acq_rel);
    } else if (state == BASS_ACTIVE_STALLED) {
        state_.compare_exchange_strong(state, BASS_ACTIVE_PLAYING, std::memory_order_acq_rel);
    }
    // Effects and DSPs see the queued audio, before volume and pan.
    const size_t block = std::max<size_t>(frameBytes_, size_t(settings_.rate) * kMaxBlockMs / 1000 * frameBytes_);
    for (size_t at = 0; at < got; at += block)
        chain_.run(out + at, uint32_t(std::min(block, got - at)), settings_.isFloat, settings_.channels);
}

void PushStream::onWrite(pa_stream* stream, size_t bytes, void* self)
{
    auto* s = static_cast<PushStream*>(self);
    while (bytes >= s->frameBytes_) {
        void* data = nullptr;
        size_t n = bytes;
        if (pa_stream_begin_write(stream, &data, &n) < 0 || !data)
            break;
        n = std::min(n, bytes) / s->frameBytes_ * s->frameBytes_;
        if (n == 0) {
            pa_stream_cancel_write(stream);
            break;
        }
        s->render(static_cast<uint8_t*>(data), n);
        pa_stream_write(stream, data, n, nullptr, 0, PA_SEEK_RELATIVE);
        bytes -= n;
    }
    s->applyVolume();
}

void PushStream::renderNoSound()
{
    const double now = monotonicSeconds();
    const uint64_t due = uint64_t((now - noSoundStart_) * settings_.rate);
    // After a long stall (a suspended machine) do not render the backlog at once.
    if (due > noSoundFrames_ + settings_.rate)
        noSoundFrames_ = due - settings_.rate / 10;
    while (noSoundFrames_ < due) {
        const uint64_t frames = std::min<uint64_t>(due - noSoundFrames_, scratchBytes_ / frameBytes_);
        render(scratch_.get(), size_t(frames) * frameBytes_);
        noSoundFrames_ += frames;
    }
    volume_.advance(now);
    pan_.advance(now);
}

void PushStream::onVolumeTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* self)
{
    static_cast<PushStream*>(self)->applyVolume();
    struct timeval next;
    pa_gettimeofday(&next);
    pa_timeval_add(&next, kVolumeStepMs * PA_USEC_PER_MSEC);
    api->time_restart(event, &next);
}

void PushStream::onTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* self)
{
    auto* s = static_cast<PushStream*>(self);
    s->renderNoSound();
    struct timeval next;
    pa_gettimeofday(&next);
    pa_timeval_add(&next, pa_usec_t(std::max<uint32_t>(1, s->settings_.updatePeriodMs)) * PA_USEC_PER_MSEC);
    api->time_restart(event, &next);
}

}  // namespace vt::audio
