/*
 * Builds the desktop-like sink layout on a PulseAudio server by loading modules and setting
 * defaults, then keeps parec and paplay children running for the layout's lifetime. start forks
 * each child and records its pid in processes_, which the destructor ends one by one. The tone's
 * pid is also kept in tone_, so playTone can end the previous tone before writing and playing the
 * next.
 */
#include "DesktopLayout.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "SignalAnalysis.h"

namespace vt::test {

PulseServer::Options DesktopLayout::serverOptions()
{
    PulseServer::Options options;
    options.kind = PulseServer::Kind::PulseAudio;
    // No null sinks and no sine source from the server: the constructor loads every sink itself.
    options.nullSinks = 0;
    options.sineSource = false;
    options.awakeLatencyMs = 0;
    return options;
}

DesktopLayout::DesktopLayout(PulseServer& server) : server_(server)
{
    auto nullSink = [&](const char* name, const char* format) {
        // loadModule returning UINT32_MAX counts as a failed load.
        return server_.loadModule("module-null-sink", {std::string("sink_name=") + name,
                                                       std::string("format=") + format, "rate=48000",
                                                       "channels=2"}) != UINT32_MAX;
    };
    auto remapSink = [&](const char* name) {
        // Both remap sinks sit on lat_mix, so they load after it in the chain below.
        return server_.loadModule("module-remap-sink",
                                  {std::string("sink_name=") + name, "master=lat_mix", "channels=2"}) != UINT32_MAX;
    };
    // The && chain stops at the first failure and leaves ready_ false.
    ready_ = nullSink("src", "s16le") && nullSink("out", "s16le") && nullSink("lat_mix", "float32le") &&
             remapSink("lat_a") && remapSink("lat_b") &&
             server_.pactlStatus({"set-default-source", kCapturedMonitor}).status == 0 &&
             server_.pactlStatus({"set-default-sink", "out"}).status == 0;
    // A recorder starts only while everything before it succeeded.
    for (const char* monitor : {kCapturedMonitor, kOutputMonitor, "lat_mix.monitor"})
        ready_ = ready_ && start({"parec", "--server=" + server_.address(), std::string("--device=") + monitor,
                                  "--latency-msec=10", "--raw", "--client-name=vt-test-desktop-recorder"}) > 0;
}

DesktopLayout::~DesktopLayout()
{
    for (pid_t pid : processes_)
        stop(pid);
}

pid_t DesktopLayout::start(const std::vector<std::string>& args)
{
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // What it records goes nowhere; the server only needs a reader asking for 10 ms.
        freopen("/dev/null", "w", stdout);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // _exit keeps the child from running the parent's exit handlers when execvp fails; the
        // parent still holds its pid.
        _exit(127);
    }
    processes_.push_back(pid);
    return pid;
}

bool DesktopLayout::playTone(double frequency, double amplitude, double seconds)
{
    constexpr unsigned kRate = 48000;
    const std::vector<float> tone = sineWave(kRate, frequency, amplitude, size_t(seconds * kRate));
    const std::string file = server_.runtimeDir() + "/desktop-tone.wav";
    // The previous paplay ends before the file it reads is rewritten.
    stopTone();
    // The same mono wave goes to both channels, converted to 16-bit.
    if (!writeWave16(file, kRate, 2, toInt16(interleave(tone, tone))))
        return false;
    tone_ = start({"paplay", "--server=" + server_.address(), "--device=src", file});
    return tone_ > 0;
}

void DesktopLayout::stopTone()
{
    if (tone_ <= 0)
        return;
    stop(tone_);
    // tone_ is positive only for a pid start pushed, so find succeeds; erasing it keeps the
    // destructor from stopping it twice.
    processes_.erase(std::find(processes_.begin(), processes_.end(), tone_));
    tone_ = -1;
}

void DesktopLayout::stop(pid_t pid)
{
    kill(pid, SIGTERM);
    // Blocks until the child has ended and is reaped.
    waitpid(pid, nullptr, 0);
}

}  // namespace vt::test
