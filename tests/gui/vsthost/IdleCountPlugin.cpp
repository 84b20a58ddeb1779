// A pass-through plug-in with an editor that counts the idle calls its host gives it: its one
// parameter reads the number of idle calls since the editor was last opened. The editor makes no
// window of its own, so the count is what the host gave, whatever the display does.
#include "PassThroughPlugin.h"

namespace {

vst2::AEffect effect;
vst2::ERect editorRect{0, 0, 80, 120};
int idleCalls = 0;

intptr_t dispatcher(vst2::AEffect*, int32_t opcode, int32_t, intptr_t, void* ptr, float)
{
    switch (opcode) {
    case vst2::effEditGetRect:
        *static_cast<vst2::ERect**>(ptr) = &editorRect;
        return 1;
    case vst2::effEditOpen:
        idleCalls = 0;
        return 1;
    case vst2::effEditIdle:
        ++idleCalls;
        return 1;
    default:
        return 0;
    }
}

float getParameter(vst2::AEffect*, int32_t) { return float(idleCalls); }
void setParameter(vst2::AEffect*, int32_t, float) {}

}  // namespace

extern "C" __attribute__((visibility("default"))) vst2::AEffect* VSTPluginMain(vst2::HostCallback)
{
    vt::test::makePassThrough(effect, &dispatcher, &getParameter, &setParameter);
    effect.flags |= vst2::effFlagsHasEditor;
    effect.numParams = 1;
    effect.uniqueID = 0x5674496C;  // 'VtIl'
    effect.version = 1;
    return &effect;
}
