// The plug-ins of the four effect slots on the route's output stream. No Qt, no window.
#pragma once

#define BASS_VST_NO_PROTOTYPES
#include "BassVst.h"

#include "DVstFxStore.h"

#include <array>
#include <cstdint>
#include <string>

namespace vt::effects {

// Effect chain: owns each slot's plug-in (its handle, its information and the stream it runs
// on) and offers the steps the slot window and the ON and OFF sequences run: attach to the
// route's output stream and detach, start a slot's plug-in at its priority, stop it, pause and
// resume it, its parameters, programs and editor, and its settings files. It shows nothing; the
// callers say what went wrong. User interface thread only; the plug-ins themselves run on the
// playback thread inside the host library.
class TEffectChain
{
public:
    static constexpr int SlotCount = 4;

    TEffectChain() = default;
    TEffectChain(const TEffectChain&) = delete;
    TEffectChain& operator=(const TEffectChain&) = delete;

    // The host library. Binds it at `path` (true at once when bound already) and tells it where
    // this copy of the program keeps its plug-in trial verdicts.
    static bool bindLibrary(const std::string& path, const std::string& probeCacheFolder);
    static bool libraryBound();
    // A closed plug-in's library that stays mapped until exit counts as gone.
    static bool libraryKept(const std::string& pluginPath);

    // The stream. ON attaches the chain to the route's output stream once it exists; OFF
    // detaches it: every plug-in still on the stream is taken out and every slot forgets its
    // handle. Plug-ins start only while attached.
    void attach(DWORD stream);
    void detach();
    DWORD stream() const { return FStream; }

    // Running. A slot runs exactly while its information holds a DSP handle.
    // Puts the plug-in at `path` on the stream at `priority` (higher runs first) and reads its
    // information; false, with the slot stopped, when the library refuses it or the chain is
    // not attached.
    bool start(int slot, const std::string& path, int priority);
    // Takes the slot's plug-in out of the stream and clears its information. The handle stays
    // until the next start or the detach.
    void stop(int slot);
    bool running(int slot) const { return FSlots[slot].Info.dspHandle != 0; }
    bool paused(int slot) const;
    void pause(int slot);
    void resume(int slot);
    DWORD handle(int slot) const { return FSlots[slot].Handle; }
    const BASS_VST_INFO& info(int slot) const { return FSlots[slot].Info; }
    // Reads the information again (an editor reports its size once it is open).
    const BASS_VST_INFO& refreshInfo(int slot);
    // The latency the running plug-ins report now, in frames, summed (a paused one adds none).
    uint32_t latencyFrames() const;

    // Parameters (values 0..1) and programs of a running slot.
    int paramCount(int slot) const;
    float param(int slot, int index) const;
    void setParam(int slot, int index, float value);
    BASS_VST_PARAM_INFO paramInfo(int slot, int index) const; // zeroed before the query
    int programCount(int slot) const;
    int program(int slot) const;
    void setProgram(int slot, int program);
    std::string programName(int slot, int program) const;

    // Editor: opens it inside the native window `parent`, or closes it.
    void embedEditor(int slot, uintptr_t parent);
    void closeEditor(int slot);
    // Why a running slot's plug-in offers no editor though it has a UI of its own; empty when
    // there is nothing to say.
    std::string editorNote(int slot) const;

    // Settings files of a running slot: reads a raw chunk file, an opaque bank or a regular bank
    // into it (a path that is not a regular file, or cannot be read whole, is Unreadable), or
    // writes a bank of its state (the plug-in's own data when it has any, else every program).
    TSettingsRead readSettingsFile(int slot, const std::string& path);
    bool writeBank(int slot, const std::string& path);

    // A plug-in that keeps its settings as a bundle folder (LV2: a preset bundle) reads and
    // writes that folder itself, refusing a damaged one whole.
    bool keepsSettingsBundle(int slot) const;
    bool readSettingsBundle(int slot, const std::string& folder);
    bool writeSettingsBundle(int slot, const std::string& folder);

    // After a refused start: the host feature the plug-in requires and the library lacks, or
    // empty when that was not the reason.
    static std::string missingFeature();

private:
    struct TSlotPlugin {
        DWORD Handle = 0;    // from the start; replaced at the next start, cleared at detach
        BASS_VST_INFO Info{}; // zero while stopped
    };
    std::array<TSlotPlugin, SlotCount> FSlots{};
    DWORD FStream = 0;
};

}  // namespace vt::effects
