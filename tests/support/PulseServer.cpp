#include "PulseServer.h"
#include "MachineStalls.h"
#include "TestFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vt::test {

namespace {

// A null-terminated argv or envp over strings that outlive it. Built before fork(), since the
// child of a threaded process may only make async-signal-safe calls (no allocation).
std::vector<char*> cStrings(const std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (const auto& s : strings)
        out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// Starts a program that dies with this process: its output into logPath (or /dev/null), its
// input from inputFd (or left as it is), its environment envp (or this process's). The argument
// and environment lists are built by the caller, before the fork.
pid_t spawn(std::vector<char*>& argv, std::vector<char*>* envp, const std::string& logPath,
            int inputFd = -1)
{
    const pid_t parent = getpid();
    const char* log = logPath.empty() ? "/dev/null" : logPath.c_str();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(1);
    int logFd = open(log, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (logFd >= 0) {
        dup2(logFd, STDOUT_FILENO);
        dup2(logFd, STDERR_FILENO);
    }
    if (inputFd >= 0)
        dup2(inputFd, STDIN_FILENO);
    if (envp)
        execvpe(argv[0], argv.data(), envp->data());
    else
        execvp(argv[0], argv.data());
    _exit(127);
}

void stopProcess(pid_t pid)
{
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

bool processRunning(pid_t pid)
{
    int status = 0;
    return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
}

// Waits up to 10 s for a socket file to appear.
bool waitForFile(const std::string& path)
{
    for (int i = 0; i < 500; ++i) {
        if (std::filesystem::exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& args)
{
    ProcessResult result;
    std::vector<char*> argv = cStrings(args);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return result;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return result;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0)
            dup2(devnull, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0)
            result.output.append(buffer, size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

PulseServer::Kind PulseServer::defaultKind()
{
    const char* kind = getenv("VT_SOUND_SERVER");
    return kind && std::strcmp(kind, "pipewire") == 0 ? Kind::PipeWire : Kind::PulseAudio;
}

const char* PulseServer::kindName(Kind kind) { return kind == Kind::PipeWire ? "PipeWire" : "PulseAudio"; }

PulseServer::PulseServer() : PulseServer(Options{}) {}

PulseServer::PulseServer(const Options& options)
{
    try {
        start(options);
    } catch (...) {
        stop();
        throw;
    }
}

PulseServer::~PulseServer() { stop(); }

// Running the daemon as root (the test machines do): pulseaudio only warns ("not intended to be
// run as root") as long as --system is not given, but it insists that its runtime folder belongs
// to the user and is mode 0700, and it would otherwise share root's HOME, ~/.config/pulse and
// /run/user/0 with every other test. So each server gets HOME, XDG_RUNTIME_DIR, XDG_CONFIG_HOME,
// XDG_STATE_HOME, PULSE_RUNTIME_PATH and PULSE_STATE_PATH inside one private temp folder, loads
// the native protocol with auth-anonymous=1 (no cookie file to share) on a socket in that folder,
// and finds no D-Bus (a warning only). -n skips default.pa, so only our modules exist; no
// module-suspend-on-idle, so null sinks keep their clock running while idle.
void PulseServer::start(const Options& options)
{
    char pattern[] = "/tmp/vt-pulse-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("PulseServer: cannot make a temp folder");
    dir_ = pattern;
    for (const char* sub : {"/home", "/runtime", "/config", "/state"})
        std::filesystem::create_directories(dir_ + sub);
    std::filesystem::permissions(dir_ + "/runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    kind_ = options.kind;

    // The servers' environment: this process's, with the private folders.
    const std::string runtime = dir_ + "/runtime";
    std::vector<std::string> env;
    const std::vector<std::pair<std::string, std::string>> overrides{
        {"HOME", dir_ + "/home"},
        {"XDG_RUNTIME_DIR", runtime},
        {"XDG_CONFIG_HOME", dir_ + "/config"},
        {"XDG_STATE_HOME", dir_ + "/state"},
        {"PULSE_RUNTIME_PATH", runtime},
        {"PULSE_STATE_PATH", dir_ + "/state"},
        {"PIPEWIRE_RUNTIME_DIR", runtime},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime + "/bus"}};
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        std::string key = entry.substr(0, entry.find('='));
        bool replaced = key == "PULSE_SERVER" || key == "PIPEWIRE_REMOTE";
        for (const auto& o : overrides)
            replaced = replaced || o.first == key;
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto& o : overrides)
        env.push_back(o.first + "=" + o.second);

    if (kind_ == Kind::PipeWire)
        startPipeWire(options, env);
    else
        startPulseAudio(options, env);

    // Keep the sinks working in short blocks: a recorder into /dev/null on each monitor.
    if (options.awakeLatencyMs > 0) {
        std::vector<std::string> monitors;
        for (int i = 0; i < options.nullSinks; ++i)
            monitors.push_back(monitorName(i));
        if (options.sineSource && sineSource_ == "vt_tone.monitor")
            monitors.push_back("vt_tone.monitor");
        for (const std::string& monitor : monitors) {
            const std::vector<std::string> keeperArgs{
                "parec", "--server=" + address_, "--device=" + monitor, "--raw",
                "--latency-msec=" + std::to_string(options.awakeLatencyMs),
                "--client-name=vt-test-keep-awake", kStayOnDevice};
            std::vector<char*> keeperArgv = cStrings(keeperArgs);
            const pid_t pid = spawn(keeperArgv, nullptr, "");
            if (pid > 0)
                keepers_.push_back(pid);
        }
        // Wait until they are connected (a source output each).
        const auto keeperDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < keeperDeadline) {
            const std::string outputs = pactl({"list", "short", "source-outputs"});
            if (size_t(std::count(outputs.begin(), outputs.end(), '\n')) >= keepers_.size())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A suspend and resume restarts each sink's clock, so the 2 s block it began with
        // gives way to short ones at once. PipeWire's null sinks follow the graph's quantum
        // anyway, and a suspend there leaves a playing sink's right channel silent.
        for (const std::string& monitor : kind_ == Kind::PipeWire ? std::vector<std::string>{} : monitors) {
            const std::string sink = monitor.substr(0, monitor.size() - std::string(".monitor").size());
            pactlStatus({"suspend-sink", sink, "1"});
            pactlStatus({"suspend-sink", sink, "0"});
        }
    }

    // Module indexes of the null sinks, from `pactl list short modules`.
    std::istringstream modules(pactl({"list", "short", "modules"}));
    std::string line;
    while (std::getline(modules, line)) {
        std::istringstream fields(line);
        uint32_t index;
        std::string name;
        if (fields >> index >> name && name == "module-null-sink" &&
            line.find("sink_name=vt_sink") != std::string::npos)
            sinkModules_.push_back(index);
    }
}


// Running the daemon as root (the test machines do): see start(). -n skips default.pa, so only our
// modules exist; no module-suspend-on-idle, so null sinks keep their clock running while idle.
void PulseServer::startPulseAudio(const Options& options, const std::vector<std::string>& env)
{
    const std::string socket = dir_ + "/native";
    address_ = "unix:" + socket;

    // The startup script: protocol, null sinks, sine source, defaults.
    {
        std::ofstream pa(dir_ + "/server.pa");
        pa << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket << "\n";
        for (int i = 0; i < options.nullSinks; ++i)
            pa << "load-module module-null-sink sink_name=" << "vt_sink" << i << " rate="
               << options.sinkRate << " channels=2 sink_properties=device.description=VtSink" << i
               << "\n";
        if (options.sineSource && options.sineAsSourceModule) {
            sineSource_ = "vt_sine";
            pa << "load-module module-sine-source source_name=vt_sine rate=" << options.sineRate
               << " frequency=" << options.sineFrequency << "\n";
        } else if (options.sineSource) {
            sineSource_ = "vt_tone.monitor";
            pa << "load-module module-null-sink sink_name=vt_tone rate=" << options.sineRate
               << " channels=2 sink_properties=device.description=VtTone\n"
               << "load-module module-sine sink=vt_tone frequency=" << options.sineFrequency << "\n";
        }
        if (options.streamMemory)
            pa << "load-module module-stream-restore\n";
        if (options.nullSinks > 0)
            pa << "set-default-sink vt_sink0\n";
        if (options.sineSource)
            pa << "set-default-source " << sineSource_ << "\n";
    }

    const std::vector<std::string> args{"pulseaudio", "-n", "-F", dir_ + "/server.pa",
                                        "--daemonize=no", "--exit-idle-time=-1",
                                        "--use-pid-file=no", "--log-target=stderr",
                                        "--disallow-exit=yes"};
    std::vector<char*> argv = cStrings(args);
    std::vector<std::string> environment = env;
    std::vector<char*> envp = cStrings(environment);
    const std::string logPath = dir_ + "/server.log";

    pid_ = spawn(argv, &envp, logPath);
    if (pid_ < 0)
        throw std::runtime_error("PulseServer: fork failed");

    waitForAnswer(pid_, "the daemon");
}

// PipeWire as a desktop runs it: a session bus of its own, the daemon, WirePlumber as session
// manager and pipewire-pulse for the PulseAudio protocol, all on the private runtime folder.
// Null sinks then run on the stock Dummy-Driver; without a channel map their two channels are
// AUX0 and AUX1, and a stereo recording of the monitor hears the right side silent. Modules come through pactl, since
// pipewire-pulse reads no startup script.
void PulseServer::startPipeWire(const Options& options, const std::vector<std::string>& env)
{
    const std::string runtime = dir_ + "/runtime";
    // pipewire-pulse puts its socket where PULSE_RUNTIME_PATH says (else in $XDG_RUNTIME_DIR/pulse).
    address_ = "unix:" + runtime + "/native";
    std::vector<std::string> environment = env;
    std::vector<char*> envp = cStrings(environment);
    const std::string logPath = dir_ + "/server.log";
    auto start = [&](std::vector<std::string> args) {
        std::vector<char*> argv = cStrings(args);
        const pid_t pid = spawn(argv, &envp, logPath);
        if (pid < 0)
            throw std::runtime_error("PulseServer: fork failed");
        helpers_.push_back(pid);
        return pid;
    };
    start({"dbus-daemon", "--session", "--address=unix:path=" + runtime + "/bus", "--nofork",
           "--nopidfile"});
    if (!waitForFile(runtime + "/bus"))
        throw std::runtime_error("PulseServer: no session bus:\n" + log());
    const pid_t daemon = start({"pipewire"});
    if (!waitForFile(runtime + "/pipewire-0"))
        throw std::runtime_error("PulseServer: pipewire did not start:\n" + log());
    // WirePlumber remembers the last volume of each application's streams and puts it on its
    // next stream, over the volume the client asked for at connect (PulseAudio's
    // module-stream-restore honours a volume given at connect). Unless a test asks for it, the
    // fixture's servers keep no stream memory, alike on both.
    if (!options.streamMemory) {
        const std::string scripts = dir_ + "/config/wireplumber/main.lua.d";
        std::filesystem::create_directories(scripts);
        std::ofstream(scripts + "/51-vt-no-stream-memory.lua")
            << "stream_defaults.properties[\"restore-props\"] = false\n"
            << "stream_defaults.properties[\"restore-target\"] = false\n";
    }
    start({"wireplumber"});
    {
        std::vector<std::string> args{"pipewire-pulse"};
        std::vector<char*> argv = cStrings(args);
        pid_ = spawn(argv, &envp, logPath);
        if (pid_ < 0)
            throw std::runtime_error("PulseServer: fork failed");
    }
    waitForAnswer(pid_, "pipewire-pulse");
    if (!processRunning(daemon))
        throw std::runtime_error("PulseServer: pipewire exited:\n" + log());

    auto load = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"load-module"});
        const ProcessResult r = pactlStatus(args);
        if (r.status != 0)
            throw std::runtime_error("PulseServer: pipewire-pulse refused " + args[1] + ":\n" + log());
    };
    for (int i = 0; i < options.nullSinks; ++i)
        load({"module-null-sink", "sink_name=vt_sink" + std::to_string(i), "rate=" + std::to_string(options.sinkRate),
              "channels=2", "channel_map=front-left,front-right", "sink_properties=device.description=VtSink" + std::to_string(i)});
    if (options.sineSource) {
        sineSource_ = "vt_tone.monitor";
        load({"module-null-sink", "sink_name=vt_tone", "rate=" + std::to_string(options.sineRate), "channels=2",
              "channel_map=front-left,front-right", "sink_properties=device.description=VtTone"});
    }
    // The null sinks appear once WirePlumber has seen them.
    for (int i = 0; i < 250; ++i) {
        const std::string sinks = pactl({"list", "short", "sinks"});
        if ((options.nullSinks == 0 || sinks.find("vt_sink" + std::to_string(options.nullSinks - 1)) != std::string::npos)
            && (!options.sineSource || sinks.find("vt_tone") != std::string::npos))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (options.nullSinks > 0)
        pactlStatus({"set-default-sink", "vt_sink0"});
    if (options.sineSource) {
        startSinePlayer(options);
        pactlStatus({"set-default-source", sineSource_});
    }
}

// The sine for pipewire-pulse: pacat plays into vt_tone what a child writes into its input, one
// second of whole cycles over and over (-6 dBFS, as module-sine plays). Both die with us.
void PulseServer::startSinePlayer(const Options& options)
{
    const unsigned rate = options.sineRate;
    std::vector<float> second(size_t(rate) * 2);
    for (unsigned f = 0; f < rate; ++f) {
        const float v = 0.5f * float(std::sin(2.0 * M_PI * options.sineFrequency * f / rate));
        second[2 * f] = second[2 * f + 1] = v;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("PulseServer: no pipe for the sine");
    std::vector<std::string> args{"pacat", "--playback", "--server=" + address_, "--device=vt_tone", "--raw",
                                  "--format=float32le", "--rate=" + std::to_string(rate), "--channels=2",
                                  "--latency-msec=20", "--client-name=vt-test-sine", kStayOnDevice};
    std::vector<char*> argv = cStrings(args);
    const pid_t player = spawn(argv, nullptr, "", fds[0]);
    const pid_t parent = getpid();
    const pid_t writer = fork();
    if (writer == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        const char* data = reinterpret_cast<const char*>(second.data());
        const size_t bytes = second.size() * sizeof(float);
        for (;;) {
            for (size_t at = 0; at < bytes;) {
                const ssize_t n = write(fds[1], data + at, bytes - at);
                if (n < 0 && errno != EINTR)
                    _exit(0);
                at += n > 0 ? size_t(n) : 0;
            }
        }
    }
    close(fds[0]);
    close(fds[1]);
    for (pid_t pid : {player, writer})
        if (pid > 0)
            helpers_.push_back(pid);
    // Playing once a sink input shows.
    for (int i = 0; i < 250; ++i) {
        if (!pactl({"list", "short", "sink-inputs"}).empty())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("PulseServer: the sine player did not start:\n" + log());
}

void PulseServer::waitForAnswer(pid_t process, const char* what)
{
    // Clients of this process (the library under test, pactl, parec) go to this server.
    if (!hadPulseServer_ && getenv("PULSE_SERVER")) {
        hadPulseServer_ = true;
        previousPulseServer_ = getenv("PULSE_SERVER");
    }
    setenv("PULSE_SERVER", address_.c_str(), 1);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
        if (!processRunning(process))
            throw std::runtime_error(std::string("PulseServer: ") + what + " exited:\n" + log());
        if (pactlStatus({"info"}).status == 0)
            break;
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error(std::string("PulseServer: no answer from ") + what + " within 15 s:\n" + log());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void PulseServer::stop()
{
    for (pid_t keeper : keepers_) {
        kill(keeper, SIGKILL);
        waitpid(keeper, nullptr, 0);
    }
    keepers_.clear();
    if (pid_ > 0) {
        stopProcess(pid_);
        pid_ = -1;
    }
    // The rest in the reverse order of their start: the sine player first, the bus last.
    for (auto it = helpers_.rbegin(); it != helpers_.rend(); ++it)
        stopProcess(*it);
    helpers_.clear();
    if (!address_.empty()) {
        if (hadPulseServer_)
            setenv("PULSE_SERVER", previousPulseServer_.c_str(), 1);
        else
            unsetenv("PULSE_SERVER");
        address_.clear();
    }
    if (!dir_.empty() && !getenv("VT_KEEP_PULSE_DIR")) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

bool PulseServer::running() const { return processRunning(pid_); }

std::string PulseServer::log() const { return readFile(dir_ + "/server.log"); }

std::string PulseServer::sinkName(int i) const { return "vt_sink" + std::to_string(i); }
std::string PulseServer::monitorName(int i) const { return sinkName(i) + ".monitor"; }
std::string PulseServer::sineSourceName() const { return sineSource_; }

uint32_t PulseServer::sinkModule(int i) const
{
    return i >= 0 && size_t(i) < sinkModules_.size() ? sinkModules_[size_t(i)] : UINT32_MAX;
}

double PulseServer::breakingStallMs(double heldMs) const
{
    return kind_ == Kind::PipeWire ? std::min(heldMs, MachineStallProbe::kExplainsMs) : heldMs;
}

ProcessResult PulseServer::pactlStatus(const std::vector<std::string>& args) const
{
    std::vector<std::string> full{"pactl", "--server=" + address_};
    full.insert(full.end(), args.begin(), args.end());
    return runProcess(full);
}

int PulseServer::countOfApplication(const char* kind, const std::string& application) const
{
    const std::string list = pactl({"list", kind});
    const std::string mark = "application.name = \"" + application + "\"";
    int count = 0;
    for (size_t at = list.find(mark); at != std::string::npos; at = list.find(mark, at + 1))
        ++count;
    return count;
}

std::string PulseServer::pactl(const std::vector<std::string>& args) const
{
    ProcessResult r = pactlStatus(args);
    return r.status == 0 ? r.output : std::string();
}

uint32_t PulseServer::loadModule(const std::string& name, const std::vector<std::string>& args)
{
    std::vector<std::string> full{"load-module", name};
    full.insert(full.end(), args.begin(), args.end());
    ProcessResult r = pactlStatus(full);
    if (r.status != 0)
        return UINT32_MAX;
    try {
        return uint32_t(std::stoul(r.output));
    } catch (...) {
        return UINT32_MAX;
    }
}

bool PulseServer::unloadModule(uint32_t index)
{
    return pactlStatus({"unload-module", std::to_string(index)}).status == 0;
}

// Parses the "Sink #N" / "Name:" / "Description:" lines of `pactl list sinks|sources`.
std::vector<PulseServer::Device> PulseServer::listDevices(const char* kind) const
{
    std::vector<Device> devices;
    std::istringstream in(pactl({"list", kind}));
    std::string line;
    while (std::getline(in, line)) {
        auto trimmed = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
        if (trimmed.rfind("Sink #", 0) == 0 || trimmed.rfind("Source #", 0) == 0) {
            Device d;
            d.index = uint32_t(std::stoul(trimmed.substr(trimmed.find('#') + 1)));
            devices.push_back(d);
        } else if (!devices.empty() && trimmed.rfind("Name: ", 0) == 0) {
            devices.back().name = trimmed.substr(6);
        } else if (!devices.empty() && trimmed.rfind("Description: ", 0) == 0) {
            devices.back().description = trimmed.substr(13);
        }
    }
    return devices;
}

std::vector<PulseServer::Device> PulseServer::sinks() const { return listDevices("sinks"); }
std::vector<PulseServer::Device> PulseServer::sources() const { return listDevices("sources"); }

std::string PulseServer::defaultSink() const
{
    std::string s = pactl({"get-default-sink"});
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

std::string PulseServer::defaultSource() const
{
    std::string s = pactl({"get-default-source"});
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

StoppedServer::StoppedServer(const PulseServer& server, std::chrono::seconds limit) : pid_(server.pid())
{
    kill(pid_, SIGSTOP);
    watchdog_ = std::thread([this, limit] {
        std::unique_lock lock(mutex_);
        if (!ended_.wait_for(lock, limit, [this] { return done_; }))
            resumedEarly_ = true;
        kill(pid_, SIGCONT);
    });
}

StoppedServer::~StoppedServer() { resume(); }

void StoppedServer::resume()
{
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    ended_.notify_all();
    if (watchdog_.joinable())
        watchdog_.join();
}

}  // namespace vt::test
