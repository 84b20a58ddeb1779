// Runs on the audio library's playback thread (LevelDspProc and everything it calls).
#include "LevelMeter.h"

#include "DiskRecorder.h"

#include <cmath>
#include <cstring>

namespace vt::engine {

namespace {

// Magnitude of each channel's largest sample, as unsigned 16-bit (so -32768 gives 32768).
struct TPeaks16 {
    uint32_t left = 0;
    uint32_t right = 0;
};

TPeaks16 Peaks16(const void* block, DWORD length) noexcept
{
    const auto* bytes = static_cast<const unsigned char*>(block);
    uint16_t leftPeak = 0;
    uint16_t rightPeak = 0;
    const DWORD frames = length / 4;
    for (DWORD i = 0; i < frames; ++i) {
        int16_t s[2];
        std::memcpy(s, bytes + i * 4, sizeof s);
        const auto l = static_cast<uint16_t>(s[0] < 0 ? -static_cast<int32_t>(s[0]) : s[0]);
        const auto r = static_cast<uint16_t>(s[1] < 0 ? -static_cast<int32_t>(s[1]) : s[1]);
        if (l > leftPeak)
            leftPeak = l;
        if (r > rightPeak)
            rightPeak = r;
    }
    return {leftPeak, rightPeak};
}

// Largest magnitude of each channel; a NaN never compares greater, so it never becomes the peak.
struct TPeaksFloat {
    float left = 0.0f;
    float right = 0.0f;
};

TPeaksFloat PeaksFloat(const void* block, DWORD length) noexcept
{
    const auto* bytes = static_cast<const unsigned char*>(block);
    float leftPeak = 0.0f;
    float rightPeak = 0.0f;
    const DWORD frames = length / 8;
    for (DWORD i = 0; i < frames; ++i) {
        float s[2];
        std::memcpy(s, bytes + i * 8, sizeof s);
        const float l = std::fabs(s[0]);
        const float r = std::fabs(s[1]);
        if (l > leftPeak)
            leftPeak = l;
        if (r > rightPeak)
            rightPeak = r;
    }
    return {leftPeak, rightPeak};
}

// peak x 100 as a 32-bit float, truncated. Levels travel in 16 bits of the meter message, so an
// infinite or huge peak stops at 65535 instead of overflowing the integer conversion.
int32_t FloatLevel(float peak) noexcept
{
    const float scaled = peak * 100.0f;
    if (!(scaled < 65535.0f))
        return 65535;
    return static_cast<int32_t>(scaled);
}

// A 16-bit magnitude as a fraction of full scale, for the dB scale.
float Fraction16(uint32_t magnitude) noexcept
{
    return float(magnitude + 1) / 32768.0f;
}

}  // namespace

TPeakLevels PeakLevels16(const void* block, DWORD length) noexcept
{
    const TPeaks16 peaks = Peaks16(block, length);
    return {static_cast<int32_t>(((peaks.left + 1) * 100) >> 15),
            static_cast<int32_t>(((peaks.right + 1) * 100) >> 15)};
}

TPeakLevels PeakLevelsFloat(const void* block, DWORD length) noexcept
{
    const TPeaksFloat peaks = PeaksFloat(block, length);
    return {FloatLevel(peaks.left), FloatLevel(peaks.right)};
}

int32_t DbLevel(float peak) noexcept
{
    if (!(peak > 0.0f))
        return 0;
    const double level = (20.0 * std::log10(double(peak)) - MeterFloorDb) * (100.0 / -MeterFloorDb);
    if (!(level < 65535.0))
        return 65535;
    // A peak a float's rounding under an exact step (-24 dBFS) still reaches that step.
    return level <= 0.0 ? 0 : static_cast<int32_t>(level + 1e-4);
}

TPeakLevels PeakDbLevels16(const void* block, DWORD length) noexcept
{
    const TPeaks16 peaks = Peaks16(block, length);
    return {DbLevel(Fraction16(peaks.left)), DbLevel(Fraction16(peaks.right))};
}

TPeakLevels PeakDbLevelsFloat(const void* block, DWORD length) noexcept
{
    const TPeaksFloat peaks = PeaksFloat(block, length);
    return {DbLevel(peaks.left), DbLevel(peaks.right)};
}

void MeterBlock(TLevelMeter& meter, const void* buffer, DWORD length, bool isFloat) noexcept
{
    const TPeakLevels levels = meter.DbScale.load(std::memory_order_relaxed)
        ? (isFloat ? PeakDbLevelsFloat(buffer, length) : PeakDbLevels16(buffer, length))
        : (isFloat ? PeakLevelsFloat(buffer, length) : PeakLevels16(buffer, length));

    if (meter.MeterLeftMax < levels.left)
        meter.MeterLeftMax = levels.left;
    if (meter.MeterRightMax < levels.right)
        meter.MeterRightMax = levels.right;

    // Every fourth 20 ms block, as the blocks once all were; by the frames, blocks of any size
    // post as often.
    bool post;
    if (meter.PostFrames == 0) {
        post = (meter.MeterCount & 3u) == 0;
    } else {
        meter.FramesSincePost += length / (isFloat ? 8u : 4u);
        post = meter.MeterCount == 0 || meter.FramesSincePost >= meter.PostFrames;
    }
    if (post) {
        meter.FramesSincePost = 0;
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
