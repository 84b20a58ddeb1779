// Runs on the audio library's recording thread (CaptureProc and everything it calls).
#include "CaptureProc.h"

#include "EngineState.h"

#include <cstring>

namespace vt::engine {

// Complement instead of negation keeps -32768 in range: it becomes 32767, and 100 becomes -101.
void FlipLeftChannel16(void* block, DWORD length) noexcept
{
    auto* bytes = static_cast<unsigned char*>(block);
    const DWORD frames = length / 4;
    for (DWORD i = 0; i < frames; ++i) {
        int16_t left;
        std::memcpy(&left, bytes + i * 4, sizeof left);
        left = static_cast<int16_t>(~left);
        std::memcpy(bytes + i * 4, &left, sizeof left);
    }
}

// Each float frame is 8 bytes with the left sample first, so only the first 4 bytes of each frame
// change.
void FlipLeftChannelFloat(void* block, DWORD length) noexcept
{
    auto* bytes = static_cast<unsigned char*>(block);
    const DWORD frames = length / 8;
    for (DWORD i = 0; i < frames; ++i) {
        float left;
        std::memcpy(&left, bytes + i * 8, sizeof left);
        left *= -1.0f;
        std::memcpy(bytes + i * 8, &left, sizeof left);
    }
}

// For example, a 75 ms buffer gives 0.01875 s under DirectSound and 0.015 s under WASAPI; the
// bufferless mode and any unknown mode take 2 ms.
double PrebufferThresholdSeconds(int32_t outputApiMode, int32_t bufferMs) noexcept
{
    switch (outputApiMode) {
    case OutputModeDirectSound:
        return bufferMs * 0.00025; // a quarter of the buffer
    case OutputModeWasapi:
        return bufferMs * 0.0002; // a fifth of the buffer
    default:
        return 0.002; // bufferless: 2 ms, whatever the buffer
    }
}

bool PrebufferReached(DWORD queued, int64_t thresholdBytes) noexcept
{
    // Going through uint64_t keeps a count of 2^31 or more positive instead of negative.
    return static_cast<int64_t>(static_cast<uint64_t>(queued)) >= thresholdBytes;
}

}  // namespace vt::engine

using namespace vt::engine;

BOOL CaptureProc(HRECORD /*handle*/, void* buffer, DWORD length, void* user)
{
    // user must point to a TEngineState that outlives the recording channel.
    const auto& state = *static_cast<const TEngineState*>(user);
    if (length == 0)
        return TRUE;

    // Read once per block, so a change applies from the next whole block.
    if (state.FlipPhase.load(std::memory_order_relaxed)) {
        if (state.UseFloat)
            FlipLeftChannelFloat(buffer, length);
        else
            FlipLeftChannel16(buffer, length);
    }

    // The result is what the output stream now holds queued, and it is checked against the
    // threshold below.
    const DWORD queued = BASS_StreamPutData(state.OutputStream, buffer, length);

    // Once playing, the start check is skipped.
    if (BASS_ChannelIsActive(state.OutputStream) == BASS_ACTIVE_PLAYING)
        return TRUE;

    const double threshold = PrebufferThresholdSeconds(state.OutputApiMode, state.BufferMs);
    // At 44100 Hz 16-bit stereo, 0.01875 s comes to about 827 frames, roughly 3,300 bytes.
    const auto bytes = static_cast<int64_t>(BASS_ChannelSeconds2Bytes(state.OutputStream, threshold));
    if (PrebufferReached(queued, bytes)) {
        // The volume slides to TargetVolume over 250 ms, and playback begins without restarting,
        // so the queued data is kept.
        BASS_ChannelSlideAttribute(state.OutputStream, BASS_ATTRIB_VOL,
                                   state.TargetVolume.load(std::memory_order_relaxed), 250);
        BASS_ChannelPlay(state.OutputStream, FALSE);
    }
    // Returning TRUE keeps the recording running.
    return TRUE;
}
