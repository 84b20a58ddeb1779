// The C interface: argument checks, handle lookups and the device and stream lifetimes. Calls
// that the audio threads make (feeding, starting and sliding a stream, its state and info) are
// lock-free; the others run on the user interface thread, one at a time.
#include "AudioLibrary.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "DeviceList.h"
#include "DeviceWatch.h"
#include "ErrorCode.h"
#include "HandleTable.h"
#include "InputMapping.h"
#include "OutputDevice.h"
#include "ProcessingChain.h"
#include "PushStream.h"
#include "RecordChannel.h"
#include "RecordDevice.h"

using namespace vt::audio;
using vt::THandleKind;
using vt::THandleTable;

namespace {

// Upper bound for the rate in BASS_StreamCreate and BASS_RecordStart; a rate of 0 is refused too.
constexpr uint32_t kMaxRate = 384000;
// Most channels a stream or recording channel may have; 0 is refused.
constexpr uint32_t kMaxChannels = 8;
// A stream stopped or freed while audible fades out over this long first.
constexpr DWORD kStopFadeMs = 20;

// All library state sits in this one object: the handle table, the open output and record devices
// with the handles made on them, free syncs and the device watch. Calls that only read a channel
// take the table's Reader; those that add or remove objects hold api.
struct TLibrary {
    std::recursive_mutex api;  // user-interface calls, one at a time
    THandleTable table;
    TDeviceList devices;
    // Configuration read when later streams and recording channels are made; atomic, so
    // BASS_SetConfig and BASS_GetConfig need no lock.
    std::atomic<uint32_t> bufferMs{500};
    std::atomic<uint32_t> updatePeriodMs{100};
    std::atomic<uint32_t> recordBufferMs{2000};
    std::atomic<uint32_t> srcQuality{1};

    std::unique_ptr<TOutputDevice> output;
    // Handles of streams made on output, so freeOutput can free each before the device closes.
    std::vector<uint32_t> streams;
    std::unique_ptr<TRecordDevice> record;
    std::vector<uint32_t> records;

    std::mutex watchMutex;  // apart from api: the watch's callback may wait for the api holder
    std::unique_ptr<TDeviceWatch> watch;

    // Free syncs on streams.
    struct Sync {
        // The handle given back by BASS_ChannelSetSync; channel is the stream whose free fires
        // proc.
        HSYNC handle;
        DWORD channel;
        SYNCPROC* proc;
        void* user;
    };
    std::vector<Sync> syncs;
    // Sync handles start at 1, since 0 is BASS_ChannelSetSync's failure value.
    HSYNC nextSync = 1;

    ~TLibrary();
    void freeStream(TPushStream* stream);
    void freeOutput();
    void freeRecord();
};

TLibrary& lib()
{
    // A function-local static, built on first use; its destructor frees whatever is still open at
    // program end.
    static TLibrary library;
    return library;
}

// Lookups under the api mutex: only holders of that mutex remove objects, so the pointer stays
// valid while it is held.
template <typename T>
T* find(uint32_t handle, THandleKind kind)
{
    // The reader ends with this call, so the returned pointer stays valid only because the caller
    // holds api.
    THandleTable::Reader reader(lib().table);
    return reader.get<T>(handle, kind);
}

// One record of a channel, a push stream's or a recording channel's, as `read` takes it from
// either, copied to `out`.
template <typename Record, typename Read>
BOOL readChannel(DWORD handle, Record* out, Read read)
{
    // The reader is held until the record is copied to out.
    THandleTable::Reader reader(lib().table);
    if (!out)
        return fail(BASS_ERROR_ILLPARAM, FALSE);
    // The handle is tried as a push stream first, then as a recording channel.
    if (auto* s = reader.get<TPushStream>(handle, THandleKind::Stream)) {
        *out = read(*s);
        return fail(BASS_OK, TRUE);
    }
    if (auto* c = reader.get<TRecordChannel>(handle, THandleKind::Record)) {
        *out = read(*c);
        return fail(BASS_OK, TRUE);
    }
    return fail(BASS_ERROR_HANDLE, FALSE);
}

// A call about `stream` made from inside its processing (a DSP on the playback thread). Checked
// before the api mutex is taken: the user interface thread may hold it while it waits for the
// playback loop's lock, which the calling thread holds.
bool fromInsideChain(DWORD stream)
{
    THandleTable::Reader reader(lib().table);
    auto* s = reader.get<TPushStream>(stream, THandleKind::Stream);
    // Only a live stream whose chain says the calling thread is its runner counts; an unknown
    // handle gives false and goes on to the normal lookup.
    return s && s->chain().calledFromRunner();
}

void TLibrary::freeStream(TPushStream* stream)
{
    // Unpublish the stream and its chain first, so no lookup still reaches them.
    {
        // Closed under the loop's lock, so the playback thread is not rendering this stream while
        // it closes.
        TPulseLoop::Lock lock(output->loop());
        stream->close();
    }
    // The chain's entries are taken out and their handles removed, so FX and DSP handles of a
    // freed stream no longer resolve.
    for (TChainEntry* e : stream->chain().takeAll())
        table.remove(e->handle());
    const uint32_t handle = stream->handle();
    std::erase(streams, handle);
    table.remove(handle);

    // Whoever asked hears that the stream is gone.
    std::vector<Sync> fired;
    // Matching syncs leave the list before any proc runs; api is recursive, so a proc may call
    // back into the library without changing the list being walked.
    std::erase_if(syncs, [&](const Sync& sync) {
        if (sync.channel != handle)
            return false;
        fired.push_back(sync);
        return true;
    });
    // Each proc gets its sync handle, the freed stream's handle, data 0 and its user pointer.
    for (const Sync& sync : fired)
        sync.proc(sync.handle, handle, 0, sync.user);
}

void TLibrary::freeOutput()
{
    // Iterates a copy, because freeStream erases each handle from streams.
    for (uint32_t handle : std::vector<uint32_t>(streams))
        if (auto* s = find<TPushStream>(handle, THandleKind::Stream))
            freeStream(s);
    streams.clear();
    output.reset();
}

void TLibrary::freeRecord()
{
    // Each channel is closed under the record loop's lock before its handle goes; handles no
    // longer in the table are skipped.
    for (uint32_t handle : records) {
        if (auto* c = find<TRecordChannel>(handle, THandleKind::Record)) {
            {
                TPulseLoop::Lock lock(record->loop());
                c->close();  // no callback after this
            }
            table.remove(handle);
        }
    }
    records.clear();
    record.reset();
}

TLibrary::~TLibrary()
{
    // The watch goes first and outside api: its callback may wait for api, so resetting it while
    // api is held could wait forever.
    watch.reset();
    std::lock_guard lock(api);
    if (record)
        freeRecord();
    if (output)
        freeOutput();
}

// Out-of-range values move to the nearest bound: a 2 ms buffer becomes 10, an update period of 250
// becomes 100; other options pass unchanged.
uint32_t clampConfig(DWORD option, DWORD value)
{
    switch (option) {
    case BASS_CONFIG_BUFFER: return std::clamp<DWORD>(value, 10, 5000);
    case BASS_CONFIG_UPDATEPERIOD: return std::clamp<DWORD>(value, 2, 100);
    case BASS_CONFIG_REC_BUFFER: return std::clamp<DWORD>(value, 100, 5000);
    default: return value;
    }
}

// Before a stop or a free: a fade to 0 that is still running is let finish, and the server has
// taken volume 0, so stopping does not cut audio that is still audible. A stream still audible
// without such a fade gets a short one; so does one whose volume was slid up meanwhile (the
// capture feed restarts a stalled stream with a fade-in). The waiting thread sends the fade's
// steps itself, so its end stays smooth even when the playback thread is held up.
void settleFadeOut(TPushStream* stream)
{
    // A stopped stream is not heard, so there is nothing to fade.
    if (stream->activeState() == BASS_ACTIVE_STOPPED)
        return;
    TAttributeSlide& volume = stream->volume();
    TPulseLoop& loop = lib().output->loop();
    // The wait is capped at two seconds; after that the volume is sent as it stands.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        // A new fade starts when the last request aims above 0, or when nothing slides yet the
        // volume is above 0; a fade to 0 already running is left alone, keeping its timing.
        if (volume.target() != 0.0f || (!volume.sliding() && volume.current() > 0.0f))
            stream->slide(volume, 0.0f, kStopFadeMs);
        // Ends once the volume no longer slides or the deadline has passed.
        if (!volume.sliding() || std::chrono::steady_clock::now() >= deadline)
            break;
        {
            TPulseLoop::Lock lock(loop);
            // Steps go out every 2 ms from this thread, under the same loop lock
            // BASS_ChannelSetAttribute takes for applyVolume.
            stream->applyVolume();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    TPulseLoop::Lock lock(loop);
    stream->applyVolume(true);
}

}  // namespace

extern "C" {

// Entry points pass their outcome through fail, BASS_OK included, which this reads back.
int BASS_ErrorGetCode(void) { return lastError(); }

// Lock-free: each value is one atomic store. SRC quality above 4 is lowered to 4, not refused.
BOOL BASS_SetConfig(DWORD option, DWORD value)
{
    TLibrary& l = lib();
    switch (option) {
    case BASS_CONFIG_BUFFER: l.bufferMs = clampConfig(option, value); break;
    case BASS_CONFIG_UPDATEPERIOD: l.updatePeriodMs = clampConfig(option, value); break;
    case BASS_CONFIG_REC_BUFFER: l.recordBufferMs = clampConfig(option, value); break;
    case BASS_CONFIG_SRC: l.srcQuality = std::min<DWORD>(value, 4); break;
    default: return fail(BASS_ERROR_ILLTYPE, FALSE);
    }
    return fail(BASS_OK, TRUE);
}

DWORD BASS_GetConfig(DWORD option)
{
    TLibrary& l = lib();
    switch (option) {
    case BASS_CONFIG_BUFFER: return fail(BASS_OK, DWORD(l.bufferMs));
    case BASS_CONFIG_UPDATEPERIOD: return fail(BASS_OK, DWORD(l.updatePeriodMs));
    case BASS_CONFIG_REC_BUFFER: return fail(BASS_OK, DWORD(l.recordBufferMs));
    case BASS_CONFIG_SRC: return fail(BASS_OK, DWORD(l.srcQuality));
    default: return fail(BASS_ERROR_ILLTYPE, DWORD(-1));
    }
}

// ---- output device ----

BOOL BASS_GetDeviceInfo(DWORD device, BASS_DEVICEINFO* info)
{
    std::lock_guard lock(lib().api);
    return lib().devices.outputInfo(device, info) ? fail(BASS_OK, TRUE) : FALSE;
}

BOOL BASS_Init(int device, DWORD, DWORD flags, void*, const void*)
{
    TLibrary& l = lib();
    std::lock_guard lock(l.api);
    if (l.output)
        return fail(BASS_ERROR_ALREADY, FALSE);
    // An unknown device returns FALSE without calling fail here.
    std::optional<TDeviceList::Device> d = l.devices.output(device);
    if (!d)
        return FALSE;
    // device == 0 is passed as its own flag to open.
    l.output = TOutputDevice::open(device == 0, d->name, flags);
    return l.output ? fail(BASS_OK, TRUE) : FALSE;
}

BOOL BASS_Free(void)
{
    TLibrary& l = lib();
    std::lock_guard lock(l.api);
    if (!l.output)
        return fail(BASS_ERROR_INIT, FALSE);
    l.freeOutput();
    return fail(BASS_OK, TRUE);
}

BOOL BASS_GetInfo(BASS_INFO* info)
{
    TLibrary& l = lib();
    std::lock_guard lock(l.api);
    if (!l.output)
        return fail(BASS_ERROR_INIT, FALSE);
    if (!info)
        return fail(BASS_ERROR_ILLPARAM, FALSE);
    info->driver = l.output->sinkName().c_str();
    return fail(BASS_OK, TRUE);
}

// ---- recording device ----

BOOL BASS_RecordGetDeviceInfo(DWORD device, BASS_DEVICEINFO* info)
{
    std::lock_guard lock(lib().api);
    return lib().devices.recordInfo(device, info) ? fail(BASS_OK, TRUE) : FALSE;
}

BOOL BASS_RecordInit(int device)
{
    TLibrary& l = lib();
    std::lock_guard lock(l.api);
    if (l.record)
        return fail(BASS_ERROR_ALREADY, FALSE);
    std::optional<TDeviceList::Device> d = l.devices.record(device);
    if (!d)
        return FALSE;
    l.record = TRecordDevice::open(d->name);
    return l.record ? fail(BASS_OK, TRUE) : FALSE;
}

BOOL BASS_RecordFree(void)
{
    TLibrary& l = lib();
    std::lock_guard lock(l.api);
    if (!l.record)
        return fail(BASS_ERROR_INIT, FALSE);
    l.freeRecord();
    return fail(BASS_OK, TRUE);
}

BOOL BASS_RecordGetInfo(BASS_RECORDINFO* info)
{
    TLibrary& l = lib();
    std::lock_guard lock(l.api);
    if (!l.record)
        return fail(BASS_ERROR_INIT, FALSE);
    if (!info)
        return fail(BASS_ERROR_ILLPARAM, FALSE);
    std::optional<TSourceRecord> source = l.record->source();
    if (!source)
        return fail(BASS_ERROR_DEVICE, FALSE);
    info->driver = l.record->keep(source->name);
    info->monitorOf = l.record->keep(source->monitorOf);
    return fail(BASS_OK, TRUE);
}

HRECORD BASS_RecordStart(DWORD freq, DWORD chans, DWORD flags, RECORDPROC* proc, void* user)
{
    TLibrary& l = lib();
    std::lock_guard lock(l.api);
    if (!l.record)
        return fail(BASS_ERROR_INIT, 0u);
    // Refuses a rate of 0 or above 384000, 0 or more than 8 channels, and a missing callback.
    if (freq == 0 || freq > kMaxRate || chans == 0 || chans > kMaxChannels || !proc)
        return fail(BASS_ERROR_ILLPARAM, 0u);
    TRecordChannel::Settings s;
    s.rate = freq;
    s.channels = chans;
    // The low word holds sample flags; the high word, when nonzero, a period in ms.
    s.isFloat = (LOWORD(flags) & BASS_SAMPLE_FLOAT) != 0;
    // Example: flags 0x00320000 give HIWORD 50, a 50 ms period; 2 is raised to 5, 3000 cut to
    // 1000, and 0 means 100.
    s.periodMs = HIWORD(flags) ? std::clamp<DWORD>(HIWORD(flags), 5, 1000) : 100;
    // The buffer holds at least two periods: a 1000 ms period with a 500 ms record buffer gives
    // 2000 ms.
    s.bufferMs = std::max<uint32_t>(l.recordBufferMs, 2 * s.periodMs);
    s.proc = proc;
    s.user = user;
    auto owned = std::make_unique<TRecordChannel>(*l.record, s);
    TRecordChannel* channel = owned.get();
    // The channel enters the table before it opens; a handle of 0 means the table could not take
    // it.
    const uint32_t handle = l.table.add(owned);
    if (!handle)
        return fail(BASS_ERROR_MEM, 0u);
    bool opened, serverThere;
    {
        // Opened under the record loop's lock; contextReady then tells whether the server was
        // reached, so a failed open is reported as a format error if it was and a server error if
        // not.
        TPulseLoop::Lock loopLock(l.record->loop());
        opened = channel->open();
        serverThere = l.record->loop().contextReady();
    }
    if (!opened) {
        // A channel that failed to open leaves the table before the call returns, so its handle is
        // never given out.
        l.table.remove(handle);
        return fail(l.record->loop().waitError(serverThere ? BASS_ERROR_FORMAT : BASS_ERROR_SERVER), 0u);
    }
    l.records.push_back(handle);
    return fail(BASS_OK, handle);
}

const char* BASS_RecordGetInputName(int input)
{
    TLibrary& l = lib();
    std::lock_guard lock(l.api);
    if (!l.record)
        return fail(BASS_ERROR_INIT, nullptr);
    std::optional<TSourceRecord> source = l.record->source();
    if (!source)
        return fail(BASS_ERROR_DEVICE, nullptr);
    std::optional<std::string> name = inputName(*source, input);
    if (!name)
        return fail(input == -1 ? BASS_ERROR_NOTAVAIL : BASS_ERROR_ILLPARAM, nullptr);
    return fail(BASS_OK, l.record->keep(*name));
}

DWORD BASS_RecordGetInput(int input, float* volume)
{
    TLibrary& l = lib();
    std::lock_guard lock(l.api);
    // Set to -1 first, so after any failure below the caller sees -1.
    if (volume)
        *volume = -1.0f;
    if (!l.record)
        return fail(BASS_ERROR_INIT, DWORD(-1));
    std::optional<TSourceRecord> source = l.record->source();
    if (!source)
        return fail(BASS_ERROR_DEVICE, DWORD(-1));
    const TInputState state = inputState(*source, input);
    if (!state.exists)
        return fail(BASS_ERROR_ILLPARAM, DWORD(-1));
    if (volume)
        *volume = state.level;
    // 0 for an active input, BASS_INPUT_OFF otherwise.
    return fail(BASS_OK, state.active ? 0u : DWORD(BASS_INPUT_OFF));
}

BOOL BASS_RecordSetInput(int input, DWORD flags, float volume)
{
    TLibrary& l = lib();
    std::lock_guard lock(l.api);
    if (!l.record)
        return fail(BASS_ERROR_INIT, FALSE);
    // NaN and levels above 1 are refused; negatives pass through.
    if (std::isnan(volume) || volume > 1.0f)
        return fail(BASS_ERROR_ILLPARAM, FALSE);
    std::optional<TSourceRecord> source = l.record->source();
    if (!source)
        return fail(BASS_ERROR_DEVICE, FALSE);
    if (!inputState(*source, input).exists)
        return fail(BASS_ERROR_ILLPARAM, FALSE);
    // A port is chosen only for BASS_INPUT_ON with a real input number; -1 goes on to the level
    // step.
    if ((flags & BASS_INPUT_ON) && input >= 0 && !l.record->setPort(*inputPort(*source, input)))
        return fail(l.record->loop().waitError(BASS_ERROR_NOTAVAIL), FALSE);
    // A negative level leaves the volume as it is.
    if (volume >= 0.0f && !l.record->setLevel(*source, volume))
        return fail(l.record->loop().waitError(BASS_ERROR_NOTAVAIL), FALSE);
    return fail(BASS_OK, TRUE);
}

// ---- push streams ----

HSTREAM BASS_StreamCreate(DWORD freq, DWORD chans, DWORD flags, STREAMPROC* proc, void*)
{
    TLibrary& l = lib();
    std::lock_guard lock(l.api);
    if (!l.output)
        return fail(BASS_ERROR_INIT, 0u);
    // Only push streams are made; any other proc is refused.
    if (proc != STREAMPROC_PUSH)
        return fail(BASS_ERROR_NOTAVAIL, 0u);
    if (freq == 0 || freq > kMaxRate || chans == 0 || chans > kMaxChannels)
        return fail(BASS_ERROR_ILLPARAM, 0u);
    TPushStream::Settings s;
    s.rate = freq;
    s.channels = chans;
    s.isFloat = (flags & BASS_SAMPLE_FLOAT) != 0;
    // Buffer and update period are read from the configuration now, so a later BASS_SetConfig
    // leaves this stream as it is.
    s.bufferMs = l.bufferMs;
    s.updatePeriodMs = l.updatePeriodMs;
    auto stream = std::make_unique<TPushStream>(*l.output, s);
    bool opened, serverThere;
    {
        TPulseLoop::Lock loopLock(l.output->loop());
        // Opened before it gets a handle, with the same format-or-server choice as recording.
        opened = stream->open();
        serverThere = l.output->loop().contextReady();
    }
    if (!opened)
        return fail(l.output->loop().waitError(serverThere ? BASS_ERROR_FORMAT : BASS_ERROR_SERVER), 0u);
    const uint32_t handle = l.table.add(stream);
    // On a full table the opened stream is closed under the loop's lock before the function
    // returns.
    if (!handle) {
        TPulseLoop::Lock loopLock(l.output->loop());
        stream->close();
        return fail(BASS_ERROR_MEM, 0u);
    }
    l.streams.push_back(handle);
    return fail(BASS_OK, handle);
}

DWORD BASS_StreamPutData(HSTREAM handle, const void* buffer, DWORD length)
{
    // Lock-free: only the table's Reader is taken, so feeding threads never wait for api.
    THandleTable::Reader reader(lib().table);
    auto* s = reader.get<TPushStream>(handle, THandleKind::Stream);
    if (!s)
        return fail(BASS_ERROR_HANDLE, DWORD(-1));
    // A null buffer is accepted only with length 0.
    if (length > 0 && !buffer)
        return fail(BASS_ERROR_ILLPARAM, DWORD(-1));
    return fail(BASS_OK, s->putData(buffer, length));
}

BOOL BASS_StreamFree(HSTREAM handle)
{
    // A DSP of this stream may not free it: that thread holds the playback loop's lock, which
    // freeing needs.
    if (fromInsideChain(handle))
        return fail(BASS_ERROR_BUSY, FALSE);
    TLibrary& l = lib();
    std::lock_guard lock(l.api);
    auto* s = find<TPushStream>(handle, THandleKind::Stream);
    if (!s)
        return fail(BASS_ERROR_HANDLE, FALSE);
    // The fade-out settles before the stream is unpublished, so freeing is not heard as a cut.
    settleFadeOut(s);
    l.freeStream(s);
    return fail(BASS_OK, TRUE);
}

// ---- channels ----

DWORD BASS_ChannelIsActive(DWORD handle)
{
    THandleTable::Reader reader(lib().table);
    if (auto* s = reader.get<TPushStream>(handle, THandleKind::Stream))
        return fail(BASS_OK, s->activeState());
    if (auto* c = reader.get<TRecordChannel>(handle, THandleKind::Record))
        return fail(BASS_OK, c->activeState());
    // An unknown handle reports BASS_ERROR_HANDLE with the stopped state as its value.
    return fail(BASS_ERROR_HANDLE, DWORD(BASS_ACTIVE_STOPPED));
}

BOOL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info)
{
    return readChannel(handle, info, [](auto& channel) { return channel.info(); });
}

BOOL BASS_ChannelGetLatency(DWORD handle, BASS_CHANNELLATENCY* info)
{
    return readChannel(handle, info, [](auto& channel) { return channel.latency(); });
}

QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double seconds)
{
    THandleTable::Reader reader(lib().table);
    uint32_t rate = 0, frameBytes = 0;
    if (auto* s = reader.get<TPushStream>(handle, THandleKind::Stream)) {
        rate = s->rate();
        frameBytes = s->frameBytes();
    } else if (auto* c = reader.get<TRecordChannel>(handle, THandleKind::Record)) {
        rate = c->rate();
        frameBytes = c->frameBytes();
    } else {
        return fail(BASS_ERROR_HANDLE, QWORD(-1));
    }
    // The negated test also refuses NaN; more than 1e9 seconds is refused.
    if (!(seconds >= 0.0) || seconds > 1e9)
        return fail(BASS_ERROR_ILLPARAM, QWORD(-1));
    // Whole frames; the tiny margin keeps 0.05 s at 44100 Hz at exactly 2205 frames.
    const QWORD frames = QWORD(std::floor(seconds * rate + 1e-6));
    // Example: 0.05 s at 44100 Hz with 4-byte frames is 2205 frames, 8820 bytes.
    return fail(BASS_OK, frames * frameBytes);
}

BOOL BASS_ChannelPlay(DWORD handle, BOOL restart)
{
    // The recording thread calls this (the capture feed): it must never wait for the api lock,
    // which the user interface thread holds while it waits for the recording thread's loop.
    {
        THandleTable::Reader reader(lib().table);
        if (auto* s = reader.get<TPushStream>(handle, THandleKind::Stream)) {
            // Streams start here without api, inside the reader's scope.
            s->play(restart != FALSE);
            return fail(BASS_OK, TRUE);
        }
        if (!reader.get<TRecordChannel>(handle, THandleKind::Record))
            return fail(BASS_ERROR_HANDLE, FALSE);
    }
    // The reader ends before api is taken, and the channel is looked up again, since an api holder
    // may have freed it in between.
    TLibrary& l = lib();
    std::lock_guard lock(l.api);
    if (auto* c = find<TRecordChannel>(handle, THandleKind::Record)) {
        TPulseLoop::Lock loopLock(l.record->loop());
        c->setRunning(true);
        return fail(BASS_OK, TRUE);
    }
    return fail(BASS_ERROR_HANDLE, FALSE);
}

BOOL BASS_ChannelStop(DWORD handle)
{
    TLibrary& l = lib();
    std::lock_guard lock(l.api);
    // A stream waits for its fade-out before stopping; a recording channel just stops under its
    // loop's lock.
    if (auto* s = find<TPushStream>(handle, THandleKind::Stream)) {
        settleFadeOut(s);
        s->stop();
        return fail(BASS_OK, TRUE);
    }
    if (auto* c = find<TRecordChannel>(handle, THandleKind::Record)) {
        TPulseLoop::Lock loopLock(l.record->loop());
        c->setRunning(false);  // the callback is not running while we hold the lock
        return fail(BASS_OK, TRUE);
    }
    return fail(BASS_ERROR_HANDLE, FALSE);
}

BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value)
{
    TLibrary& l = lib();
    std::lock_guard lock(l.api);
    auto* s = find<TPushStream>(handle, THandleKind::Stream);
    if (!s)
        return fail(find<TRecordChannel>(handle, THandleKind::Record) ? BASS_ERROR_ILLTYPE : BASS_ERROR_HANDLE,
                    FALSE);
    if (std::isnan(value))
        return fail(BASS_ERROR_ILLPARAM, FALSE);
    // The new value is set and sent under the output loop's lock, the lock settleFadeOut also
    // holds for applyVolume.
    TPulseLoop::Lock loopLock(l.output->loop());
    switch (attrib) {
    case BASS_ATTRIB_VOL: s->volume().set(value); break;
    case BASS_ATTRIB_PAN: s->pan().set(value); break;
    // The buffer attribute returns before applyVolume: it changes no volume.
    case BASS_ATTRIB_BUFFER: s->setBufferAttribute(value); return fail(BASS_OK, TRUE);
    default: return fail(BASS_ERROR_ILLTYPE, FALSE);
    }
    s->applyVolume();  // heard from the server's next mix on
    return fail(BASS_OK, TRUE);
}

BOOL BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value)
{
    THandleTable::Reader reader(lib().table);
    auto* s = reader.get<TPushStream>(handle, THandleKind::Stream);
    if (!s)
        return fail(BASS_ERROR_HANDLE, FALSE);
    if (!value)
        return fail(BASS_ERROR_ILLPARAM, FALSE);
    switch (attrib) {
    case BASS_ATTRIB_VOL: *value = s->volume().current(); break;
    case BASS_ATTRIB_PAN: *value = s->pan().current(); break;
    case BASS_ATTRIB_BUFFER: {
        const float b = s->bufferAttribute();
        *value = b < 0.0f ? float(lib().bufferMs.load()) / 1000.0f : b;
        break;
    }
    default: return fail(BASS_ERROR_ILLTYPE, FALSE);
    }
    return fail(BASS_OK, TRUE);
}

BOOL BASS_ChannelSlideAttribute(DWORD handle, DWORD attrib, float value, DWORD ms)
{
    // Lock-free like BASS_StreamPutData, so the capture feed can slide a stream's volume without
    // waiting for api.
    THandleTable::Reader reader(lib().table);
    auto* s = reader.get<TPushStream>(handle, THandleKind::Stream);
    if (!s)
        return fail(BASS_ERROR_HANDLE, FALSE);
    if (std::isnan(value))
        return fail(BASS_ERROR_ILLPARAM, FALSE);
    switch (attrib) {
    case BASS_ATTRIB_VOL: s->slide(s->volume(), value, ms); break;
    case BASS_ATTRIB_PAN: s->slide(s->pan(), value, ms); break;
    default: return fail(BASS_ERROR_ILLTYPE, FALSE);
    }
    return fail(BASS_OK, TRUE);
}

BOOL BASS_ChannelIsSliding(DWORD handle, DWORD attrib)
{
    THandleTable::Reader reader(lib().table);
    auto* s = reader.get<TPushStream>(handle, THandleKind::Stream);
    if (!s)
        return fail(BASS_ERROR_HANDLE, FALSE);
    switch (attrib) {
    // Attribute 0 asks whether volume or pan slides.
    case 0: return fail(BASS_OK, BOOL(s->volume().sliding() || s->pan().sliding()));
    case BASS_ATTRIB_VOL: return fail(BASS_OK, BOOL(s->volume().sliding()));
    case BASS_ATTRIB_PAN: return fail(BASS_OK, BOOL(s->pan().sliding()));
    default: return fail(BASS_ERROR_ILLTYPE, FALSE);
    }
}

// ---- processing chain ----

namespace {

uint32_t addEntry(TPushStream* s, std::unique_ptr<TChainEntry> entry)
{
    TLibrary& l = lib();
    TChainEntry* e = entry.get();
    // The entry gets its handle before it joins the chain; on a full table it never joins.
    const uint32_t handle = l.table.add(entry);
    if (!handle)
        return fail(BASS_ERROR_MEM, 0u);
    TPulseLoop::Lock loopLock(l.output->loop());
    // Inserted under the playback loop's lock, so it never joins the chain in the middle of a
    // render.
    s->chain().insert(e);
    return fail(BASS_OK, handle);
}

BOOL removeEntry(DWORD channel, DWORD handle, THandleKind kind)
{
    TLibrary& l = lib();
    auto* s = find<TPushStream>(channel, THandleKind::Stream);
    if (!s)
        return fail(BASS_ERROR_HANDLE, FALSE);
    auto* e = find<TChainEntry>(handle, kind);
    // An entry handle given with another stream's handle is refused.
    if (!e || e->channel() != channel)
        return fail(BASS_ERROR_HANDLE, FALSE);
    {
        // The playback thread renders under this lock: once we hold it, the entry is not running,
        // and after it is taken out it never runs again.
        TPulseLoop::Lock loopLock(l.output->loop());
        s->chain().take(handle);
    }
    // The table entry goes only after take, once the entry can no longer run.
    l.table.remove(handle);
    return fail(BASS_OK, TRUE);
}

}  // namespace

HFX BASS_ChannelSetFX(DWORD handle, DWORD type, int priority)
{
    if (fromInsideChain(handle))
        return fail(BASS_ERROR_BUSY, 0u);
    std::lock_guard lock(lib().api);
    auto* s = find<TPushStream>(handle, THandleKind::Stream);
    if (!s)
        return fail(BASS_ERROR_HANDLE, 0u);
    if (type != BASS_FX_DX8_PARAMEQ)
        return fail(BASS_ERROR_ILLTYPE, 0u);
    // Only the DX8 parametric EQ is built; its filter is sized to the stream's rate and channel
    // count.
    auto entry = std::make_unique<TChainEntry>(THandleKind::Fx, handle, priority);
    entry->eq = std::make_unique<TParamEq>(s->info().freq, s->info().chans);
    return addEntry(s, std::move(entry));
}

BOOL BASS_ChannelRemoveFX(DWORD handle, HFX fx)
{
    if (fromInsideChain(handle))
        return fail(BASS_ERROR_BUSY, FALSE);
    std::lock_guard lock(lib().api);
    return removeEntry(handle, fx, THandleKind::Fx);
}

BOOL BASS_FXSetParameters(HFX handle, const void* params)
{
    std::lock_guard lock(lib().api);
    auto* e = find<TChainEntry>(handle, THandleKind::Fx);
    if (!e)
        return fail(BASS_ERROR_HANDLE, FALSE);
    if (!params)
        return fail(BASS_ERROR_ILLPARAM, FALSE);
    const auto* p = static_cast<const BASS_DX8_PARAMEQ*>(params);
    // Center, bandwidth and gain are the fields passed across, in both directions.
    e->eq->setParameters({p->fCenter, p->fBandwidth, p->fGain});
    return fail(BASS_OK, TRUE);
}

BOOL BASS_FXGetParameters(HFX handle, void* params)
{
    std::lock_guard lock(lib().api);
    auto* e = find<TChainEntry>(handle, THandleKind::Fx);
    if (!e)
        return fail(BASS_ERROR_HANDLE, FALSE);
    if (!params)
        return fail(BASS_ERROR_ILLPARAM, FALSE);
    const TParamEq::Parameters p = e->eq->parameters();
    *static_cast<BASS_DX8_PARAMEQ*>(params) = {p.center, p.bandwidth, p.gain};
    return fail(BASS_OK, TRUE);
}

HDSP BASS_ChannelSetDSP(DWORD handle, DSPPROC* proc, void* user, int priority)
{
    if (fromInsideChain(handle))
        return fail(BASS_ERROR_BUSY, 0u);
    std::lock_guard lock(lib().api);
    auto* s = find<TPushStream>(handle, THandleKind::Stream);
    if (!s)
        return fail(BASS_ERROR_HANDLE, 0u);
    if (!proc)
        return fail(BASS_ERROR_ILLPARAM, 0u);
    auto entry = std::make_unique<TChainEntry>(THandleKind::Dsp, handle, priority);
    entry->proc = proc;
    entry->user = user;
    return addEntry(s, std::move(entry));
}

BOOL BASS_ChannelRemoveDSP(DWORD handle, HDSP dsp)
{
    if (fromInsideChain(handle))
        return fail(BASS_ERROR_BUSY, FALSE);
    std::lock_guard lock(lib().api);
    return removeEntry(handle, dsp, THandleKind::Dsp);
}

HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD, SYNCPROC* proc, void* user)
{
    TLibrary& l = lib();
    std::lock_guard lock(l.api);
    auto* s = find<TPushStream>(handle, THandleKind::Stream);
    auto* c = find<TRecordChannel>(handle, THandleKind::Record);
    if (!s && !c)
        return fail(BASS_ERROR_HANDLE, HSYNC(0));
    // Only free and device-failure syncs are accepted; a free sync needs a stream, a failure sync
    // takes either kind.
    if (!proc || (type != BASS_SYNC_FREE && type != BASS_SYNC_DEV_FAIL) || (type == BASS_SYNC_FREE && !s))
        return fail(BASS_ERROR_ILLPARAM, HSYNC(0));
    // Handles count up and skip 0 after wrapping, so 0 stays the failure value.
    const HSYNC sync = l.nextSync++;
    if (l.nextSync == 0)
        l.nextSync = 1;
    if (type == BASS_SYNC_FREE) {
        // Free syncs stay in the library's list until freeStream fires and drops them.
        l.syncs.push_back({sync, handle, proc, user});
        return fail(BASS_OK, sync);
    }
    // The failure notice lives with the channel: its audio thread fires it, under the loop's lock.
    TPulseLoop::Lock loopLock(s ? l.output->loop() : l.record->loop());
    // If the channel does not take the notice, the call fails with BASS_ERROR_ALREADY.
    if (!(s ? s->setFailSync(sync, proc, user) : c->setFailSync(sync, proc, user)))
        return fail(BASS_ERROR_ALREADY, HSYNC(0));
    return fail(BASS_OK, sync);
}

BOOL BASS_ChannelRemoveSync(DWORD handle, HSYNC sync)
{
    TLibrary& l = lib();
    std::lock_guard lock(l.api);
    // Free syncs are tried first, matched on both sync and channel; only then the channel's
    // failure notice.
    const auto removed = std::erase_if(l.syncs, [&](const TLibrary::Sync& s) {
        return s.handle == sync && s.channel == handle;
    });
    if (removed)
        return fail(BASS_OK, TRUE);
    bool removedNotice = false;
    if (auto* s = find<TPushStream>(handle, THandleKind::Stream)) {
        TPulseLoop::Lock loopLock(l.output->loop());
        removedNotice = s->removeFailSync(sync);
    } else if (auto* c = find<TRecordChannel>(handle, THandleKind::Record)) {
        TPulseLoop::Lock loopLock(l.record->loop());
        removedNotice = c->removeFailSync(sync);
    }
    // When neither kind is found, an unknown channel included, BASS_ERROR_HANDLE is reported.
    return removedNotice ? fail(BASS_OK, TRUE) : fail(BASS_ERROR_HANDLE, FALSE);
}

// ---- device news ----

BOOL BASS_SetDeviceNotify(DEVICENOTIFYPROC* proc, void* user)
{
    TLibrary& l = lib();
    // Takes watchMutex, not api, since the watch's callback may wait for api; the old watch is
    // reset first, so a null proc just turns notices off.
    std::lock_guard lock(l.watchMutex);
    l.watch.reset();
    if (!proc)
        return fail(BASS_OK, TRUE);
    auto watch = std::make_unique<TDeviceWatch>(proc, user);
    // A watch that did not start is dropped, leaving none in place.
    if (!watch->started())
        return fail(BASS_ERROR_MEM, FALSE);
    l.watch = std::move(watch);
    return fail(BASS_OK, TRUE);
}

}  // extern "C"
