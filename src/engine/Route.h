// The redirect route: the audio graph from the recording device to the output device.
#pragma once

#include "DiskRecorder.h"
#include "EngineState.h"
#include "LevelMeter.h"

#include <optional>
#include <string>
#include <vector>

namespace vt::engine {

// The three bands of the tone control.
enum class TToneBand { Bass, Middle, Treble };

// What the server did to a running route.
enum class TRouteFault : uint32_t {
    RecordingDeviceRemoved = 1, // the capture channel was ended: its device went, or it was killed
    PlaybackDeviceRemoved = 2,  // the same for the output stream
    ServerGone = 3,             // the connection to the sound server broke
};

// A device as the server knows it: its description (what the lists show) and its unique name.
// The first entry of each list is "Default", named after the server's default device now.
struct TDeviceEntry {
    std::string Description;
    std::string Name;
    std::string MonitorOf; // recording devices: the sink whose sound the source carries, else ""
};
using TDeviceEntries = std::vector<TDeviceEntry>;

// What a route that lost its device or server waits for.
enum class TRouteWaitFor { Nothing, RecordingDevice, PlaybackDevice, Server };
struct TRouteWait {
    TRouteWaitFor For = TRouteWaitFor::Nothing;
    std::string Device;      // the server's name of the device; empty for "Default" and the server
    std::string Description; // what the device list showed for it
};

// The delay from input to output of a running route and its drop-outs since it started, as the
// library measured them last (about once a second).
struct TRouteStatus {
    bool Known = false;     // the output has played long enough to be measured
    double DelayMs = 0;     // the whole delay: the two below and the plug-ins' latency
    double ServerMs = 0;    // the server's latencies of both streams (a monitor's less than 0)
    double QueueMs = 0;     // the capture block and the queue before the server
    double PluginMs = 0;    // the plug-ins' own reported latency
    uint32_t DropOuts = 0;  // the server's underflow notices and the stream's own stall fades
};

// Non-blocking hand-over of a route fault, from an audio thread or the user interface thread:
// the fault and the handle of the channel it ended.
using TRouteFaultPoster = void (*)(void* context, TRouteFault fault, DWORD channel) noexcept;

// Redirect route: opens the devices, makes the output stream and the capture channel with their
// tone bands and meter, sets volume, balance, tone and input while they run, and stops and
// releases them. The window reads its controls, calls these steps in the order of its start and
// stop sequences, and shows what the route reports; none of them shows anything itself.
class TRoute
{
public:
    TRoute();
    ~TRoute(); // stops and releases whatever is still open
    TRoute(const TRoute&) = delete;
    TRoute& operator=(const TRoute&) = delete;

    // Device names in the library's order: every recording device, and the output devices from
    // device 1 (device 0 is the no-sound device and never listed).
    static std::vector<std::string> recordingDeviceNames();
    static std::vector<std::string> outputDeviceNames();
    // The output device of item `item` of the output list; no selection (-1) is the default.
    static int outputDeviceOfListItem(int item);
    // The same lists with the server's names (output without the no-sound device); nothing when
    // no server answered. Entry 0 is "Default" in both.
    static std::optional<TDeviceEntries> recordingDevices();
    static std::optional<TDeviceEntries> outputDevices();
    // Index of the device named `name` in `devices` ("" = "Default", entry 0); -1 when missing.
    static int findDevice(const TDeviceEntries& devices, const std::string& name);
    // The input `input` carries the sound of `output`, the "Default" entries standing for the
    // devices they name now.
    static bool wouldFeedBack(const TDeviceEntry& input, const TDeviceEntry& output);

    // Start, in this order.
    // Opens the recording device, then the output device; false when either fails.
    bool openDevices(int recordingDevice, int outputDevice, bool directSound);
    // The same by the server's names ("" = "Default"), found in the lists as they are now; the
    // names are kept as the route's chosen devices. False when either is missing or fails.
    bool openDevicesByName(const std::string& recordingName, const std::string& outputName, bool directSound);
    const std::string& chosenRecordingDevice() const { return FChosenRecording; }
    const std::string& chosenOutputDevice() const { return FChosenOutput; }
    // The names of the devices open now (a "Default" resolved), empty when none.
    static std::string openRecordingDevice();
    static std::string openOutputDevice();
    // The open recording device carries what the open output device plays: routing it there
    // would feed the output back into itself.
    static bool inputIsMonitorOfOutput();
    // Update period, playback and recording buffers, resampling quality.
    void tuneLibrary(bool bufferless);
    // Makes OutputStream and RecordChannel at `rate`, silent, with the tone bands and the meter;
    // the capture feed fades in to volumePosition % once enough is queued. A rate of 0 (none
    // chosen) makes neither. From then on the server's end of either channel is posted to
    // FaultPost.
    void StartRecording(int rate, int volumePosition);
    // Both streams exist: the start got through StartRecording.
    bool hasStreams() const;
    // The stream's share of the playback buffer.
    void setStreamBuffer(bool bufferless);
    // Name of input `input` of the recording device (-1 = master), null past the last.
    static const char* inputName(int input);
    // The input level read-back: the level of InputIndex, falling back to input 0 and then to
    // the master when an input has none (InputIndex follows).
    float readInputLevel();

    // Mix, tone and input; each acts on the running streams, or is refused by the library while
    // there are none.
    void setInputLevel(int position); // 0..100, switches InputIndex on at that level (at 100, a
                                      // source above 100 % keeps its volume)
    void setVolume(int position);     // 0..100, also the level of the next fade-in
    void setPan(int position);        // -100 (left) .. 100 (right)
    void setToneBand(TToneBand band, int gain); // -15..15 dB
    void setInputSource(int input);   // -1 = master; applied at the next input level write

    // The running route's delay and drop-outs, with `pluginFrames` of the plug-ins' latency at
    // the stream's rate; not Known while there are no streams or nothing was measured yet.
    TRouteStatus status(uint32_t pluginFrames = 0) const;

    // Stop: the fade-out, the streams, then the devices.
    // Either stream exists.
    bool hasAnyStream() const;
    // Slides the volume to 0 over 60 ms and waits 50 ms of it.
    void fadeOut();
    void StopRecording();
    void closeRecordingDevice();
    void closeOutputDevice();
    // Closes both devices (OFF and a failed start).
    void closeDevices();

    // Waiting for a lost device or server to come back (the window restarts the route then).
    const TRouteWait& waitingFor() const { return FWait; }
    bool isWaiting() const { return FWait.For != TRouteWaitFor::Nothing; }
    void waitFor(TRouteWait wait) { FWait = std::move(wait); }
    void stopWaiting() { FWait = {}; }
    // What a waiting route still misses in the lists now: Nothing when both chosen devices are
    // there (and a server answered).
    TRouteWait missingDevice(const std::optional<TDeviceEntries>& recording,
                             const std::optional<TDeviceEntries>& output) const;

    TEngineState State;
    // Levels of the running stream, posted to whoever the window sets.
    TLevelMeter Meter;
    // The disk recorder's writer, which the meter hands each block.
    TDiskRecorder Recorder;
    // Where the server's end of a running channel is reported (set by the window).
    TRouteFaultPoster FaultPost = nullptr;
    void* FaultPostContext = nullptr;

private:
    // The failure notice of one channel: which fault its end is, unless the server went.
    struct TChannelWatch {
        TRoute* Route;
        TRouteFault Fault;
    };
    static void ChannelFailed(HSYNC handle, DWORD channel, DWORD reason, void* user);

    TChannelWatch FOutputWatch{this, TRouteFault::PlaybackDeviceRemoved};
    TChannelWatch FRecordWatch{this, TRouteFault::RecordingDeviceRemoved};
    // Shared by the three tone bands; each fills every field before use.
    BASS_DX8_PARAMEQ EqParams{};
    TRouteWait FWait;
    std::string FChosenRecording;
    std::string FChosenOutput;
    bool FRecordingDeviceOpen = false;
    bool FOutputDeviceOpen = false;
};

}  // namespace vt::engine
