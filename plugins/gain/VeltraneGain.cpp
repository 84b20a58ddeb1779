// Threads: processReplacing and process on the host's audio thread; the rest on its control
// thread.
#include "VeltraneGain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace vst2;

namespace {

// Factory settings for one program, on the plug-in's 0..1 parameter scale. The constructor copies
// them into programs_, so later edits change only those copies.
struct ProgramPreset {
    const char* name;
    float gain;
    float width;
};

// 0.5 is 0 dB and a width of 100 %.
constexpr ProgramPreset kPresets[VeltraneGain::kNumPrograms] = {
    {"Unity", 0.5f, 0.5f},
    {"Boost 6 dB", 0.625f, 0.5f},
    {"Cut 12 dB", 0.25f, 0.5f},
    {"Mono", 0.5f, 0.0f},
};

// Writes text into a host buffer of size bytes, cutting it off and always ending it with a
// terminator; a null ptr is skipped. For example, size 24 keeps at most 23 characters. size must
// be at least 1, since size - 1 indexes the last byte.
void copyText(void* ptr, size_t size, const char* text)
{
    if (!ptr)
        return;
    char* dest = static_cast<char*>(ptr);
    std::strncpy(dest, text, size - 1);
    dest[size - 1] = 0;
}

// Gets the instance back from the AEffect that each static entry point receives; the constructor
// puts this in object.
VeltraneGain* self(AEffect* e) { return static_cast<VeltraneGain*>(e->object); }

}  // namespace

// Fills in the AEffect the host sees. The static procs reach this object again through object, the
// effect reports two inputs and two outputs, and each program starts from its preset in the table.
VeltraneGain::VeltraneGain(HostCallback host)
    : host_(host)
{
    effect_.magic = kEffectMagic;
    effect_.dispatcher = &dispatcherProc;
    effect_.process = &processProc;
    effect_.setParameter = &setParameterProc;
    effect_.getParameter = &getParameterProc;
    effect_.numPrograms = kNumPrograms;
    effect_.numParams = kNumParams;
    effect_.numInputs = 2;
    effect_.numOutputs = 2;
    effect_.flags = effFlagsCanReplacing;
    effect_.ioRatio = 1.0f;
    effect_.object = this;
    effect_.uniqueID = kUniqueId;
    effect_.version = kVersion;
    effect_.processReplacing = &processReplacingProc;

    for (int p = 0; p < kNumPrograms; ++p) {
        programs_[size_t(p)].name = kPresets[p].name;
        programs_[size_t(p)].values[kParamGain].store(kPresets[p].gain);
        programs_[size_t(p)].values[kParamWidth].store(kPresets[p].width);
    }
}

intptr_t VeltraneGain::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float /*opt*/)
{
    switch (opcode) {
    case effClose:
        // The host gives up the object at close. It is destroyed here, so nothing may touch its
        // members after this line.
        delete this;
        return 1;
    case effSetProgram:
        // A program number out of range is ignored and the current one stays. This keeps the index
        // used by current() inside programs_.
        if (value >= 0 && value < kNumPrograms)
            program_.store(int(value));
        return 0;
    case effGetProgram:
        return program_.load();
    case effSetProgramName:
        if (ptr)
            current().name = std::string(static_cast<const char*>(ptr)).substr(0, 23);
        return 0;
    case effGetProgramName:
        copyText(ptr, 24, current().name.c_str());
        return 0;
    case effGetProgramNameIndexed:
        if (index < 0 || index >= kNumPrograms)
            return 0;
        copyText(ptr, 24, programs_[size_t(index)].name.c_str());
        return 1;
    case effGetParamName:
        copyText(ptr, 24, index == kParamGain ? "Gain" : index == kParamWidth ? "Width" : "");
        return 0;
    case effGetParamLabel:
        copyText(ptr, 24, index == kParamGain ? "dB" : index == kParamWidth ? "%" : "");
        return 0;
    case effGetParamDisplay: {
        char text[32] = "";
        // The text comes from the current program's stored value. Gain 0.625 gives -24 + 48 *
        // 0.625 = 6 dB, shown as "+6.0"; width 0.5 gives 2 * 0.5 = 1, shown as "100".
        if (index == kParamGain)
            std::snprintf(text, sizeof text, "%+.1f", gainDb(getParameter(index)));
        else if (index == kParamWidth)
            std::snprintf(text, sizeof text, "%.0f", 100.0 * width(getParameter(index)));
        copyText(ptr, 24, text);
        return 0;
    }
    case effSetSampleRate:  // gain and width do not depend on the rate
        return 0;
    case effCanBeAutomated:
        return index >= 0 && index < kNumParams ? 1 : 0;
    case effGetPlugCategory:
        return kPlugCategEffect;
    case effGetEffectName:
        copyText(ptr, 32, "VeltraneGain");
        return 1;
    case effGetVendorString:
        copyText(ptr, 64, "Veltrane");
        return 1;
    case effGetProductString:
        copyText(ptr, 64, "Veltrane Gain");
        return 1;
    case effGetVendorVersion:
        return kVersion;
    case effGetVstVersion:
        return 2400;
    case effMainsChanged:
        // A negative value means there was no previous block, so run starts at the target and does
        // not ramp from a stale value.
        lastGain_ = -1.0f;  // start the next block without a ramp
        lastWidth_ = -1.0f;
        return 0;
    default:
        return 0;
    }
}

void VeltraneGain::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kNumParams)
        return;
    // The value is clamped to 0..1 and stored in the current program, so each program keeps and
    // recalls its own values. The atomic store lets the audio thread read it at the same time.
    current().values[size_t(index)].store(std::clamp(value, 0.0f, 1.0f));
}

float VeltraneGain::getParameter(int32_t index) const
{
    if (index < 0 || index >= kNumParams)
        return 0.0f;
    return current().values[size_t(index)].load();
}

void VeltraneGain::run(float** inputs, float** outputs, int32_t frames, bool accumulate)
{
    if (frames <= 0)
        return;
    // Turns the gain parameter into a linear factor: 0.5 is 0 dB, a factor of 1.0; 0.25 is -12 dB,
    // about 0.251.
    const float gain = float(std::pow(10.0, gainDb(getParameter(kParamGain)) / 20.0));
    const float w = float(width(getParameter(kParamWidth)));
    // Ramp across the block from the last values, so changes do not click.
    const float g0 = lastGain_ < 0 ? gain : lastGain_;
    const float w0 = lastWidth_ < 0 ? w : lastWidth_;
    // The ramp reaches the new value on the last frame. With 4 frames, t runs 0.25, 0.5, 0.75 and
    // 1.
    const float step = 1.0f / float(frames);
    const float* inL = inputs[0];
    const float* inR = inputs[1];
    float* outL = outputs[0];
    float* outR = outputs[1];
    for (int32_t i = 0; i < frames; ++i) {
        const float t = float(i + 1) * step;
        const float g = g0 + (gain - g0) * t;
        const float wi = w0 + (w - w0) * t;
        // Mid/side: the side is scaled by the width. Width 0 gives both channels the mid (mono), 1
        // leaves the input as it is, and 2 doubles the side.
        const float mid = 0.5f * (inL[i] + inR[i]);
        const float side = 0.5f * (inL[i] - inR[i]) * wi;
        const float l = (mid + side) * g;
        const float r = (mid - side) * g;
        // The older process entry adds into the outputs; processReplacing overwrites them.
        if (accumulate) {
            outL[i] += l;
            outR[i] += r;
        } else {
            outL[i] = l;
            outR[i] = r;
        }
    }
    // The targets are stored so the next block ramps on from where this one ended.
    lastGain_ = gain;
    lastWidth_ = w;
}

intptr_t VeltraneGain::dispatcherProc(AEffect* e, int32_t opcode, int32_t index, intptr_t value,
                                      void* ptr, float opt)
{
    return self(e)->dispatcher(opcode, index, value, ptr, opt);
}

void VeltraneGain::processProc(AEffect* e, float** in, float** out, int32_t frames)
{
    self(e)->run(in, out, frames, true);
}

void VeltraneGain::processReplacingProc(AEffect* e, float** in, float** out, int32_t frames)
{
    self(e)->run(in, out, frames, false);
}

void VeltraneGain::setParameterProc(AEffect* e, int32_t index, float value)
{
    self(e)->setParameter(index, value);
}

float VeltraneGain::getParameterProc(AEffect* e, int32_t index)
{
    return self(e)->getParameter(index);
}
