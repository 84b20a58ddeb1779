// Threads: process() runs on the audio library's playback thread; every other member runs on
// the user interface thread (or any one control thread at a time).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vt::vsthost {

// What a loaded plug-in says about itself; the C interface copies it into its own record.
struct TPluginInfo {
    uint32_t uniqueId = 0;
    std::string effectName;
    std::string productName;
    std::string vendorName;
    uint32_t effectVersion = 0;
    uint32_t effectVstVersion = 0;
    uint32_t hostVstVersion = 0;
    int inputs = 0;
    int outputs = 0;
    int initialDelay = 0;
    int category = 0;
    bool hasEditor = false;
    int editorWidth = 0;  // 0 until the editor told its size
    int editorHeight = 0;
    int programs = 0;
    int params = 0;
};

// One parameter's texts and the value it had when the plug-in was loaded.
struct TParamInfo {
    std::string name;
    std::string unit;
    std::string display;
    float defaultValue = 0.0f;
};

// One loaded effect plug-in of either format, as the C interface reaches it: opened at a
// stream's rate and format, run on interleaved blocks, and reached through its parameters
// (values 0..1), programs, opaque state and editor view. Errors are BASS_VST_ERROR_* codes.
class TPluginInstance {
public:
    // The largest block handed to the plug-in; longer blocks are processed in pieces.
    static constexpr int kMaxBlock = 2048;
    // The largest chunk taken from or given to a plug-in.
    static constexpr intptr_t kMaxChunkBytes = 64 * 1024 * 1024;

    struct StreamFormat {
        int rate = 44100;
        int channels = 2;
        bool isFloat = false;
    };

    virtual ~TPluginInstance() = default;

    // Audio: one interleaved block of the stream's format, processed in place.
    virtual void process(void* buffer, uint32_t bytes) = 0;

    // Description.
    virtual TPluginInfo info() const = 0;
    virtual const std::string& path() const = 0;

    // Bypass and reset.
    void setBypass(bool on) { FBypass.store(on); }
    bool bypass() const { return FBypass.load(); }
    virtual void resume() = 0;

    // Parameters.
    virtual int paramCount() const = 0;
    virtual float param(int index) = 0;
    virtual bool setParam(int index, float value) = 0;
    virtual bool paramInfo(int index, TParamInfo& info) = 0;

    // Programs.
    virtual int programCount() const = 0;
    virtual int program() = 0;
    virtual bool setProgram(int program) = 0;
    virtual bool programName(int program, std::string& name) = 0;
    virtual bool programParams(int program, std::vector<float>& values) = 0;
    virtual bool setProgramParams(int program, const float* values, int count) = 0;

    // Opaque bank or program data: whether the plug-in keeps it, the data now, and a restore.
    virtual bool hasChunks() const = 0;
    virtual bool chunk(bool isPreset, std::vector<char>& data, int* error = nullptr) = 0;
    virtual intptr_t setChunk(bool isPreset, const void* data, uint32_t length) = 0;

    // Settings as a folder of their own (a bundle) instead of a bank file, for plug-ins that
    // keep them so; saving and loading fail for the others.
    virtual bool keepsBundle() const { return false; }
    virtual bool saveBundle(const std::string&) { return false; }
    virtual bool loadBundle(const std::string&) { return false; }

    // Editor view: the plug-in's own calls; TVstEditor puts them on a window and a timer.
    virtual bool hasEditor() const = 0;
    virtual void openEditorView(uintptr_t parent) = 0;
    virtual bool idleEditorView() = 0;
    virtual void closeEditorView() = 0;
    virtual bool editorViewOpen() const = 0;
    virtual bool setEditKnobMode(int mode) = 0;
    // Why a plug-in that has a UI of its own offers no editor here (empty: nothing to say).
    virtual std::string editorNote() const { return {}; }

protected:
    // The playback thread's step around a block. It announces the call before it looks at the
    // hold, so holdWhile() can wait for it to end, and never waits: a bypassed or held plug-in,
    // or one whose state is being replaced (FStateLock, only tried), lets the block pass as it
    // came. Otherwise run(samples, frames) gets the block as float or 16-bit samples; a plug-in
    // that throws out of it is bypassed from then on, and the block goes on as it is.
    template <typename Run>
    void processUnlessHeld(void* buffer, uint32_t bytes, const StreamFormat& format, Run&& run) noexcept
    {
        FInProcess.store(true);
        if (!FBypass.load(std::memory_order_relaxed) && !FHold.load() && FStateLock.try_lock()) {
            FAudioThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
            const uint32_t frameBytes = uint32_t(format.channels) * (format.isFloat ? 4u : 2u);
            const int frames = int(bytes / frameBytes);
            try {
                if (format.isFloat)
                    run(static_cast<float*>(buffer), frames);
                else
                    run(static_cast<int16_t*>(buffer), frames);
            } catch (...) {
                FBypass.store(true);
            }
            FStateLock.unlock();
        }
        FInProcess.store(false);
    }

    // resume()'s step: under the control lock, keeps the playback thread out of the plug-in
    // (waiting for a block it is in to end) while `reset` suspends and restarts it.
    template <typename Reset>
    void holdWhile(Reset&& reset)
    {
        std::lock_guard lock(FControl);
        FHold.store(true);
        while (FInProcess.load())
            std::this_thread::yield();
        reset();
        FHold.store(false);
    }

    // Flags read by the playback thread.
    std::atomic<bool> FBypass{false};
    std::atomic<bool> FHold{false};
    std::atomic<bool> FInProcess{false};
    // The thread that runs process(), for the plug-in's "where am I called from" questions.
    std::atomic<std::thread::id> FAudioThread{};

    // Serialises control calls from threads other than the playback thread.
    std::recursive_mutex FControl;
    // Held around the calls that replace the plug-in's whole state (a program change, a chunk,
    // a preset). The playback thread only tries it: a block that finds it taken passes
    // unprocessed. Taken after FControl, never before.
    std::mutex FStateLock;
};

// True when `name` starts with a URI scheme ("http:", "urn:", ...): an LV2 plug-in's URI, not a
// file path.
bool isPluginUri(const std::string& name);

// Loads the plug-in `name` names, a VST 2 file or an LV2 plug-in's URI, ready to process. On
// failure returns null and sets error to a BASS_VST_ERROR_* code.
std::unique_ptr<TPluginInstance> loadPlugin(const std::string& name, const TPluginInstance::StreamFormat& format,
                                           int& error);

// The text that goes with the last load failure on this thread (for example the host feature
// an LV2 plug-in requires and this library lacks); empty when there is none.
const std::string& lastLoadDetail();
void setLastLoadDetail(const std::string& detail);

}  // namespace vt::vsthost
