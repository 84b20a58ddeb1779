// A stand-in for bass_vst.so with every bound name, or with one left out (VT_STUB_OMIT_RESUME),
// for the binding's tests. Each function answers with a value the test can recognise.
#include "BassVst.h"

extern "C" {
DWORD BASS_VST_ChannelCreate(DWORD, DWORD, const void*, DWORD) { return 0; }
BOOL BASS_VST_ChannelFree(DWORD) { return FALSE; }
// The answer carries the priority argument, 1000 plus priority, so a call with priority 5 returns
// 1005 and the caller can see that the priority arrived unchanged.
DWORD BASS_VST_ChannelSetDSP(DWORD, const void*, DWORD, int priority) { return 1000u + DWORD(priority); }
// This is the only BOOL function here that answers TRUE, so its success can be told apart from the
// FALSE that all the others give.
BOOL BASS_VST_ChannelRemoveDSP(DWORD, DWORD) { return TRUE; }
BOOL BASS_VST_EmbedEditor(DWORD, uintptr_t) { return FALSE; }
BOOL BASS_VST_GetInfo(DWORD, BASS_VST_INFO*) { return FALSE; }
BOOL BASS_VST_SetBypass(DWORD, BOOL) { return FALSE; }
BOOL BASS_VST_GetBypass(DWORD) { return FALSE; }
#ifndef VT_STUB_OMIT_RESUME
// Defining VT_STUB_OMIT_RESUME drops only this export, so that build differs from the full stub by
// exactly this one name.
BOOL BASS_VST_Resume(DWORD) { return FALSE; }
#endif
// The size out-parameter is never written, so a caller sees only the null pointer.
char* BASS_VST_GetChunk(DWORD, BOOL, DWORD*) { return nullptr; }
DWORD BASS_VST_SetChunk(DWORD, BOOL, const void*, DWORD) { return 0; }
BOOL BASS_VST_ProcessEvent(DWORD, int, int, int) { return FALSE; }
BOOL BASS_VST_ProcessEventRaw(DWORD, const void*, DWORD) { return FALSE; }
int BASS_VST_GetProgramCount(DWORD) { return 0; }
int BASS_VST_GetProgram(DWORD) { return 0; }
BOOL BASS_VST_SetProgram(DWORD, int) { return FALSE; }
const char* BASS_VST_GetProgramName(DWORD, int) { return nullptr; }
int BASS_VST_GetParamCount(DWORD) { return 0; }
float BASS_VST_GetParam(DWORD, int) { return 0; }
BOOL BASS_VST_SetParam(DWORD, int, float) { return FALSE; }
BOOL BASS_VST_GetParamInfo(DWORD, int, BASS_VST_PARAM_INFO*) { return FALSE; }
const float* BASS_VST_GetProgramParam(DWORD, int, DWORD*) { return nullptr; }
BOOL BASS_VST_SetProgramParam(DWORD, int, const float*, DWORD) { return FALSE; }
BOOL BASS_VST_SetEditKnobMode(DWORD, int) { return FALSE; }
}
