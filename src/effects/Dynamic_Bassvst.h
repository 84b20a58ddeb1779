// Run-time binding of the plug-in host library (bass_vst.so): one function pointer per
// operation, named after it, valid while the library is bound.
#pragma once

#include <string>

#define BASS_VST_NO_PROTOTYPES
#include "BassVst.h"

typedef DWORD (*TBASS_VST_ChannelCreate)(DWORD freq, DWORD chans, const void* file, DWORD flags);
typedef BOOL (*TBASS_VST_ChannelFree)(DWORD vst);
typedef DWORD (*TBASS_VST_ChannelSetDSP)(DWORD channel, const void* file, DWORD flags, int priority);
typedef BOOL (*TBASS_VST_ChannelRemoveDSP)(DWORD channel, DWORD vst);
typedef BOOL (*TBASS_VST_EmbedEditor)(DWORD vst, uintptr_t parent);
typedef BOOL (*TBASS_VST_GetInfo)(DWORD vst, BASS_VST_INFO* info);
typedef BOOL (*TBASS_VST_SetBypass)(DWORD vst, BOOL state);
typedef BOOL (*TBASS_VST_GetBypass)(DWORD vst);
typedef BOOL (*TBASS_VST_Resume)(DWORD vst);
typedef char* (*TBASS_VST_GetChunk)(DWORD vst, BOOL isPreset, DWORD* length);
typedef DWORD (*TBASS_VST_SetChunk)(DWORD vst, BOOL isPreset, const void* chunk, DWORD length);
typedef BOOL (*TBASS_VST_ProcessEvent)(DWORD vst, int midiChannel, int event, int param);
typedef BOOL (*TBASS_VST_ProcessEventRaw)(DWORD vst, const void* event, DWORD length);
typedef int (*TBASS_VST_GetProgramCount)(DWORD vst);
typedef int (*TBASS_VST_GetProgram)(DWORD vst);
typedef BOOL (*TBASS_VST_SetProgram)(DWORD vst, int program);
typedef const char* (*TBASS_VST_GetProgramName)(DWORD vst, int program);
typedef int (*TBASS_VST_GetParamCount)(DWORD vst);
typedef float (*TBASS_VST_GetParam)(DWORD vst, int index);
typedef BOOL (*TBASS_VST_SetParam)(DWORD vst, int index, float value);
typedef BOOL (*TBASS_VST_GetParamInfo)(DWORD vst, int index, BASS_VST_PARAM_INFO* info);
typedef const float* (*TBASS_VST_GetProgramParam)(DWORD vst, int program, DWORD* length);
typedef BOOL (*TBASS_VST_SetProgramParam)(DWORD vst, int program, const float* params, DWORD length);
typedef BOOL (*TBASS_VST_SetEditKnobMode)(DWORD vst, int mode);
typedef int (*TBASS_VST_ErrorGetCode)(void);
typedef BOOL (*TBASS_VST_IsLibraryKept)(const void* file);
typedef BOOL (*TBASS_VST_SetProbeCacheFolder)(const char* folder);
typedef const char* (*TBASS_VST_ErrorGetText)(void);
typedef int (*TBASS_VST_GetSettingsForm)(DWORD vst);
typedef BOOL (*TBASS_VST_SaveSettingsBundle)(DWORD vst, const char* folder);
typedef BOOL (*TBASS_VST_LoadSettingsBundle)(DWORD vst, const char* folder);
typedef int (*TBASS_VST_ScanPlugins)(const char* folders);
typedef const char* (*TBASS_VST_GetEditorNote)(DWORD vst);
typedef BOOL (*TBASS_VST_GetPluginEntry)(int index, BASS_VST_PLUGIN_ENTRY* entry);

extern TBASS_VST_ChannelCreate BASS_VST_ChannelCreate;
extern TBASS_VST_ChannelFree BASS_VST_ChannelFree;
extern TBASS_VST_ChannelSetDSP BASS_VST_ChannelSetDSP;
extern TBASS_VST_ChannelRemoveDSP BASS_VST_ChannelRemoveDSP;
extern TBASS_VST_EmbedEditor BASS_VST_EmbedEditor;
extern TBASS_VST_GetInfo BASS_VST_GetInfo;
extern TBASS_VST_SetBypass BASS_VST_SetBypass;
extern TBASS_VST_GetBypass BASS_VST_GetBypass;
extern TBASS_VST_Resume BASS_VST_Resume;
extern TBASS_VST_GetChunk BASS_VST_GetChunk;
extern TBASS_VST_SetChunk BASS_VST_SetChunk;
extern TBASS_VST_ProcessEvent BASS_VST_ProcessEvent;
extern TBASS_VST_ProcessEventRaw BASS_VST_ProcessEventRaw;
extern TBASS_VST_GetProgramCount BASS_VST_GetProgramCount;
extern TBASS_VST_GetProgram BASS_VST_GetProgram;
extern TBASS_VST_SetProgram BASS_VST_SetProgram;
extern TBASS_VST_GetProgramName BASS_VST_GetProgramName;
extern TBASS_VST_GetParamCount BASS_VST_GetParamCount;
extern TBASS_VST_GetParam BASS_VST_GetParam;
extern TBASS_VST_SetParam BASS_VST_SetParam;
extern TBASS_VST_GetParamInfo BASS_VST_GetParamInfo;
extern TBASS_VST_GetProgramParam BASS_VST_GetProgramParam;
extern TBASS_VST_SetProgramParam BASS_VST_SetProgramParam;
extern TBASS_VST_SetEditKnobMode BASS_VST_SetEditKnobMode;
// Why the last call on this thread failed; bound when the library offers it (not required).
extern TBASS_VST_ErrorGetCode BASS_VST_ErrorGetCode;
// Whether a closed plug-in's library stays mapped until exit; bound when the library offers it.
extern TBASS_VST_IsLibraryKept BASS_VST_IsLibraryKept;
// Where plug-in trial verdicts are kept; bound when the library offers it.
extern TBASS_VST_SetProbeCacheFolder BASS_VST_SetProbeCacheFolder;
// What goes with the last failed load (a required feature); bound when the library offers it.
extern TBASS_VST_ErrorGetText BASS_VST_ErrorGetText;
// Settings kept as a bundle folder instead of a bank file; bound when the library offers them.
extern TBASS_VST_GetSettingsForm BASS_VST_GetSettingsForm;
extern TBASS_VST_SaveSettingsBundle BASS_VST_SaveSettingsBundle;
extern TBASS_VST_LoadSettingsBundle BASS_VST_LoadSettingsBundle;
// The installed plug-ins of both formats; bound when the library offers them.
extern TBASS_VST_ScanPlugins BASS_VST_ScanPlugins;
extern TBASS_VST_GetPluginEntry BASS_VST_GetPluginEntry;
// Why a plug-in's own UI is not offered; bound when the library offers it.
extern TBASS_VST_GetEditorNote BASS_VST_GetEditorNote;

// Binds the library at path: true at once if already bound; otherwise loads it and resolves
// every name above. On a failed load or a missing name, releases it and returns false.
bool LoadBassVstLibrary(const std::string& path);
// Releases the library and clears the pointers.
void UnloadBassVstLibrary();
// True while the library is bound.
bool BassVstLibraryLoaded();
