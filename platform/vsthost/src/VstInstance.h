// Threads: process() runs on the audio library's playback thread; every other member runs on
// the user interface thread (or any one control thread at a time).
#pragma once

#include <atomic>
#include <thread>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "BassVst.h"
#include "Vst2Abi.h"

namespace vt::vsthost {

// What a loaded plug-in says about itself; the C interface copies it into its own record.
struct PluginInfo {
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
struct ParamInfo {
    std::string name;
    std::string unit;
    std::string display;
    float defaultValue = 0.0f;
};

// One loaded VST 2 effect plug-in: opened at a stream's rate and format, run on interleaved
// blocks, and reached through its parameters, programs, bank data and editor view. Errors are
// BASS_VST_ERROR_* codes, the host library's one error channel.
class VstInstance {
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

    // Loads, checks and opens the plug-in at path, ready to process. On failure returns null
    // and sets error to a BASS_VST_ERROR_* code.
    static std::unique_ptr<VstInstance> load(const std::string& path, const StreamFormat& format,
                                             int& error);
    // Closes the editor, suspends and closes the plug-in and unloads its file. The caller has
    // taken the instance out of any processing chain first.
    ~VstInstance();

    VstInstance(const VstInstance&) = delete;
    VstInstance& operator=(const VstInstance&) = delete;

    // Audio: one interleaved block of the stream's format, processed in place.
    void process(void* buffer, uint32_t bytes);

    // Description.
    PluginInfo info() const;
    const std::string& path() const { return path_; }
    const StreamFormat& format() const { return format_; }
    vst2::AEffect* effect() const { return effect_; }

    // Bypass and reset.
    void setBypass(bool on) { bypass_.store(on); }
    bool bypass() const { return bypass_.load(); }
    void resume();

    // Parameters.
    int paramCount() const;
    float param(int index);
    bool setParam(int index, float value);
    bool paramInfo(int index, ParamInfo& info);

    // Programs.
    int programCount() const;
    int program();
    bool setProgram(int program);
    bool programName(int program, std::string& name);
    bool programParams(int program, std::vector<float>& values);
    bool setProgramParams(int program, const float* values, int count);

    // Opaque bank or program data. chunk() fails (error: a BASS_VST_ERROR_* code) when the
    // plug-in has none, or reports more than kMaxChunkBytes or than its memory holds.
    bool chunk(bool isPreset, std::vector<char>& data, int* error = nullptr);
    intptr_t setChunk(bool isPreset, const void* data, uint32_t length);

    // Editor view: the plug-in's own calls; VstEditor puts them on a window and a timer.
    bool hasEditor() const;
    // Opens the view in the native parent window (closing an open one first) and reads its size.
    void openEditorView(uintptr_t parent);
    // One idle call while the view is open; false when it is closed.
    bool idleEditorView();
    void closeEditorView();
    bool editorViewOpen() const { return editorOpen_; }
    bool setEditKnobMode(int mode);

    // Whether the library at path (as loaded) stayed mapped after its plug-in closed.
    static bool libraryKept(const std::string& path);

    // The callback every plug-in gets, and the time info it hands out for this plug-in.
    static intptr_t hostCallback(vst2::AEffect* effect, int32_t opcode, int32_t index,
                                 intptr_t value, void* ptr, float opt);
    const vst2::VstTimeInfo& timeInfo() const { return timeInfo_; }

private:
    VstInstance() = default;
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);
    bool openPlugin(int& error);
    void makeBuffers();
    template <typename Sample> void runBlocks(Sample* data, int frames);
    template <typename Sample> void readInputs(const Sample* data, int frames);
    template <typename Sample> void writeOutputs(Sample* data, int frames);
    void readEditorRect();
    void noteNewThreads(const std::set<std::string>& before);
    void switchProgramFor(int program, const std::function<void()>& work);

    // Loaded file and effect.
    std::string path_;
    void* library_ = nullptr;
    vst2::AEffect* effect_ = nullptr;
    StreamFormat format_;
    bool opened_ = false;
    bool replacing_ = false;
    int inputs_ = 0;
    int outputs_ = 0;
    std::vector<float> defaults_;   // one per parameter the plug-in had at load
    int programsAtLoad_ = 0;
    // Threads that appeared while the plug-in opened or opened its editor: its own. One still
    // running after effClose keeps the library mapped.
    std::set<std::string> ownThreads_;

    // Audio buffers, made at load; the playback thread only reads and writes their contents.
    std::vector<float> inputStore_;
    std::vector<float> outputStore_;
    std::vector<float*> inputPtrs_;
    std::vector<float*> outputPtrs_;
    vst2::VstTimeInfo timeInfo_{};

    // Flags read by the playback thread.
    std::atomic<bool> bypass_{false};
    std::atomic<bool> hold_{false};
    std::atomic<bool> inProcess_{false};
    // The thread that runs process(), for the host's "where am I called from" answer.
    std::atomic<std::thread::id> audioThread_{};

    // Editor view.
    std::atomic<int> editorWidth_{0};
    std::atomic<int> editorHeight_{0};
    bool editorOpen_ = false;

    // Serialises control calls from threads other than the playback thread.
    std::recursive_mutex control_;
    // Held around the calls that replace the plug-in's whole state (a program change, a chunk,
    // a visit to another program). The playback thread only tries it: a block that finds it
    // taken passes unprocessed. Taken after control_, never before.
    std::mutex stateLock_;
};

}  // namespace vt::vsthost
