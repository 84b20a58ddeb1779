#include "MachineStalls.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>

namespace vt::test {

namespace {
double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

MachineStallProbe::MachineStallProbe(double thresholdMs) : thresholdMs_(thresholdMs)
{
    thread_ = std::thread(&MachineStallProbe::run, this);
}

MachineStallProbe::~MachineStallProbe()
{
    running_ = false;
    thread_.join();
}

void MachineStallProbe::run()
{
    // The route's audio threads run at SCHED_FIFO 4; without the right this probe runs as an
    // ordinary thread and also sees what the scheduler does to those.
    sched_param param{};
    param.sched_priority = 4;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    constexpr double kStepSeconds = 1e-3;
    while (running_) {
        const double before = steadySeconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(kStepSeconds));
        const double after = steadySeconds();
        const double lateMs = (after - before - kStepSeconds) * 1e3;
        if (lateMs > thresholdMs_) {
            std::lock_guard lock(mutex_);
            stalls_.push_back({after, lateMs});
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

}  // namespace vt::test
