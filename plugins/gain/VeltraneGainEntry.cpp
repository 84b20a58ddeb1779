// The plug-in's exported entry, under both names hosts look for.
#include "VeltraneGain.h"

#define VT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

vst2::AEffect* createEffect(vst2::HostCallback host)
{
    // Hosts of this interface answer the version query; one that does not is not one.
    if (!host || host(nullptr, vst2::audioMasterVersion, 0, 0, nullptr, 0) == 0)
        return nullptr;
    return (new VeltraneGain(host))->effect();
}

}  // namespace

VT_EXPORT vst2::AEffect* VSTPluginMain(vst2::HostCallback host) { return createEffect(host); }

// The older entry name; C++ reserves "main" for programs, so the symbol is named directly.
VT_EXPORT vst2::AEffect* vtLegacyEntry(vst2::HostCallback host) __asm__("main");
vst2::AEffect* vtLegacyEntry(vst2::HostCallback host) { return createEffect(host); }
