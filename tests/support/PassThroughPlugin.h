// What the tests' own pass-through VST 2 plug-ins share: two inputs copied to two outputs, and
// the effect record filled around the calls and counts each plug-in gives.
#pragma once

#include "Vst2Abi.h"

#include <algorithm>
#include <cstring>

namespace vt::test {

inline void copyThrough(vst2::AEffect*, float** in, float** out, int32_t frames)
{
    for (int c = 0; c < 2; ++c)
        std::copy(in[c], in[c] + frames, out[c]);
}

// `effect`, cleared, as a stereo pass-through plug-in with these calls.
inline void makePassThrough(vst2::AEffect& effect, vst2::DispatcherProc dispatcher,
                            vst2::GetParameterProc getParameter, vst2::SetParameterProc setParameter)
{
    std::memset(&effect, 0, sizeof effect);
    effect.magic = vst2::kEffectMagic;
    effect.dispatcher = dispatcher;
    effect.process = &copyThrough;
    effect.processReplacing = &copyThrough;
    effect.setParameter = setParameter;
    effect.getParameter = getParameter;
    effect.flags = vst2::effFlagsCanReplacing;
    effect.numInputs = 2;
    effect.numOutputs = 2;
}

}  // namespace vt::test
