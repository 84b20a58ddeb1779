// A private sound server for one test, PulseAudio or PipeWire (with pipewire-pulse and
// WirePlumber): its own runtime folder, socket and state, started in the constructor and killed
// by its PIDs in the destructor. Clients reach either through the PulseAudio protocol.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vt::test {

// Runs a program with an argument list (no shell) and returns its exit status and standard output.
struct ProcessResult {
    int status = -1;  // exit code, or -1 when it could not run or was killed
    std::string output;
};
ProcessResult runProcess(const std::vector<std::string>& args);

// The pacat/parec argument that keeps a test's own player or recorder on the device it names.
// WirePlumber makes a stream that named the default device follow the default from then on
// (a new default moves it), unless the stream carries node.dont-reconnect, the property
// PA_STREAM_DONT_MOVE gives; PulseAudio ignores it.
inline constexpr const char* kStayOnDevice = "--property=node.dont-reconnect=true";

// Private sound server: null sinks and an optional sine source, PULSE_SERVER pointed at it.
class PulseServer {
public:
    enum class Kind { PulseAudio, PipeWire };
    // The kind a fixture gets by default: VT_SOUND_SERVER=pipewire picks PipeWire.
    static Kind defaultKind();
    static const char* kindName(Kind kind);

    struct Options {
        Kind kind = defaultKind();
        int nullSinks = 1;             // sinks named vt_sink0, vt_sink1, ...
        unsigned sinkRate = 48000;     // rate of the null sinks
        // A sine to record from. By default a null sink "vt_tone" that module-sine plays into,
        // whose monitor ("vt_tone.monitor") is the source: it delivers in real time, in blocks
        // as small as the recorder asks. module-sine-source itself (sineAsSourceModule, source
        // "vt_sine") ignores the requested latency and hands over 2 s of audio every 2 s.
        // pipewire-pulse has neither module: there a player of ours (pacat fed by a child that
        // writes the sine, -6 dBFS as module-sine plays) plays into "vt_tone", in both cases.
        bool sineSource = true;
        bool sineAsSourceModule = false;
        unsigned sineFrequency = 440;  // Hz
        unsigned sineRate = 48000;
        // An idle null sink renders in blocks of 2 s and only notices a client that needs less
        // when its current block ends, so the first 2 s of a new stream would not move. A
        // recorder on each sink's monitor asking for `awakeLatencyMs` keeps the sinks working in
        // short blocks, as a sound card's sink does (0 = leave them idle).
        unsigned awakeLatencyMs = 10;
        // The server's memory of each program's streams (their last volume and device), as a
        // desktop keeps it: module-stream-restore, or WirePlumber's stock stream memory. Off by
        // default, so no test's streams carry over into the next.
        bool streamMemory = false;
    };

    // A sink or source as `pactl list` shows it.
    struct Device {
        uint32_t index = 0;
        std::string name;
        std::string description;
    };

    PulseServer();
    explicit PulseServer(const Options& options);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // The server.
    Kind kind() const { return kind_; }
    pid_t pid() const { return pid_; }  // the process that serves the protocol
    const std::string& address() const { return address_; }  // "unix:<socket>"
    const std::string& runtimeDir() const { return dir_; }
    bool running() const;
    std::string log() const;  // the daemon's log so far, for failure messages
    // The shortest stall of the machine that can break the sound of a stream of which this server
    // holds `heldMs`, for telling the machine's drop-outs from ours. On PulseAudio a stall that
    // outlasts what the server holds. PipeWire's graph breaks beside far shorter stalls, whatever
    // a stream holds: a player's tone into a null sink there broke beside stalls of 5 to 22 ms.
    double breakingStallMs(double heldMs) const;

    // Names of what the options created.
    std::string sinkName(int i) const;     // "vt_sink<i>"
    std::string monitorName(int i) const;  // "vt_sink<i>.monitor"
    std::string sineSourceName() const;    // "vt_tone.monitor", or "vt_sine"
    uint32_t sinkModule(int i) const;      // module index of null sink i

    // Talking to it. pactl() returns stdout (empty on failure; pactlStatus says why).
    std::string pactl(const std::vector<std::string>& args) const;
    ProcessResult pactlStatus(const std::vector<std::string>& args) const;
    // How many of `kind` ("clients", "sink-inputs", "source-outputs") one application has open.
    int countOfApplication(const char* kind, const std::string& application) const;
    // Loads a module and returns its index, or UINT32_MAX when the server refused.
    uint32_t loadModule(const std::string& name, const std::vector<std::string>& args = {});
    bool unloadModule(uint32_t index);
    // Sinks and sources in server order (`pactl list sinks|sources`).
    std::vector<Device> sinks() const;
    std::vector<Device> sources() const;
    std::string defaultSink() const;
    std::string defaultSource() const;

private:
    void start(const Options& options);
    void startPulseAudio(const Options& options, const std::vector<std::string>& env);
    void startPipeWire(const Options& options, const std::vector<std::string>& env);
    void startSinePlayer(const Options& options);
    void waitForAnswer(pid_t process, const char* what);
    void stop();
    std::vector<Device> listDevices(const char* kind) const;

    Kind kind_ = Kind::PulseAudio;
    std::string dir_;
    std::string address_;
    pid_t pid_ = -1;
    std::vector<pid_t> helpers_;  // PipeWire's bus, daemon and session manager; the sine player
    std::vector<uint32_t> sinkModules_;
    std::vector<pid_t> keepers_;
    std::string sineSource_;
    bool hadPulseServer_ = false;
    std::string previousPulseServer_;
};

// A server that stops answering without going away: its protocol process is stopped (SIGSTOP)
// until the guard ends, or at the latest after `limit`, so a test of a call that would wait for it
// without end fails instead of hanging.
class StoppedServer {
public:
    StoppedServer(const PulseServer& server, std::chrono::seconds limit);
    ~StoppedServer();
    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;

    // Lets the server run again (once).
    void resume();
    // Whether the limit had to resume the server: something waited for it all along.
    bool resumedEarly() const { return resumedEarly_; }

private:
    pid_t pid_;
    std::thread watchdog_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::atomic<bool> resumedEarly_{false};
};

}  // namespace vt::test
