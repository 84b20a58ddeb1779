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
#include "PluginInstance.h"
#include "Vst2Abi.h"

namespace vt::vsthost {

// One loaded VST 2 effect plug-in: opened at a stream's rate and format, run on interleaved
// blocks, and reached through its parameters, programs, bank data and editor view. Errors are
// BASS_VST_ERROR_* codes, the host library's one error channel.
class TVstInstance : public TPluginInstance {
public:
    // Loads, checks and opens the plug-in at path, ready to process. On failure returns null
    // and sets error to a BASS_VST_ERROR_* code.
    static std::unique_ptr<TVstInstance> load(const std::string& path, const StreamFormat& format,
                                             int& error);
    // Closes the editor, suspends and closes the plug-in and unloads its file. The caller has
    // taken the instance out of any processing chain first.
    ~TVstInstance() override;

    TVstInstance(const TVstInstance&) = delete;
    TVstInstance& operator=(const TVstInstance&) = delete;

    // Audio: one interleaved block of the stream's format, processed in place.
    void process(void* buffer, uint32_t bytes) override;

    // Description.
    TPluginInfo info() const override;
    const std::string& path() const override { return FPath; }
    const StreamFormat& format() const { return FFormat; }
    vst2::AEffect* effect() const { return FEffect; }

    // Bypass and reset.
    void resume() override;

    // Parameters.
    int paramCount() const override;
    float param(int index) override;
    bool setParam(int index, float value) override;
    bool paramInfo(int index, TParamInfo& info) override;

    // Programs.
    int programCount() const override;
    int program() override;
    bool setProgram(int program) override;
    bool programName(int program, std::string& name) override;
    bool programParams(int program, std::vector<float>& values) override;
    bool setProgramParams(int program, const float* values, int count) override;

    // Opaque bank or program data. chunk() fails (error: a BASS_VST_ERROR_* code) when the
    // plug-in has none, or reports more than kMaxChunkBytes or than its memory holds.
    bool hasChunks() const override;
    bool chunk(bool isPreset, std::vector<char>& data, int* error = nullptr) override;
    intptr_t setChunk(bool isPreset, const void* data, uint32_t length) override;

    // Editor view: the plug-in's own calls; TVstEditor puts them on a window and a timer.
    bool hasEditor() const override;
    // Opens the view in the native parent window (closing an open one first) and reads its size.
    void openEditorView(uintptr_t parent) override;
    // One idle call while the view is open; false when it is closed.
    bool idleEditorView() override;
    void closeEditorView() override;
    bool editorViewOpen() const override { return FEditorOpen; }
    bool setEditKnobMode(int mode) override;

    // Whether the library at path (as loaded) stayed mapped after its plug-in closed.
    static bool libraryKept(const std::string& path);

    // The callback every plug-in gets, and the time info it hands out for this plug-in.
    static intptr_t hostCallback(vst2::AEffect* effect, int32_t opcode, int32_t index,
                                 intptr_t value, void* ptr, float opt);
    const vst2::VstTimeInfo& timeInfo() const { return FTimeInfo; }

private:
    TVstInstance() = default;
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
    std::string FPath;
    void* FLibrary = nullptr;
    vst2::AEffect* FEffect = nullptr;
    StreamFormat FFormat;
    bool FOpened = false;
    bool FReplacing = false;
    int FInputs = 0;
    int FOutputs = 0;
    std::vector<float> FDefaults;   // one per parameter the plug-in had at load
    int FProgramsAtLoad = 0;
    // Threads that appeared while the plug-in opened or opened its editor: its own. One still
    // running after effClose keeps the library mapped.
    std::set<std::string> FOwnThreads;

    // Audio buffers, made at load; the playback thread only reads and writes their contents.
    std::vector<float> FInputStore;
    std::vector<float> FOutputStore;
    std::vector<float*> FInputPtrs;
    std::vector<float*> FOutputPtrs;
    vst2::VstTimeInfo FTimeInfo{};

    // Editor view.
    std::atomic<int> FEditorWidth{0};
    std::atomic<int> FEditorHeight{0};
    bool FEditorOpen = false;
};

}  // namespace vt::vsthost
