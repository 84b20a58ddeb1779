#include "OutputDevice.h"

#include "ErrorCode.h"

namespace vt::audio {

TOutputDevice::TOutputDevice(bool noSound, std::string sinkName, DWORD flags)
    : FLoop("vt-playback"), FNoSound(noSound), FSinkName(std::move(sinkName)), FFlags(flags)
{
}

std::unique_ptr<TOutputDevice> TOutputDevice::open(bool noSound, const std::string& sinkName, DWORD flags)
{
    std::unique_ptr<TOutputDevice> device(new TOutputDevice(noSound, sinkName, flags));
    TPulseLoop& loop = device->FLoop;
    if (!loop.started())
        return fail(BASS_ERROR_MEM, nullptr);
    if (noSound)
        return device;  // the loop runs the render timers; no server needed
    if (!loop.connect("Veltrane playback"))
        return fail(loop.waitError(BASS_ERROR_SERVER), nullptr);

    // The default sink is resolved now, and the streams stay on it. The sink must still exist
    // (it may have gone since the device list was read).
    TPulseLoop::Lock lock(loop);
    std::string name = sinkName;
    if (name.empty())
        if (std::optional<TPulseLoop::Defaults> defaults = loop.serverDefaults())
            name = defaults->sink;
    bool found = false;
    if (!name.empty()) {
        struct Found {
            TPulseLoop* loop;
            bool found = false;
        } answer{&loop};
        loop.wait(pa_context_get_sink_info_by_name(
            loop.context(), name.c_str(),
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                auto* a = static_cast<Found*>(data);
                if (!eol && info)
                    a->found = true;
                a->loop->signal();
            },
            &answer));
        found = answer.found;
    }
    if (!found)
        return fail(loop.waitError(BASS_ERROR_DEVICE), nullptr);
    device->FSinkName = name;
    return device;
}

}  // namespace vt::audio
