// LV2 plug-ins of the tests' own, in one binary: a stereo gain whose port is in dB, the same
// gain declaring a host feature no host has, and one that crashes in its first block
// (see manifest.ttl).
#include <lv2/core/lv2.h>

#include <cmath>
#include <cstdint>
#include <new>

namespace {

struct Gain {
    const float* gain = nullptr;
    const float* in[2] = {};
    float* out[2] = {};
};

LV2_Handle instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*)
{
    return new (std::nothrow) Gain;
}

void connect(LV2_Handle handle, uint32_t port, void* data)
{
    auto* g = static_cast<Gain*>(handle);
    switch (port) {
    case 0: g->gain = static_cast<const float*>(data); break;
    case 1: g->in[0] = static_cast<const float*>(data); break;
    case 2: g->in[1] = static_cast<const float*>(data); break;
    case 3: g->out[0] = static_cast<float*>(data); break;
    case 4: g->out[1] = static_cast<float*>(data); break;
    default: break;
    }
}

void run(LV2_Handle handle, uint32_t frames)
{
    auto* g = static_cast<Gain*>(handle);
    const float factor = std::pow(10.0f, *g->gain / 20.0f);
    for (int c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < frames; ++i)
            g->out[c][i] = g->in[c][i] * factor;
}

void crash(LV2_Handle, uint32_t) { __builtin_trap(); }

void cleanup(LV2_Handle handle) { delete static_cast<Gain*>(handle); }

const LV2_Descriptor kGain = {"urn:veltrane:test:gain", instantiate, connect, nullptr, run, nullptr, cleanup, nullptr};
const LV2_Descriptor kNeedsFeature = {"urn:veltrane:test:needs-feature", instantiate, connect, nullptr, run, nullptr,
                                      cleanup, nullptr};
const LV2_Descriptor kCrashRun = {"urn:veltrane:test:crash-run", instantiate, connect, nullptr, crash, nullptr,
                                  cleanup, nullptr};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    switch (index) {
    case 0: return &kGain;
    case 1: return &kNeedsFeature;
    case 2: return &kCrashRun;
    default: return nullptr;
    }
}
