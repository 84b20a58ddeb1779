// Threads: process() runs on the audio library's playback thread; every other member runs on
// the user interface thread (or any one control thread at a time).
#pragma once

#include <atomic>
#include <thread>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BassVst.h"
#include "Vst2Abi.h"

class QTimer;

// One loaded VST 2 effect plug-in: opened at a stream's rate and format, run on interleaved
// blocks, and reached through its parameters, programs, bank data and editor.
class VstInstance {
public:
    // The largest block handed to the plug-in; longer blocks are processed in pieces.
    static constexpr int kMaxBlock = 2048;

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
    void fillInfo(BASS_VST_INFO& info) const;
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
    bool paramInfo(int index, BASS_VST_PARAM_INFO& info);

    // Programs.
    int programCount() const;
    int program();
    bool setProgram(int program);
    bool programName(int program, std::string& name);
    bool programParams(int program, std::vector<float>& values);
    bool setProgramParams(int program, const float* values, int count);

    // Opaque bank or program data.
    bool chunk(bool isPreset, std::vector<char>& data);
    intptr_t setChunk(bool isPreset, const void* data, uint32_t length);

    // Editor: open in an X11 parent window, or close. Idle runs from a timer on the thread that
    // opened it. Returns a BASS_VST_ERROR_* code, BASS_VST_OK on success.
    int openEditor(uintptr_t parent);
    void closeEditor();
    bool editorOpen() const { return editorOpen_; }
    // How often the editor got its idle call since it was last opened.
    int editorIdleCalls() const { return editorIdleCalls_.load(); }
    bool setEditKnobMode(int mode);

    // True when an X display is set and a connection to it opens.
    static bool displayAvailable();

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
    std::vector<float> defaults_;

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

    // Editor.
    std::atomic<int> editorWidth_{0};
    std::atomic<int> editorHeight_{0};
    bool editorOpen_ = false;
    std::atomic<int> editorIdleCalls_{0};
    std::unique_ptr<QTimer> idleTimer_;

    // Serialises control calls from threads other than the playback thread.
    std::recursive_mutex control_;
};
