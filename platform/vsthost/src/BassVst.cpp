// Threads: dspProc runs on the audio library's playback thread; the BASS_VST_* calls on the
// user interface thread (any thread, one plug-in call at a time).
#include "BassVst.h"

#include "AudioLibrary.h"
#include "NeverDestroyed.h"
#include "PluginProbe.h"
#include "VstEditor.h"
#include "VstInstance.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

using namespace vt::vsthost;

namespace {

// A plug-in running on a channel.
struct TEntry {
    std::shared_ptr<TPluginInstance> instance;
    std::unique_ptr<TVstEditor> editor;  // made when the editor is first embedded
    DWORD channel = 0;
    HDSP dsp = 0;
    std::vector<char> chunk;  // the last GetChunk result, handed out until the next
};

// The plug-ins live from ChannelSetDSP to ChannelRemoveDSP or the end of their channel, never
// until the library's static destructors: the table itself is never destroyed, so a plug-in still
// in it at exit is left to the process's end.
std::mutex tableLock;
TNeverDestroyed<std::map<DWORD, std::shared_ptr<TEntry>>> heldTable;
std::map<DWORD, std::shared_ptr<TEntry>>& table = *heldTable;
TNeverDestroyed<std::set<DWORD>> heldWatchedChannels;
std::set<DWORD>& watchedChannels = *heldWatchedChannels;  // channels with a free sync
DWORD nextHandle = 1;

thread_local int tlError = BASS_VST_OK;
thread_local std::string tlProgramName;
thread_local std::string tlEditorNote;
thread_local std::vector<float> tlProgramParams;

template <typename T> T fail(int code, T result)
{
    tlError = code;
    return result;
}

std::shared_ptr<TEntry> find(DWORD vst)
{
    std::lock_guard lock(tableLock);
    auto it = table.find(vst);
    if (it == table.end()) {
        tlError = BASS_VST_ERROR_HANDLE;
        return nullptr;
    }
    tlError = BASS_VST_OK;
    return it->second;
}

void copyText(char* dest, size_t size, const std::string& text)
{
    std::memset(dest, 0, size);
    std::memcpy(dest, text.data(), std::min(text.size(), size - 1));
}

// Every C entry point runs its body through this: an exception (the plug-in's own, or memory
// running out) becomes a failure with an error code instead of leaving the library.
template <typename T, typename Body> T guarded(T failure, Body&& body)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fail(BASS_VST_ERROR_MEM, failure);
    } catch (...) {
        return fail(BASS_VST_ERROR_PLUGIN, failure);
    }
}

void dspProc(HDSP, DWORD, void* buffer, DWORD length, void* user)
{
    static_cast<TPluginInstance*>(user)->process(buffer, length);
}

// The channel is gone (on the thread that freed it): its plug-ins' editors close, then the
// plug-ins; their handles are refused from now on.
void channelFreed(HSYNC, DWORD channel, DWORD, void*)
{
    std::vector<std::shared_ptr<TEntry>> gone;
    {
        std::lock_guard lock(tableLock);
        watchedChannels.erase(channel);
        for (auto it = table.begin(); it != table.end();) {
            if (it->second->channel == channel) {
                gone.push_back(it->second);
                it = table.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const std::shared_ptr<TEntry>& entry : gone)
        entry->editor.reset();
    for (const std::shared_ptr<TEntry>& entry : gone)
        entry->instance.reset();
}

}  // namespace

extern "C" {

int BASS_VST_ErrorGetCode(void) { return tlError; }

const char* BASS_VST_ErrorGetText(void) { return lastLoadDetail().c_str(); }

BOOL BASS_VST_IsLibraryKept(const void* file)
{
    if (!file)
        return FALSE;
    return TVstInstance::libraryKept(static_cast<const char*>(file)) ? TRUE : FALSE;
}

DWORD BASS_VST_ChannelSetDSP(DWORD channel, const void* file, DWORD, int priority)
{
    return guarded(DWORD(0), [&]() -> DWORD {
        if (!file || !*static_cast<const char*>(file))
            return fail(BASS_VST_ERROR_ILLPARAM, DWORD(0));
        BASS_CHANNELINFO channelInfo{};
        if (!BASS_ChannelGetInfo(channel, &channelInfo))
            return fail(BASS_VST_ERROR_CHANNEL, DWORD(0));

        // Load and open the plug-in on the channel's rate and format.
        TVstInstance::StreamFormat format;
        format.rate = int(channelInfo.freq);
        format.channels = int(channelInfo.chans);
        format.isFloat = (channelInfo.flags & BASS_SAMPLE_FLOAT) != 0;
        // A plug-in file not tried before opens first in a process of its own: one that
        // crashes or hangs there is refused instead of taking the program down.
        if (!libraryProbe().check(static_cast<const char*>(file), format).safe)
            return fail(BASS_VST_ERROR_PROBE, DWORD(0));
        int error = BASS_VST_OK;
        std::shared_ptr<TPluginInstance> instance =
            loadPlugin(static_cast<const char*>(file), format, error);
        if (!instance)
            return fail(error, DWORD(0));

        // Into the table, then into the chain at the given priority: nothing that can throw
        // comes after the playback thread runs it.
        auto entry = std::make_shared<TEntry>();
        entry->instance = instance;
        entry->channel = channel;
        DWORD handle = 0;
        {
            std::lock_guard lock(tableLock);
            handle = nextHandle++;
            if (nextHandle == 0)
                nextHandle = 1;
            table[handle] = entry;
        }
        // Told when the channel goes, once per channel.
        bool watched = false;
        {
            std::lock_guard lock(tableLock);
            watched = watchedChannels.count(channel) != 0;
        }
        if (!watched && BASS_ChannelSetSync(channel, BASS_SYNC_FREE, 0, &channelFreed, nullptr)) {
            std::lock_guard lock(tableLock);
            watchedChannels.insert(channel);
        }
        entry->dsp = BASS_ChannelSetDSP(channel, &dspProc, instance.get(), priority);
        if (!entry->dsp) {
            std::lock_guard lock(tableLock);
            table.erase(handle);
            return fail(BASS_VST_ERROR_CHANNEL, DWORD(0));
        }
        tlError = BASS_VST_OK;
        return handle;
    });
}

BOOL BASS_VST_ChannelRemoveDSP(DWORD channel, DWORD vst)
{
    return guarded(FALSE, [&]() -> BOOL {
        std::shared_ptr<TEntry> entry = find(vst);
        if (!entry)
            return FALSE;
        if (entry->channel != channel)
            return fail(BASS_VST_ERROR_HANDLE, FALSE);

        // Out of the chain first: the playback thread no longer runs it when this returns. A
        // channel that is gone took its DSPs with it.
        BASS_CHANNELINFO channelInfo{};
        if (!BASS_ChannelRemoveDSP(channel, entry->dsp) && BASS_ChannelGetInfo(channel, &channelInfo))
            return fail(BASS_VST_ERROR_CHANNEL, FALSE);
        {
            std::lock_guard lock(tableLock);
            table.erase(vst);
        }
        // Then close the editor, and suspend, close and unload the plug-in (the instance's
        // destructor, when the last user lets go).
        entry->editor.reset();
        entry->instance.reset();
        tlError = BASS_VST_OK;
        return TRUE;
    });
}

DWORD BASS_VST_ChannelCreate(DWORD, DWORD, const void*, DWORD)
{
    return guarded(DWORD(0), [&]() -> DWORD {
        // Instruments as channels of their own are not offered: only effects run here.
        return fail(BASS_VST_ERROR_NOTAVAIL, DWORD(0));
    });
}

BOOL BASS_VST_ChannelFree(DWORD vst)
{
    return guarded(FALSE, [&]() -> BOOL {
        // Only ChannelCreate's channels are freed this way, and there are none.
        if (!find(vst))
            return FALSE;
        return fail(BASS_VST_ERROR_HANDLE, FALSE);
    });
}

BOOL BASS_VST_GetInfo(DWORD vst, BASS_VST_INFO* info)
{
    return guarded(FALSE, [&]() -> BOOL {
        if (!info)
            return fail(BASS_VST_ERROR_ILLPARAM, FALSE);
        std::shared_ptr<TEntry> entry = find(vst);
        if (!entry)
            return FALSE;
        const TPluginInfo plugin = entry->instance->info();
        std::memset(info, 0, sizeof *info);
        info->channelHandle = entry->channel;
        info->uniqueID = plugin.uniqueId;
        copyText(info->effectName, sizeof info->effectName, plugin.effectName);
        info->effectVersion = plugin.effectVersion;
        info->effectVstVersion = plugin.effectVstVersion;
        info->hostVstVersion = plugin.hostVstVersion;
        copyText(info->productName, sizeof info->productName, plugin.productName);
        copyText(info->vendorName, sizeof info->vendorName, plugin.vendorName);
        info->chansIn = DWORD(plugin.inputs);
        info->chansOut = DWORD(plugin.outputs);
        info->initialDelay = DWORD(plugin.initialDelay);
        info->category = DWORD(plugin.category);
        info->hasEditor = plugin.hasEditor ? 1 : 0;
        info->editorWidth = DWORD(plugin.editorWidth);
        info->editorHeight = DWORD(plugin.editorHeight);
        info->numPrograms = DWORD(plugin.programs);
        info->numParams = DWORD(plugin.params);
        info->dspHandle = entry->dsp;
        return TRUE;
    });
}

BOOL BASS_VST_EmbedEditor(DWORD vst, uintptr_t parent)
{
    return guarded(FALSE, [&]() -> BOOL {
        std::shared_ptr<TEntry> entry = find(vst);
        if (!entry)
            return FALSE;
        if (parent == 0) {
            if (entry->editor)
                entry->editor->close();
            return TRUE;
        }
        if (!entry->editor)
            entry->editor = std::make_unique<TVstEditor>(entry->instance);
        const int error = entry->editor->open(parent);
        return error == BASS_VST_OK ? TRUE : fail(error, FALSE);
    });
}

const char* BASS_VST_GetEditorNote(DWORD vst)
{
    return guarded(static_cast<const char*>(""), [&]() -> const char* {
        std::shared_ptr<TEntry> entry = find(vst);
        if (!entry)
            return "";
        tlEditorNote = entry->instance->editorNote();
        return tlEditorNote.c_str();
    });
}

BOOL BASS_VST_SetEditKnobMode(DWORD vst, int mode)
{
    return guarded(FALSE, [&]() -> BOOL {
        std::shared_ptr<TEntry> entry = find(vst);
        if (!entry)
            return FALSE;
        return entry->instance->setEditKnobMode(mode) ? TRUE : fail(BASS_VST_ERROR_ILLPARAM, FALSE);
    });
}

BOOL BASS_VST_SetBypass(DWORD vst, BOOL state)
{
    return guarded(FALSE, [&]() -> BOOL {
        std::shared_ptr<TEntry> entry = find(vst);
        if (!entry)
            return FALSE;
        entry->instance->setBypass(state != 0);
        return TRUE;
    });
}

BOOL BASS_VST_GetBypass(DWORD vst)
{
    return guarded(FALSE, [&]() -> BOOL {
        std::shared_ptr<TEntry> entry = find(vst);
        return entry && entry->instance->bypass() ? TRUE : FALSE;
    });
}

BOOL BASS_VST_Resume(DWORD vst)
{
    return guarded(FALSE, [&]() -> BOOL {
        std::shared_ptr<TEntry> entry = find(vst);
        if (!entry)
            return FALSE;
        entry->instance->resume();
        return TRUE;
    });
}

char* BASS_VST_GetChunk(DWORD vst, BOOL isPreset, DWORD* length)
{
    return guarded(static_cast<char*>(nullptr), [&]() -> char* {
        if (length)
            *length = 0;
        std::shared_ptr<TEntry> entry = find(vst);
        if (!entry)
            return nullptr;
        int error = BASS_VST_OK;
        if (!entry->instance->chunk(isPreset != 0, entry->chunk, &error))
            return fail(error, static_cast<char*>(nullptr));
        if (length)
            *length = DWORD(entry->chunk.size());
        return entry->chunk.data();
    });
}

DWORD BASS_VST_SetChunk(DWORD vst, BOOL isPreset, const void* chunk, DWORD length)
{
    return guarded(DWORD(0), [&]() -> DWORD {
        std::shared_ptr<TEntry> entry = find(vst);
        if (!entry)
            return 0;
        if (!chunk || length == 0 || length > TPluginInstance::kMaxChunkBytes)
            return fail(BASS_VST_ERROR_ILLPARAM, DWORD(0));
        if (!entry->instance->hasChunks())
            return fail(BASS_VST_ERROR_NOTAVAIL, DWORD(0));
        // VST 2 plug-ins answer 1 even for data they could not use; report at least that it was
        // taken. A refusal (an LV2 state that does not check out) applied nothing.
        const intptr_t result = entry->instance->setChunk(isPreset != 0, chunk, length);
        if (result < 0)
            return fail(BASS_VST_ERROR_STATE, DWORD(0));
        return result != 0 ? DWORD(result) : DWORD(1);
    });
}

int BASS_VST_GetSettingsForm(DWORD vst)
{
    return guarded(0, [&]() -> int {
        std::shared_ptr<TEntry> entry = find(vst);
        return entry && entry->instance->keepsBundle() ? 1 : 0;
    });
}

extern "C++" {
namespace {

// A settings bundle the plug-in reads or writes itself: a folder named, a plug-in that keeps its
// settings as a bundle, then `step`, whose failure gives `failure`.
template <typename Step> BOOL settingsBundleStep(DWORD vst, const char* folder, int failure, Step&& step)
{
    return guarded(FALSE, [&]() -> BOOL {
        std::shared_ptr<TEntry> entry = find(vst);
        if (!entry)
            return FALSE;
        if (!folder || !*folder)
            return fail(BASS_VST_ERROR_ILLPARAM, FALSE);
        if (!entry->instance->keepsBundle())
            return fail(BASS_VST_ERROR_NOTAVAIL, FALSE);
        return step(*entry->instance) ? TRUE : fail(failure, FALSE);
    });
}

}  // namespace
}

BOOL BASS_VST_SaveSettingsBundle(DWORD vst, const char* folder)
{
    return settingsBundleStep(vst, folder, BASS_VST_ERROR_FILEOPEN,
                              [&](TPluginInstance& plugin) { return plugin.saveBundle(folder); });
}

BOOL BASS_VST_LoadSettingsBundle(DWORD vst, const char* folder)
{
    return settingsBundleStep(vst, folder, BASS_VST_ERROR_STATE,
                              [&](TPluginInstance& plugin) { return plugin.loadBundle(folder); });
}

BOOL BASS_VST_ProcessEvent(DWORD vst, int, int, int)
{
    return guarded(FALSE, [&]() -> BOOL {
        if (!find(vst))
            return FALSE;
        return fail(BASS_VST_ERROR_NOTAVAIL, FALSE);
    });
}

BOOL BASS_VST_ProcessEventRaw(DWORD vst, const void*, DWORD)
{
    return guarded(FALSE, [&]() -> BOOL {
        if (!find(vst))
            return FALSE;
        return fail(BASS_VST_ERROR_NOTAVAIL, FALSE);
    });
}

int BASS_VST_GetProgramCount(DWORD vst)
{
    return guarded(0, [&]() -> int {
        std::shared_ptr<TEntry> entry = find(vst);
        return entry ? entry->instance->programCount() : 0;
    });
}

int BASS_VST_GetProgram(DWORD vst)
{
    return guarded(0, [&]() -> int {
        std::shared_ptr<TEntry> entry = find(vst);
        return entry ? entry->instance->program() : 0;
    });
}

BOOL BASS_VST_SetProgram(DWORD vst, int program)
{
    return guarded(FALSE, [&]() -> BOOL {
        std::shared_ptr<TEntry> entry = find(vst);
        if (!entry)
            return FALSE;
        return entry->instance->setProgram(program) ? TRUE : fail(BASS_VST_ERROR_ILLPARAM, FALSE);
    });
}

const char* BASS_VST_GetProgramName(DWORD vst, int program)
{
    return guarded(static_cast<const char*>(nullptr), [&]() -> const char* {
        std::shared_ptr<TEntry> entry = find(vst);
        if (!entry)
            return nullptr;
        if (!entry->instance->programName(program, tlProgramName))
            return fail(BASS_VST_ERROR_ILLPARAM, static_cast<const char*>(nullptr));
        return tlProgramName.c_str();
    });
}

int BASS_VST_GetParamCount(DWORD vst)
{
    return guarded(0, [&]() -> int {
        std::shared_ptr<TEntry> entry = find(vst);
        return entry ? entry->instance->paramCount() : 0;
    });
}

float BASS_VST_GetParam(DWORD vst, int index)
{
    return guarded(0.0f, [&]() -> float {
        std::shared_ptr<TEntry> entry = find(vst);
        if (!entry)
            return 0.0f;
        if (index < 0 || index >= entry->instance->paramCount())
            return fail(BASS_VST_ERROR_ILLPARAM, 0.0f);
        return entry->instance->param(index);
    });
}

BOOL BASS_VST_SetParam(DWORD vst, int index, float value)
{
    return guarded(FALSE, [&]() -> BOOL {
        std::shared_ptr<TEntry> entry = find(vst);
        if (!entry)
            return FALSE;
        return entry->instance->setParam(index, value) ? TRUE : fail(BASS_VST_ERROR_ILLPARAM, FALSE);
    });
}

BOOL BASS_VST_GetParamInfo(DWORD vst, int index, BASS_VST_PARAM_INFO* info)
{
    return guarded(FALSE, [&]() -> BOOL {
        if (!info)
            return fail(BASS_VST_ERROR_ILLPARAM, FALSE);
        std::shared_ptr<TEntry> entry = find(vst);
        if (!entry)
            return FALSE;
        TParamInfo param;
        if (!entry->instance->paramInfo(index, param))
            return fail(BASS_VST_ERROR_ILLPARAM, FALSE);
        std::memset(info, 0, sizeof *info);
        copyText(info->name, sizeof info->name, param.name);
        copyText(info->unit, sizeof info->unit, param.unit);
        copyText(info->display, sizeof info->display, param.display);
        info->defaultValue = param.defaultValue;
        return TRUE;
    });
}

const float* BASS_VST_GetProgramParam(DWORD vst, int program, DWORD* length)
{
    return guarded(static_cast<const float*>(nullptr), [&]() -> const float* {
        if (length)
            *length = 0;
        std::shared_ptr<TEntry> entry = find(vst);
        if (!entry)
            return nullptr;
        if (!entry->instance->programParams(program, tlProgramParams) || tlProgramParams.empty())
            return fail(BASS_VST_ERROR_ILLPARAM, static_cast<const float*>(nullptr));
        if (length)
            *length = DWORD(tlProgramParams.size());
        return tlProgramParams.data();
    });
}

BOOL BASS_VST_SetProgramParam(DWORD vst, int program, const float* params, DWORD length)
{
    return guarded(FALSE, [&]() -> BOOL {
        std::shared_ptr<TEntry> entry = find(vst);
        if (!entry)
            return FALSE;
        return entry->instance->setProgramParams(program, params, int(std::min<DWORD>(length, 1u << 20)))
                   ? TRUE
                   : fail(BASS_VST_ERROR_ILLPARAM, FALSE);
    });
}

}  // extern "C"
