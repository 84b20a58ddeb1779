#include "MachineStalls.h"

#include "Continuity.h"
#include "SignalAnalysis.h"

#include "RealtimeThread.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace vt::test {

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void runAtCapturePriority()
{
    sched_param param{};
    param.sched_priority = vt::audio::kAudioThreadPriority;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

namespace {

// The processors this process may run on (none when the system does not say).
std::vector<int> allowedProcessors()
{
    std::vector<int> cpus;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed))
                cpus.push_back(cpu);
    return cpus;
}

void bindToProcessor(int cpu)
{
    if (cpu < 0)
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

}  // namespace

MachineStallProbe::MachineStallProbe(double thresholdMs) : thresholdMs_(thresholdMs)
{
    const std::vector<int> cpus = allowedProcessors();
    if (cpus.empty())
        threads_.emplace_back(&MachineStallProbe::run, this, -1);
    for (int cpu : cpus)
        threads_.emplace_back(&MachineStallProbe::run, this, cpu);
}

MachineStallProbe::~MachineStallProbe()
{
    running_ = false;
    for (std::thread& t : threads_)
        t.join();
}

void MachineStallProbe::run(int cpu)
{
    bindToProcessor(cpu);
    // Above every sound thread (ours run at SCHED_FIFO 4, the server's device threads at 5), so
    // that what holds it up is the machine, not their work. Without the right it runs as an
    // ordinary thread and also sees what the scheduler does to those.
    sched_param param{};
    param.sched_priority = 50;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    constexpr double kStepSeconds = 1e-3;
    while (running_) {
        const double before = steadySeconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(kStepSeconds));
        const double after = steadySeconds();
        const double lateMs = (after - before - kStepSeconds) * 1e3;
        if (lateMs > thresholdMs_) {
            std::lock_guard lock(mutex_);
            stalls_.push_back({after, lateMs, cpu});
        }
    }
}

std::vector<MachineStallProbe::Stall> MachineStallProbe::stalls() const
{
    std::lock_guard lock(mutex_);
    return stalls_;
}

double MachineStallProbe::longestBetween(double fromSeconds, double toSeconds) const
{
    std::lock_guard lock(mutex_);
    double longest = 0;
    for (const Stall& s : stalls_)
        if (s.endSeconds >= fromSeconds && s.endSeconds - s.lateMs * 1e-3 <= toSeconds)
            longest = std::max(longest, s.lateMs);
    return longest;
}

std::vector<double> MachineStallProbe::besideEach(const ContinuityReport& report, const MonitorRecorder& recorder,
                                                  unsigned rate, double skipSeconds) const
{
    std::vector<double> beside;
    for (double at : report.eventSeconds) {
        const double when = recorder.steadySecondsOfFrame(size_t((skipSeconds + at) * rate));
        beside.push_back(when < 0 ? 0.0 : longestBetween(when - kNearSeconds, when + kNearSeconds));
    }
    return beside;
}

size_t MachineStallProbe::unexplained(const ContinuityReport& report, const MonitorRecorder& recorder, unsigned rate,
                                      double skipSeconds, double stallMs) const
{
    const std::vector<double> beside = besideEach(report, recorder, rate, skipSeconds);
    return size_t(std::count_if(beside.begin(), beside.end(), [&](double held) { return held <= stallMs; }));
}

std::string MachineStallProbe::describe(const ContinuityReport& report, const MonitorRecorder& recorder,
                                        unsigned rate, double skipSeconds) const
{
    const std::vector<double> beside = besideEach(report, recorder, rate, skipSeconds);
    std::string text = std::to_string(report.discontinuities) + " discontinuities";
    char one[96];
    for (size_t i = 0; i < beside.size() && i < 10; ++i) {
        std::snprintf(one, sizeof one, "%s at %.3f s (the machine held %.1f ms beside it)", i ? "," : ":",
                      report.eventSeconds[i], beside[i]);
        text += one;
    }
    std::snprintf(one, sizeof one, "; the machine held up to %.1f ms in the run", longestBetween(0, 1e12));
    return text + one;
}

BusyProcessors::BusyProcessors()
{
    std::vector<int> cpus = allowedProcessors();
    if (cpus.empty())
        cpus.assign(std::max(1u, std::thread::hardware_concurrency()), -1);
    for (int cpu : cpus)
        threads_.emplace_back(&BusyProcessors::run, this, cpu);
}

BusyProcessors::~BusyProcessors()
{
    running_ = false;
    for (std::thread& t : threads_)
        t.join();
}

void BusyProcessors::run(int cpu)
{
    bindToProcessor(cpu);
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
    // Busy three quarters of the time, 3 ms at a time with a millisecond's rest between.
    // The host caps the machine's share of its processors: with both kept busy all the time it
    // held them 100 ms at a time, 4 to 12 times in 10 s; at three quarters, never.
    constexpr auto kBusy = std::chrono::milliseconds(3);
    constexpr auto kRest = std::chrono::milliseconds(1);
    while (running_.load(std::memory_order_relaxed)) {
        const auto until = std::chrono::steady_clock::now() + kBusy;
        while (std::chrono::steady_clock::now() < until) {
        }
        std::this_thread::sleep_for(kRest);
    }
}

}  // namespace vt::test
