// Runs on three threads: the user interface thread (open, close, settings, under the playback
// loop's lock), the feeding thread (putData, play, slides: lock-free), and the playback thread
// (onWrite, onTimer, render: the device loop's thread).
#include "PushStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <utility>

#include <sys/eventfd.h>
#include <unistd.h>

#include "OutputDevice.h"
#include "RecordChannel.h"

namespace vt::audio {

double monotonicSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

int64_t monotonicNanoseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

namespace {
// Blocks handed to the chain are at most this long, so effects and DSPs see steady sizes.
constexpr uint32_t kMaxBlockMs = 20;
// Steps of a volume or pan slide on the server; a step after a gap longer than one and a half
// steps goes on from the value sent last (the stepping thread was held meanwhile).
constexpr pa_usec_t kVolumeStepMs = 5;
constexpr double kMostStepSeconds = 1.5 * kVolumeStepMs * 1e-3;
// The reserve the queue keeps below each push, at most: it covers a push that comes late.
constexpr uint32_t kReserveMs = 10;
// Sound that returns after the feed stopped fades in over this long; sound that runs out fades
// out over what the ring keeps back for it (this long, at most half an update period: a short
// refill leaves no room for more), once the server holds less than the next request may find
// (one update period, the fade and a margin).
constexpr uint32_t kRampInMs = 5;
constexpr uint32_t kFadeOutMs = 3;
constexpr uint32_t kDryMarginMs = 2;
// The smallest buffer: the server holds at least this much, and the queue keeps at least this
// much above the fade-out's tail (the server asks every 1.3 ms or so, and a push may come just
// after a request as well as just before).
constexpr double kLeastServerMs = 8.5;
constexpr double kLeastPushSlackMs = 1.5;
// Drop-outs closer together than this are one break in the sound.
constexpr uint32_t kSameBreakMs = 250;
// Pushes closer together than this share of a push's length come in a burst (the feed catching
// up), not in real time.
constexpr double kBurstQuietShare = 0.4;
// A burst is over once no push has come for this many pushes' length.
constexpr double kBurstOverPushes = 3.0;
// The delay control takes one measure a second, and lets the server's own level move this far
// before it follows it.
constexpr double kSteerSeconds = 1.0;
constexpr double kServerLeewayMs = 3.0;

void signalLoop(pa_context*, int, void* loop) { static_cast<TPulseLoop*>(loop)->signal(); }
}  // namespace

TPushStream::TPushStream(TOutputDevice& device, const Settings& settings)
    : THandleObject(THandleKind::Stream),
      FDevice(device),
      FSettings(settings),
      FFrameBytes(settings.channels * (settings.isFloat ? 4u : 2u)),
      // What the ring keeps back for a fade-out: kFadeOutMs, at most half an update period.
      FFadeOutFrames(size_t(settings.rate) *
                     std::min<uint32_t>(2 * kFadeOutMs, std::max<uint32_t>(1, settings.updatePeriodMs)) / 2000),
      // At least 2 s, and room for four playback buffers.
      FRing(size_t(settings.rate) * FFrameBytes * std::max<uint32_t>(2000, 4 * settings.bufferMs) / 1000,
            FFrameBytes),
      FResampler(settings.rate, settings.channels, settings.isFloat)
{
    pa_channel_map_init_extend(&FMap, settings.channels, PA_CHANNEL_MAP_DEFAULT);
    // Lives as long as the stream, so a push never writes to a descriptor closed under it.
    FPushWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    FVolumeWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    FBufferAttribute = -1.0f;
    FReserveFrames = bufferSplit().reserveFrames;
    FInputCapacity = std::max<size_t>(64, size_t(settings.rate) * kMaxBlockMs / 1000);
    FInput.reset(new uint8_t[FInputCapacity * FFrameBytes]);
}

TPushStream::~TPushStream()
{
    close();
    if (FPushWakeFd >= 0)
        ::close(FPushWakeFd);
    if (FVolumeWakeFd >= 0)
        ::close(FVolumeWakeFd);
}

uint32_t TPushStream::bufferMs() const
{
    // 0 renders with the smallest buffer (one update period); other values are clamped to the
    // playback buffer (the default is the whole buffer).
    if (FBufferAttribute == 0.0f)
        return std::max<uint32_t>(1, FSettings.updatePeriodMs);
    const uint32_t whole = std::max(FSettings.bufferMs, FSettings.updatePeriodMs);
    if (FBufferAttribute < 0.0f)
        return whole;
    const double ms = double(FBufferAttribute) * 1000.0;
    return uint32_t(std::clamp(ms, double(FSettings.updatePeriodMs), double(whole)));
}

// The buffer is shared between the server and our queue: the queue keeps a reserve for the
// gaps between pushes (up to kReserveMs, at most an update period and half the buffer), the server the rest, asked for
// an update period at a time. The smallest buffer is split otherwise. Asking for one update period
// in requests of as much, the server asked again only once it held nothing but the sink's own
// few milliseconds, too little for its request to reach us through a busy server and come back:
// about one drop-out a minute on an idle machine. So the server is asked for 1.4 update periods
// in requests of a quarter, and asks while it holds three times what it asks for. The queue here
// keeps the fade-out's few milliseconds and a little more: keeping only the fade-out, the last
// request before each push found nothing it could hand over, and once every push the server fell
// to 2 or 3 ms (route_quality, Bufferless, traced: its level when it asked, 1st percentile 3.4 ms
// against 5.3 ms with 1.5 ms more kept here, at 34.4 ms of delay). At the shortest refill (3 ms,
// the 5 ms capture block) that gave the server 4.2 ms, most of it the sink's own latency, and
// the queue 0.45 ms above the fade-out's tail: traced, the request just before a push found the
// queue at its tail and the server underran once every few seconds with the processors kept busy.
// So the server holds at least kLeastServerMs (6.5 ms still underran a few times a minute) and
// the queue keeps kLeastPushSlackMs above a shorter tail: a millisecond or two more delay, and
// five minutes without an underrun but beside a stall of the machine.
TPushStream::BufferSplit TPushStream::bufferSplit() const
{
    const double rate = FSettings.rate;
    const double period = std::max<uint32_t>(1, FSettings.updatePeriodMs) * 1e-3;
    if (FBufferAttribute == 0.0f)
        return {uint32_t(std::max(1.4 * period, kLeastServerMs * 1e-3) * rate), uint32_t(0.25 * period * rate),
                uint32_t(FFadeOutFrames + std::max(0.15 * period, kLeastPushSlackMs * 1e-3) * rate)};
    const uint32_t whole = bufferMs();
    // A shorter refill (a shorter capture block) needs a shorter reserve.
    const uint32_t reserveMs = std::min({kReserveMs, std::max<uint32_t>(1, FSettings.updatePeriodMs), whole / 2});
    const uint32_t serverFrames = uint32_t(uint64_t(FSettings.rate) * (whole - reserveMs) / 1000);
    return {serverFrames, std::min(serverFrames, uint32_t(period * rate)),
            uint32_t(uint64_t(FSettings.rate) * reserveMs / 1000)};
}

pa_buffer_attr TPushStream::bufferAttr() const
{
    const BufferSplit split = bufferSplit();
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = std::max(1u, split.serverFrames) * FFrameBytes;
    attr.minreq = std::max(1u, split.requestFrames) * FFrameBytes;
    attr.prebuf = 0;  // no server pre-buffer: plays at once and never stops on an underrun
    attr.fragsize = uint32_t(-1);
    return attr;
}

bool TPushStream::open()
{
    TPulseLoop& loop = FDevice.loop();
    if (FDevice.noSound()) {
        // Renders every update period what real time asks for.
        const uint32_t period = std::max<uint32_t>(1, FSettings.updatePeriodMs);
        FScratchBytes = size_t(FSettings.rate) * FFrameBytes * std::min<uint32_t>(period, kMaxBlockMs) / 1000;
        FScratchBytes = std::max<size_t>(FFrameBytes, FScratchBytes / FFrameBytes * FFrameBytes);
        FScratch.reset(new uint8_t[FScratchBytes]);
        FNoSoundStart = monotonicSeconds();
        FNoSoundFrames = 0;
        struct timeval first;
        pa_gettimeofday(&first);
        FTimer = loop.api()->time_new(loop.api(), &first, &TPushStream::onTimer, this);
        return FTimer != nullptr;
    }

    const pa_sample_spec format = SampleFormat(FSettings.rate, FSettings.channels, FSettings.isFloat);
    // Our own key for the server's stream memory: a shared one (as a media role would give)
    // would carry our fades to 0 and our device over to other programs' streams.
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, "module-stream-restore.id", "sink-input-by-application-id:veltrane");
    FStream = pa_stream_new_with_proplist(loop.context(), "Veltrane output", &format, &FMap, props);
    pa_proplist_free(props);
    if (!FStream)
        return false;
    pa_stream_set_write_callback(FStream, &TPushStream::onWrite, this);
    if (FPushWakeFd >= 0)
        FPushWake = loop.api()->io_new(loop.api(), FPushWakeFd, PA_IO_EVENT_INPUT, &TPushStream::onPushWake, this);
    // Slides step between refills too, in small steps; the timer sleeps while none runs, and a
    // slide request wakes it.
    FTimer = loop.api()->time_new(loop.api(), nullptr, &TPushStream::onVolumeTimer, this);
    if (FVolumeWakeFd >= 0)
        FVolumeWake = loop.api()->io_new(loop.api(), FVolumeWakeFd, PA_IO_EVENT_INPUT, &TPushStream::onVolumeWake, this);
    pa_stream_set_state_callback(FStream, &TPushStream::onState, this);
    pa_stream_set_underflow_callback(FStream, &TPushStream::onUnderflow, this);
    FUnderflowed = false;

    // Start at the volume and pan set so far.
    pa_cvolume cv = serverVolume(FVolume.current(), FPan.current());
    FSentVolume = FVolume.current();
    sentPan = FPan.current();

    const pa_buffer_attr attr = bufferAttr();
    // Without the "DirectSound" flag the server fits the device latency to our buffer (the
    // low-latency path); with it our buffer comes on top of the device's own latency.
    // Timing updates let the delay control read the server's level at any moment.
    // The stream stays on its sink: when the sink goes, the server ends the stream (the failure
    // notice tells) instead of moving it to another sink, which may be the one recorded.
    int flags = PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE;
    if (!(FDevice.flags() & BASS_DEVICE_DSOUND))
        flags |= PA_STREAM_ADJUST_LATENCY;
    if (pa_stream_connect_playback(FStream, FDevice.sinkName().c_str(), &attr, pa_stream_flags_t(flags), &cv,
                                   nullptr) >= 0 &&
        loop.waitUntilReady(FStream)) {
        // WirePlumber puts the volume it remembers from the program's last stream (which faded
        // to 0 before it was freed) on a new stream as it appears, over the one asked for here:
        // ours is sent again now that the stream is ready.
        FSentVolume = -1.0;
        applyVolume();
        return true;
    }
    close();
    return false;
}

void TPushStream::onState(pa_stream* stream, void* self)
{
    auto* s = static_cast<TPushStream*>(self);
    s->FDevice.loop().signal();
    s->FFailure.stateChanged(stream, s->handle());
}

void TPushStream::close()
{
    TPulseLoop& loop = FDevice.loop();
    if (FTimer) {
        loop.api()->time_free(FTimer);
        FTimer = nullptr;
    }
    if (FPushWake) {
        loop.api()->io_free(FPushWake);
        FPushWake = nullptr;
    }
    if (FVolumeWake) {
        loop.api()->io_free(FVolumeWake);
        FVolumeWake = nullptr;
    }
    FOwed.store(false, std::memory_order_relaxed);
    if (FStream) {
        pa_stream_set_write_callback(FStream, nullptr, nullptr);
        pa_stream_set_state_callback(FStream, nullptr, nullptr);
        pa_stream_set_underflow_callback(FStream, nullptr, nullptr);
        pa_stream_disconnect(FStream);
        pa_stream_unref(FStream);
        FStream = nullptr;
    }
}

// Feeding thread. Each push is timed, for the delay control on the playback thread.
DWORD TPushStream::putData(const void* data, DWORD bytes)
{
    if (bytes == 0 || !data)
        return DWORD(FRing.queued());
    // Timed before it joins the ring: a render that meets the new time with the old ring only
    // underestimates the queue, which the delay control passes over. Fed from the record
    // callback, the time is when the block's last sound was captured.
    const int64_t captured = captureBlockEndNs.load(std::memory_order_relaxed);
    const int64_t now = monotonicNanoseconds();
    FLastPushFrames.store(bytes / FFrameBytes, std::memory_order_relaxed);
    const auto quiet = int64_t(kBurstQuietShare * nanosecondsOf(bytes / FFrameBytes));
    const bool paced = now - FLastArrivalNs.load(std::memory_order_relaxed) >= quiet;
    FPacedPushes.store(paced ? std::min<uint32_t>(FPacedPushes.load(std::memory_order_relaxed) + 1, 2) : 0,
                       std::memory_order_relaxed);
    FLastArrivalNs.store(now, std::memory_order_relaxed);
    FLastPushNs.store(captured ? captured : now, std::memory_order_seq_cst);
    const DWORD after = DWORD(FRing.write(data, bytes));
    FPushes.fetch_add(1, std::memory_order_release);
    if (FOwed.exchange(false, std::memory_order_acq_rel) && FPushWakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(FPushWakeFd, &one, sizeof one);
    }
    return after;
}

void TPushStream::play(bool restart)
{
    if (restart)
        FRing.clear();
    int state = FState.load(std::memory_order_acquire);
    // Already playing or stalled: nothing changes (a stalled stream resumes on its own).
    if (state == BASS_ACTIVE_STOPPED)
        FState.compare_exchange_strong(state, BASS_ACTIVE_PLAYING, std::memory_order_acq_rel);
}

void TPushStream::stop() { FState.store(BASS_ACTIVE_STOPPED, std::memory_order_release); }

BASS_CHANNELINFO TPushStream::info() const
{
    return {FSettings.rate, FSettings.channels, FSettings.isFloat ? DWORD(BASS_SAMPLE_FLOAT) : 0u};
}

// The server gets the new split whenever it changes, not only with the buffer's length: at the
// 20 ms capture block the smallest buffer is as long as the whole one (an update period) but
// split otherwise, and the server went on with the whole buffer's split (5 ms of the stream in
// requests of 5 ms, where the smallest buffer asks for 14 ms in requests of 2.5 ms).
void TPushStream::setBufferAttribute(float seconds)
{
    const BufferSplit before = bufferSplit();
    FBufferAttribute = std::max(0.0f, seconds);
    const BufferSplit after = bufferSplit();
    FReserveFrames = after.reserveFrames;
    if (FStream && (after.serverFrames != before.serverFrames || after.requestFrames != before.requestFrames)) {
        const pa_buffer_attr attr = bufferAttr();
        if (pa_operation* op = pa_stream_set_buffer_attr(FStream, &attr, nullptr, nullptr))
            pa_operation_unref(op);
        // A shorter share takes effect at once: what the server holds beyond it would otherwise
        // play out first while the queue here grows by as much, for good. Before playback starts
        // that is only silence.
        if (after.serverFrames < before.serverFrames)
            if (pa_operation* op = pa_stream_flush(FStream, nullptr, nullptr))
                pa_operation_unref(op);
    }
}

// Volume and pan are applied where the server mixes (the stream's volume on the server), not in
// the samples we queue: a change is then heard after at most one refill period plus the sink's
// own latency, where scaling our samples would be heard only after the whole playback buffer
// already queued at the old level. It also means a fade to 0 reaches the audio that was
// rendered at full level, so a stop right after it does not click. Slides step every kVolumeStepMs.
// Pan turns one side down linearly: -1 silences the right channel, 0 leaves both at the volume.
pa_cvolume TPushStream::serverVolume(float volume, float pan) const
{
    pa_cvolume cv;
    pa_cvolume_set(&cv, FSettings.channels, pa_sw_volume_from_linear(volume));
    if (FSettings.channels == 2) {
        cv.values[0] = pa_sw_volume_from_linear(volume * std::min(1.0f, 1.0f - pan));
        cv.values[1] = pa_sw_volume_from_linear(volume * std::min(1.0f, 1.0f + pan));
    }
    return cv;
}

void TPushStream::applyVolume(bool wait)
{
    const double now = monotonicSeconds();
    const float v = FVolume.advance(now, kMostStepSeconds);
    const float p = FPan.advance(now, kMostStepSeconds);
    if (!FStream || (v == FSentVolume && p == sentPan))
        return;
    if (pa_stream_get_state(FStream) != PA_STREAM_READY)
        return;
    pa_cvolume cv = serverVolume(v, p);
    TPulseLoop& loop = FDevice.loop();
    pa_operation* op = pa_context_set_sink_input_volume(
        pa_stream_get_context(FStream), pa_stream_get_index(FStream), &cv,
        wait ? &signalLoop : nullptr, &loop);
    if (wait && !loop.inLoopThread())
        loop.wait(op);
    else if (op)
        pa_operation_unref(op);
    FSentVolume = v;
    sentPan = p;
}

// Playback thread. Plays the queue through the resampler, into `out` (room for `frames`), with
// `serverSeconds` of sound still queued on the server; returns the frames made. The first render
// after a play (or after the feed ran dry) lays down once the silence that makes up the reserve.
// From then on every frame is the queue's: when the ring runs short of a request, it hands over
// what it has and lets the server play from its own buffer until the next push. Only when the
// server is about to run dry has the feed really stopped: what the ring kept back fades out,
// and silence follows until sound returns.
size_t TPushStream::render(uint8_t* out, size_t frames, double serverSeconds)
{
    int state = FState.load(std::memory_order_acquire);
    if (state == BASS_ACTIVE_STOPPED) {
        std::memset(out, 0, frames * FFrameBytes);  // silence, nothing consumed
        FSound = Sound::Idle;
        return frames;
    }
    if (FSound != Sound::Playing) {
        const int64_t now = monotonicNanoseconds();
        if (FRing.queued() < FFrameBytes || !feedIsBack(now)) {
            std::memset(out, 0, frames * FFrameBytes);
            if (FSound == Sound::Idle) {
                FSound = Sound::Stalled;  // played with nothing queued
                FPushesAtStall = FPushes.load(std::memory_order_acquire);
                FState.compare_exchange_strong(state, BASS_ACTIVE_STALLED, std::memory_order_acq_rel);
            }
            // Waiting, the queue keeps no more than the buffer and the reserve: older sound would
            // only be heard late.
            const size_t most = (size_t(FSettings.rate) * bufferMs() / 1000 + FReserveFrames) * FFrameBytes;
            if (const size_t queued = FRing.queued() / FFrameBytes * FFrameBytes; queued > most)
                FRing.discard(queued - most);
            return frames;
        }
        startSound(frames, now);
        if (state == BASS_ACTIVE_STALLED)
            FState.compare_exchange_strong(state, BASS_ACTIVE_PLAYING, std::memory_order_acq_rel);
    }

    const size_t lead = std::min(FLeadFrames, frames);
    std::memset(out, 0, lead * FFrameBytes);
    FLeadFrames -= lead;
    const size_t kept = FFadeOutFrames;
    size_t done = lead + resample(out + lead * FFrameBytes, frames - lead, kept);
    if (FRampedIn < FRampInFrames && done > lead) {
        const size_t n = std::min(FRampInFrames - FRampedIn, done - lead);
        ramp(out + lead * FFrameBytes, n, FRampedIn, FRampInFrames, true);
        FRampedIn += n;
    }
    // Dry: the server is about to run out, and no push has come for longer than a push lasts
    // plus that margin (a server whose timing lags must not turn a late push into a fade).
    const double dry = double(FSettings.updatePeriodMs + kDryMarginMs) * 1e-3 + double(kept) / FSettings.rate;
    const double sincePush = double(monotonicNanoseconds() - FLastPushNs.load(std::memory_order_acquire)) * 1e-9;
    const double pushSeconds = double(FLastPushFrames.load(std::memory_order_relaxed)) / FSettings.rate;
    if (done < frames && serverSeconds < dry && sincePush > pushSeconds + dry) {
        // The feed has stopped: what was kept back fades out, then silence until it returns.
        const size_t tail = resample(out + done * FFrameBytes, frames - done, 0);
        ramp(out + done * FFrameBytes, tail, 0, tail, false);
        chainRun(out, lead, done + tail);
        std::memset(out + (done + tail) * FFrameBytes, 0, (frames - done - tail) * FFrameBytes);
        FSound = Sound::Stalled;
        countDropOut();
        FPushesAtStall = FPushes.load(std::memory_order_acquire);
        FInputFrames = 0;
        if (state == BASS_ACTIVE_PLAYING)
            FState.compare_exchange_strong(state, BASS_ACTIVE_STALLED, std::memory_order_acq_rel);
        return frames;
    }
    chainRun(out, lead, done);
    return done;
}

// Whether a stream that is not playing may start with what is queued. A first play starts at
// once. A stream that ran dry starts again once the feed is back at its pace: a feed that stopped
// because the server held its sound back gets all of it at once, and the start places only what
// is there; sound that joined the queue after the start would stay in it, as delay. The feed is
// back when, since the stall, two pushes in a row came a quiet gap after the one before (the
// first push after the stall does not tell: a burst's first block comes after a long gap too), or
// the last push came at its pace and a quiet gap ago. The second alone is not enough: a feed on
// the server's own clock (the capture callback) pushes at a fixed moment of each request cycle,
// and a request that always comes just after a push would never see the gap. One gap alone is
// not enough either: the machine may hold the feeding thread in the middle of a burst for 10 to
// 25 ms, and the burst's rest would then stay queued as delay. A burst that ends without a push at
// its pace after it is over once no push has come for kBurstOverPushes pushes' length.
bool TPushStream::feedIsBack(int64_t now) const
{
    if (FSound != Sound::Stalled)
        return true;
    const uint32_t since = FPushes.load(std::memory_order_acquire) - FPushesAtStall;
    if (since == 0)
        return false;
    const double pushNs = nanosecondsOf(FLastPushFrames.load(std::memory_order_relaxed));
    const uint32_t paced = FPacedPushes.load(std::memory_order_relaxed);
    const int64_t quiet = int64_t((paced >= 1 ? kBurstQuietShare : kBurstOverPushes) * pushNs);
    return (since >= 2 && paced >= 2) || now - FLastArrivalNs.load(std::memory_order_relaxed) >= quiet;
}

// Effects and DSPs see the sound, before volume and pan, in blocks of at most kMaxBlockMs.
void TPushStream::chainRun(uint8_t* out, size_t fromFrame, size_t toFrame)
{
    const size_t block = std::max<size_t>(1, size_t(FSettings.rate) * kMaxBlockMs / 1000) * FFrameBytes;
    for (size_t at = fromFrame * FFrameBytes; at < toFrame * FFrameBytes; at += block)
        FChain.run(out + at, uint32_t(std::min(block, toFrame * FFrameBytes - at)), FSettings.isFloat,
                   FSettings.channels);
}

// Places the sound so that, just before the next push, the queue holds the reserve: silence makes
// up what is missing (this request goes to the server now; the queue drains until the next push
// is due), and a queue longer than that loses its oldest frames, which play at volume 0 anyway.
void TPushStream::startSound(size_t requestFrames, int64_t now)
{
    const double sincePush = double(now - FLastPushNs.load(std::memory_order_acquire)) * 1e-9;
    const double pushFrames = FLastPushFrames.load(std::memory_order_relaxed);
    const double untilPush = std::max(0.0, pushFrames - sincePush * FSettings.rate);
    const double queued = double(FRing.queued() / FFrameBytes);
    const long lead = std::lround(FReserveFrames + untilPush + double(requestFrames) - queued);
    FLeadFrames = size_t(std::max(0L, lead));
    if (lead < 0)
        FRing.discard(size_t(-lead) * FFrameBytes);
    FInputFrames = 0;
    FResampler.reset();
    FResampler.setRatio(1.0);
    FControl.reset(reserveSeconds());
    FRefill = -1.0;
    FAnchor = -1.0;
    FWindowMax = 0.0;
    FRecentCount = 0;
    FLastSteerNs = now;
    FRampInFrames = size_t(FSettings.rate) * kRampInMs / 1000;
    FRampedIn = 0;
    FSound = Sound::Playing;
}

// The delay control, at each request of the server (before it is served). The queue ahead of the
// block pushed last, at the moment it was pushed: everything queued now (the ring, the render's
// hold, what the server holds) less that block, plus what has played since it came. A block that
// comes late finds less ahead of it but is itself older by as much, so the delay is the queue met
// by the blocks that come on time: the largest in each second. Held against the server's level
// right after a refill plus the reserve, it keeps the ring from running dry just before a push,
// and the delay where the start put it. (A push is timed by when its sound was captured; the
// time it was cut from what the server sent wanders with the server's own block size.)
void TPushStream::steer(double serverSeconds, bool serverDry)
{
    if (FSound != Sound::Playing || FRefill < 0)
        return;
    const int64_t now = monotonicNanoseconds();
    const double rate = FSettings.rate;
    const double sincePush = double(now - FLastPushNs.load(std::memory_order_acquire)) * 1e-9;
    const double queued = double(FRing.queued() / FFrameBytes + FInputFrames + FLeadFrames) / rate;
    const double beforePush = queued + serverSeconds - FLastPushFrames.load(std::memory_order_relaxed) / rate + sincePush;
    // A server that has played dry tells nothing: its level stops at 0 while the time since the
    // push runs on, and the queue would read as long as the wait. Counted, those waits made the
    // control drain the ring to its last few milliseconds, which made the server run dry again.
    if (!serverDry)
        FWindowMax = std::max(FWindowMax, beforePush);
    const double elapsed = double(now - FLastSteerNs) * 1e-9;
    if (elapsed < kSteerSeconds)
        return;
    if (FWindowMax <= 0.0) {
        FLastSteerNs = now;  // a second without a measure (the server dry throughout) tells nothing
        return;
    }
    // A second in which every push came late (a hiccup of the server's) is passed over: the
    // median of the last three seconds.
    FRecentMax[FRecentCount++ % 3] = FWindowMax;
    const double queue = FRecentCount < 3 ? FWindowMax
                                           : std::max(std::min(FRecentMax[0], FRecentMax[1]),
                                                      std::min(std::max(FRecentMax[0], FRecentMax[1]), FRecentMax[2]));
    // The delay of the block pushed last: the queue ahead of it, the block itself, and what the
    // resampler holds (taken from the queue, not yet played).
    FDelaySeconds.store(float(queue + double(FLastPushFrames.load(std::memory_order_relaxed) + FResampler.heldFrames()) / rate),
                        std::memory_order_relaxed);
    FServerSeconds.store(float(FRefill), std::memory_order_relaxed);
    // The delay is held where the start put it, against the server's level at the first measure;
    // only when the server's own level moves further than kServerLeewayMs does the reference
    // follow it, so the reserve left in the ring stays near its size.
    if (FAnchor < 0) {
        // The first measure: what the start laid down is the reserve to keep (within reason).
        FAnchor = FRefill;
        FControl.reset(std::clamp(queue - FAnchor, 0.5 * reserveSeconds(), 2.0 * reserveSeconds()));
    }
    FAnchor = std::clamp(FAnchor, FRefill - kServerLeewayMs * 1e-3, FRefill + kServerLeewayMs * 1e-3);
    FResampler.setRatio(FControl.update(queue - FAnchor, elapsed));
    FWindowMax = 0.0;
    FLastSteerNs = now;
}

// The server's level right after a refill, smoothed over a couple of seconds.
void TPushStream::refilled(double serverSeconds)
{
    FRefill = FRefill < 0 ? serverSeconds : FRefill + (serverSeconds - FRefill) * 0.01;
}

// What the server holds of the stream now, in seconds (-1 before it knows): its buffer and the
// sink's latency as of the last timing update, played on in real time since then. (The
// library's own interpolation smooths its clock estimate and was seen here to run 0.2 % fast for
// seconds, then jump back: a steady error the delay control would follow.)
double TPushStream::serverLatency(pa_stream* stream)
{
    const pa_timing_info* t = pa_stream_get_timing_info(stream);
    if (!t || t->write_index_corrupt || t->read_index_corrupt)
        return -1.0;
    const pa_sample_spec* format = pa_stream_get_sample_spec(stream);
    timeval now;
    pa_gettimeofday(&now);
    const double buffered = double(t->write_index - t->read_index) / double(pa_bytes_per_second(format));
    const double since = double(pa_timeval_diff(&now, &t->timestamp)) * 1e-6;
    return std::max(0.0, buffered + double(t->sink_usec) * 1e-6 - since);
}

// Makes up to `frames` output frames from the ring through the resampler, leaving at least
// `keepFrames` in the ring; returns how many it made.
size_t TPushStream::resample(uint8_t* out, size_t frames, size_t keepFrames)
{
    size_t made = 0;
    while (made < frames) {
        if (FInputFrames == 0) {
            const size_t available = FRing.queued() / FFrameBytes;
            if (available <= keepFrames)
                break;
            // A little more than the ratio needs, so one pass fills the request.
            const size_t wanted = size_t(double(frames - made) * FResampler.ratio()) + 8;
            const size_t take = std::min({FInputCapacity, available - keepFrames, wanted});
            FInputFrames = FRing.read(FInput.get(), take * FFrameBytes) / FFrameBytes;
            if (FInputFrames == 0)
                break;
        }
        uint32_t in = uint32_t(FInputFrames);
        uint32_t made1 = uint32_t(frames - made);
        FResampler.process(FInput.get(), in, out + made * FFrameBytes, made1);
        if (in > 0 && in < FInputFrames)
            std::memmove(FInput.get(), FInput.get() + size_t(in) * FFrameBytes, (FInputFrames - in) * FFrameBytes);
        FInputFrames -= in;
        made += made1;
        if (in == 0 && made1 == 0)
            break;
    }
    return made;
}

// Frames `from` to `from + frames` of a linear fade `length` frames long: in (0 to 1) or out
// (1 to 0).
void TPushStream::ramp(uint8_t* out, size_t frames, size_t from, size_t length, bool in)
{
    const size_t channels = FSettings.channels;
    for (size_t i = 0; i < frames; ++i) {
        const float step = float(from + i + 1) / float(length + 1);
        const float g = in ? step : 1.0f - step;
        for (size_t c = 0; c < channels; ++c) {
            if (FSettings.isFloat) {
                auto* p = reinterpret_cast<float*>(out) + i * channels + c;
                *p *= g;
            } else {
                auto* p = reinterpret_cast<int16_t*>(out) + i * channels + c;
                *p = int16_t(std::lrint(*p * g));
            }
        }
    }
}

void TPushStream::onWrite(pa_stream*, size_t bytes, void* self) { static_cast<TPushStream*>(self)->serve(bytes); }

// A push that finds a request left short: the server has asked for more than the queue held, and
// would otherwise ask again only once it has played another request's worth. With the feed and
// the output on devices of their own timers, a push that came just after a request then waited
// for the next one, and the server ran dry before it, once every push while the two timers'
// phases passed that point.
void TPushStream::onPushWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self)
{
    auto* s = static_cast<TPushStream*>(self);
    uint64_t count;
    [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
    if (!s->FStream || pa_stream_get_state(s->FStream) != PA_STREAM_READY)
        return;
    if (const size_t writable = pa_stream_writable_size(s->FStream); writable != size_t(-1) && writable > 0)
        s->serve(writable);
}

// Playback thread: fills what the server asks for, `bytes`, as far as the queue allows.
void TPushStream::serve(size_t bytes)
{
    const double before = serverLatency(FStream);
    if (before >= 0)
        steer(before, before == 0.0);
    // Owed until filled: a push that comes while this renders wakes the playback thread again.
    FOwed.store(true, std::memory_order_release);
    bool filled = bytes < FFrameBytes;
    while (bytes >= FFrameBytes) {
        void* data = nullptr;
        size_t n = bytes;
        if (pa_stream_begin_write(FStream, &data, &n) < 0 || !data)
            break;
        const size_t frames = std::min(n, bytes) / FFrameBytes;
        const size_t made = frames ? render(static_cast<uint8_t*>(data), frames, std::max(0.0, before)) : 0;
        if (made == 0) {
            pa_stream_cancel_write(FStream);
            break;
        }
        pa_stream_write(FStream, data, made * FFrameBytes, nullptr, 0,
                        writeBehindReader() ? PA_SEEK_RELATIVE_ON_READ : PA_SEEK_RELATIVE);
        if (made < frames)
            break;  // the rest when the next push has come
        bytes -= made * FFrameBytes;
        filled = bytes < FFrameBytes;
    }
    if (filled)
        FOwed.store(false, std::memory_order_release);
    if (const double after = serverLatency(FStream); after >= 0)
        refilled(after);
    applyVolume();
}

// The server played the stream dry. Without a pre-buffer it plays on through an underrun with
// silence, and pipewire-pulse then went on playing silence for good (seen after a burst of load)
// while this stream kept writing at its own position: what it wrote lay behind what the server
// reads. So the next write goes where the server reads. And the underrun is a
// drop-out, unless the sound had stopped already; counted from the first measure of the delay on:
// while the server's buffer fills after a start, it may report running short before the sound
// has come.
void TPushStream::onUnderflow(pa_stream*, void* self)
{
    auto* s = static_cast<TPushStream*>(self);
    s->FUnderflowed = true;
    pa_gettimeofday(&s->FUnderflowAt);
    if (s->FSound == Sound::Playing && s->FAnchor >= 0)
        s->countDropOut();
}

// One break in the sound counts once: when the feed stops, the server may run dry and say so
// just before the fade notices it, or say so again while it refills; notices that come within
// kSameBreakMs of the break counted last are part of it.
void TPushStream::countDropOut()
{
    const int64_t now = monotonicNanoseconds();
    if (FLastDropOutNs != 0 && now - FLastDropOutNs < int64_t(kSameBreakMs) * 1000000)
        return;
    FLastDropOutNs = now;
    FDropOuts.fetch_add(1, std::memory_order_relaxed);
}

// After an underflow notice: whether the next write must go where the server reads, because
// what this stream writes lies behind it. The notice comes late; on PulseAudio the stream has
// mostly written on by then, and a write at the read position would cut into sound still queued
// (a click every time, in the low-latency mode). So the server's indices decide, as of a timing
// update made after the notice; until one comes, the write goes on where it is.
bool TPushStream::writeBehindReader()
{
    if (!FUnderflowed)
        return false;
    const pa_timing_info* t = pa_stream_get_timing_info(FStream);
    if (!t || t->write_index_corrupt || t->read_index_corrupt || pa_timeval_cmp(&t->timestamp, &FUnderflowAt) < 0)
        return false;
    FUnderflowed = false;
    return t->write_index <= t->read_index;
}

void TPushStream::renderNoSound()
{
    const double now = monotonicSeconds();
    const uint64_t due = uint64_t((now - FNoSoundStart) * FSettings.rate);
    // After a long stall (a suspended machine) do not render the backlog at once.
    if (due > FNoSoundFrames + FSettings.rate)
        FNoSoundFrames = due - FSettings.rate / 10;
    steer(0.0);
    while (FNoSoundFrames < due) {
        const uint64_t frames = std::min<uint64_t>(due - FNoSoundFrames, FScratchBytes / FFrameBytes);
        // Nothing is queued beyond what is due: a short ring runs dry at once.
        const size_t made = render(FScratch.get(), size_t(frames), 0.0);
        FNoSoundFrames += made ? made : frames;
    }
    refilled(0.0);
    FVolume.advance(now);
    FPan.advance(now);
}

// Any thread, lock-free. The request is in place before the wake, so the playback thread finds
// it whether it wakes for this one or is stepping already. (On the no-sound device nothing
// watches the wake: its render timer advances the slides.)
void TPushStream::slide(TAttributeSlide& attribute, float target, uint32_t ms)
{
    attribute.slide(target, ms);
    if (FVolumeWakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(FVolumeWakeFd, &one, sizeof one);
    }
}

// A slide request: it starts now, not at the next refill (with a sink that renders far ahead the
// server asks for a refill only every few tens of milliseconds).
void TPushStream::onVolumeWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self)
{
    uint64_t count;
    [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
    static_cast<TPushStream*>(self)->stepVolume();
}

void TPushStream::onVolumeTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self)
{
    static_cast<TPushStream*>(self)->stepVolume();
}

// Playback thread: sends the volume and pan heard now, and steps again after kVolumeStepMs while
// a slide runs; with none running the timer sleeps (a set is sent where it is made, a slide
// request wakes the timer), so a steady stream costs the playback thread no wake-ups for it.
void TPushStream::stepVolume()
{
    applyVolume();
    pa_mainloop_api* api = FDevice.loop().api();
    if (FVolume.sliding() || FPan.sliding()) {
        struct timeval next;
        pa_gettimeofday(&next);
        pa_timeval_add(&next, kVolumeStepMs * PA_USEC_PER_MSEC);
        api->time_restart(FTimer, &next);
    } else {
        api->time_restart(FTimer, nullptr);
    }
}

void TPushStream::onTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* self)
{
    auto* s = static_cast<TPushStream*>(self);
    s->renderNoSound();
    struct timeval next;
    pa_gettimeofday(&next);
    pa_timeval_add(&next, pa_usec_t(std::max<uint32_t>(1, s->FSettings.updatePeriodMs)) * PA_USEC_PER_MSEC);
    api->time_restart(event, &next);
}

}  // namespace vt::audio
