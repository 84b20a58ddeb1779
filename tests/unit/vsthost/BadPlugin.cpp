// Broken plug-ins for the loader's refusals, one per build flag: an entry that returns no
// effect, an effect with the wrong magic, one without outputs, one without inputs, one that
// claims more inputs, parameters, programs or program values than any buffer should be made
// for. Then loadable ones that misbehave later: a bank chunk larger than any settings file, a
// chunk size larger than the memory behind it, and a plug-in whose calls throw. Ones that must
// never be loaded into a host's own process: one that crashes in its entry function, one that
// crashes when opened, and one that never returns from being opened. And working ones: one that
// leaves a thread of its own running after it was closed, and one whose parameters have no
// names, units or display texts.
#include "Vst2Abi.h"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

[[maybe_unused]] vst2::AEffect effect;

[[maybe_unused]] char chunkBytes[64] = "a small chunk";
[[maybe_unused]] bool loaded = false;  // the host asked something past the loader's own calls

// The chunk: 64 real bytes, reported as far more.
[[maybe_unused]] intptr_t lyingChunk(void* ptr)
{
#if defined(VT_BAD_CHUNK_PAST_MAPPING)
    // The bytes end where the mapping ends: reading past them faults.
    const long page = sysconf(_SC_PAGESIZE);
    static char* area = nullptr;
    if (!area) {
        area = static_cast<char*>(mmap(nullptr, size_t(page) * 2, PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        munmap(area + page, size_t(page));
    }
    *static_cast<void**>(ptr) = area + page - sizeof chunkBytes;
    return 8 * 1024 * 1024;
#else
    *static_cast<void**>(ptr) = chunkBytes;
    return intptr_t(1) << 30;
#endif
}

// A write through a null pointer, as a broken plug-in makes one.
[[maybe_unused]] void crash()
{
    *static_cast<volatile int*>(nullptr) = 1;
}

[[maybe_unused]] intptr_t dispatcher(vst2::AEffect*, int32_t opcode, int32_t, intptr_t, void* ptr, float)
{
#if defined(VT_BAD_HUGE_CHUNK) || defined(VT_BAD_CHUNK_PAST_MAPPING)
    if (opcode == vst2::effGetChunk)
        return lyingChunk(ptr);
#elif defined(VT_BAD_LEFT_THREAD)
    // A worker started at open and never joined.
    if (opcode == vst2::effOpen)
        std::thread([] {
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        }).detach();
#elif defined(VT_BAD_CRASH_OPEN)
    if (opcode == vst2::effOpen)
        crash();
#elif defined(VT_BAD_HANG_OPEN)
    if (opcode == vst2::effOpen)
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
#elif defined(VT_BAD_THROWS)
    // Loading and unloading work; every call the slots make afterwards throws.
    switch (opcode) {
    case vst2::effOpen: case vst2::effClose: case vst2::effSetSampleRate: case vst2::effSetBlockSize:
    case vst2::effMainsChanged: case vst2::effStartProcess: case vst2::effStopProcess:
        return 0;
    default:
        loaded = true;
        throw std::runtime_error("plug-in failure");
    }
#endif
    (void)opcode;
    (void)ptr;
    return 0;
}
[[maybe_unused]] void process(vst2::AEffect*, float**, float**, int32_t) {}
[[maybe_unused]] float values[2] = {0.5f, 0.5f};
[[maybe_unused]] float plainGetParameter(vst2::AEffect*, int32_t index) { return values[index & 1]; }
[[maybe_unused]] void plainSetParameter(vst2::AEffect*, int32_t index, float value) { values[index & 1] = value; }
#if defined(VT_BAD_THROWS)
float getParameter(vst2::AEffect*, int32_t index)
{
    if (loaded && index > 0)
        throw std::runtime_error("plug-in failure");
    return 0.5f;
}
void setParameter(vst2::AEffect*, int32_t, float) { throw std::runtime_error("plug-in failure"); }
void throwingProcess(vst2::AEffect*, float**, float**, int32_t) { throw std::runtime_error("plug-in failure"); }
#endif

}  // namespace

extern "C" __attribute__((visibility("default"))) vst2::AEffect* VSTPluginMain(vst2::HostCallback)
{
#if defined(VT_BAD_NULL_EFFECT)
    return nullptr;
#elif defined(VT_BAD_CRASH_ENTRY)
    crash();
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
#elif defined(VT_BAD_HUGE_PROGRAMS)
    effect.numPrograms = 0x7fffffff;
#elif defined(VT_BAD_HUGE_BANK)
    effect.numPrograms = 4096;  // each count alone is plausible, together 2^28 values
    effect.numParams = 65536;
#elif defined(VT_BAD_HUGE_CHUNK) || defined(VT_BAD_CHUNK_PAST_MAPPING)
    effect.flags |= vst2::effFlagsProgramChunks;
#elif defined(VT_BAD_THROWS)
    effect.flags |= vst2::effFlagsProgramChunks;
    effect.numPrograms = 2;
    effect.numParams = 2;
    effect.getParameter = &getParameter;
    effect.setParameter = &setParameter;
    effect.processReplacing = &throwingProcess;
#elif defined(VT_BAD_PLAIN_PARAMS)
    effect.numParams = 2;
    effect.getParameter = &plainGetParameter;
    effect.setParameter = &plainSetParameter;
#endif
    return &effect;
#endif
}
