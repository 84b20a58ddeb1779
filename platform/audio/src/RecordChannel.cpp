// open/close/setRunning: the user interface thread under the recording loop's lock.
// onRead/feed and the RECORDPROC: the recording thread (the recording loop's thread).
#include "RecordChannel.h"

#include <algorithm>
#include <cstring>

#include "PulseLoop.h"
#include "PushStream.h"
#include "RecordDevice.h"

namespace vt::audio {

namespace {
// The shortest fragment the capture asks the server for, in microseconds.
constexpr uint32_t kLeastFragmentUs = 2500;
}  // namespace

TRecordChannel::TRecordChannel(TRecordDevice& device, const Settings& settings)
    : THandleObject(THandleKind::Record),
      FDevice(device),
      FSettings(settings),
      FFrameBytes(settings.channels * (settings.isFloat ? 4u : 2u)),
      FPeriodBytes(std::max<size_t>(1, size_t(settings.rate) * settings.periodMs / 1000) * FFrameBytes),
      FBlock(new uint8_t[FPeriodBytes]())
{
}

TRecordChannel::~TRecordChannel() { close(); }

BASS_CHANNELINFO TRecordChannel::info() const
{
    return {FSettings.rate, FSettings.channels, FSettings.isFloat ? DWORD(BASS_SAMPLE_FLOAT) : 0u};
}

bool TRecordChannel::open()
{
    TPulseLoop& loop = FDevice.loop();
    const pa_sample_spec format = SampleFormat(FSettings.rate, FSettings.channels, FSettings.isFloat);
    pa_channel_map map;
    pa_channel_map_init_extend(&map, FSettings.channels, PA_CHANNEL_MAP_DEFAULT);
    FStream = pa_stream_new(loop.context(), "Veltrane capture", &format, &map);
    if (!FStream)
        return false;
    pa_stream_set_read_callback(FStream, &TRecordChannel::onRead, this);
    pa_stream_set_state_callback(FStream, &TRecordChannel::onState, this);

    // Fragments of a quarter period with an adjusted latency: otherwise the server hands monitor
    // audio over in blocks of up to 2 s. Not a whole period: the server sends a fragment when it
    // is full on the source's own timing, so each block would be complete up to a period after
    // its last sound was captured, at a moment that slides against the output's requests. With
    // a source and a sink on different timers (any two devices) the queue before each push then
    // swings by a fragment, and in the low-latency mode its low points ran the output dry once
    // every capture block for seconds at a time. But never under kLeastFragmentUs: each fragment
    // is a wake-up of the recording thread, which is most of its cost, and a quarter of a 5 ms
    // block was 800 of them a second.
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(std::max<size_t>(4 * FPeriodBytes,
                                               size_t(FSettings.rate) * FSettings.bufferMs / 1000 * FFrameBytes));
    const size_t periodFrames = FPeriodBytes / FFrameBytes;
    const size_t leastFrames = size_t(FSettings.rate) * kLeastFragmentUs / 1000000;
    attr.fragsize = uint32_t(std::max<size_t>(1, std::min(periodFrames, std::max(periodFrames / 4, leastFrames))) *
                             FFrameBytes);
    attr.tlength = attr.minreq = attr.prebuf = uint32_t(-1);
    FRunning = true;
    // The recording stays on its source: when the source goes, the server ends the stream (the
    // failure notice tells) instead of moving it to another source. Timing updates tell the
    // source's latency, a part of the route's delay.
    if (pa_stream_connect_record(FStream, FDevice.sourceName().c_str(), &attr,
                                 pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                   PA_STREAM_AUTO_TIMING_UPDATE)) >= 0 &&
        loop.waitUntilReady(FStream))
        return true;
    close();
    return false;
}

void TRecordChannel::onState(pa_stream* stream, void* self)
{
    auto* c = static_cast<TRecordChannel*>(self);
    c->FDevice.loop().signal();
    c->FFailure.stateChanged(stream, c->handle());
}

void TRecordChannel::close()
{
    FRunning = false;
    if (FStream) {
        pa_stream_set_read_callback(FStream, nullptr, nullptr);
        pa_stream_set_state_callback(FStream, nullptr, nullptr);
        pa_stream_disconnect(FStream);
        pa_stream_unref(FStream);
        FStream = nullptr;
    }
}

void TRecordChannel::setRunning(bool running)
{
    FRunning = running;
    if (!running)
        FFilled = 0;  // a restart begins with a fresh block
    if (FStream)
        if (pa_operation* op = pa_stream_cork(FStream, running ? 0 : 1, nullptr, nullptr))
            pa_operation_unref(op);
}

std::atomic<int64_t> captureBlockEndNs{0};

void TRecordChannel::onRead(pa_stream* stream, size_t, void* self)
{
    auto* c = static_cast<TRecordChannel*>(self);
    if (const pa_timing_info* t = pa_stream_get_timing_info(stream))
        c->FSourceSeconds.store(float(double(t->source_usec) * 1e-6), std::memory_order_relaxed);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t n = 0;
        if (pa_stream_peek(stream, &data, &n) < 0 || n == 0)
            break;
        // What arrives now ends with the newest sound captured; a block that ends earlier in it
        // is older by what follows it.
        c->FArrivalNs = monotonicNanoseconds();
        c->timeArrival(stream, n);
        if (c->FRunning.load())
            c->feed(static_cast<const uint8_t*>(data), n);  // data is null for a hole: silence
        pa_stream_drop(stream);
    }
}

// How long before it arrives here the newest sound of a read (`bytes` from the read position) was
// heard: as of the last timing update, the sound at the server's write position was captured the
// source's latency before it, or, on a monitor, is heard the monitored sink's latency after it
// (a monitor carries the sink's sound as the sink takes it in, before it plays it); the sound
// read now lies as far from that position as it is in the stream. Negative on a monitor. The
// least of each second is kept: the reads that came on time, as the push stream's delay counts.
void TRecordChannel::timeArrival(pa_stream* stream, size_t bytes)
{
    const pa_timing_info* t = pa_stream_get_timing_info(stream);
    if (!t || t->write_index_corrupt || t->read_index_corrupt || (t->timestamp.tv_sec == 0 && t->timestamp.tv_usec == 0))
        return;
    timeval now;
    pa_gettimeofday(&now);
    const double since = double(pa_timeval_diff(&now, &t->timestamp)) * 1e-6 *
                         (pa_timeval_cmp(&now, &t->timestamp) >= 0 ? 1.0 : -1.0);
    const double ahead = double(t->read_index + int64_t(bytes) - t->write_index) /
                         double(pa_bytes_per_second(pa_stream_get_sample_spec(stream)));
    const double heard = since - ahead + double(t->source_usec) * 1e-6 - double(t->sink_usec) * 1e-6;
    FHeardLeast = std::min(FHeardLeast, heard);
    if (FHeardWindowNs == 0)
        FHeardWindowNs = FArrivalNs;
    if (FArrivalNs - FHeardWindowNs >= 1000000000) {
        FHeardSeconds.store(float(FHeardLeast), std::memory_order_relaxed);
        FHeardLeast = kUnmeasured;
        FHeardWindowNs = FArrivalNs;
    }
}

void TRecordChannel::feed(const uint8_t* data, size_t bytes)
{
    while (bytes > 0 && FRunning.load()) {
        const size_t n = std::min(bytes, FPeriodBytes - FFilled);
        if (data)
            std::memcpy(FBlock.get() + FFilled, data, n);
        else
            std::memset(FBlock.get() + FFilled, 0, n);
        FFilled += n;
        bytes -= n;
        if (data)
            data += n;
        if (FFilled == FPeriodBytes) {
            FFilled = 0;
            // The block's end was captured before what is still to come of this chunk.
            captureBlockEndNs.store(FArrivalNs - int64_t(1e9 * double(bytes / FFrameBytes) / FSettings.rate),
                                    std::memory_order_relaxed);
            const BOOL more = FSettings.proc(handle(), FBlock.get(), DWORD(FPeriodBytes), FSettings.user);
            captureBlockEndNs.store(0, std::memory_order_relaxed);
            if (!more) {
                // FALSE ends the recording.
                FRunning = false;
                if (pa_operation* op = pa_stream_cork(FStream, 1, nullptr, nullptr))
                    pa_operation_unref(op);
            }
        }
    }
}

}  // namespace vt::audio
