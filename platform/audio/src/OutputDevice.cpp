#include "OutputDevice.h"

#include "ErrorCode.h"

namespace vt::audio {

OutputDevice::OutputDevice(bool noSound, std::string sinkName, DWORD flags)
    : loop_("vt-playback"), noSound_(noSound), sinkName_(std::move(sinkName)), flags_(flags)
{
}

std::unique_ptr<OutputDevice> OutputDevice::open(bool noSound, const std::string& sinkName, DWORD flags)
{
    std::unique_ptr<OutputDevice> device(new OutputDevice(noSound, sinkName, flags));
    if (!device->loop_.started())
        return fail(BASS_ERROR_MEM, nullptr);
    if (noSound)
        return device;  // the loop runs the render timers; no server needed
    if (!device->loop_.connect("Veltrane playback"))
        return fail(BASS_ERROR_SERVER, nullptr);

    // The sink must still exist (it may have gone since the device list was read); the default
    // needs some sink to be there.
    struct Query {
        PulseLoop* loop;
        bool found = false;
    } query{&device->loop_};
    PulseLoop::Lock lock(device->loop_);
    auto found = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* q = static_cast<Query*>(data);
        if (!eol && info)
            q->found = true;
        q->loop->signal();
    };
    pa_operation* op = sinkName.empty()
                           ? pa_context_get_sink_info_list(device->loop_.context(), found, &query)
                           : pa_context_get_sink_info_by_name(device->loop_.context(),
                                                              sinkName.c_str(), found, &query);
    device->loop_.wait(op);
    if (!query.found)
        return fail(BASS_ERROR_DEVICE, nullptr);
    return device;
}

}  // namespace vt::audio
