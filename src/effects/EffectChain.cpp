// The plug-ins of the four effect slots, through the run-time binding of the host library.
#include "EffectChain.h"

#include "Dynamic_Bassvst.h"
#include "FileReplace.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

namespace vt::effects {

namespace {

// One program's K values for a regular bank: the library's, or, where it gives none or another
// count, the values the plug-in shows for that program, read one by one. So the record always
// holds the K values its header announces.
std::vector<float> programValues(DWORD vst, int program, int params)
{
    // Count the library reports for this program; 0 until the call sets it.
    DWORD count = 0;
    const float* values = BASS_VST_GetProgramParam(vst, program, &count);
    // Used only when the count matches exactly. For example, with 8 values for a plug-in of 10
    // parameters, all 10 are read one by one below.
    if (values && count == DWORD(params))
        return std::vector<float>(values, values + count);
    // Zero-filled so that params of 0 gives an empty record.
    std::vector<float> read(size_t(params), 0.0f);
    const int current = BASS_VST_GetProgram(vst);
    // The plug-in's parameters show only the current program. So another program is selected for
    // the reads when the plug-in has programs, and the user's program is selected again
    // afterwards.
    const bool visit = BASS_VST_GetProgramCount(vst) > 0 && program != current;
    if (visit)
        BASS_VST_SetProgram(vst, program);
    for (int i = 0; i < params; ++i)
        read[size_t(i)] = BASS_VST_GetParam(vst, i);
    if (visit)
        BASS_VST_SetProgram(vst, current);
    return read;
}

// The settings file reader's calls on a running plug-in.
class TPluginTarget : public TSettingsTarget {
public:
    explicit TPluginTarget(DWORD vst) : FVst(vst) {}
    void SetChunk(const uint8_t* data, uint32_t length) override
    {
        // isPreset 0 hands the data over as bank data, not as a single program.
        BASS_VST_SetChunk(FVst, 0, data, length);
    }
    void SetProgramParam(uint32_t program, const float* values, uint32_t count) override
    {
        BASS_VST_SetProgramParam(FVst, int(program), values, count);
    }

private:
    DWORD FVst;
};

}  // namespace

// ---- the host library

bool TEffectChain::bindLibrary(const std::string& path, const std::string& probeCacheFolder)
{
    // Setting the probe cache folder is skipped when the library lacks that entry, and the bind
    // still succeeds.
    if (!LoadBassVstLibrary(path))
        return false;
    if (BASS_VST_SetProbeCacheFolder)
        BASS_VST_SetProbeCacheFolder(probeCacheFolder.c_str());
    return true;
}

bool TEffectChain::libraryBound()
{
    return BassVstLibraryLoaded();
}

bool TEffectChain::libraryKept(const std::string& pluginPath)
{
    // False when the library is not bound or lacks the entry, because the pointer is null then.
    return BASS_VST_IsLibraryKept && BASS_VST_IsLibraryKept(pluginPath.c_str());
}

// ---- the stream

void TEffectChain::attach(DWORD stream)
{
    FStream = stream;
}

void TEffectChain::detach()
{
    // stop needs FStream to take the plug-in off the stream, so FStream is cleared only after
    // every slot has been stopped.
    for (int slot = 0; slot < SlotCount; ++slot) {
        stop(slot);
        FSlots[slot].Handle = 0;
    }
    FStream = 0;
}

// ---- running

bool TEffectChain::start(int slot, const std::string& path, int priority)
{
    TSlotPlugin& plugin = FSlots[slot];
    // Cleared first, so every failed start leaves the slot not running (running tests
    // Info.dspHandle).
    std::memset(&plugin.Info, 0, sizeof plugin.Info);
    if (FStream == 0 || !libraryBound())
        return false;
    plugin.Handle = BASS_VST_ChannelSetDSP(FStream, path.c_str(), 0, priority);
    if (plugin.Handle == 0)
        return false;
    BASS_VST_GetInfo(plugin.Handle, &plugin.Info);
    return true;
}

void TEffectChain::stop(int slot)
{
    TSlotPlugin& plugin = FSlots[slot];
    // The information is cleared even when nothing can be removed. The handle is kept.
    std::memset(&plugin.Info, 0, sizeof plugin.Info);
    if (libraryBound() && FStream != 0 && plugin.Handle != 0)
        BASS_VST_ChannelRemoveDSP(FStream, plugin.Handle);
}

bool TEffectChain::paused(int slot) const
{
    // A stopped slot never counts as paused, so a stale handle is not asked for its bypass state.
    return running(slot) && BASS_VST_GetBypass(FSlots[slot].Handle) != 0;
}

void TEffectChain::pause(int slot)
{
    // Any nonzero BOOL turns bypass on; 0 in resume turns it off.
    BASS_VST_SetBypass(FSlots[slot].Handle, -1);
}

void TEffectChain::resume(int slot)
{
    BASS_VST_SetBypass(FSlots[slot].Handle, 0);
}

const BASS_VST_INFO& TEffectChain::refreshInfo(int slot)
{
    TSlotPlugin& plugin = FSlots[slot];
    // Only a running slot is queried. A stopped slot keeps its zeroed information.
    if (plugin.Info.dspHandle != 0)
        BASS_VST_GetInfo(plugin.Handle, &plugin.Info);
    return plugin.Info;
}

uint32_t TEffectChain::latencyFrames() const
{
    uint32_t frames = 0;
    for (int slot = 0; slot < SlotCount; ++slot) {
        // Fresh zeroed information for each slot, so the stored information is untouched. A failed
        // query adds nothing. For example, two active slots reporting 64 and 128 give 192.
        BASS_VST_INFO info{};
        if (running(slot) && !paused(slot) && BASS_VST_GetInfo(FSlots[slot].Handle, &info))
            frames += info.initialDelay;
    }
    return frames;
}

// ---- parameters and programs

int TEffectChain::paramCount(int slot) const
{
    return BASS_VST_GetParamCount(FSlots[slot].Handle);
}

float TEffectChain::param(int slot, int index) const
{
    return BASS_VST_GetParam(FSlots[slot].Handle, index);
}

void TEffectChain::setParam(int slot, int index, float value)
{
    BASS_VST_SetParam(FSlots[slot].Handle, index, value);
}

BASS_VST_PARAM_INFO TEffectChain::paramInfo(int slot, int index) const
{
    // Zeroed so that a failed query returns zeros, not stack garbage.
    BASS_VST_PARAM_INFO param;
    std::memset(&param, 0, sizeof param);
    BASS_VST_GetParamInfo(FSlots[slot].Handle, index, &param);
    return param;
}

int TEffectChain::programCount(int slot) const
{
    return BASS_VST_GetProgramCount(FSlots[slot].Handle);
}

int TEffectChain::program(int slot) const
{
    return BASS_VST_GetProgram(FSlots[slot].Handle);
}

void TEffectChain::setProgram(int slot, int program)
{
    BASS_VST_SetProgram(FSlots[slot].Handle, program);
}

std::string TEffectChain::programName(int slot, int program) const
{
    const char* name = BASS_VST_GetProgramName(FSlots[slot].Handle, program);
    // A null name from the library becomes an empty string.
    return name ? std::string(name) : std::string();
}

// ---- editor

void TEffectChain::embedEditor(int slot, uintptr_t parent)
{
    BASS_VST_EmbedEditor(FSlots[slot].Handle, parent);
}

void TEffectChain::closeEditor(int slot)
{
    // Parent 0 closes the editor.
    BASS_VST_EmbedEditor(FSlots[slot].Handle, 0);
}

// ---- settings files

TSettingsRead TEffectChain::readSettingsFile(int slot, const std::string& path)
{
    // Only a regular file is read: a pipe or a device would never end.
    std::error_code error;
    // The error_code overload never throws. A missing path also gives false, so it ends as
    // Unreadable.
    if (!std::filesystem::is_regular_file(path, error))
        return TSettingsRead::Unreadable;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return TSettingsRead::Unreadable;
    // Reads to end of file. Reaching EOF alone is expected; only bad() marks a failed read.
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad())
        return TSettingsRead::Unreadable;
    file.close();

    // A raw chunk file, an opaque bank or a regular bank, checked whole before the plug-in gets
    // anything.
    TPluginTarget plugin(FSlots[slot].Handle);
    // The slot's uniqueID decides whether the file is for this plug-in. A stopped slot's
    // information is zero.
    return ReadSettingsData(bytes, FSlots[slot].Info.uniqueID, plugin);
}

bool TEffectChain::writeBank(int slot, const std::string& path)
{
    const DWORD vst = FSlots[slot].Handle;
    const uint32_t id = FSlots[slot].Info.uniqueID;
    const uint32_t version = FSlots[slot].Info.effectVersion;
    // A negative count from the library becomes 0, so the unsigned header field cannot wrap.
    const int programs = std::max(0, BASS_VST_GetProgramCount(vst));
    TBankBytes file;
    DWORD length = 0;
    // isPreset 0 asks for bank data. When the plug-in gives some, its length bytes follow the
    // opaque header unchanged.
    if (const char* data = BASS_VST_GetChunk(vst, 0, &length)) {
        // The plug-in's own data, behind an opaque bank header.
        AppendOpaqueBankHeader(file, id, version, uint32_t(programs), length);
        file.insert(file.end(), data, data + length);
    } else {
        // Every program, its name and its values, behind a regular bank header.
        const int params = std::max(0, BASS_VST_GetParamCount(vst));
        AppendRegularBankHeader(file, id, version, uint32_t(programs), uint32_t(params));
        for (int p = 0; p < programs; ++p) {
            const char* name = BASS_VST_GetProgramName(vst, p);
            // A null name is written as an empty name. The header cuts longer names to
            // ProgramNameLength bytes.
            AppendProgramRecordHeader(file, id, version, uint32_t(params), name ? name : "");
            const std::vector<float> values = programValues(vst, p, params);
            AppendBigEndianFloats(file, values.data(), values.size());
        }
    }
    // Written beside the file and renamed over it: a failed write keeps the old file.
    const std::string_view bytes(reinterpret_cast<const char*>(file.data()), file.size());
    // writeBank reports the negation of ReplaceFile's result.
    return !ReplaceFile(path, bytes);
}

bool TEffectChain::keepsSettingsBundle(int slot) const
{
    // Only form 1 means a bundle folder. A library without the entry gives false.
    return BASS_VST_GetSettingsForm && BASS_VST_GetSettingsForm(FSlots[slot].Handle) == 1;
}

bool TEffectChain::readSettingsBundle(int slot, const std::string& folder)
{
    // False when the library lacks the entry; otherwise the library's own result.
    return BASS_VST_LoadSettingsBundle && BASS_VST_LoadSettingsBundle(FSlots[slot].Handle, folder.c_str());
}

bool TEffectChain::writeSettingsBundle(int slot, const std::string& folder)
{
    return BASS_VST_SaveSettingsBundle && BASS_VST_SaveSettingsBundle(FSlots[slot].Handle, folder.c_str());
}

std::string TEffectChain::missingFeature()
{
    // Text is returned only when the last error code is the feature error and both optional
    // entries exist; every other case gives an empty string.
    if (!BASS_VST_ErrorGetCode || BASS_VST_ErrorGetCode() != BASS_VST_ERROR_FEATURE || !BASS_VST_ErrorGetText)
        return {};
    const char* text = BASS_VST_ErrorGetText();
    return text ? text : "";
}

std::string TEffectChain::editorNote(int slot) const
{
    // A stopped slot or a library without the entry gives an empty note.
    if (!running(slot) || !BASS_VST_GetEditorNote)
        return {};
    const char* note = BASS_VST_GetEditorNote(FSlots[slot].Handle);
    return note ? note : "";
}

}  // namespace vt::effects
