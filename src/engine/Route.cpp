#include "Route.h"

#include "CaptureProc.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace vt::engine {

TRoute::TRoute()
{
    Meter.Recorder = &Recorder;
}

TRoute::~TRoute()
{
    if (hasAnyStream())
        StopRecording();
    if (FRecordingDeviceOpen || FOutputDeviceOpen)
        closeDevices();
}

std::vector<std::string> TRoute::recordingDeviceNames()
{
    // As long as the library reports a device.
    std::vector<std::string> names;
    BASS_DEVICEINFO info{};
    for (DWORD device = 0; BASS_RecordGetDeviceInfo(device, &info); ++device)
        names.emplace_back(info.name ? info.name : "");
    return names;
}

std::vector<std::string> TRoute::outputDeviceNames()
{
    std::vector<std::string> names;
    BASS_DEVICEINFO info{};
    // Asking the no-sound device first starts a new enumeration: what the server has now.
    BASS_GetDeviceInfo(0, &info);
    for (DWORD device = 1; BASS_GetDeviceInfo(device, &info); ++device)
        names.emplace_back(info.name ? info.name : "");
    return names;
}

int TRoute::outputDeviceOfListItem(int item)
{
    // No selection (a list read without a server, or a stored device past none) is the default
    // device, as for recording; item n is device n + 1.
    return item < 0 ? -1 : item + 1;
}

namespace {

// Every device of one list, as long as the library reports one; nothing when the first is refused.
template <class Info>
std::optional<TDeviceEntries> readDevices(Info info, DWORD first)
{
    TDeviceEntries devices;
    BASS_DEVICEINFO device{};
    for (DWORD n = first; info(n, &device); ++n)
        devices.push_back({device.name ? device.name : "", device.driver ? device.driver : "",
                           device.monitorOf ? device.monitorOf : ""});
    if (devices.empty())
        return std::nullopt;
    return devices;
}

}  // namespace

std::optional<TDeviceEntries> TRoute::recordingDevices()
{
    return readDevices(&BASS_RecordGetDeviceInfo, 0);
}

std::optional<TDeviceEntries> TRoute::outputDevices()
{
    BASS_DEVICEINFO info{};
    BASS_GetDeviceInfo(0, &info);
    return readDevices(&BASS_GetDeviceInfo, 1);
}

int TRoute::findDevice(const TDeviceEntries& devices, const std::string& name)
{
    if (name.empty())
        return devices.empty() ? -1 : 0;
    // Entry 0 is "Default": a device is found by its own entry.
    for (size_t i = 1; i < devices.size(); ++i)
        if (devices[i].Name == name)
            return int(i);
    return -1;
}

bool TRoute::wouldFeedBack(const TDeviceEntry& input, const TDeviceEntry& output)
{
    return !input.MonitorOf.empty() && input.MonitorOf == output.Name;
}

bool TRoute::openDevicesByName(const std::string& recordingName, const std::string& outputName,
                               bool directSound)
{
    FChosenRecording = recordingName;
    FChosenOutput = outputName;
    const std::optional<TDeviceEntries> inputs = recordingDevices();
    const int input = inputs ? findDevice(*inputs, recordingName) : -1;
    if (input < 0)
        return false;
    const std::optional<TDeviceEntries> outputs = outputDevices();
    const int output = outputs ? findDevice(*outputs, outputName) : -1;
    if (output < 0)
        return false;
    // The lists were read just now: their numbers are the library's.
    return openDevices(input, output + 1, directSound);
}

std::string TRoute::openRecordingDevice()
{
    BASS_RECORDINFO info{};
    return BASS_RecordGetInfo(&info) && info.driver ? info.driver : "";
}

std::string TRoute::openOutputDevice()
{
    BASS_INFO info{};
    return BASS_GetInfo(&info) && info.driver ? info.driver : "";
}

TRouteWait TRoute::missingDevice(const std::optional<TDeviceEntries>& recording,
                                 const std::optional<TDeviceEntries>& output) const
{
    if (!recording || !output)
        return {TRouteWaitFor::Server, "", ""};
    if (findDevice(*recording, FChosenRecording) < 0)
        return {TRouteWaitFor::RecordingDevice, FChosenRecording, ""};
    if (findDevice(*output, FChosenOutput) < 0)
        return {TRouteWaitFor::PlaybackDevice, FChosenOutput, ""};
    return {};
}

bool TRoute::openDevices(int recordingDevice, int outputDevice, bool directSound)
{
    State.InitFlags = directSound ? BASS_DEVICE_DSOUND : 0;
    FRecordingDeviceOpen = BASS_RecordInit(recordingDevice);
    if (!FRecordingDeviceOpen)
        return false;
    FOutputDeviceOpen = BASS_Init(outputDevice, 44100, State.InitFlags, nullptr, nullptr);
    return FOutputDeviceOpen;
}

bool TRoute::inputIsMonitorOfOutput()
{
    BASS_INFO output{};
    BASS_RECORDINFO input{};
    return BASS_GetInfo(&output) && BASS_RecordGetInfo(&input) && output.driver && input.monitorOf &&
           *input.monitorOf && std::strcmp(output.driver, input.monitorOf) == 0;
}

void TRoute::tuneLibrary(bool bufferless)
{
    // The output is refilled twice a capture block (10 ms for the default block), so its reserve
    // and the server's requests shrink with the block.
    BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, DWORD((CaptureBlockOf(State.CaptureBlockMs) + 1) / 2));
    BASS_SetConfig(BASS_CONFIG_BUFFER, bufferless ? 10 : DWORD(State.BufferMs + 5));
    BASS_SetConfig(BASS_CONFIG_REC_BUFFER, 1000);
    BASS_SetConfig(BASS_CONFIG_SRC, 2);
}

void TRoute::StartRecording(int rate, int volumePosition)
{
    BASS_StreamFree(State.OutputStream);
    State.OutputStream = 0;
    State.RecordChannel = 0;
    // No rate chosen: no streams, which the start reports as its second failure.
    if (rate <= 0)
        return;

    const DWORD flags = State.UseFloat ? BASS_SAMPLE_FLOAT : 0;
    Meter.IsFloat = State.UseFloat;
    Meter.PostFrames = uint32_t(uint64_t(rate) * MeterPostMs / 1000);

    State.OutputStream = BASS_StreamCreate(DWORD(rate), 2, flags, STREAMPROC_PUSH, nullptr);
    // Silent before capture can begin: the capture feed may start playback with its fade-in from
    // the first block, and a later set to 0 would cancel that fade and leave the stream silent.
    BASS_ChannelSetAttribute(State.OutputStream, BASS_ATTRIB_VOL, 0.0f);
    State.RecordChannel =
        BASS_RecordStart(DWORD(rate), 2, MAKELONG(flags, DWORD(CaptureBlockOf(State.CaptureBlockMs))), &CaptureProc, &State);
    if (State.OutputStream == 0)
        return;

    State.TargetVolume.store(float(volumePosition) * 0.01f);

    State.EqBassFx = BASS_ChannelSetFX(State.OutputStream, BASS_FX_DX8_PARAMEQ, 5);
    State.EqMiddleFx = BASS_ChannelSetFX(State.OutputStream, BASS_FX_DX8_PARAMEQ, 5);
    State.EqTrebleFx = BASS_ChannelSetFX(State.OutputStream, BASS_FX_DX8_PARAMEQ, 5);

    // Below the tone bands, so the meters see the signal after them.
    State.LevelDsp = BASS_ChannelSetDSP(State.OutputStream, &LevelDspProc, &Meter, 1);

    // The server may end either channel while it runs.
    BASS_ChannelSetSync(State.OutputStream, BASS_SYNC_DEV_FAIL, 0, &ChannelFailed, &FOutputWatch);
    BASS_ChannelSetSync(State.RecordChannel, BASS_SYNC_DEV_FAIL, 0, &ChannelFailed, &FRecordWatch);
}

// On the channel's audio thread (or the user interface thread, for a channel that had failed
// already): only a non-blocking post.
void TRoute::ChannelFailed(HSYNC, DWORD channel, DWORD reason, void* user)
{
    const auto* watch = static_cast<const TChannelWatch*>(user);
    const TRouteFault fault = reason == BASS_ERROR_SERVER ? TRouteFault::ServerGone : watch->Fault;
    if (watch->Route->FaultPost)
        watch->Route->FaultPost(watch->Route->FaultPostContext, fault, channel);
}

bool TRoute::hasStreams() const
{
    return State.OutputStream != 0 && State.RecordChannel != 0;
}

void TRoute::setStreamBuffer(bool bufferless)
{
    BASS_ChannelSetAttribute(State.OutputStream, BASS_ATTRIB_BUFFER,
                             bufferless ? 0.0f : float(State.BufferMs + 5));
}

TRouteStatus TRoute::status(uint32_t pluginFrames) const
{
    TRouteStatus status;
    BASS_CHANNELLATENCY output{}, input{};
    BASS_CHANNELINFO info{};
    if (!hasStreams() || !BASS_ChannelGetLatency(State.OutputStream, &output) ||
        !BASS_ChannelGetLatency(State.RecordChannel, &input) || !BASS_ChannelGetInfo(State.OutputStream, &info))
        return status;
    status.DropOuts = output.dropOuts;
    if (output.delay < 0 || info.freq == 0)
        return status;
    // The output's delay runs from when the capture's sound reached the library: what came
    // before is the recording's, from the sound being captured, or on a monitor, being heard on
    // its sink (which the monitor carries that sink's latency early: a negative part).
    const double source = input.server >= 0 ? input.delay : 0.0;
    status.Known = true;
    status.ServerMs = (std::max(0.0f, output.server) + source) * 1000.0;
    status.QueueMs = std::max(0.0, double(output.delay) - std::max(0.0f, output.server)) * 1000.0;
    status.PluginMs = 1000.0 * pluginFrames / info.freq;
    status.DelayMs = status.ServerMs + status.QueueMs + status.PluginMs;
    return status;
}

const char* TRoute::inputName(int input)
{
    return BASS_RecordGetInputName(input);
}

float TRoute::readInputLevel()
{
    float level = 0.0f;
    BASS_RecordGetInput(State.InputIndex, &level);
    if (level == -1.0f) {
        BASS_RecordGetInput(0, &level);
        State.InputIndex = 0;
        if (level == -1.0f) {
            BASS_RecordGetInput(-1, &level);
            State.InputIndex = -1;
        }
    }
    return level;
}

void TRoute::setInputLevel(int position)
{
    float level = float(position) / 100.0f;
    // The slider stops at 100 %, so at its top it shows a source boosted beyond that in the
    // system's mixer; writing 100 % would cut the boost. Such a source keeps its volume (a
    // negative level), and the write still switches the chosen input on.
    float current = -1.0f;
    if (level >= 1.0f && BASS_RecordGetInput(State.InputIndex, &current) != DWORD(-1) &&
        current > level)
        level = -1.0f;
    BASS_RecordSetInput(State.InputIndex, BASS_INPUT_ON, level);
}

void TRoute::setVolume(int position)
{
    // The stream's volume and the fade-in's target move together.
    const float volume = float(position) * 0.01f;
    BASS_ChannelSetAttribute(State.OutputStream, BASS_ATTRIB_VOL, volume);
    State.TargetVolume.store(volume);
}

void TRoute::setPan(int position)
{
    BASS_ChannelSetAttribute(State.OutputStream, BASS_ATTRIB_PAN, float(position) / 100.0f);
}

void TRoute::setToneBand(TToneBand band, int gain)
{
    struct Band {
        HFX fx;
        float center;
    };
    const Band b = band == TToneBand::Bass     ? Band{State.EqBassFx, 110.0f}
                   : band == TToneBand::Middle ? Band{State.EqMiddleFx, 1000.0f}
                                               : Band{State.EqTrebleFx, 11000.0f};
    EqParams.fCenter = b.center;
    EqParams.fBandwidth = 24.0f;
    EqParams.fGain = float(gain);
    BASS_FXSetParameters(b.fx, &EqParams);
}

void TRoute::setInputSource(int input)
{
    State.InputIndex = input;
}

bool TRoute::hasAnyStream() const
{
    return State.OutputStream != 0 || State.RecordChannel != 0;
}

void TRoute::fadeOut()
{
    // The fade is not awaited to its end.
    BASS_ChannelSlideAttribute(State.OutputStream, BASS_ATTRIB_VOL, 0.0f, 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void TRoute::StopRecording()
{
    BASS_ChannelStop(State.OutputStream);
    BASS_ChannelStop(State.RecordChannel);
    BASS_StreamFree(State.OutputStream);
    State.OutputStream = 0;
    State.RecordChannel = 0;
}

void TRoute::closeRecordingDevice()
{
    BASS_RecordFree();
    FRecordingDeviceOpen = false;
}

void TRoute::closeOutputDevice()
{
    BASS_Free();
    FOutputDeviceOpen = false;
}

void TRoute::closeDevices()
{
    closeRecordingDevice();
    closeOutputDevice();
}

}  // namespace vt::engine
