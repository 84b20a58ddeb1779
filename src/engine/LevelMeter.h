// Output level metering: per-block peak levels and the meter DSP on the output stream.
//
// LevelDspProc runs on the audio library's playback thread: no allocation, no lock, and the
// levels leave it only through a non-blocking post.
#pragma once

#include "AudioLibrary.h"

#include <atomic>
#include <cstdint>

// The meter message: window message 0x8042 to the main window.
constexpr uint32_t WM_WAVEMSG = 0x8042;

namespace vt::engine {

class TDiskRecorder;

// Left and right level of one block: 0..100 for 16-bit data, peak x 100 (not limited to 100)
// for float data.
struct TPeakLevels {
    int32_t left = 0;
    int32_t right = 0;
};

TPeakLevels PeakLevels16(const void* block, DWORD length) noexcept;
TPeakLevels PeakLevelsFloat(const void* block, DWORD length) noexcept;

// The dB scale of the meters: -60 dBFS to full scale over the same 0..100 (so -24 dBFS is 60),
// truncated like the linear levels; full scale is 100 (the overload), a float peak above it goes
// on past 100 up to 65535, and below -60 dBFS is 0. A 16-bit peak is (magnitude + 1) / 32768,
// so a full-scale 16-bit sample reaches 100 as it does on the linear scale.
constexpr double MeterFloorDb = -60.0;
int32_t DbLevel(float peak) noexcept;
TPeakLevels PeakDbLevels16(const void* block, DWORD length) noexcept;
TPeakLevels PeakDbLevelsFloat(const void* block, DWORD length) noexcept;

// wParam 999 marks a level update, lParam = left << 16 | right.
constexpr uint32_t WaveMsgLevels = 999;
constexpr uint32_t MakeWaveMsgLevels(int32_t left, int32_t right) noexcept
{
    return (static_cast<uint32_t>(left) << 16) | static_cast<uint32_t>(right);
}

// Non-blocking hand-over of one meter message to the user interface thread.
using TWaveMsgPoster = void (*)(void* context, uint32_t wParam, uint32_t lParam) noexcept;

// The running maxima between two meter messages, owned by the route and handed to LevelDspProc
// as its user value. The route zeroes them before each start; the window sets where they post.
struct TLevelMeter {
    uint32_t MeterCount = 0;   // blocks metered since the start; wraps
    int32_t MeterLeftMax = 0;  // highest left level since the last message
    int32_t MeterRightMax = 0; // highest right level since the last message
    bool IsFloat = false;      // the stream's sample format (UseFloat at its start)
    // Frames between two messages: the stream's rate x 80 ms, so the window hears from the meter
    // at the same pace whatever size of block the server asks for (0: every fourth block).
    uint32_t PostFrames = 0;
    uint32_t FramesSincePost = 0;
    // Levels on the dB scale instead of the linear one; the window may change it at any time,
    // the next block follows it.
    std::atomic<bool> DbScale{false};
    TWaveMsgPoster Post = nullptr;
    void* PostContext = nullptr;
    TDiskRecorder* Recorder = nullptr; // takes each block after metering (the disk branch)

    void Reset() noexcept { MeterCount = 0; MeterLeftMax = 0; MeterRightMax = 0; FramesSincePost = 0; }
};

// The metering part alone (levels, running maxima, the message at the first block and then every
// fourth block or every PostFrames frames), for the DSP and for tests.
constexpr uint32_t MeterPostMs = 80;
void MeterBlock(TLevelMeter& meter, const void* buffer, DWORD length, bool isFloat) noexcept;

}  // namespace vt::engine

// DSP on OutputStream at priority 1; user = the route's TLevelMeter. Meters the block (sample
// format from its IsFloat), posts every fourth block starting with the first, then hands the block
// to the disk recorder's disk branch. Never changes the audio.
void LevelDspProc(HDSP handle, DWORD channel, void* buffer, DWORD length, void* user);
