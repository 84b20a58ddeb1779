/*
 * Reads the server's sinks or sources over a short connection into a cached snapshot and answers
 * the library's device numbers from it. `read` puts a "Default" entry first, naming the server's
 * default device, then each device in server order. The info calls take a new snapshot when device
 * 0 is asked, so one enumeration sees one list. `output` and `record` reuse the current snapshot.
 * `fill` hands out pointers into `FStrings`, and every public call holds `FMutex`.
 */
#include "DeviceList.h"

#include "ErrorCode.h"
#include "PulseLoop.h"

namespace vt::audio {

namespace {

// User data for the list callback: the loop to signal and the list to append to.
struct TListRequest {
    TPulseLoop* loop;
    std::vector<TDeviceList::Device>* devices;
};

// Sinks carry no monitor name; a source gives the sink it monitors, or empty when the server gives
// none.
const char* monitorOf(const pa_sink_info*) { return ""; }
const char* monitorOf(const pa_source_info* info)
{
    return info->monitor_of_sink_name ? info->monitor_of_sink_name : "";
}

// One entry of a sink or source list: the description is what the user sees.
template <class Info>
void addDevice(pa_context*, const Info* info, int eol, void* data)
{
    // The callback runs for each device and once more with `eol` set; it signals the loop every
    // time, and it adds an entry only when it has a device.
    auto* r = static_cast<TListRequest*>(data);
    if (!eol && info)
        r->devices->push_back({info->description ? info->description : info->name, info->name, false,
                               monitorOf(info)});
    r->loop->signal();
}

}  // namespace

// One short connection: the server's defaults, then its sinks or sources in server order.
// False with the error code set when no server answers (in time).
bool TDeviceList::read(bool sinks, Snapshot& snapshot)
{
    TPulseLoop loop("vt-devices");
    if (!loop.connect("Veltrane device list"))
        return fail(loop.waitError(BASS_ERROR_SERVER), false);
    std::vector<Device> devices;
    TListRequest request{&loop, &devices};
    TPulseLoop::Lock lock(loop);
    // The defaults come first because the "Default" entry is named after them; when they fail,
    // `ok` is false and the list request is skipped.
    const std::optional<TPulseLoop::Defaults> defaults = loop.serverDefaults();
    bool ok = defaults.has_value();

    if (sinks)
        ok = ok && loop.wait(pa_context_get_sink_info_list(loop.context(), &addDevice<pa_sink_info>, &request));
    else
        ok = ok && loop.wait(pa_context_get_source_info_list(loop.context(), &addDevice<pa_source_info>, &request));
    if (!ok)
        return fail(loop.waitError(BASS_ERROR_SERVER), false);
    const std::string& defaultName = sinks ? defaults->sink : defaults->source;
    snapshot.devices.clear();
    // Example: default source "m", the monitor of sink "s", gives entry 0 {"Default", "m", true,
    // "s"}, followed by every source, with "m" marked as default.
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

bool TDeviceList::fill(const Device& device, BASS_DEVICEINFO* info)
{
    // With no info to fill, the call only reports that the device exists.
    if (!info)
        return true;
    // A duplicate text finds the element already stored, and set nodes never move, so each `c_str`
    // stays put.
    info->name = FStrings.insert(device.description).first->c_str();
    info->driver = FStrings.insert(device.name).first->c_str();
    info->flags = BASS_DEVICE_ENABLED | (device.isDefault ? BASS_DEVICE_DEFAULT : 0);
    info->monitorOf = FStrings.insert(device.monitorOf).first->c_str();
    return true;
}

bool TDeviceList::outputInfo(DWORD device, BASS_DEVICEINFO* info)
{
    std::lock_guard lock(FMutex);
    if (device == 0) {
        // Invalidating here makes the next number read the server again; the no-sound device needs
        // no server.
        FOutputs.valid = false;  // a new enumeration starts
        return fill({"No sound", "", false, ""}, info);
    }
    if (!FOutputs.valid && !read(true, FOutputs))
        return false;
    // Output numbers are one past the snapshot's index. Example: three sinks give four entries,
    // devices 1 to 4; device 5 gives 4 >= 4 and fails.
    if (device - 1 >= FOutputs.devices.size())
        return fail(BASS_ERROR_DEVICE, false);
    return fill(FOutputs.devices[device - 1], info);
}

bool TDeviceList::recordInfo(DWORD device, BASS_DEVICEINFO* info)
{
    std::lock_guard lock(FMutex);
    // Recording has no no-sound entry, so device 0 is "Default" and asking for it reads again at
    // once.
    if ((device == 0 || !FRecords.valid) && !read(false, FRecords))
        return false;
    if (device >= FRecords.devices.size())
        return fail(BASS_ERROR_DEVICE, false);
    return fill(FRecords.devices[device], info);
}

std::optional<TDeviceList::Device> TDeviceList::output(int device)
{
    std::lock_guard lock(FMutex);
    if (device == 0)
        return Device{"No sound", "", false, ""};
    // -1 becomes entry 1. That entry holds the default's name from when the snapshot was taken,
    // which is why its name is cleared below.
    if (device == -1)
        device = 1;
    if (device < 0)
        return fail(BASS_ERROR_DEVICE, std::optional<Device>());
    if (!FOutputs.valid && !read(true, FOutputs))
        return std::nullopt;
    // The cast is only reached after negatives are rejected above.
    if (size_t(device - 1) >= FOutputs.devices.size())
        return fail(BASS_ERROR_DEVICE, std::optional<Device>());
    Device d = FOutputs.devices[size_t(device - 1)];
    if (device == 1)
        d.name.clear();  // follow the server's default
    return d;
}

std::optional<TDeviceList::Device> TDeviceList::record(int device)
{
    std::lock_guard lock(FMutex);
    // -1 becomes entry 0, the "Default" source, whose name is cleared below like output's.
    if (device == -1)
        device = 0;
    if (device < 0)
        return fail(BASS_ERROR_DEVICE, std::optional<Device>());
    if (!FRecords.valid && !read(false, FRecords))
        return std::nullopt;
    if (size_t(device) >= FRecords.devices.size())
        return fail(BASS_ERROR_DEVICE, std::optional<Device>());
    Device d = FRecords.devices[size_t(device)];
    if (device == 0)
        d.name.clear();
    return d;
}

}  // namespace vt::audio
