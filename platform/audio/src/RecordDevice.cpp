#include "RecordDevice.h"

#include "AudioLibrary.h"
#include "ErrorCode.h"

#include <algorithm>
#include <vector>

namespace vt::audio {

RecordDevice::RecordDevice() : loop_("vt-record") {}

namespace {

SourceRecord recordOf(const pa_source_info& info)
{
    SourceRecord r;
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

struct SourceQuery {
    PulseLoop* loop;
    std::optional<SourceRecord> record;
};

void takeSource(pa_context*, const pa_source_info* info, int eol, void* data)
{
    auto* q = static_cast<SourceQuery*>(data);
    if (!eol && info && !q->record)
        q->record = recordOf(*info);
    q->loop->signal();
}

}  // namespace

std::unique_ptr<RecordDevice> RecordDevice::open(const std::string& sourceName)
{
    std::unique_ptr<RecordDevice> device(new RecordDevice());
    PulseLoop& loop = device->loop_;
    if (!loop.started())
        return fail(BASS_ERROR_MEM, nullptr);
    if (!loop.connect("Veltrane capture"))
        return fail(loop.waitError(BASS_ERROR_SERVER), nullptr);
    PulseLoop::Lock lock(loop);
    device->sourceName_ = sourceName;
    if (sourceName.empty()) {
        // The default source, resolved now: inputs and recording name the same source, and the
        // recording stays on it.
        std::optional<PulseLoop::Defaults> defaults = loop.serverDefaults();
        if (!defaults)
            return fail(loop.waitError(BASS_ERROR_SERVER), nullptr);
        device->sourceName_ = defaults->source;
    }
    if (device->sourceName_.empty())
        return fail(BASS_ERROR_DEVICE, nullptr);
    // Changes from now on come as events; the query after the subscription misses none.
    pa_context_set_subscribe_callback(loop.context(), &RecordDevice::onEvent, device.get());
    if (pa_operation* op = pa_context_subscribe(loop.context(), PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr))
        pa_operation_unref(op);
    device->source_ = device->query();
    if (!device->source_)
        return fail(loop.waitError(BASS_ERROR_DEVICE), nullptr);  // gone since the list was read
    return device;
}

RecordDevice::~RecordDevice()
{
    // No event or answer may reach this object once it is gone.
    PulseLoop::Lock lock(loop_);
    if (loop_.context())
        pa_context_set_subscribe_callback(loop_.context(), nullptr, nullptr);
    if (pending_) {
        pa_operation_cancel(pending_);
        pa_operation_unref(pending_);
        pending_ = nullptr;
    }
}

std::optional<SourceRecord> RecordDevice::query()
{
    SourceQuery q{&loop_, {}};
    loop_.wait(pa_context_get_source_info_by_name(loop_.context(), sourceName_.c_str(), &takeSource, &q));
    return q.record;
}

std::optional<SourceRecord> RecordDevice::source()
{
    PulseLoop::Lock lock(loop_);
    return source_;
}

void RecordDevice::onEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self)
{
    auto* d = static_cast<RecordDevice*>(self);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE || !d->source_ ||
        index != d->source_->index)
        return;
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
        d->source_.reset();
        return;
    }
    // The newest answer is the one wanted: one still on its way is dropped.
    if (d->pending_) {
        pa_operation_cancel(d->pending_);
        pa_operation_unref(d->pending_);
    }
    d->pending_ = pa_context_get_source_info_by_index(context, index, &RecordDevice::onSourceInfo, d);
}

void RecordDevice::onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* self)
{
    auto* d = static_cast<RecordDevice*>(self);
    if (!eol && info) {
        d->source_ = recordOf(*info);
        return;
    }
    if (d->pending_) {
        pa_operation_unref(d->pending_);
        d->pending_ = nullptr;
    }
}

const char* RecordDevice::keep(const std::string& text) { return names_.insert(text).first->c_str(); }

namespace {
struct Done {
    PulseLoop* loop;
    bool ok = false;
};
void doneCallback(pa_context*, int success, void* data)
{
    auto* d = static_cast<Done*>(data);
    d->ok = success != 0;
    d->loop->signal();
}
}  // namespace

bool RecordDevice::setPort(const std::string& port)
{
    Done d{&loop_};
    PulseLoop::Lock lock(loop_);
    loop_.wait(pa_context_set_source_port_by_name(loop_.context(), sourceName_.c_str(), port.c_str(),
                                                  &doneCallback, &d));
    if (d.ok)
        refresh();
    return d.ok;
}

bool RecordDevice::setLevel(const SourceRecord& source, float level)
{
    // Every channel scaled alike, so a balance set in the system's mixer stays.
    const std::vector<uint32_t> volumes = channelVolumesForLevel(source, level);
    pa_cvolume cv;
    pa_cvolume_init(&cv);
    cv.channels = uint8_t(std::min<size_t>(volumes.size(), PA_CHANNELS_MAX));
    for (uint8_t c = 0; c < cv.channels; ++c)
        cv.values[c] = std::min<pa_volume_t>(volumes[c], PA_VOLUME_MAX);
    Done d{&loop_};
    PulseLoop::Lock lock(loop_);
    loop_.wait(pa_context_set_source_volume_by_name(loop_.context(), sourceName_.c_str(), &cv,
                                                    &doneCallback, &d));
    if (d.ok)
        refresh();
    return d.ok;
}

// After a change of ours: read back at once what the server made of it, so a read that follows
// does not find the record from before (its event comes a little later).
void RecordDevice::refresh()
{
    if (std::optional<SourceRecord> now = query())
        source_ = std::move(now);
}

}  // namespace vt::audio
