// Runs on the audio library's playback thread (LevelDspProc and everything it calls).
#include "LevelMeter.h"

#include "DiskRecorder.h"

#include <cmath>
#include <cstring>

namespace vt::engine {

TPeakLevels PeakLevels16(const void* block, DWORD length) noexcept
{
    const auto* bytes = static_cast<const unsigned char*>(block);
    uint16_t leftPeak = 0;
    uint16_t rightPeak = 0;
    const DWORD frames = length / 4;
    for (DWORD i = 0; i < frames; ++i) {
        int16_t s[2];
        std::memcpy(s, bytes + i * 4, sizeof s);
        // Magnitude as unsigned 16-bit, so -32768 gives 32768.
        const auto l = static_cast<uint16_t>(s[0] < 0 ? -static_cast<int32_t>(s[0]) : s[0]);
        const auto r = static_cast<uint16_t>(s[1] < 0 ? -static_cast<int32_t>(s[1]) : s[1]);
        if (l > leftPeak)
            leftPeak = l;
        if (r > rightPeak)
            rightPeak = r;
    }
    return {static_cast<int32_t>(((leftPeak + 1) * 100) >> 15),
            static_cast<int32_t>(((rightPeak + 1) * 100) >> 15)};
}

// peak x 100 as a 32-bit float, truncated. Levels travel in 16 bits of the meter message, so an
// infinite or huge peak stops at 65535 instead of overflowing the integer conversion.
static int32_t FloatLevel(float peak) noexcept
{
    const float scaled = peak * 100.0f;
    if (!(scaled < 65535.0f))
        return 65535;
    return static_cast<int32_t>(scaled);
}

TPeakLevels PeakLevelsFloat(const void* block, DWORD length) noexcept
{
    const auto* bytes = static_cast<const unsigned char*>(block);
    float leftPeak = 0.0f;
    float rightPeak = 0.0f;
    const DWORD frames = length / 8;
    for (DWORD i = 0; i < frames; ++i) {
        float s[2];
        std::memcpy(s, bytes + i * 8, sizeof s);
        // A NaN never compares greater, so it never becomes the peak.
        const float l = std::fabs(s[0]);
        const float r = std::fabs(s[1]);
        if (l > leftPeak)
            leftPeak = l;
        if (r > rightPeak)
            rightPeak = r;
    }
    return {FloatLevel(leftPeak), FloatLevel(rightPeak)};
}

void MeterBlock(TLevelMeter& meter, const void* buffer, DWORD length, bool isFloat) noexcept
{
    const TPeakLevels levels =
        isFloat ? PeakLevelsFloat(buffer, length) : PeakLevels16(buffer, length);

    if (meter.MeterLeftMax < levels.left)
        meter.MeterLeftMax = levels.left;
    if (meter.MeterRightMax < levels.right)
        meter.MeterRightMax = levels.right;

    if ((meter.MeterCount & 3u) == 0) {
        if (meter.Post)
            meter.Post(meter.PostContext, WaveMsgLevels,
                       MakeWaveMsgLevels(meter.MeterLeftMax, meter.MeterRightMax));
        meter.MeterLeftMax = 0;
        meter.MeterRightMax = 0;
    }

    meter.MeterCount += 1;
}

}  // namespace vt::engine

void LevelDspProc(HDSP /*handle*/, DWORD /*channel*/, void* buffer, DWORD length, void* user)
{
    if (!user)
        return;
    auto& meter = *static_cast<vt::engine::TLevelMeter*>(user);
    vt::engine::MeterBlock(meter, buffer, length, meter.IsFloat);
    // Disk part: an open recording writes the block.
    if (meter.Recorder)
        meter.Recorder->writeBlock(buffer, length);
}
