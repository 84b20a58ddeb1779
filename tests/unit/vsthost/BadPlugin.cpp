// Broken plug-ins for the loader's refusals, one per build flag: an entry that returns no
// effect, an effect with the wrong magic, one without outputs, one without inputs, one that
// claims more inputs or parameters than any buffer should be made for; and a working one that
// leaves a thread of its own running after it was closed, and one whose parameters have no
// names, units or display texts.
#include "Vst2Abi.h"

#include <cstring>
#include <thread>
#include <chrono>

namespace {

[[maybe_unused]] vst2::AEffect effect;

[[maybe_unused]] intptr_t dispatcher(vst2::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float)
{
#if defined(VT_BAD_LEFT_THREAD)
    // A worker started at open and never joined.
    if (opcode == vst2::effOpen)
        std::thread([] {
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        }).detach();
#else
    (void)opcode;
#endif
    return 0;
}
[[maybe_unused]] void process(vst2::AEffect*, float**, float**, int32_t) {}
[[maybe_unused]] float values[2] = {0.5f, 0.5f};
[[maybe_unused]] float getParameter(vst2::AEffect*, int32_t index) { return values[index & 1]; }
[[maybe_unused]] void setParameter(vst2::AEffect*, int32_t index, float value) { values[index & 1] = value; }

}  // namespace

extern "C" __attribute__((visibility("default"))) vst2::AEffect* VSTPluginMain(vst2::HostCallback)
{
#if defined(VT_BAD_NULL_EFFECT)
    return nullptr;
#else
    std::memset(&effect, 0, sizeof effect);
    effect.magic = vst2::kEffectMagic;
    effect.dispatcher = &dispatcher;
    effect.process = &process;
    effect.processReplacing = &process;
    effect.flags = vst2::effFlagsCanReplacing;
    effect.numInputs = 2;
    effect.numOutputs = 2;
#if defined(VT_BAD_MAGIC)
    effect.magic = 0x12345678;
#elif defined(VT_BAD_NO_OUTPUTS)
    effect.numOutputs = 0;
#elif defined(VT_BAD_NO_INPUTS)
    effect.numInputs = 0;
#elif defined(VT_BAD_HUGE_INPUTS)
    effect.numInputs = 0x7fffffff;
#elif defined(VT_BAD_HUGE_PARAMS)
    effect.numParams = 0x7fffffff;
#elif defined(VT_BAD_PLAIN_PARAMS)
    effect.numParams = 2;
    effect.getParameter = &getParameter;
    effect.setParameter = &setParameter;
#endif
    return &effect;
#endif
}
