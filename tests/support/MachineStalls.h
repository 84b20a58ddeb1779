// Tells the machine's own stalls from the route's faults, and keeps them away: on every processor a thread at a
// real-time priority above every sound thread sleeps 1 ms at a time and notes every wake-up that
// comes late. A virtual machine whose host holds a processor (or a kernel that does) stops every
// thread on it, the sound server's included, for that long; longer than a route's buffer, that is
// a drop-out no client can prevent, and the probe on that processor shows it at the same moment.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace vt::test {

// Now on the steady clock, in seconds: the clock of the stalls and of MonitorRecorder's reads.
double steadySeconds();

class MachineStallProbe {
public:
    struct Stall {
        double endSeconds;  // steady clock, when the thread ran again
        double lateMs;      // how much later than asked it woke
        int cpu;            // the processor it is bound to (-1: not bound)
    };

    // Notes wake-ups later than `thresholdMs`.
    explicit MachineStallProbe(double thresholdMs = 2.0);
    ~MachineStallProbe();
    MachineStallProbe(const MachineStallProbe&) = delete;
    MachineStallProbe& operator=(const MachineStallProbe&) = delete;

    std::vector<Stall> stalls() const;
    // The longest stall on any processor that overlaps [from, to] (steady seconds), 0 if none.
    double longestBetween(double fromSeconds, double toSeconds) const;

private:
    void run(int cpu);

    const double thresholdMs_;
    std::atomic<bool> running_{true};
    mutable std::mutex mutex_;
    std::vector<Stall> stalls_;
    std::vector<std::thread> threads_;
};

// Keeps every processor awake while it lives: one loop per processor at the lowest priority there
// is (SCHED_IDLE), which runs only when nothing else wants the processor. A virtual machine's host
// may stall a processor that goes idle for 20 ms or more, longer than any route's buffer; a busy
// processor is not stalled, and the loops take nothing from the sound server or the route. Tests
// that measure continuity hold one while they measure, so a drop-out they find is the route's.
class BusyProcessors {
public:
    BusyProcessors();
    ~BusyProcessors();
    BusyProcessors(const BusyProcessors&) = delete;
    BusyProcessors& operator=(const BusyProcessors&) = delete;

    size_t loops() const { return threads_.size(); }

private:
    void run(int cpu);

    std::atomic<bool> running_{true};
    std::vector<std::thread> threads_;
};

}  // namespace vt::test
