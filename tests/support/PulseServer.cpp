#include "PulseServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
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
        if (options.nullSinks > 0)
            pa << "set-default-sink vt_sink0\n";
        if (options.sineSource)
            pa << "set-default-source " << sineSource_ << "\n";
    }

    // The daemon's environment: this process's, with the private folders.
    std::vector<std::string> env;
    const std::vector<std::pair<std::string, std::string>> overrides{
        {"HOME", dir_ + "/home"},
        {"XDG_RUNTIME_DIR", dir_ + "/runtime"},
        {"XDG_CONFIG_HOME", dir_ + "/config"},
        {"XDG_STATE_HOME", dir_ + "/state"},
        {"PULSE_RUNTIME_PATH", dir_ + "/runtime"},
        {"PULSE_STATE_PATH", dir_ + "/state"}};
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        std::string key = entry.substr(0, entry.find('='));
        bool replaced = key == "PULSE_SERVER" || key == "DBUS_SESSION_BUS_ADDRESS";
        for (const auto& o : overrides)
            replaced = replaced || o.first == key;
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto& o : overrides)
        env.push_back(o.first + "=" + o.second);
    const std::vector<std::string> args{"pulseaudio", "-n", "-F", dir_ + "/server.pa",
                                        "--daemonize=no", "--exit-idle-time=-1",
                                        "--use-pid-file=no", "--log-target=stderr",
                                        "--disallow-exit=yes"};
    std::vector<char*> argv = cStrings(args);
    std::vector<char*> envp = cStrings(env);
    const std::string logPath = dir_ + "/server.log";

    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("PulseServer: fork failed");
    if (pid_ == 0) {
        // Dies with the test process even when that one crashes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (logFd >= 0) {
            dup2(logFd, STDOUT_FILENO);
            dup2(logFd, STDERR_FILENO);
        }
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }

    // Clients of this process (the library under test, pactl, parec) go to this server.
    if (const char* old = getenv("PULSE_SERVER")) {
        hadPulseServer_ = true;
        previousPulseServer_ = old;
    }
    setenv("PULSE_SERVER", address_.c_str(), 1);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
        if (!running())
            throw std::runtime_error("PulseServer: the daemon exited:\n" + log());
        if (pactlStatus({"info"}).status == 0)
            break;
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("PulseServer: no answer within 15 s:\n" + log());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // Keep the sinks working in short blocks: a recorder into /dev/null on each monitor.
    if (options.awakeLatencyMs > 0) {
        std::vector<std::string> monitors;
        for (int i = 0; i < options.nullSinks; ++i)
            monitors.push_back(monitorName(i));
        if (options.sineSource && !options.sineAsSourceModule)
            monitors.push_back("vt_tone.monitor");
        for (const std::string& monitor : monitors) {
            const std::vector<std::string> keeperArgs{
                "parec", "--server=" + address_, "--device=" + monitor, "--raw",
                "--latency-msec=" + std::to_string(options.awakeLatencyMs),
                "--client-name=vt-test-keep-awake"};
            std::vector<char*> keeperArgv = cStrings(keeperArgs);
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent)
                    _exit(1);
                int devnull = open("/dev/null", O_WRONLY);
                if (devnull >= 0) {
                    dup2(devnull, STDOUT_FILENO);
                    dup2(devnull, STDERR_FILENO);
                }
                execvp(keeperArgv[0], keeperArgv.data());
                _exit(127);
            }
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
        // gives way to short ones at once.
        for (const std::string& monitor : monitors) {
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

void PulseServer::stop()
{
    for (pid_t keeper : keepers_) {
        kill(keeper, SIGKILL);
        waitpid(keeper, nullptr, 0);
    }
    keepers_.clear();
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        bool gone = false;
        for (int i = 0; i < 100 && !gone; ++i) {
            gone = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!gone)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!gone) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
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

bool PulseServer::running() const
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    return waitpid(pid_, &status, WNOHANG) == 0;
}

std::string PulseServer::log() const { return readFile(dir_ + "/server.log"); }

std::string PulseServer::sinkName(int i) const { return "vt_sink" + std::to_string(i); }
std::string PulseServer::monitorName(int i) const { return sinkName(i) + ".monitor"; }
std::string PulseServer::sineSourceName() const { return sineSource_; }

uint32_t PulseServer::sinkModule(int i) const
{
    return i >= 0 && size_t(i) < sinkModules_.size() ? sinkModules_[size_t(i)] : UINT32_MAX;
}

ProcessResult PulseServer::pactlStatus(const std::vector<std::string>& args) const
{
    std::vector<std::string> full{"pactl", "--server=" + address_};
    full.insert(full.end(), args.begin(), args.end());
    return runProcess(full);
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

}  // namespace vt::test
