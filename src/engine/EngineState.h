// The redirect engine's state: the open handles and the settings of the next start.
//
// Written on the user interface thread. The recording and playback threads read it while ON;
// only FlipPhase and TargetVolume can change then, so those two are atomics read once per block.
// Everything else holds still between a start and the following stop.
#pragma once

#include "AudioLibrary.h"

#include <atomic>
#include <cstdint>
#include "PriorityInheritanceMutex.h"

namespace vt::engine {

// Output modes (OutputApiMode).
constexpr int32_t OutputModeDirectSound = 1;
constexpr int32_t OutputModeWasapi = 2;
constexpr int32_t OutputModeWasapiBufferless = 3;

// The capture block (CaptureBlockMs): 20 ms, or 10 or 5 ms for live monitoring. Any other value
// is the default.
constexpr int32_t CaptureBlockDefaultMs = 20;
constexpr int32_t CaptureBlockOf(int32_t ms) noexcept
{
    return ms == 10 || ms == 5 ? ms : CaptureBlockDefaultMs;
}

// Engine state, with its start values. One instance belongs to the route that uses it.
struct TEngineState {
    // Handles on the running route (0 = none).
    HSTREAM OutputStream = 0;  // push stream on the output device
    HRECORD RecordChannel = 0; // capture channel on the recording device
    HFX EqBassFx = 0;          // tone bands on OutputStream, made in this order
    HFX EqMiddleFx = 0;
    HFX EqTrebleFx = 0;
    HDSP LevelDsp = 0;         // meter and disk DSP on OutputStream

    // Settings read at the next start.
    DWORD InitFlags = BASS_DEVICE_DSOUND; // BASS_DEVICE_DSOUND for "DirectSound", else 0
    int32_t InputIndex = -1;              // capture input of the recording device; -1 = master
    int32_t BufferMs = 75;                // output buffer, 30..200 ms
    int32_t OutputApiMode = OutputModeDirectSound;
    bool UseFloat = false;                // 32-bit float samples instead of signed 16-bit
    int32_t SampleRate = 44100;           // rate chosen in the rate box, kept for the disk recorder
    int32_t CaptureBlockMs = CaptureBlockDefaultMs; // the capture block; the output's refill follows it

    // Changed by the window while the route runs; read once per captured block.
    std::atomic<bool> FlipPhase{false};     // invert the left channel
    std::atomic<float> TargetVolume{1.0f};  // 0..1, the level the fade-in reaches
};

static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<float>::is_always_lock_free);

}  // namespace vt::engine

// Guards the disk recorder's writer state between the window and the playback thread, which
// runs at real-time priority: whoever holds it inherits the priority of the playback thread
// waiting for it.
extern TPriorityInheritanceMutex RecordLock;
