// Small pass-through plug-ins for the bank file tests, where Debian's plug-ins have no such case.
// VT_BANK_PROGRAMS: 2 programs of 3 parameters, no chunks, one program name longer than a bank
// record holds. VT_BANK_NO_GETTER: the same without a parameter getter, so the host library has no
// program values to give. VT_BANK_CHUNKS: bank data only, handed back exactly as last set.
#include "PassThroughPlugin.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

vst2::AEffect effect;
int current = 0;
float values[2][3] = {{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}};
const char* const names[2] = {"Plain", "A name far longer than a bank record holds"};
std::vector<char> chunk{'f', 'i', 'x', 't', 'u', 'r', 'e', ' ', 'b', 'a', 'n', 'k'};

void copyName(void* ptr, const char* name)
{
    std::strncpy(static_cast<char*>(ptr), name, 63);
}

intptr_t dispatcher(vst2::AEffect*, int32_t opcode, int32_t index, intptr_t value, void* ptr, float)
{
    switch (opcode) {
    case vst2::effSetProgram:
        if (value >= 0 && value < effect.numPrograms)
            current = int(value);
        return 0;
    case vst2::effGetProgram:
        return current;
    case vst2::effGetProgramName:
        copyName(ptr, names[current]);
        return 0;
    case vst2::effGetProgramNameIndexed:
        if (index < 0 || index >= effect.numPrograms)
            return 0;
        copyName(ptr, names[index]);
        return 1;
    case vst2::effGetChunk:
        *static_cast<void**>(ptr) = chunk.data();
        return intptr_t(chunk.size());
    case vst2::effSetChunk:
        chunk.assign(static_cast<const char*>(ptr), static_cast<const char*>(ptr) + value);
        return 1;
    default:
        return 0;
    }
}

float getParameter(vst2::AEffect*, int32_t index) { return values[current][std::clamp(index, 0, 2)]; }
void setParameter(vst2::AEffect*, int32_t index, float value) { values[current][std::clamp(index, 0, 2)] = value; }

}  // namespace

extern "C" __attribute__((visibility("default"))) vst2::AEffect* VSTPluginMain(vst2::HostCallback)
{
    vt::test::makePassThrough(effect, &dispatcher, &getParameter, &setParameter);
    effect.numPrograms = 2;
    effect.numParams = 3;
    effect.uniqueID = 0x5674426B;  // 'VtBk'
    effect.version = 7;
#if defined(VT_BANK_NO_GETTER)
    effect.getParameter = nullptr;
#elif defined(VT_BANK_CHUNKS)
    effect.flags |= vst2::effFlagsProgramChunks;
    effect.numPrograms = 0;
    effect.numParams = 1;
    effect.uniqueID = 0x56744368;  // 'VtCh'
#endif
    return &effect;
}
