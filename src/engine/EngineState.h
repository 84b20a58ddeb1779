// The redirect engine's process-wide state: the open handles and the settings of the next start.
//
// Written on the user interface thread. The recording and playback threads read it while ON;
// only FlipPhase and TargetVolume can change then, so those two are atomics read once per block.
// Everything else holds still between a start and the following stop.
#pragma once

#include "AudioLibrary.h"

#include <atomic>
#include <cstdint>
#include <mutex>

// Handles on the running route (0 = none).
extern HSTREAM OutputStream;  // push stream on the output device
extern HRECORD RecordChannel; // capture channel on the recording device
extern HFX EqBassFx;          // tone bands on OutputStream, made in this order
extern HFX EqMiddleFx;
extern HFX EqTrebleFx;
extern HDSP LevelDsp;         // meter and disk DSP on OutputStream

// Settings read at the next start.
extern DWORD InitFlags;     // BASS_DEVICE_DSOUND for "DirectSound", else 0
extern int32_t InputIndex;  // capture input of the recording device; -1 = master
extern int32_t BufferMs;    // output buffer, 30..200 ms
extern int32_t OutputApiMode; // 1 DirectSound, 2 WASAPI, 3 WASAPI Bufferless
extern bool UseFloat;       // 32-bit float samples instead of signed 16-bit
extern int32_t SampleRate;  // rate chosen in the rate box, kept for the disk recorder

// Changed by the window while the route runs; read once per captured block.
extern std::atomic<bool> FlipPhase;     // invert the left channel
extern std::atomic<float> TargetVolume; // 0..1, the level the fade-in reaches

// Guards the disk recorder's writer state between the window and the playback thread.
extern std::mutex RecordLock;

// Output modes (OutputApiMode).
constexpr int32_t OutputModeDirectSound = 1;
constexpr int32_t OutputModeWasapi = 2;
constexpr int32_t OutputModeWasapiBufferless = 3;

// Puts every value above back to its start value (program start; tests).
void ResetEngineState();
