// The redirect route: the audio graph from the recording device to the output device.
#pragma once

#include "EngineState.h"
#include "LevelMeter.h"

#include <string>
#include <vector>

namespace vt::engine {

// The three bands of the tone control.
enum class TToneBand { Bass, Middle, Treble };

// Redirect route: opens the devices, makes the output stream and the capture channel with their
// tone bands and meter, sets volume, balance, tone and input while they run, and stops and
// releases them. The window reads its controls, calls these steps in the order of its start and
// stop sequences, and shows what the route reports; none of them shows anything itself.
class TRoute
{
public:
    TRoute() = default;
    ~TRoute(); // stops and releases whatever is still open
    TRoute(const TRoute&) = delete;
    TRoute& operator=(const TRoute&) = delete;

    // Device names in the library's order: every recording device, and the output devices from
    // device 1 (device 0 is the no-sound device and never listed).
    static std::vector<std::string> RecordingDeviceNames();
    static std::vector<std::string> OutputDeviceNames();
    // The output device of item `item` of the output list; no selection (-1) is the default.
    static int OutputDeviceOfListItem(int item);

    // Start, in this order.
    // Opens the recording device, then the output device; false when either fails.
    bool OpenDevices(int recordingDevice, int outputDevice, bool directSound);
    // Update period, playback and recording buffers, resampling quality.
    void TuneLibrary(bool bufferless);
    // Makes OutputStream and RecordChannel at `rate`, silent, with the tone bands and the meter;
    // the capture feed fades in to volumePosition % once enough is queued. A rate of 0 (none
    // chosen) makes neither.
    void StartRecording(int rate, int volumePosition);
    // Both streams exist: the start got through StartRecording.
    bool HasStreams() const;
    // The stream's share of the playback buffer.
    void SetStreamBuffer(bool bufferless);
    // Name of input `input` of the recording device (-1 = master), null past the last.
    static const char* InputName(int input);
    // The input level read-back: the level of InputIndex, falling back to input 0 and then to
    // the master when an input has none (InputIndex follows).
    float ReadInputLevel();

    // Mix, tone and input; each acts on the running streams, or is refused by the library while
    // there are none.
    void SetInputLevel(int position); // 0..100, switches InputIndex on at that level (at 100, a
                                      // source above 100 % keeps its volume)
    void SetVolume(int position);     // 0..100, also the level of the next fade-in
    void SetPan(int position);        // -100 (left) .. 100 (right)
    void SetToneBand(TToneBand band, int gain); // -15..15 dB
    void SetInputSource(int input);   // -1 = master; applied at the next input level write

    // Stop: the fade-out, the streams, then the devices.
    // Either stream exists.
    bool HasAnyStream() const;
    // Slides the volume to 0 over 60 ms and waits 50 ms of it.
    void FadeOut();
    void StopRecording();
    void CloseRecordingDevice();
    void CloseOutputDevice();
    // Closes both devices (OFF and a failed start).
    void CloseDevices();

    TEngineState State;
    // Levels of the running stream, posted to whoever the window sets.
    TLevelMeter Meter;

private:
    // Shared by the three tone bands; each fills every field before use.
    BASS_DX8_PARAMEQ EqParams{};
    bool FRecordingDeviceOpen = false;
    bool FOutputDeviceOpen = false;
};

}  // namespace vt::engine
