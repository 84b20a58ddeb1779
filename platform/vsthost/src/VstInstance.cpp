// Threads: process() and the host callback's audio answers run on the playback thread; the
// rest on the thread that loads and controls the plug-in.
#include "VstInstance.h"

#include "ChannelMapping.h"
#include "NeverDestroyed.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

namespace vt::vsthost {

using namespace vst2;

namespace {

constexpr int kHostVersion = 2400;
constexpr int kHostVendorVersion = 2100;  // 2.1
constexpr int kTextBuffer = 256;
constexpr int kMaxPluginChannels = 64;
constexpr int kMaxPluginParams = 1 << 16;
constexpr int kMaxPluginPrograms = 1 << 16;
constexpr int64_t kMaxProgramValues = 1 << 24;  // programs x parameters, as a bank of floats: 64 MiB

// The instance whose entry function is running on this thread (its effect is not known yet).
thread_local TVstInstance* tlLoading = nullptr;

void copyText(char* dest, size_t size, const char* text)
{
    std::memset(dest, 0, size);
    std::memcpy(dest, text, strnlen(text, size - 1));
}

// Copies `size` bytes the plug-in handed out, if they are all there: a plug-in may report more
// than it has, and reading past its memory must not fault. False when the bytes run out.
bool copyPluginBytes(const void* from, size_t size, char* to)
{
    iovec local{to, size};
    iovec remote{const_cast<void*>(from), size};
    const ssize_t copied = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (copied >= 0)
        return size_t(copied) == size;
    if (errno != ENOSYS && errno != EPERM)
        return false;
    // Without the call (a filter forbids it): every page of the range must be mapped.
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(from) & ~(page - 1);
    if (msync(reinterpret_cast<void*>(start), reinterpret_cast<uintptr_t>(from) + size - start, MS_ASYNC) != 0)
        return false;
    std::memcpy(to, from, size);
    return true;
}

// Clears the "loading on this thread" mark however the entry function ends.
struct TLoadingMark {
    explicit TLoadingMark(TVstInstance* instance) { tlLoading = instance; }
    ~TLoadingMark() { tlLoading = nullptr; }
};

}  // namespace

namespace {

// Thread ids of the process now.
std::set<std::string> processThreads()
{
    std::set<std::string> ids;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
         it.increment(ec))
        ids.insert(it->path().filename().string());
    return ids;
}

// Libraries left mapped because a plug-in left a thread running in them; never destroyed.
std::mutex keptLock;
TNeverDestroyed<std::set<std::string>> heldKeptLibraries;
std::set<std::string>& keptLibraries = *heldKeptLibraries;

}  // namespace

void TVstInstance::noteNewThreads(const std::set<std::string>& before)
{
    for (const std::string& id : processThreads()) {
        if (!before.count(id))
            FOwnThreads.insert(id);
    }
}

bool TVstInstance::libraryKept(const std::string& path)
{
    std::error_code ec;
    const std::string real = std::filesystem::weakly_canonical(path, ec).string();
    std::lock_guard lock(keptLock);
    return keptLibraries.count(ec ? path : real) != 0;
}

std::unique_ptr<TVstInstance> TVstInstance::load(const std::string& path, const StreamFormat& format,
                                               int& error)
{
    error = BASS_VST_OK;
    if (format.rate <= 0 || format.channels <= 0) {
        error = BASS_VST_ERROR_FORMAT;
        return nullptr;
    }
    std::unique_ptr<TVstInstance> self(new TVstInstance);
    self->FPath = path;
    self->FFormat = format;
    const std::set<std::string> before = processThreads();
    const bool opened = self->openPlugin(error);
    self->noteNewThreads(before);
    if (!opened)
        return nullptr;  // the destructor releases what was taken
    return self;
}

bool TVstInstance::openPlugin(int& error)
{
    // The file, with its own symbols kept apart from other plug-ins'.
    // A bare file name is a file in the current directory, not a name for the library search.
    const std::string file = FPath.find('/') == std::string::npos ? "./" + FPath : FPath;
    FLibrary = dlopen(file.c_str(), RTLD_LOCAL | RTLD_NOW);
    if (!FLibrary) {
        error = BASS_VST_ERROR_FILEOPEN;
        return false;
    }

    // The entry: VSTPluginMain, else the older name main.
    auto entry = reinterpret_cast<EntryProc>(dlsym(FLibrary, "VSTPluginMain"));
    if (!entry)
        entry = reinterpret_cast<EntryProc>(dlsym(FLibrary, "main"));
    if (!entry) {
        error = BASS_VST_ERROR_NOTPLUGIN;
        return false;
    }

    // Create the effect; the plug-in may call back before it returns.
    FTimeInfo.sampleRate = FFormat.rate;
    FTimeInfo.tempo = 120.0;
    FTimeInfo.timeSigNumerator = 4;
    FTimeInfo.timeSigDenominator = 4;
    FTimeInfo.flags = kVstTransportPlaying | kVstTempoValid | kVstTimeSigValid;
    AEffect* effect = nullptr;
    {
        const TLoadingMark mark(this);
        effect = entry(&TVstInstance::hostCallback);
    }
    if (!effect || effect->magic != kEffectMagic) {
        error = BASS_VST_ERROR_NOTPLUGIN;
        return false;
    }
    FEffect = effect;
    FEffect->user = this;

    // Only effects with audio in and out fit a processing chain.
    if (FEffect->flags & effFlagsIsSynth) {
        error = BASS_VST_ERROR_INSTRUMENT;
        return false;
    }
    // Counts past what any plug-in has would only size huge buffers: refused like none.
    if (FEffect->numInputs <= 0 || FEffect->numOutputs <= 0 || FEffect->numInputs > kMaxPluginChannels ||
        FEffect->numOutputs > kMaxPluginChannels) {
        error = BASS_VST_ERROR_CHANNELS;
        return false;
    }
    // Likewise parameters, programs, and a bank of every program's values.
    if (FEffect->numParams > kMaxPluginParams || FEffect->numPrograms > kMaxPluginPrograms
        || int64_t(std::max(1, FEffect->numPrograms)) * std::max(0, FEffect->numParams) > kMaxProgramValues) {
        error = BASS_VST_ERROR_NOTPLUGIN;
        return false;
    }
    FProgramsAtLoad = std::max(0, FEffect->numPrograms);
    FInputs = FEffect->numInputs;
    FOutputs = FEffect->numOutputs;
    FReplacing = (FEffect->flags & effFlagsCanReplacing) && FEffect->processReplacing;
    if (!FReplacing && !FEffect->process) {
        error = BASS_VST_ERROR_NOTPLUGIN;
        return false;
    }
    makeBuffers();

    // Open at the stream's rate and our block size, then resume for processing.
    dispatch(effOpen);
    FOpened = true;
    dispatch(effSetSampleRate, 0, 0, nullptr, float(FFormat.rate));
    dispatch(effSetBlockSize, 0, kMaxBlock);
    dispatch(effMainsChanged, 0, 1);
    dispatch(effStartProcess);

    FDefaults.resize(std::max(0, FEffect->numParams));
    for (int i = 0; i < int(FDefaults.size()); ++i)
        FDefaults[i] = FEffect->getParameter ? FEffect->getParameter(FEffect, i) : 0.0f;

    // The editor's size is asked only once it is open: asking before makes some plug-ins
    // build a throw-away editor, which fails after their file was reloaded (and without a
    // display they crash).
    return true;
}

void TVstInstance::makeBuffers()
{
    FInputStore.assign(size_t(FInputs) * kMaxBlock, 0.0f);
    FOutputStore.assign(size_t(FOutputs) * kMaxBlock, 0.0f);
    FInputPtrs.resize(FInputs);
    FOutputPtrs.resize(FOutputs);
    for (int i = 0; i < FInputs; ++i)
        FInputPtrs[i] = FInputStore.data() + size_t(i) * kMaxBlock;
    for (int i = 0; i < FOutputs; ++i)
        FOutputPtrs[i] = FOutputStore.data() + size_t(i) * kMaxBlock;
}

TVstInstance::~TVstInstance()
{
    if (FEffect) {
        // A plug-in that throws while closing is unloaded all the same.
        auto quietly = [](auto&& call) {
            try {
                call();
            } catch (...) {
            }
        };
        if (FEditorOpen)
            quietly([this] { closeEditorView(); });
        if (FOpened) {
            quietly([this] { dispatch(effStopProcess); });
            quietly([this] { dispatch(effMainsChanged, 0, 0); });
        }
        quietly([this] { dispatch(effClose); });
        FEffect = nullptr;
    }
    if (!FLibrary)
        return;
    // A thread the plug-in left running would find its code gone: such a library stays.
    const std::set<std::string> running = processThreads();
    const bool threadLeft = std::any_of(FOwnThreads.begin(), FOwnThreads.end(),
                                        [&](const std::string& id) { return running.count(id) != 0; });
    if (threadLeft) {
        std::error_code ec;
        const std::string real = std::filesystem::weakly_canonical(FPath, ec).string();
        std::lock_guard lock(keptLock);
        keptLibraries.insert(ec ? FPath : real);
        return;
    }
    dlclose(FLibrary);
}

intptr_t TVstInstance::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    std::lock_guard lock(FControl);
    return FEffect->dispatcher(FEffect, opcode, index, value, ptr, opt);
}

// ---- audio

void TVstInstance::process(void* buffer, uint32_t bytes)
{
    processUnlessHeld(buffer, bytes, FFormat, [this](auto* samples, int frames) { runBlocks(samples, frames); });
}

template <typename Sample> void TVstInstance::runBlocks(Sample* data, int frames)
{
    const int channels = FFormat.channels;
    while (frames > 0) {
        const int n = std::min(frames, kMaxBlock);
        readInputs(data, n);
        if (FReplacing) {
            FEffect->processReplacing(FEffect, FInputPtrs.data(), FOutputPtrs.data(), n);
        } else {
            for (int o = 0; o < FOutputs; ++o)
                std::memset(FOutputPtrs[o], 0, sizeof(float) * size_t(n));
            FEffect->process(FEffect, FInputPtrs.data(), FOutputPtrs.data(), n);
        }
        writeOutputs(data, n);
        FTimeInfo.samplePos += n;
        FTimeInfo.nanoSeconds = FTimeInfo.samplePos * 1e9 / FTimeInfo.sampleRate;
        data += size_t(n) * channels;
        frames -= n;
    }
}

template <typename Sample> void TVstInstance::readInputs(const Sample* data, int frames)
{
    readStreamInputs(data, frames, FFormat.channels, FInputPtrs.data(), FInputs);
}

template <typename Sample> void TVstInstance::writeOutputs(Sample* data, int frames)
{
    writeStreamOutputs(data, frames, FFormat.channels, FOutputPtrs.data(), FOutputs);
}

// ---- host callback

intptr_t TVstInstance::hostCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                   void* ptr, float)
{
    TVstInstance* self = nullptr;
    if (effect && effect->user)
        self = static_cast<TVstInstance*>(effect->user);
    else
        self = tlLoading;

    switch (opcode) {
    case audioMasterVersion:
        return kHostVersion;
    case audioMasterCurrentId:
        return (self && self->FEffect) ? self->FEffect->uniqueID : 0;
    case audioMasterGetTime:
        return self ? reinterpret_cast<intptr_t>(&self->FTimeInfo) : 0;
    case audioMasterSizeWindow:
        if (!self || index <= 0 || value <= 0)
            return 0;
        self->FEditorWidth.store(index);
        self->FEditorHeight.store(int(value));
        return 1;
    case audioMasterGetSampleRate:
        return self ? self->FFormat.rate : 0;
    case audioMasterGetBlockSize:
        return kMaxBlock;
    case audioMasterGetCurrentProcessLevel:
        return self && self->FAudioThread.load(std::memory_order_relaxed) == std::this_thread::get_id() ? 2 : 1;
    case audioMasterGetAutomationState:
        return 1;
    case audioMasterGetVendorString:
        if (ptr)
            copyText(static_cast<char*>(ptr), 64, "Veltrane");
        return ptr ? 1 : 0;
    case audioMasterGetProductString:
        if (ptr)
            copyText(static_cast<char*>(ptr), 64, "Veltrane");
        return ptr ? 1 : 0;
    case audioMasterGetVendorVersion:
        return kHostVendorVersion;
    case audioMasterCanDo: {
        const char* what = static_cast<const char*>(ptr);
        if (what && (std::strcmp(what, "sizeWindow") == 0 || std::strcmp(what, "sendVstTimeInfo") == 0))
            return 1;
        return 0;
    }
    case audioMasterGetLanguage:
        return 1;
    default:  // Automate, Idle, WantMidi, ProcessEvents, IOChanged, latencies, edits, ...
        return 0;
    }
}

// ---- description

TPluginInfo TVstInstance::info() const
{
    auto* self = const_cast<TVstInstance*>(this);
    // Plug-ins may fill the whole buffer without an ending zero.
    auto text = [self](int32_t opcode) {
        char buffer[kTextBuffer] = {};
        self->dispatch(opcode, 0, 0, buffer);
        return std::string(buffer, strnlen(buffer, sizeof buffer));
    };

    TPluginInfo info;
    info.uniqueId = uint32_t(FEffect->uniqueID);
    info.effectName = text(effGetEffectName);
    info.productName = text(effGetProductString);
    info.vendorName = text(effGetVendorString);
    info.effectVersion = uint32_t(self->dispatch(effGetVendorVersion));
    if (info.effectVersion == 0)
        info.effectVersion = uint32_t(FEffect->version);
    info.effectVstVersion = uint32_t(self->dispatch(effGetVstVersion));
    info.hostVstVersion = kHostVersion;
    info.inputs = FInputs;
    info.outputs = FOutputs;
    info.initialDelay = std::max(0, FEffect->initialDelay);
    info.category = int(self->dispatch(effGetPlugCategory));
    info.hasEditor = hasEditor();
    info.editorWidth = FEditorWidth.load();
    info.editorHeight = FEditorHeight.load();
    info.programs = programCount();
    info.params = paramCount();
    return info;
}

// ---- reset

void TVstInstance::resume()
{
    holdWhile([this] {
        dispatch(effStopProcess);
        dispatch(effMainsChanged, 0, 0);
        dispatch(effMainsChanged, 0, 1);
        dispatch(effStartProcess);
    });
}

// ---- parameters

// Never more than the buffers made at load, whatever the plug-in says later.
int TVstInstance::paramCount() const { return std::clamp(FEffect->numParams, 0, int(FDefaults.size())); }

float TVstInstance::param(int index)
{
    if (index < 0 || index >= paramCount() || !FEffect->getParameter)
        return 0.0f;
    std::lock_guard lock(FControl);
    return FEffect->getParameter(FEffect, index);
}

bool TVstInstance::setParam(int index, float value)
{
    if (index < 0 || index >= paramCount() || !FEffect->setParameter || !std::isfinite(value))
        return false;
    std::lock_guard lock(FControl);
    FEffect->setParameter(FEffect, index, std::clamp(value, 0.0f, 1.0f));
    return true;
}

bool TVstInstance::paramInfo(int index, TParamInfo& info)
{
    if (index < 0 || index >= paramCount())
        return false;
    auto text = [&](int32_t opcode) {
        char buffer[kTextBuffer] = {};
        dispatch(opcode, index, 0, buffer);
        return std::string(buffer, strnlen(buffer, sizeof buffer));
    };
    info.name = text(effGetParamName);
    info.unit = text(effGetParamLabel);
    info.display = text(effGetParamDisplay);
    // The plug-in may report more parameters now than when it was loaded.
    info.defaultValue = size_t(index) < FDefaults.size() ? FDefaults[size_t(index)] : 0.0f;
    return true;
}

// ---- programs

int TVstInstance::programCount() const { return std::clamp(FEffect->numPrograms, 0, FProgramsAtLoad); }

int TVstInstance::program()
{
    if (programCount() == 0)
        return 0;
    return int(dispatch(effGetProgram));
}

bool TVstInstance::setProgram(int program)
{
    if (program < 0 || program >= programCount())
        return false;
    std::lock_guard lock(FControl);
    std::lock_guard state(FStateLock);
    dispatch(effSetProgram, 0, program);
    return true;
}

void TVstInstance::switchProgramFor(int program, const std::function<void()>& work)
{
    std::lock_guard lock(FControl);
    std::lock_guard state(FStateLock);
    const int current = this->program();
    if (programCount() == 0 || program == current) {
        work();
        return;
    }
    dispatch(effSetProgram, 0, program);
    work();
    dispatch(effSetProgram, 0, current);
}

bool TVstInstance::programName(int program, std::string& name)
{
    // A plug-in without programs still has its one current state, program 0.
    if (program < 0 || program >= std::max(1, programCount()))
        return false;
    char text[kTextBuffer];
    std::memset(text, 0, sizeof text);
    // The plug-in may fill the whole buffer without an ending zero.
    if (programCount() > 0 && dispatch(effGetProgramNameIndexed, program, 0, text) != 0) {
        name.assign(text, strnlen(text, sizeof text));
        return true;
    }
    switchProgramFor(program, [&] {
        std::memset(text, 0, sizeof text);
        dispatch(effGetProgramName, 0, 0, text);
    });
    name.assign(text, strnlen(text, sizeof text));
    return true;
}

bool TVstInstance::programParams(int program, std::vector<float>& values)
{
    if (program < 0 || program >= std::max(1, programCount()) || !FEffect->getParameter)
        return false;
    values.resize(size_t(paramCount()));
    switchProgramFor(program, [&] {
        for (int i = 0; i < int(values.size()); ++i)
            values[size_t(i)] = FEffect->getParameter(FEffect, i);
    });
    return true;
}

bool TVstInstance::setProgramParams(int program, const float* values, int count)
{
    if (program < 0 || program >= std::max(1, programCount()) || !FEffect->setParameter
        || count < 0 || (count > 0 && !values))
        return false;
    // A bank written for another version of the plug-in may hold more values than it has.
    const int n = std::min(count, paramCount());
    switchProgramFor(program, [&] {
        for (int i = 0; i < n; ++i) {
            if (std::isfinite(values[i]))
                FEffect->setParameter(FEffect, i, std::clamp(values[i], 0.0f, 1.0f));
        }
    });
    return true;
}

// ---- chunks

bool TVstInstance::hasChunks() const { return (FEffect->flags & effFlagsProgramChunks) != 0; }

bool TVstInstance::chunk(bool isPreset, std::vector<char>& data, int* error)
{
    data.clear();
    auto refuse = [error](int code) {
        if (error)
            *error = code;
        return false;
    };
    if (!(FEffect->flags & effFlagsProgramChunks))
        return refuse(BASS_VST_ERROR_NOTAVAIL);
    void* ptr = nullptr;
    std::lock_guard lock(FControl);
    std::lock_guard state(FStateLock);
    const intptr_t size = dispatch(effGetChunk, isPreset ? 1 : 0, 0, &ptr);
    if (size <= 0 || !ptr)
        return refuse(BASS_VST_ERROR_NOTAVAIL);
    // No more than a bank file may hold, and no more than the plug-in really has there.
    if (size > kMaxChunkBytes)
        return refuse(BASS_VST_ERROR_PLUGIN);
    data.resize(size_t(size));
    if (!copyPluginBytes(ptr, size_t(size), data.data())) {
        data.clear();
        return refuse(BASS_VST_ERROR_PLUGIN);
    }
    return true;
}

intptr_t TVstInstance::setChunk(bool isPreset, const void* data, uint32_t length)
{
    if (!(FEffect->flags & effFlagsProgramChunks) || !data || length == 0 || length > kMaxChunkBytes)
        return 0;
    // The plug-in gets its own copy: the interface passes it as writable.
    std::vector<char> copy(static_cast<const char*>(data), static_cast<const char*>(data) + length);
    std::lock_guard lock(FControl);
    std::lock_guard state(FStateLock);
    return dispatch(effSetChunk, isPreset ? 1 : 0, intptr_t(length), copy.data());
}

// ---- editor

void TVstInstance::readEditorRect()
{
    ERect* rect = nullptr;
    if (dispatch(effEditGetRect, 0, 0, &rect) == 0 && !rect)
        return;
    if (!rect)
        return;
    const int width = rect->right - rect->left;
    const int height = rect->bottom - rect->top;
    if (width > 0 && height > 0) {
        FEditorWidth.store(width);
        FEditorHeight.store(height);
    }
}

bool TVstInstance::hasEditor() const { return (FEffect->flags & effFlagsHasEditor) != 0; }

void TVstInstance::openEditorView(uintptr_t parent)
{
    // No lock but FControl (recursive) is held: the plug-in may ask to resize from inside.
    std::lock_guard lock(FControl);
    if (FEditorOpen)
        closeEditorView();
    const std::set<std::string> before = processThreads();
    dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(parent));
    noteNewThreads(before);
    readEditorRect();
    FEditorOpen = true;
}

bool TVstInstance::idleEditorView()
{
    // Checked under the lock, so a close from another thread cannot come in between.
    std::lock_guard lock(FControl);
    if (!FEditorOpen)
        return false;
    dispatch(effEditIdle);
    return true;
}

void TVstInstance::closeEditorView()
{
    std::lock_guard lock(FControl);
    if (!FEditorOpen)
        return;
    dispatch(effEditClose);
    FEditorOpen = false;
}

bool TVstInstance::setEditKnobMode(int mode)
{
    if (mode < 0 || mode > 2)
        return false;
    dispatch(effSetEditKnobMode, 0, mode);
    return true;
}

}  // namespace vt::vsthost
