// Run-time binding of the plug-in host library.
#include "Dynamic_Bassvst.h"

#include <dlfcn.h>

// Required entry points. Each starts null, is set by LoadBassVstLibrary through kBindings and goes
// back to null on unload or on a failed bind.
TBASS_VST_ChannelCreate BASS_VST_ChannelCreate = nullptr;
TBASS_VST_ChannelFree BASS_VST_ChannelFree = nullptr;
TBASS_VST_ChannelSetDSP BASS_VST_ChannelSetDSP = nullptr;
TBASS_VST_ChannelRemoveDSP BASS_VST_ChannelRemoveDSP = nullptr;
TBASS_VST_EmbedEditor BASS_VST_EmbedEditor = nullptr;
TBASS_VST_GetInfo BASS_VST_GetInfo = nullptr;
TBASS_VST_SetBypass BASS_VST_SetBypass = nullptr;
TBASS_VST_GetBypass BASS_VST_GetBypass = nullptr;
TBASS_VST_Resume BASS_VST_Resume = nullptr;
TBASS_VST_GetChunk BASS_VST_GetChunk = nullptr;
TBASS_VST_SetChunk BASS_VST_SetChunk = nullptr;
TBASS_VST_ProcessEvent BASS_VST_ProcessEvent = nullptr;
TBASS_VST_ProcessEventRaw BASS_VST_ProcessEventRaw = nullptr;
TBASS_VST_GetProgramCount BASS_VST_GetProgramCount = nullptr;
TBASS_VST_GetProgram BASS_VST_GetProgram = nullptr;
TBASS_VST_SetProgram BASS_VST_SetProgram = nullptr;
TBASS_VST_GetProgramName BASS_VST_GetProgramName = nullptr;
TBASS_VST_GetParamCount BASS_VST_GetParamCount = nullptr;
TBASS_VST_GetParam BASS_VST_GetParam = nullptr;
TBASS_VST_SetParam BASS_VST_SetParam = nullptr;
TBASS_VST_GetParamInfo BASS_VST_GetParamInfo = nullptr;
TBASS_VST_GetProgramParam BASS_VST_GetProgramParam = nullptr;
TBASS_VST_SetProgramParam BASS_VST_SetProgramParam = nullptr;
TBASS_VST_SetEditKnobMode BASS_VST_SetEditKnobMode = nullptr;
// Optional entry points. They stay null when the library lacks them, so callers must test each one
// for null before calling it.
TBASS_VST_ErrorGetCode BASS_VST_ErrorGetCode = nullptr;
TBASS_VST_IsLibraryKept BASS_VST_IsLibraryKept = nullptr;
TBASS_VST_SetProbeCacheFolder BASS_VST_SetProbeCacheFolder = nullptr;
TBASS_VST_ErrorGetText BASS_VST_ErrorGetText = nullptr;
TBASS_VST_GetSettingsForm BASS_VST_GetSettingsForm = nullptr;
TBASS_VST_SaveSettingsBundle BASS_VST_SaveSettingsBundle = nullptr;
TBASS_VST_LoadSettingsBundle BASS_VST_LoadSettingsBundle = nullptr;
TBASS_VST_ScanPlugins BASS_VST_ScanPlugins = nullptr;
TBASS_VST_GetPluginEntry BASS_VST_GetPluginEntry = nullptr;
TBASS_VST_GetEditorNote BASS_VST_GetEditorNote = nullptr;

namespace {

// Handle of the bound library. Non-null means bound: it makes a second LoadBassVstLibrary call
// return true without loading again.
void* library = nullptr;

// Each bound name with the pointer that receives it.
struct TBinding {
    const char* name;
    void** slot;
};

// Stringizes the variable's name, so the symbol looked up always has the same name as the pointer
// that receives it. The slot is that pointer's address, seen as a void pointer slot.
#define VT_BIND(name) {#name, reinterpret_cast<void**>(&name)}
// Only the 24 required entries are listed here. The ten optional ones are resolved and cleared by
// name outside this table, because a missing one must not fail the bind.
const TBinding kBindings[] = {
    VT_BIND(BASS_VST_ChannelCreate),   VT_BIND(BASS_VST_ChannelFree),
    VT_BIND(BASS_VST_ChannelSetDSP),   VT_BIND(BASS_VST_ChannelRemoveDSP),
    VT_BIND(BASS_VST_EmbedEditor),     VT_BIND(BASS_VST_GetInfo),
    VT_BIND(BASS_VST_SetBypass),       VT_BIND(BASS_VST_GetBypass),
    VT_BIND(BASS_VST_Resume),          VT_BIND(BASS_VST_GetChunk),
    VT_BIND(BASS_VST_SetChunk),        VT_BIND(BASS_VST_ProcessEvent),
    VT_BIND(BASS_VST_ProcessEventRaw), VT_BIND(BASS_VST_GetProgramCount),
    VT_BIND(BASS_VST_GetProgram),      VT_BIND(BASS_VST_SetProgram),
    VT_BIND(BASS_VST_GetProgramName),  VT_BIND(BASS_VST_GetParamCount),
    VT_BIND(BASS_VST_GetParam),        VT_BIND(BASS_VST_SetParam),
    VT_BIND(BASS_VST_GetParamInfo),    VT_BIND(BASS_VST_GetProgramParam),
    VT_BIND(BASS_VST_SetProgramParam), VT_BIND(BASS_VST_SetEditKnobMode),
};
#undef VT_BIND

// Nulls all 34 pointers, so a caller testing an optional pointer sees the same state as before any
// bind.
void clearPointers()
{
    for (const TBinding& b : kBindings)
        *b.slot = nullptr;
    // The optional pointers are not in kBindings, so each is cleared by name.
    BASS_VST_ErrorGetCode = nullptr;
    BASS_VST_IsLibraryKept = nullptr;
    BASS_VST_SetProbeCacheFolder = nullptr;
    BASS_VST_ErrorGetText = nullptr;
    BASS_VST_GetSettingsForm = nullptr;
    BASS_VST_SaveSettingsBundle = nullptr;
    BASS_VST_LoadSettingsBundle = nullptr;
    BASS_VST_ScanPlugins = nullptr;
    BASS_VST_GetPluginEntry = nullptr;
    BASS_VST_GetEditorNote = nullptr;
}

}  // namespace

bool LoadBassVstLibrary(const std::string& path)
{
    if (library)
        return true;
    // RTLD_NOW resolves the library's own undefined symbols at load time, so a library that cannot
    // link fails here rather than on a later call. RTLD_LOCAL keeps its symbols from resolving
    // references in libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return false;
    // Resolved in table order. The first missing name undoes the whole bind: pointers set so far
    // are nulled, then the handle is closed, so no pointer into an unmapped library survives.
    for (const TBinding& b : kBindings) {
        *b.slot = dlsym(handle, b.name);
        if (!*b.slot) {
            clearPointers();
            dlclose(handle);
            return false;
        }
    }
    // dlsym returns null for an absent name, which leaves that optional pointer null instead of
    // failing the bind.
    BASS_VST_ErrorGetCode =
        reinterpret_cast<TBASS_VST_ErrorGetCode>(dlsym(handle, "BASS_VST_ErrorGetCode"));
    BASS_VST_IsLibraryKept =
        reinterpret_cast<TBASS_VST_IsLibraryKept>(dlsym(handle, "BASS_VST_IsLibraryKept"));
    BASS_VST_SetProbeCacheFolder =
        reinterpret_cast<TBASS_VST_SetProbeCacheFolder>(dlsym(handle, "BASS_VST_SetProbeCacheFolder"));
    BASS_VST_ErrorGetText = reinterpret_cast<TBASS_VST_ErrorGetText>(dlsym(handle, "BASS_VST_ErrorGetText"));
    BASS_VST_GetSettingsForm = reinterpret_cast<TBASS_VST_GetSettingsForm>(dlsym(handle, "BASS_VST_GetSettingsForm"));
    BASS_VST_SaveSettingsBundle =
        reinterpret_cast<TBASS_VST_SaveSettingsBundle>(dlsym(handle, "BASS_VST_SaveSettingsBundle"));
    BASS_VST_LoadSettingsBundle =
        reinterpret_cast<TBASS_VST_LoadSettingsBundle>(dlsym(handle, "BASS_VST_LoadSettingsBundle"));
    BASS_VST_ScanPlugins = reinterpret_cast<TBASS_VST_ScanPlugins>(dlsym(handle, "BASS_VST_ScanPlugins"));
    BASS_VST_GetPluginEntry = reinterpret_cast<TBASS_VST_GetPluginEntry>(dlsym(handle, "BASS_VST_GetPluginEntry"));
    BASS_VST_GetEditorNote = reinterpret_cast<TBASS_VST_GetEditorNote>(dlsym(handle, "BASS_VST_GetEditorNote"));
    // Stored only after every required name resolved, so BassVstLibraryLoaded never reports a
    // half-bound library.
    library = handle;
    return true;
}

void UnloadBassVstLibrary()
{
    if (!library)
        return;
    // Pointers are cleared before dlclose, so none of them ever points at code that is already
    // unmapped.
    clearPointers();
    dlclose(library);
    library = nullptr;
}

bool BassVstLibraryLoaded() { return library != nullptr; }
