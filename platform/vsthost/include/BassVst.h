// The plug-in host library (bass_vst.so): VST 2 and LV2 effect plug-ins as DSPs on an audio
// library channel, their parameters, programs, bank data and editors. A plug-in "file" with a
// URI scheme ("http://...", "urn:...") names an LV2 plug-in; anything else is a VST 2 file.
// C interface; handles are 32-bit, 0 means failure, and BASS_VST_ErrorGetCode() tells why the
// last call on this thread failed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "PlatformTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VT_VST_API __attribute__((visibility("default")))
#else
#define VT_VST_API
#endif

// Error codes (BASS_VST_ErrorGetCode).
enum {
    BASS_VST_OK = 0,
    BASS_VST_ERROR_FILEOPEN = 1,    // the file is missing or cannot be loaded
    BASS_VST_ERROR_NOTPLUGIN = 2,   // no entry point, no effect returned, or the wrong magic
    BASS_VST_ERROR_INSTRUMENT = 3,  // an instrument (synth flag): not an effect
    BASS_VST_ERROR_CHANNELS = 4,    // no audio inputs or no audio outputs
    BASS_VST_ERROR_HANDLE = 5,      // not a plug-in handle of this library
    BASS_VST_ERROR_CHANNEL = 6,     // the audio channel is not usable (or the DSP was refused)
    BASS_VST_ERROR_NOTAVAIL = 7,    // the plug-in or this library does not offer it
    BASS_VST_ERROR_NODISPLAY = 8,   // no X display to put an editor on
    BASS_VST_ERROR_ILLPARAM = 9,    // an argument is out of range
    BASS_VST_ERROR_FORMAT = 10,     // the channel's sample format is not supported
    BASS_VST_ERROR_PLUGIN = 11,     // the plug-in failed the call: it threw, or gave data past the bounds
    BASS_VST_ERROR_MEM = 12,        // out of memory
    BASS_VST_ERROR_PROBE = 13,      // the plug-in crashed or hung when it was tried in a process of its own
    BASS_VST_ERROR_FEATURE = 14,    // the plug-in requires a host feature this library lacks
    BASS_VST_ERROR_STATE = 15       // settings data that is damaged or for another plug-in: nothing applied
};

// Flags of BASS_VST_ChannelSetDSP and BASS_VST_ChannelCreate (none are defined yet; pass 0).

#pragma pack(push, 4)
// What a loaded plug-in is (BASS_VST_GetInfo).
typedef struct BASS_VST_INFO {
    DWORD channelHandle;      // 0: the audio channel the plug-in runs on
    DWORD uniqueID;           // 4: the plug-in's identifier
    char effectName[80];      // 8
    DWORD effectVersion;      // 88: the vendor's version of the plug-in
    DWORD effectVstVersion;   // 92: the interface version it implements (e.g. 2400)
    DWORD hostVstVersion;     // 96: the interface version this library reports
    char productName[80];     // 100
    char vendorName[80];      // 180
    DWORD chansIn;            // 260: the plug-in's audio inputs
    DWORD chansOut;           // 264: the plug-in's audio outputs
    DWORD initialDelay;       // 268: latency in samples
    DWORD category;           // 272: the plug-in's category (1 effect, ...), 0 when unknown
    DWORD hasEditor;          // 276: non-zero when it has its own editor
    DWORD editorWidth;        // 280: pixels, 0 when not known yet
    DWORD editorHeight;       // 284
    DWORD numPrograms;        // 288
    DWORD numParams;          // 292
    DWORD dspHandle;          // 296: the DSP on the channel, non-zero while running
} BASS_VST_INFO;
#pragma pack(pop)

// One parameter's texts (BASS_VST_GetParamInfo).
typedef struct BASS_VST_PARAM_INFO {
    char name[24];     // 0
    char unit[24];     // 24
    char display[24];  // 48: the current value as the plug-in writes it
    float defaultValue;  // 72: the value when the plug-in was loaded
} BASS_VST_PARAM_INFO;

// One installed effect plug-in (BASS_VST_GetPluginEntry). The texts stay valid until the next
// BASS_VST_ScanPlugins on the same thread.
typedef struct BASS_VST_PLUGIN_ENTRY {
    const char* file;      // what BASS_VST_ChannelSetDSP takes: a file's path, or an LV2 plug-in's URI
    const char* name;
    const char* vendor;    // empty when not known
    const char* format;    // "VST 2" or "LV2", for people to read
    const char* location;  // the folder that holds the file or the plug-in's bundle
    int refusal;           // 0: loadable as far as is known; BASS_VST_ERROR_PROBE: it crashed or hung in its trial
} BASS_VST_PLUGIN_ENTRY;

#ifdef __cplusplus
static_assert(offsetof(BASS_VST_INFO, channelHandle) == 0);
static_assert(offsetof(BASS_VST_INFO, uniqueID) == 4);
static_assert(offsetof(BASS_VST_INFO, effectName) == 8);
static_assert(offsetof(BASS_VST_INFO, effectVersion) == 88);
static_assert(offsetof(BASS_VST_INFO, productName) == 100);
static_assert(offsetof(BASS_VST_INFO, vendorName) == 180);
static_assert(offsetof(BASS_VST_INFO, hasEditor) == 276);
static_assert(offsetof(BASS_VST_INFO, editorWidth) == 280);
static_assert(offsetof(BASS_VST_INFO, editorHeight) == 284);
static_assert(offsetof(BASS_VST_INFO, dspHandle) == 296);
static_assert(sizeof(BASS_VST_INFO) == 300);
static_assert(offsetof(BASS_VST_PARAM_INFO, name) == 0);
static_assert(offsetof(BASS_VST_PARAM_INFO, unit) == 24);
static_assert(offsetof(BASS_VST_PARAM_INFO, display) == 48);
static_assert(sizeof(BASS_VST_PARAM_INFO) == 76);
#endif

// Code that binds the library at run time declares pointers of these names instead.
#ifndef BASS_VST_NO_PROTOTYPES

VT_VST_API int BASS_VST_ErrorGetCode(void);
// What goes with the last failed load on this thread, for the user: the URI of the host feature
// a plug-in requires (BASS_VST_ERROR_FEATURE), or empty. Valid until the next load.
VT_VST_API const char* BASS_VST_ErrorGetText(void);
// True when the plug-in library at `file` was closed but stays mapped until the process ends
// (it left a thread of its own running after it was closed, so unmapping it would crash).
VT_VST_API BOOL BASS_VST_IsLibraryKept(const void* file);
// Where the verdicts of plug-in trials are kept (a folder the process may write; null or empty:
// in memory only). Each plug-in file is tried once in a process of its own before it is first
// loaded; one that crashes or hangs there is refused with BASS_VST_ERROR_PROBE.
VT_VST_API BOOL BASS_VST_SetProbeCacheFolder(const char* folder);

// The installed effect plug-ins of both formats: VST 2 files in the system's folders and in
// `folders` (more folders, apart by ':'; null or empty for none), each file tried once in a
// process of its own (verdicts kept with the probe's), and the LV2 effects installed. Returns
// how many there are (read them with GetPluginEntry on the same thread), -1 on failure. Slow
// the first time (a trial per new file): call it off the user interface thread.
VT_VST_API int BASS_VST_ScanPlugins(const char* folders);
VT_VST_API BOOL BASS_VST_GetPluginEntry(int index, BASS_VST_PLUGIN_ENTRY* entry);

// Loading. ChannelSetDSP loads an effect onto a channel at a chain priority (higher runs first)
// and returns its handle; ChannelRemoveDSP takes it out and unloads it. ChannelCreate (an
// instrument as a channel of its own) is not offered: it fails with BASS_VST_ERROR_NOTAVAIL.
VT_VST_API DWORD BASS_VST_ChannelSetDSP(DWORD channel, const void* file, DWORD flags, int priority);
VT_VST_API BOOL BASS_VST_ChannelRemoveDSP(DWORD channel, DWORD vst);
VT_VST_API DWORD BASS_VST_ChannelCreate(DWORD freq, DWORD chans, const void* file, DWORD flags);
VT_VST_API BOOL BASS_VST_ChannelFree(DWORD vst);

VT_VST_API BOOL BASS_VST_GetInfo(DWORD vst, BASS_VST_INFO* info);

// Editor: parent is an X11 window id; 0 closes the editor.
VT_VST_API BOOL BASS_VST_EmbedEditor(DWORD vst, uintptr_t parent);
VT_VST_API BOOL BASS_VST_SetEditKnobMode(DWORD vst, int mode);
// Why a plug-in whose own UI cannot be embedded has no editor here (for example a GTK 2 UI), for
// people; empty when there is nothing to say. Valid until the next call on this thread.
VT_VST_API const char* BASS_VST_GetEditorNote(DWORD vst);

// Bypass: a bypassed plug-in is skipped, the signal passes unchanged.
VT_VST_API BOOL BASS_VST_SetBypass(DWORD vst, BOOL state);
VT_VST_API BOOL BASS_VST_GetBypass(DWORD vst);
// Clears the plug-in's internal state (suspend and resume, e.g. tails of a reverb).
VT_VST_API BOOL BASS_VST_Resume(DWORD vst);

// Bank (isPreset 0) or program (isPreset non-zero) data of plug-ins that keep opaque chunks.
// The returned data stays valid until the next GetChunk on this plug-in or its removal.
VT_VST_API char* BASS_VST_GetChunk(DWORD vst, BOOL isPreset, DWORD* length);
VT_VST_API DWORD BASS_VST_SetChunk(DWORD vst, BOOL isPreset, const void* chunk, DWORD length);

// Settings bundles: plug-ins whose settings file is a folder (LV2 plug-ins: a preset bundle
// NAME.lv2 with manifest.ttl and NAME.ttl, which other LV2 hosts read and write too) instead of
// a bank file. GetSettingsForm: 0 a bank file, 1 a bundle folder. LoadSettingsBundle refuses
// (BASS_VST_ERROR_STATE) a bundle without a preset for the plug-in, or a damaged one, and then
// applies nothing.
VT_VST_API int BASS_VST_GetSettingsForm(DWORD vst);
VT_VST_API BOOL BASS_VST_SaveSettingsBundle(DWORD vst, const char* folder);
VT_VST_API BOOL BASS_VST_LoadSettingsBundle(DWORD vst, const char* folder);

// MIDI events are not offered to effects: both fail with BASS_VST_ERROR_NOTAVAIL.
VT_VST_API BOOL BASS_VST_ProcessEvent(DWORD vst, int midiChannel, int event, int param);
VT_VST_API BOOL BASS_VST_ProcessEventRaw(DWORD vst, const void* event, DWORD length);

// Programs. GetProgramName's text stays valid until the next call on this thread.
VT_VST_API int BASS_VST_GetProgramCount(DWORD vst);
VT_VST_API int BASS_VST_GetProgram(DWORD vst);
VT_VST_API BOOL BASS_VST_SetProgram(DWORD vst, int program);
VT_VST_API const char* BASS_VST_GetProgramName(DWORD vst, int program);

// Parameters, values 0..1.
VT_VST_API int BASS_VST_GetParamCount(DWORD vst);
VT_VST_API float BASS_VST_GetParam(DWORD vst, int index);
VT_VST_API BOOL BASS_VST_SetParam(DWORD vst, int index, float value);
VT_VST_API BOOL BASS_VST_GetParamInfo(DWORD vst, int index, BASS_VST_PARAM_INFO* info);

// All parameter values of one program. GetProgramParam's array stays valid until the next
// call on this thread; SetProgramParam applies at most the plug-in's parameter count.
VT_VST_API const float* BASS_VST_GetProgramParam(DWORD vst, int program, DWORD* length);
VT_VST_API BOOL BASS_VST_SetProgramParam(DWORD vst, int program, const float* params,
                                         DWORD length);

#endif  // BASS_VST_NO_PROTOTYPES

#ifdef __cplusplus
}
#endif
