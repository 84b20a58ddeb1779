#include "DeviceList.h"

#include "ErrorCode.h"
#include "PulseLoop.h"

namespace vt::audio {

namespace {

struct ListRequest {
    PulseLoop* loop;
    std::vector<DeviceList::Device>* devices;
};

const char* monitorOf(const pa_sink_info*) { return ""; }
const char* monitorOf(const pa_source_info* info)
{
    return info->monitor_of_sink_name ? info->monitor_of_sink_name : "";
}

// One entry of a sink or source list: the description is what the user sees.
template <class Info>
void addDevice(pa_context*, const Info* info, int eol, void* data)
{
    auto* r = static_cast<ListRequest*>(data);
    if (!eol && info)
        r->devices->push_back({info->description ? info->description : info->name, info->name, false,
                               monitorOf(info)});
    r->loop->signal();
}

}  // namespace

// One short connection: the server's defaults, then its sinks or sources in server order.
// False with the error code set when no server answers (in time).
bool DeviceList::read(bool sinks, Snapshot& snapshot)
{
    PulseLoop loop("vt-devices");
    if (!loop.connect("Veltrane device list"))
        return fail(loop.waitError(BASS_ERROR_SERVER), false);
    std::vector<Device> devices;
    ListRequest request{&loop, &devices};
    PulseLoop::Lock lock(loop);
    const std::optional<PulseLoop::Defaults> defaults = loop.serverDefaults();
    bool ok = defaults.has_value();

    if (sinks)
        ok = ok && loop.wait(pa_context_get_sink_info_list(loop.context(), &addDevice<pa_sink_info>, &request));
    else
        ok = ok && loop.wait(pa_context_get_source_info_list(loop.context(), &addDevice<pa_source_info>, &request));
    if (!ok)
        return fail(loop.waitError(BASS_ERROR_SERVER), false);
    const std::string& defaultName = sinks ? defaults->sink : defaults->source;
    snapshot.devices.clear();
    snapshot.devices.push_back({"Default", defaultName, true, ""});
    for (Device& d : devices) {
        d.isDefault = d.name == defaultName;
        if (d.isDefault)
            snapshot.devices.front().monitorOf = d.monitorOf;
        snapshot.devices.push_back(std::move(d));
    }
    snapshot.valid = true;
    return true;
}

bool DeviceList::fill(const Device& device, BASS_DEVICEINFO* info)
{
    if (!info)
        return true;
    info->name = strings_.insert(device.description).first->c_str();
    info->driver = strings_.insert(device.name).first->c_str();
    info->flags = BASS_DEVICE_ENABLED | (device.isDefault ? BASS_DEVICE_DEFAULT : 0);
    info->monitorOf = strings_.insert(device.monitorOf).first->c_str();
    return true;
}

bool DeviceList::outputInfo(DWORD device, BASS_DEVICEINFO* info)
{
    std::lock_guard lock(mutex_);
    if (device == 0) {
        outputs_.valid = false;  // a new enumeration starts
        return fill({"No sound", "", false, ""}, info);
    }
    if (!outputs_.valid && !read(true, outputs_))
        return false;
    if (device - 1 >= outputs_.devices.size())
        return fail(BASS_ERROR_DEVICE, false);
    return fill(outputs_.devices[device - 1], info);
}

bool DeviceList::recordInfo(DWORD device, BASS_DEVICEINFO* info)
{
    std::lock_guard lock(mutex_);
    if ((device == 0 || !records_.valid) && !read(false, records_))
        return false;
    if (device >= records_.devices.size())
        return fail(BASS_ERROR_DEVICE, false);
    return fill(records_.devices[device], info);
}

std::optional<DeviceList::Device> DeviceList::output(int device)
{
    std::lock_guard lock(mutex_);
    if (device == 0)
        return Device{"No sound", "", false, ""};
    if (device == -1)
        device = 1;
    if (device < 0)
        return fail(BASS_ERROR_DEVICE, std::optional<Device>());
    if (!outputs_.valid && !read(true, outputs_))
        return std::nullopt;
    if (size_t(device - 1) >= outputs_.devices.size())
        return fail(BASS_ERROR_DEVICE, std::optional<Device>());
    Device d = outputs_.devices[size_t(device - 1)];
    if (device == 1)
        d.name.clear();  // follow the server's default
    return d;
}

std::optional<DeviceList::Device> DeviceList::record(int device)
{
    std::lock_guard lock(mutex_);
    if (device == -1)
        device = 0;
    if (device < 0)
        return fail(BASS_ERROR_DEVICE, std::optional<Device>());
    if (!records_.valid && !read(false, records_))
        return std::nullopt;
    if (size_t(device) >= records_.devices.size())
        return fail(BASS_ERROR_DEVICE, std::optional<Device>());
    Device d = records_.devices[size_t(device)];
    if (device == 0)
        d.name.clear();
    return d;
}

}  // namespace vt::audio
