// Tells the machine's own stalls from the route's faults, and keeps them away: on every processor a thread at a
// real-time priority above every sound thread sleeps 1 ms at a time and notes every wake-up that
// comes late. A virtual machine whose host holds a processor (or a kernel that does) stops every
// thread on it, the sound server's included, for that long; longer than a route's buffer, that is
// a drop-out no client can prevent, and the probe on that processor shows it at the same moment.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vt::test {

struct ContinuityReport;
class MonitorRecorder;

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
    // For each discontinuity of `report`, the longest stall within kNearSeconds of it (0 when
    // none, or when the recorder cannot place it). The report was measured from `skipSeconds`
    // into the sound `recorder` took at `rate`.
    std::vector<double> besideEach(const ContinuityReport& report, const MonitorRecorder& recorder, unsigned rate,
                                   double skipSeconds) const;
    // The discontinuities that no stall of the machine explains: those without a stall of more
    // than `stallMs` beside them. On a calm machine that is every discontinuity; while the host
    // holds the processors (it did so 4 times a second on one day, busy or idle) a drop-out
    // beside the hold is the machine's.
    size_t unexplained(const ContinuityReport& report, const MonitorRecorder& recorder, unsigned rate,
                       double skipSeconds, double stallMs = kExplainsMs) const;
    // For a failure's message: each discontinuity, where it came and the longest stall beside it,
    // and the longest stall of the whole run.
    std::string describe(const ContinuityReport& report, const MonitorRecorder& recorder, unsigned rate,
                         double skipSeconds) const;

    // A stall this long explains a drop-out of the low-latency mode, whose server holds about
    // 5 ms of the stream; this close (seconds either side) it is taken to be beside it.
    static constexpr double kExplainsMs = 5.0;
    static constexpr double kNearSeconds = 0.15;

private:
    void run(int cpu);

    const double thresholdMs_;
    std::atomic<bool> running_{true};
    mutable std::mutex mutex_;
    std::vector<Stall> stalls_;
    std::vector<std::thread> threads_;
};

// Puts the calling thread in the class of the audio library's capture thread (its SCHED_FIFO),
// where the system allows it: a test's feed that stands in for the capture keeps its pace on a
// busy machine as the capture does, instead of pausing under an ordinary thread's time slices.
void runAtCapturePriority();

// Keeps every processor awake while it lives: one loop per processor at the lowest priority there
// is (SCHED_IDLE), which runs only when nothing else wants the processor. A virtual machine's host
// may stall a processor that goes idle for 20 ms or more, longer than any route's buffer; a busy
// processor is not stalled, and the loops take nothing from the sound server or the route. Each
// loop rests a quarter of the time: a host that caps the machine's share holds a machine whose
// processors are all busy all the time. Tests that measure continuity hold one while they
// measure, so a drop-out they find is the route's.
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
