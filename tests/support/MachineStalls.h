// Tells the machine's own stalls from the route's faults: a thread at the audio threads'
// real-time priority sleeps 1 ms at a time and notes every wake-up that comes late. A virtual
// machine (or a kernel) that holds every thread up for longer than a route's buffer leaves a
// drop-out no client can prevent; such a stall shows here at the same moment.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace vt::test {

class MachineStallProbe {
public:
    struct Stall {
        double endSeconds;  // steady clock, when the thread ran again
        double lateMs;      // how much later than asked it woke
    };

    // Notes wake-ups later than `thresholdMs`.
    explicit MachineStallProbe(double thresholdMs = 2.0);
    ~MachineStallProbe();
    MachineStallProbe(const MachineStallProbe&) = delete;
    MachineStallProbe& operator=(const MachineStallProbe&) = delete;

    std::vector<Stall> stalls() const;
    // The longest stall that overlaps [from, to] (steady seconds), 0 if none.
    double longestBetween(double fromSeconds, double toSeconds) const;

private:
    void run();

    const double thresholdMs_;
    std::atomic<bool> running_{true};
    mutable std::mutex mutex_;
    std::vector<Stall> stalls_;
    std::thread thread_;
};

}  // namespace vt::test
