// The capture feed: moves each captured block into the output stream and starts its playback.
//
// Runs on the audio library's recording thread: no allocation, no lock, no user interface.
#pragma once

#include "AudioLibrary.h"

#include <cstdint>

// Recording callback handed to BASS_RecordStart; user = the route's vt::engine::TEngineState.
// Flips the left channel when FlipPhase is set, pushes the block into OutputStream and, while
// the stream is not playing, starts it with a 250 ms slide to TargetVolume once the pre-buffer
// threshold is queued. Always returns TRUE.
BOOL CaptureProc(HRECORD handle, void* buffer, DWORD length, void* user);

namespace vt::engine {

// Left-channel phase flip in place over whole frames; an incomplete last frame is untouched.
// 16-bit: bitwise complement (-s - 1). Float: negation.
void FlipLeftChannel16(void* block, DWORD length) noexcept;
void FlipLeftChannelFloat(void* block, DWORD length) noexcept;

// Seconds of audio that must be queued before a stopped stream starts, per output mode.
double PrebufferThresholdSeconds(int32_t outputApiMode, int32_t bufferMs) noexcept;

// The start comparison: the queue result taken as an unsigned 32-bit count against the
// threshold in bytes as a signed 64-bit number.
bool PrebufferReached(DWORD queued, int64_t thresholdBytes) noexcept;

}  // namespace vt::engine
