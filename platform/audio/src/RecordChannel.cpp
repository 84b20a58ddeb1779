// open/close/setRunning: the user interface thread under the recording loop's lock.
// onRead/feed and the RECORDPROC: the recording thread (the recording loop's thread).
#include "RecordChannel.h"

#include <algorithm>
#include <cstring>

#include "PulseLoop.h"
#include "PushStream.h"
#include "RecordDevice.h"

namespace vt::audio {

RecordChannel::RecordChannel(RecordDevice& device, const Settings& settings)
    : HandleObject(HandleKind::Record),
      device_(device),
      settings_(settings),
      frameBytes_(settings.channels * (settings.isFloat ? 4u : 2u)),
      periodBytes_(std::max<size_t>(1, size_t(settings.rate) * settings.periodMs / 1000) * frameBytes_),
      block_(new uint8_t[periodBytes_]())
{
}

RecordChannel::~RecordChannel() { close(); }

BASS_CHANNELINFO RecordChannel::info() const
{
    return {settings_.rate, settings_.channels, settings_.isFloat ? DWORD(BASS_SAMPLE_FLOAT) : 0u};
}

bool RecordChannel::open()
{
    PulseLoop& loop = device_.loop();
    const pa_sample_spec format = SampleFormat(settings_.rate, settings_.channels, settings_.isFloat);
    pa_channel_map map;
    pa_channel_map_init_extend(&map, settings_.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new(loop.context(), "Veltrane capture", &format, &map);
    if (!stream_)
        return false;
    pa_stream_set_read_callback(stream_, &RecordChannel::onRead, this);
    pa_stream_set_state_callback(stream_, &RecordChannel::onState, this);

    // Fragments of a quarter period with an adjusted latency: otherwise the server hands monitor
    // audio over in blocks of up to 2 s. Not a whole period: the server sends a fragment when it
    // is full on the source's own timing, so each block would be complete up to a period after
    // its last sound was captured, at a moment that slides against the output's requests. With
    // a source and a sink on different timers (any two devices) the queue before each push then
    // swings by a fragment, and in the low-latency mode its low points ran the output dry once
    // every capture block for seconds at a time.
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(std::max<size_t>(4 * periodBytes_,
                                               size_t(settings_.rate) * settings_.bufferMs / 1000 * frameBytes_));
    attr.fragsize = uint32_t(std::max<size_t>(1, periodBytes_ / frameBytes_ / 4) * frameBytes_);
    attr.tlength = attr.minreq = attr.prebuf = uint32_t(-1);
    running_ = true;
    // The recording stays on its source: when the source goes, the server ends the stream (the
    // failure notice tells) instead of moving it to another source. Timing updates tell the
    // source's latency, a part of the route's delay.
    if (pa_stream_connect_record(stream_, device_.sourceName().c_str(), &attr,
                                 pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                   PA_STREAM_AUTO_TIMING_UPDATE)) >= 0 &&
        loop.waitUntilReady(stream_))
        return true;
    close();
    return false;
}

void RecordChannel::onState(pa_stream* stream, void* self)
{
    auto* c = static_cast<RecordChannel*>(self);
    c->device_.loop().signal();
    c->failure_.stateChanged(stream, c->handle());
}

void RecordChannel::close()
{
    running_ = false;
    if (stream_) {
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
}

void RecordChannel::setRunning(bool running)
{
    running_ = running;
    if (!running)
        filled_ = 0;  // a restart begins with a fresh block
    if (stream_)
        if (pa_operation* op = pa_stream_cork(stream_, running ? 0 : 1, nullptr, nullptr))
            pa_operation_unref(op);
}

std::atomic<int64_t> captureBlockEndNs{0};

void RecordChannel::onRead(pa_stream* stream, size_t, void* self)
{
    auto* c = static_cast<RecordChannel*>(self);
    if (const pa_timing_info* t = pa_stream_get_timing_info(stream))
        c->sourceSeconds_.store(float(double(t->source_usec) * 1e-6), std::memory_order_relaxed);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t n = 0;
        if (pa_stream_peek(stream, &data, &n) < 0 || n == 0)
            break;
        // What arrives now ends with the newest sound captured; a block that ends earlier in it
        // is older by what follows it.
        c->arrivalNs_ = monotonicNanoseconds();
        if (c->running_.load())
            c->feed(static_cast<const uint8_t*>(data), n);  // data is null for a hole: silence
        pa_stream_drop(stream);
    }
}

void RecordChannel::feed(const uint8_t* data, size_t bytes)
{
    while (bytes > 0 && running_.load()) {
        const size_t n = std::min(bytes, periodBytes_ - filled_);
        if (data)
            std::memcpy(block_.get() + filled_, data, n);
        else
            std::memset(block_.get() + filled_, 0, n);
        filled_ += n;
        bytes -= n;
        if (data)
            data += n;
        if (filled_ == periodBytes_) {
            filled_ = 0;
            // The block's end was captured before what is still to come of this chunk.
            captureBlockEndNs.store(arrivalNs_ - int64_t(1e9 * double(bytes / frameBytes_) / settings_.rate),
                                    std::memory_order_relaxed);
            const BOOL more = settings_.proc(handle(), block_.get(), DWORD(periodBytes_), settings_.user);
            captureBlockEndNs.store(0, std::memory_order_relaxed);
            if (!more) {
                // FALSE ends the recording.
                running_ = false;
                if (pa_operation* op = pa_stream_cork(stream_, 1, nullptr, nullptr))
                    pa_operation_unref(op);
            }
        }
    }
}

}  // namespace vt::audio
