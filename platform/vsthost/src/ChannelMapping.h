// Threads: the playback thread (plain functions on buffers made beforehand).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vt::vsthost {

// A stream's interleaved samples onto a plug-in's plain float buffers and back, as every
// plug-in format gets them: the stream's first two channels onto the first two inputs (a mono
// input gets their mix, extra inputs silence), the first two outputs back (a single output goes
// to both channels).
inline float toFloatSample(int16_t v) { return float(v) * (1.0f / 32768.0f); }
inline float toFloatSample(float v) { return v; }

template <typename Sample> Sample fromFloatSample(float v);
template <> inline float fromFloatSample<float>(float v) { return v; }
template <> inline int16_t fromFloatSample<int16_t>(float v)
{
    float s = v * 32768.0f;
    if (std::isnan(s))
        return 0;
    s = std::clamp(s, -32768.0f, 32767.0f);  // saturate
    return int16_t(std::lrintf(s));
}

template <typename Sample>
void readStreamInputs(const Sample* data, int frames, int channels, float* const* inputs, int count)
{
    const int right = channels >= 2 ? 1 : 0;  // a mono stream feeds both sides
    if (count == 1) {
        float* in = inputs[0];
        for (int f = 0; f < frames; ++f) {
            const Sample* frame = data + size_t(f) * channels;
            in[f] = (toFloatSample(frame[0]) + toFloatSample(frame[right])) * 0.5f;
        }
        return;
    }
    float* inL = inputs[0];
    float* inR = inputs[1];
    for (int f = 0; f < frames; ++f) {
        const Sample* frame = data + size_t(f) * channels;
        inL[f] = toFloatSample(frame[0]);
        inR[f] = toFloatSample(frame[right]);
    }
    // Side-chain and other extra inputs hear silence (cleared each block: a plug-in may write).
    for (int i = 2; i < count; ++i)
        std::memset(inputs[i], 0, sizeof(float) * size_t(frames));
}

template <typename Sample>
void writeStreamOutputs(Sample* data, int frames, int channels, const float* const* outputs, int count)
{
    const float* outL = outputs[0];
    const float* outR = count >= 2 ? outputs[1] : outputs[0];  // one output to both
    for (int f = 0; f < frames; ++f) {
        Sample* frame = data + size_t(f) * channels;
        frame[0] = fromFloatSample<Sample>(outL[f]);
        if (channels >= 2)
            frame[1] = fromFloatSample<Sample>(outR[f]);
    }
}

}  // namespace vt::vsthost
