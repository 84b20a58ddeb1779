// Threads: process() runs on the audio library's playback thread; every other member runs on
// the user interface thread (or any one control thread at a time).
#pragma once

#include "Lv2EventRing.h"
#include "Lv2Ui.h"
#include "Lv2Worker.h"
#include "PluginInstance.h"

#include <lilv/lilv.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vt::vsthost {

// One loaded LV2 effect plug-in, named by its URI: instantiated through lilv at a stream's rate,
// run on interleaved blocks with the channel rules of VST 2 effects, its control input ports as
// the parameters, its presets as the programs and its state (port values and the plug-in's own)
// as the chunk, a preset in Turtle.
class TLv2Instance : public TPluginInstance {
public:
    // Loads the plug-in with this URI from the LV2 world. On failure returns null and sets error
    // to a BASS_VST_ERROR_* code (and the load detail, e.g. a required feature's URI).
    static std::unique_ptr<TLv2Instance> load(const std::string& uri, const StreamFormat& format, int& error);
    // Deactivates and frees the plug-in. The caller has taken it out of any processing chain.
    ~TLv2Instance() override;
    TLv2Instance(const TLv2Instance&) = delete;
    TLv2Instance& operator=(const TLv2Instance&) = delete;

    void process(void* buffer, uint32_t bytes) override;

    TPluginInfo info() const override;
    const std::string& path() const override { return FUri; }

    void resume() override;

    int paramCount() const override { return int(FParams.size()); }
    float param(int index) override;
    bool setParam(int index, float value) override;
    bool paramInfo(int index, TParamInfo& info) override;
    // A parameter's value in the port's own terms, and its port symbol.
    float portValue(int index) const;
    bool setPortValue(int index, float value);
    std::string paramSymbol(int index) const;

    int programCount() const override { return int(FPresets.size()); }
    int program() override { return FProgram; }
    bool setProgram(int program) override;
    bool programName(int program, std::string& name) override;
    bool programParams(int program, std::vector<float>& values) override;
    bool setProgramParams(int program, const float* values, int count) override;

    // The state as a preset in Turtle; setChunk() refuses (returns -1, applying nothing) text
    // that does not parse, is for another plug-in, or sets a port it has not or a value that is
    // not a number.
    bool hasChunks() const override { return true; }
    bool chunk(bool isPreset, std::vector<char>& data, int* error = nullptr) override;
    intptr_t setChunk(bool isPreset, const void* data, uint32_t length) override;

    // Its own UI where one can live in an X11 window (TLv2Ui); the others show the general view,
    // and editorNote() says why.
    bool hasEditor() const override { return FUiChoice.has_value(); }
    void openEditorView(uintptr_t parent) override;
    bool idleEditorView() override;
    void closeEditorView() override;
    bool editorViewOpen() const override { return FUi != nullptr; }
    bool setEditKnobMode(int) override { return false; }
    std::string editorNote() const override { return FUiNote; }

    // The state as a preset bundle (a folder NAME.lv2 with manifest.ttl and NAME.ttl, which other
    // LV2 hosts read too), and back from one; loading refuses what the chunk refuses.
    bool keepsBundle() const override { return true; }
    bool saveBundle(const std::string& folder) override;
    bool loadBundle(const std::string& folder) override;

    // The latency the plug-in reported at its last block, in frames.
    int latency() const { return FLatency.load(); }

private:
    enum class PortKind { Audio, Control, Atom, CV, Other };
    struct Port {
        PortKind kind = PortKind::Other;
        bool input = false;
        std::string symbol;
        std::string name;
        float min = 0.0f, max = 1.0f, def = 0.0f;
        bool toggled = false, integer = false, enumeration = false, logarithmic = false;
        std::string unit;
        std::vector<std::pair<float, std::string>> scalePoints;
        size_t atomBytes = 0;  // atom ports: the buffer's capacity
    };

    TLv2Instance() = default;
    bool open(int& error);
    bool readPorts(int& error);
    bool checkFeatures(int& error);
    void makeBuffers();
    void readPresets();
    template <typename Sample> void runBlocks(Sample* data, int frames);
    // Playback thread: the UI's events into the input sequences, the output sequences' events
    // out to the UI.
    void deliverUiEvents();
    void collectUiEvents();
    float toNormal(const Port& port, float value) const;
    float fromNormal(const Port& port, float normal) const;
    float snap(const Port& port, float value) const;
    int portOfSymbol(const char* symbol) const;
    bool isControlInput(const char* symbol) const;
    // Restores a parsed state after checking that it is for this plug-in (unless anyPlugin) and
    // every port value it sets; false applies nothing.
    bool restoreChecked(LilvState* state, bool anyPlugin);
    // The plug-in's state now; files it writes go to folder (null: none). Freed by the caller.
    LilvState* captureState(const char* folder);

    static int logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...);
    static int logVPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, va_list args);

    std::string FUri;
    StreamFormat FFormat;
    const LilvPlugin* FPlugin = nullptr;
    LilvInstance* FInstance = nullptr;
    bool FActive = false;

    std::vector<Port> FPorts;
    std::vector<int> FParams;        // parameter index -> port index
    std::vector<int> FAudioIn, FAudioOut;
    int FLatencyPort = -1;
    std::vector<std::pair<std::string, std::string>> FPresets;  // URI, label
    int FProgram = 0;

    // Port buffers, made at load. Control inputs take what the control threads asked for at
    // the start of each block; the playback thread alone writes the buffers.
    std::unique_ptr<std::atomic<float>[]> FRequested;
    std::vector<float> FControls;
    std::vector<float> FAudioStore;
    std::vector<std::vector<uint64_t>> FAtomStore;
    std::vector<float*> FInputPtrs, FOutputPtrs;

    // Features.
    TLv2Worker FWorker;
    LV2_Log_Log FLog{};
    int32_t FMinBlock = 1, FMaxBlock = kMaxBlock, FSequenceSize = 0;
    float FSampleRate = 0.0f;
    uint32_t FSequenceType = 0, FChunkType = 0;  // atom types, mapped at load
    std::vector<LV2_Options_Option> FOptions;
    std::vector<LV2_Feature> FFeatureStore;
    std::vector<const LV2_Feature*> FFeatures;

    std::atomic<int> FLatency{0};

    // The UI: the one that can embed, why none can, and the open one. Control outputs are
    // published by the playback thread after each block for it.
    std::optional<TLv2Ui::Choice> FUiChoice;
    std::string FUiNote;
    std::unique_ptr<TLv2Ui> FUi;
    int FUiWidth = 0, FUiHeight = 0;
    std::unique_ptr<std::atomic<float>[]> FPublished;
    // Atom events between the UI and the plug-in's event ports, both ways through rings the
    // playback thread drains into its input sequences and fills from its output sequences while
    // a UI listens.
    std::unique_ptr<TLv2EventRing> FToPlugin, FToUi;
    std::atomic<bool> FUiListening{false};
    std::vector<int> FAtomSlot;              // by port: its FAtomStore index, or -1
    std::vector<uint64_t> FEventScratch;     // the playback thread's copy of one event
    uint32_t FEventTransfer = 0;
};

}  // namespace vt::vsthost
