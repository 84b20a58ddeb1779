#include "RecordDevice.h"

#include "AudioLibrary.h"
#include "ErrorCode.h"

#include <algorithm>
#include <vector>

namespace vt::audio {

RecordDevice::RecordDevice() : loop_("vt-record") {}

namespace {

struct SourceQuery {
    PulseLoop* loop;
    std::optional<SourceRecord> record;
};

void takeSource(pa_context*, const pa_source_info* info, int eol, void* data)
{
    auto* q = static_cast<SourceQuery*>(data);
    if (!eol && info && !q->record) {
        SourceRecord r;
        r.name = info->name ? info->name : "";
        r.description = info->description ? info->description : "";
        for (uint32_t i = 0; i < info->n_ports; ++i) {
            const pa_source_port_info* port = info->ports[i];
            r.ports.push_back({port->name ? port->name : "", port->description ? port->description : ""});
        }
        if (info->active_port && info->active_port->name)
            r.activePort = info->active_port->name;
        r.channels = info->volume.channels;
        r.volume = pa_cvolume_avg(&info->volume);
        r.channelVolumes.assign(info->volume.values, info->volume.values + info->volume.channels);
        r.normalVolume = PA_VOLUME_NORM;
        q->record = std::move(r);
    }
    q->loop->signal();
}

struct DefaultQuery {
    PulseLoop* loop;
    std::string name;
};

}  // namespace

std::unique_ptr<RecordDevice> RecordDevice::open(const std::string& sourceName)
{
    std::unique_ptr<RecordDevice> device(new RecordDevice());
    if (!device->loop_.started())
        return fail(BASS_ERROR_MEM, nullptr);
    if (!device->loop_.connect("Veltrane capture"))
        return fail(BASS_ERROR_SERVER, nullptr);
    device->sourceName_ = sourceName;
    if (sourceName.empty()) {
        // The default source, resolved now so inputs and recording name the same source.
        DefaultQuery q{&device->loop_, {}};
        PulseLoop::Lock lock(device->loop_);
        device->loop_.wait(pa_context_get_server_info(
            device->loop_.context(),
            [](pa_context*, const pa_server_info* info, void* data) {
                auto* d = static_cast<DefaultQuery*>(data);
                if (info && info->default_source_name)
                    d->name = info->default_source_name;
                d->loop->signal();
            },
            &q));
        device->sourceName_ = q.name;
    }
    if (device->sourceName_.empty() || !device->query())
        return fail(BASS_ERROR_DEVICE, nullptr);  // gone since the list was read
    return device;
}

std::optional<SourceRecord> RecordDevice::query()
{
    SourceQuery q{&loop_, {}};
    PulseLoop::Lock lock(loop_);
    loop_.wait(pa_context_get_source_info_by_name(loop_.context(), sourceName_.c_str(), &takeSource, &q));
    return q.record;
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
    return d.ok;
}

}  // namespace vt::audio
