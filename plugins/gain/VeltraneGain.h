// Threads: processReplacing and process run on the host's audio thread; the dispatcher and the
// parameter calls on the host's control thread.
#pragma once

#include <array>
#include <atomic>
#include <string>

#include "Vst2Abi.h"

// The gain plug-in shipped in VST/: a stereo gain in dB with a stereo width control, and a few
// named programs.
class VeltraneGain {
public:
    static constexpr int kNumPrograms = 4;
    static constexpr int kNumParams = 2;
    static constexpr int kParamGain = 0;
    static constexpr int kParamWidth = 1;
    static constexpr int32_t kUniqueId = 0x5674476E;  // 'VtGn'
    static constexpr int32_t kVersion = 1000;

    explicit VeltraneGain(vst2::HostCallback host);
    vst2::AEffect* effect() { return &effect_; }

    // Parameter value (0..1) to what it means.
    static double gainDb(float value) { return -24.0 + 48.0 * value; }
    static double width(float value) { return 2.0 * value; }

private:
    struct Program {
        std::string name;
        std::array<std::atomic<float>, kNumParams> values;
    };

    intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
    void setParameter(int32_t index, float value);
    float getParameter(int32_t index) const;
    void run(float** inputs, float** outputs, int32_t frames, bool accumulate);
    Program& current() { return programs_[size_t(program_.load())]; }
    const Program& current() const { return programs_[size_t(program_.load())]; }

    static intptr_t dispatcherProc(vst2::AEffect* e, int32_t opcode, int32_t index,
                                   intptr_t value, void* ptr, float opt);
    static void processProc(vst2::AEffect* e, float** in, float** out, int32_t frames);
    static void processReplacingProc(vst2::AEffect* e, float** in, float** out, int32_t frames);
    static void setParameterProc(vst2::AEffect* e, int32_t index, float value);
    static float getParameterProc(vst2::AEffect* e, int32_t index);

    vst2::AEffect effect_{};
    vst2::HostCallback host_;
    std::array<Program, kNumPrograms> programs_;
    std::atomic<int> program_{0};
    // Audio thread only: the gain and width reached at the end of the last block.
    float lastGain_ = -1.0f;
    float lastWidth_ = -1.0f;
};
