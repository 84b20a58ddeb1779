/*
 * Opens one server source for recording on its own loop, turning an empty name into the server's
 * default source, and keeps a record of that source current. open subscribes to source events
 * before the first query, so later changes reach onEvent, which drops the record when the source
 * is removed or else asks for fresh info by index, answered in onSourceInfo. Each change to
 * FSource is followed by publish, which stores an immutable copy that source() reads without the
 * loop's lock. setPort and setLevel send a change, wait for the server's reply, and on success
 * read the source back through refresh.
 */
#include "RecordDevice.h"

#include "AudioLibrary.h"
#include "ErrorCode.h"

#include <algorithm>
#include <vector>

namespace vt::audio {

TRecordDevice::TRecordDevice() : FLoop("vt-record") {}

namespace {

// Copies the server's source description into a record that owns its strings, so it outlives the
// callback. Null names become empty, monitorOf is set only for a monitor with a named sink, and
// volume is the average over the channels.
TSourceRecord recordOf(const pa_source_info& info)
{
    TSourceRecord r;
    r.index = info.index;
    r.name = info.name ? info.name : "";
    r.description = info.description ? info.description : "";
    if (info.monitor_of_sink != PA_INVALID_INDEX && info.monitor_of_sink_name)
        r.monitorOf = info.monitor_of_sink_name;
    for (uint32_t i = 0; i < info.n_ports; ++i) {
        const pa_source_port_info* port = info.ports[i];
        r.ports.push_back({port->name ? port->name : "", port->description ? port->description : ""});
    }
    if (info.active_port && info.active_port->name)
        r.activePort = info.active_port->name;
    r.channels = info.volume.channels;
    r.volume = pa_cvolume_avg(&info.volume);
    r.channelVolumes.assign(info.volume.values, info.volume.values + info.volume.channels);
    r.normalVolume = PA_VOLUME_NORM;
    return r;
}

struct TSourceQuery {
    TPulseLoop* loop;
    std::optional<TSourceRecord> record;
};

// Called once per matching entry and once more with eol set. Only the first entry is kept, and
// every call signals the loop so the waiting thread can check whether the operation has ended.
void takeSource(pa_context*, const pa_source_info* info, int eol, void* data)
{
    auto* q = static_cast<TSourceQuery*>(data);
    if (!eol && info && !q->record)
        q->record = recordOf(*info);
    q->loop->signal();
}

}  // namespace

std::unique_ptr<TRecordDevice> TRecordDevice::open(const std::string& sourceName)
{
    // The device is built before the loop checks. On any failure, fail returns null with the error
    // code set, and the unique_ptr destroys the half-opened device.
    std::unique_ptr<TRecordDevice> device(new TRecordDevice());
    TPulseLoop& loop = device->FLoop;
    if (!loop.started())
        return fail(BASS_ERROR_MEM, nullptr);
    if (!loop.connect("Veltrane capture"))
        return fail(loop.waitError(BASS_ERROR_SERVER), nullptr);
    // Held from here on, because the subscription callback, the query and FSource are shared with
    // the loop's thread.
    TPulseLoop::Lock lock(loop);
    device->FSourceName = sourceName;
    if (sourceName.empty()) {
        // The default source, resolved now: inputs and recording name the same source, and the
        // recording stays on it.
        std::optional<TPulseLoop::Defaults> defaults = loop.serverDefaults();
        if (!defaults)
            return fail(loop.waitError(BASS_ERROR_SERVER), nullptr);
        device->FSourceName = defaults->source;
    }
    if (device->FSourceName.empty())
        return fail(BASS_ERROR_DEVICE, nullptr);
    // Changes from now on come as events; the query after the subscription misses none.
    pa_context_set_subscribe_callback(loop.context(), &TRecordDevice::onEvent, device.get());
    if (pa_operation* op = pa_context_subscribe(loop.context(), PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr))
        pa_operation_unref(op);
    device->FSource = device->query();
    if (!device->FSource)
        return fail(loop.waitError(BASS_ERROR_DEVICE), nullptr);  // gone since the list was read
    device->publish();
    return device;
}

TRecordDevice::~TRecordDevice()
{
    // No event or answer may reach this object once it is gone.
    TPulseLoop::Lock lock(FLoop);
    if (FLoop.context())
        pa_context_set_subscribe_callback(FLoop.context(), nullptr, nullptr);
    if (FPending) {
        pa_operation_cancel(FPending);
        pa_operation_unref(FPending);
        FPending = nullptr;
    }
}

std::optional<TSourceRecord> TRecordDevice::query()
{
    TSourceQuery q{&FLoop, {}};
    // The query object lives on this stack and is filled by takeSource on the loop's thread. The
    // result stays empty when the server knows no source by this name.
    FLoop.wait(pa_context_get_source_info_by_name(FLoop.context(), FSourceName.c_str(), &takeSource, &q));
    return q.record;
}

std::optional<TSourceRecord> TRecordDevice::source() const
{
    // The atomic load hands out shared ownership, so a publish at the same moment cannot free the
    // record while it is being copied.
    if (const std::shared_ptr<const TSourceRecord> published = FPublished.load())
        return *published;
    return std::nullopt;
}

void TRecordDevice::publish()
{
    // An absent record publishes null, which source() reports as nothing.
    FPublished.store(FSource ? std::make_shared<const TSourceRecord>(*FSource) : nullptr);
}

void TRecordDevice::onEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self)
{
    auto* d = static_cast<TRecordDevice*>(self);
    // After a removal FSource is empty, so every later event is ignored, even one for a source
    // that comes back under the same name.
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE || !d->FSource ||
        index != d->FSource->index)
        return;
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
        d->FSource.reset();
        d->publish();
        return;
    }
    // The newest answer is the one wanted: one still on its way is dropped.
    if (d->FPending) {
        pa_operation_cancel(d->FPending);
        pa_operation_unref(d->FPending);
    }
    d->FPending = pa_context_get_source_info_by_index(context, index, &TRecordDevice::onSourceInfo, d);
}

void TRecordDevice::onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* self)
{
    auto* d = static_cast<TRecordDevice*>(self);
    if (!eol && info) {
        d->FSource = recordOf(*info);
        d->publish();
        return;
    }
    // Reached on the end-of-list call, including when the source was not found. Only then is the
    // pending question released.
    if (d->FPending) {
        pa_operation_unref(d->FPending);
        d->FPending = nullptr;
    }
}

// Inserting duplicate text returns the existing element. The nodes of a std::set never move, so
// the pointer stays valid for the device's lifetime.
const char* TRecordDevice::keep(const std::string& text) { return FNames.insert(text).first->c_str(); }

namespace {
struct TDone {
    TPulseLoop* loop;
    bool ok = false;
};
void doneCallback(pa_context*, int success, void* data)
{
    auto* d = static_cast<TDone*>(data);
    d->ok = success != 0;
    d->loop->signal();
}
}  // namespace

bool TRecordDevice::setPort(const std::string& port)
{
    TDone d{&FLoop};
    TPulseLoop::Lock lock(FLoop);
    // d.ok stays false unless the server confirms the change. Only a confirmed change triggers
    // refresh.
    FLoop.wait(pa_context_set_source_port_by_name(FLoop.context(), FSourceName.c_str(), port.c_str(),
                                                  &doneCallback, &d));
    if (d.ok)
        refresh();
    return d.ok;
}

bool TRecordDevice::setLevel(const TSourceRecord& source, float level)
{
    // Every channel scaled alike, so a balance set in the system's mixer stays.
    const std::vector<uint32_t> volumes = channelVolumesForLevel(source, level);
    pa_cvolume cv;
    pa_cvolume_init(&cv);
    // The channel count is capped at PA_CHANNELS_MAX and each value at PA_VOLUME_MAX, so an
    // oversized input cannot overrun the fixed arrays.
    cv.channels = uint8_t(std::min<size_t>(volumes.size(), PA_CHANNELS_MAX));
    for (uint8_t c = 0; c < cv.channels; ++c)
        cv.values[c] = std::min<pa_volume_t>(volumes[c], PA_VOLUME_MAX);
    TDone d{&FLoop};
    TPulseLoop::Lock lock(FLoop);
    FLoop.wait(pa_context_set_source_volume_by_name(FLoop.context(), FSourceName.c_str(), &cv,
                                                    &doneCallback, &d));
    if (d.ok)
        refresh();
    return d.ok;
}

// After a change of ours: read back at once what the server made of it, so a read that follows
// does not find the record from before (its event comes a little later).
void TRecordDevice::refresh()
{
    // A failed query keeps the previous record instead of clearing it.
    if (std::optional<TSourceRecord> now = query()) {
        FSource = std::move(now);
        publish();
    }
}

}  // namespace vt::audio
