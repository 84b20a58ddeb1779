// Continuity and delay of the engine's route, beside the server's own module-loopback, on a
// private PulseAudio server.
//
// Each case routes a 1 kHz tone through the audio library exactly as the engine does (capture
// callback, push stream, pre-buffer threshold, fade-in) and records it at the output. The tone is
// played into a remap sink whose monitor is the route's capture device and whose sound also lands
// on the recorded sink's right channel at once; the route plays onto the left channel. So each
// recording holds the route's copy and the tone itself side by side:
//   - discontinuities: phase steps and drop-outs of the routed tone after its fade-in;
//   - delay: from the onsets, then followed window by window through the phase difference.
// The drift case captures a pipe source that a writer paces at (1 + 300 ppm) x the rate (and
// once at 1 - 300 ppm): the route must hold its delay without a click.
//
// For the drift cases the delay columns are its change from the first second (the target the
// start set), measured against the sink's own clock.
//
// Beside each case a real-time thread on every processor notes the machine's own stalls
// (MachineStalls.h): "stalls" counts those over 5 ms while the tone was analysed, "longest" is
// the longest, and each discontinuity is listed with the longest stall within 150 ms of it.
//
// Live monitoring: the No buffer mode and the buffered ones at the 10 and 5 ms capture blocks,
// beside module-loopback at the smallest latency it takes (asked for 1 ms).
//
// Usage: route_quality [--load] [--quick] [--only=TEXT] [--minutes=M] [--markdown]
//   --load      every processor kept awake at the lowest priority beside every case, busy three
//               quarters of the time (as the continuity tests do)
//   --quick     every case for 20 s (a look, not the figures)
//   --only=TEXT runs only the cases whose name contains TEXT
//   --minutes=M scales every duration (default 1)
//   --markdown  prints each case as a row of the delay table of docs/PERFORMANCE.md instead
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MachineStalls.h"
#include "ToneRoute.h"

using namespace vt::test;

namespace {

constexpr double kTone = 1000.0;
constexpr double kAmplitude = 0.5;
constexpr double kPpm = 300e-6;

struct Case {
    std::string name;
    RouteSettings route;
    unsigned loopbackMs = 0;  // > 0: module-loopback at this latency instead of the library
    double driftRatio = 0;    // > 0: the pipe source paced at this ratio
    double seconds = 60;
};

struct Outcome {
    bool ok = false;
    double seconds = 0;
    ContinuityReport continuity;
    DelayReport delay;
    // The machine's own stalls while the tone was analysed (MachineStallProbe): how many held
    // every thread up for longer than MachineStallProbe::kExplainsMs, the longest, and the
    // longest near each discontinuity.
    size_t stalls = 0;
    double longestStallMs = 0;
    std::vector<double> stallAtEventMs;
};

// What the stall probe saw from `startSeconds` into the recording to its end.
void noteStalls(Outcome& out, const MachineStallProbe& probe, const MonitorRecorder& recorder, unsigned rate,
                double startSeconds, double endSteady)
{
    const double fromSteady = recorder.steadySecondsOfFrame(size_t(startSeconds * rate));
    for (const MachineStallProbe::Stall& s : probe.stalls())
        if (s.endSeconds >= fromSteady && s.endSeconds <= endSteady && s.lateMs > MachineStallProbe::kExplainsMs) {
            ++out.stalls;
            out.longestStallMs = std::max(out.longestStallMs, s.lateMs);
        }
    out.stallAtEventMs = probe.besideEach(out.continuity, recorder, rate, startSeconds);
}

void sleepSeconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

pid_t spawn(const std::vector<std::string>& args)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void reap(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// The library route or module-loopback, on the reference layout.
Outcome runReferenced(const Case& c)
{
    Outcome out;
    PulseServer::Options options;
    options.sinkRate = c.route.rate;
    options.sineSource = false;
    PulseServer server(options);
    if (!loadReferenceLayout(server)) {
        std::fprintf(stderr, "%s: layout refused\n%s\n", c.name.c_str(), server.log().c_str());
        return out;
    }
    MonitorRecorder recorder(server.monitorName(0), c.route.rate);
    if (!recorder.start())
        return out;
    MachineStallProbe probe;
    std::unique_ptr<LibraryRoute> route;
    if (c.loopbackMs > 0) {
        if (server.loadModule("module-loopback", {"source=vt_src.monitor", "sink=vt_route",
                                                  "latency_msec=" + std::to_string(c.loopbackMs),
                                                  "source_dont_move=true", "sink_dont_move=true"}) == UINT32_MAX)
            return out;
    } else {
        route = std::make_unique<LibraryRoute>(c.route, "Monitor of vt_src", "vt_route");
        if (!route->started()) {
            std::fprintf(stderr, "%s: %s\n", c.name.c_str(), route->error().c_str());
            return out;
        }
    }
    sleepSeconds(1.5);  // the fade-in is over before the tone comes
    const std::string tone = server.runtimeDir() + "/tone.wav";
    writeToneFile(tone, c.route.rate, kTone, kAmplitude, 0.1, c.seconds + 3.0);
    const pid_t player = spawn({"paplay", "--device=vt_src", tone});
    sleepSeconds(c.seconds + 1.0);
    const double endSteady = steadySeconds();
    const StereoSignal signal = recorder.stop();
    reap(player);
    route.reset();

    out.delay = measureDelay(signal, kTone, 0.0);
    // The routed copy's own onset, plus a few windows for the onset itself.
    size_t onsetFrame = 0;
    while (onsetFrame < signal.frames() && std::fabs(signal.left[onsetFrame]) < 0.05f)
        ++onsetFrame;
    // From half a second after the tone came through: the player feeding the capture device may
    // stumble as it starts (the reference shows it too).
    const double start = double(onsetFrame) / c.route.rate + 0.5;
    out.continuity = measureContinuity(signal.left, c.route.rate, kTone, start);
    const size_t referenceClicks = measureContinuity(signal.right, c.route.rate, kTone, start).discontinuities;
    if (referenceClicks > 0)
        std::fprintf(stderr, "%s: the reference itself has %zu discontinuities\n", c.name.c_str(), referenceClicks);
    out.seconds = double(signal.frames()) / c.route.rate - start;
    noteStalls(out, probe, recorder, c.route.rate, start, endSteady);
    out.ok = out.delay.valid && out.continuity.windows > 0;
    if (!out.ok) {
        const ChannelLevels peak = peakDb(signal);
        std::fprintf(stderr, "%s: %.1f s recorded, peaks %.1f / %.1f dB (route / tone), routed onset at %.3f s\n",
                     c.name.c_str(), signal.seconds(), peak.left, peak.right, start - 0.5);
    }
    return out;
}

// The library route capturing a pipe source that runs off its own clock.
Outcome runDrift(const Case& c)
{
    Outcome out;
    PulseServer::Options options;
    options.sinkRate = c.route.rate;
    options.sineSource = false;
    PulseServer server(options);
    const std::string fifo = server.runtimeDir() + "/drift.fifo";
    if (!loadPipeSource(server, fifo, c.route.rate))
        return out;
    PacedToneWriter writer(fifo, c.route.rate, kTone, kAmplitude, c.driftRatio);
    if (!writer.start())
        return out;
    MonitorRecorder recorder(server.monitorName(0), c.route.rate);
    if (!recorder.start())
        return out;
    MachineStallProbe probe;
    LibraryRoute route(c.route, "vt_pipe", "VtSink0");
    if (!route.started()) {
        std::fprintf(stderr, "%s: %s\n", c.name.c_str(), route.error().c_str());
        return out;
    }
    sleepSeconds(c.seconds + 1.0);
    const double endSteady = steadySeconds();
    const StereoSignal signal = recorder.stop();
    writer.stop();
    // The tone's clock against the sink's: the writer's pace over the sink's own pace (a null
    // sink's clock is not exactly this machine's either).
    const double ratio = c.driftRatio / recorder.clockRatio();
    const double start = steadyFromSeconds(signal.left, c.route.rate, kTone * ratio) + 0.3;
    if (start < 0.3)
        return out;
    out.continuity = measureContinuity(signal.left, c.route.rate, kTone * ratio, start);
    out.delay = measureDelayChange(signal.left, c.route.rate, kTone, ratio, start);
    std::fprintf(stderr, "%s: sink clock %+.1f ppm against this machine's\n", c.name.c_str(),
                 (recorder.clockRatio() - 1.0) * 1e6);
    out.seconds = double(signal.frames()) / c.route.rate - start;
    noteStalls(out, probe, recorder, c.route.rate, start, endSteady);
    out.ok = out.delay.valid;
    return out;
}

// Upper bound of the median delay: the capture block, the buffer and the update step, plus the
// sink's own latency on top in "Safe buffer" mode (module-loopback: its target).
double boundMs(const Case& c)
{
    if (c.loopbackMs)
        return c.loopbackMs * 1.1;
    if (c.route.outputMode == 3)
        return c.route.blockMs == 5 ? 15.0 : c.route.blockMs == 10 ? 1.1 * (10 + 15) : 1.1 * 35.0;
    return 1.1 * (c.route.blockMs + c.route.bufferMs + 5.0);
}

}  // namespace

int main(int argc, char** argv)
{
    bool load = false, quick = false, markdown = false;
    double minutes = 1.0;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--load"))
            load = true;
        else if (!std::strcmp(argv[i], "--quick"))
            quick = true;
        else if (!std::strncmp(argv[i], "--only=", 7))
            only = argv[i] + 7;
        else if (!std::strcmp(argv[i], "--markdown"))
            markdown = true;
        else if (!std::strncmp(argv[i], "--minutes=", 10))
            minutes = std::atof(argv[i] + 10);
        else {
            std::fputs("usage: route_quality [--load] [--quick] [--only=TEXT] [--minutes=M] [--markdown]\n", stderr);
            return 2;
        }
    }

    std::vector<Case> cases;
    auto add = [&](int mode, unsigned buffer, double seconds, unsigned rate = 48000, bool isFloat = true,
                   unsigned blockMs = 20) {
        Case c;
        c.route = {mode, buffer, rate, isFloat, blockMs};
        c.name = c.route.name();
        c.seconds = seconds;
        cases.push_back(c);
    };
    add(2, 75, 600);
    add(3, 75, 600);
    for (unsigned b : {30u, 200u})
        add(2, b, 120);
    for (unsigned b : {30u, 75u, 200u})
        add(1, b, 120);
    for (unsigned rate : {22050u, 32000u, 44100u, 96000u})
        add(2, 75, 60, rate);
    add(2, 75, 60, 48000, false);
    // Live monitoring.
    for (unsigned block : {10u, 5u}) {
        add(3, 75, 120, 48000, true, block);
        add(2, 30, 120, 48000, true, block);
        add(2, 75, 120, 48000, true, block);
        add(1, 75, 120, 48000, true, block);
    }
    for (unsigned ms : {1u, 30u, 75u, 200u}) {
        Case c;
        c.name = ms == 1 ? "module-loopback, smallest" : "module-loopback " + std::to_string(ms) + " ms";
        c.loopbackMs = ms;
        c.seconds = 120;
        cases.push_back(c);
    }
    for (double ratio : {1.0 + kPpm, 1.0 - kPpm, 1.0}) {
        Case c;
        c.route = {2, 75, 48000, true};
        c.driftRatio = ratio;
        c.name = ratio == 1.0 ? "pipe, no drift, " + c.route.name()
                              : "drift " + std::string(ratio > 1 ? "+" : "-") + "300 ppm, " + c.route.name();
        c.seconds = ratio > 1 ? 300 : 120;
        cases.push_back(c);
    }

    std::unique_ptr<BusyProcessors> awake;
    if (load)
        awake = std::make_unique<BusyProcessors>();

    // Loopback cases first, so each route case can be set beside the loopback at its buffer.
    std::stable_partition(cases.begin(), cases.end(), [](const Case& c) { return c.loopbackMs > 0; });
    std::vector<std::pair<unsigned, double>> loopbackMedians;
    if (markdown)
        std::printf("| case | processors | block | median delay (ms) | spread (ms) | drop-outs | per minute | bound (ms) |\n"
                    "|---|---|---|---|---|---|---|---|\n");
    else
        std::printf("%-42s %7s %8s %8s %8s %7s %7s %6s %8s %7s %9s %7s %8s\n", "case", "seconds", "median", "min", "max",
                "spread", "creep", "disc", "disc/min", "bound", "/loopback", "stalls", "longest");
    std::fflush(stdout);  // before the servers are forked, which would print it again
    int failures = 0;
    for (const Case& base : cases) {
        if (!only.empty() && base.name.find(only) == std::string::npos)
            continue;
        Case c = base;
        c.seconds = quick ? 20.0 : c.seconds * minutes;
        const Outcome o = c.driftRatio > 0 ? runDrift(c) : runReferenced(c);
        if (!o.ok) {
            std::printf("%-42s measurement failed\n", c.name.c_str());
            ++failures;
            continue;
        }
        if (c.loopbackMs > 0)
            loopbackMedians.push_back({c.loopbackMs, o.delay.medianMs});
        double beside = NAN;  // the delay against module-loopback at the same buffer
        for (const auto& [ms, median] : loopbackMedians)
            if (c.loopbackMs == 0 && c.driftRatio == 0 && c.route.outputMode != 3 && ms == c.route.bufferMs)
                beside = o.delay.medianMs / median;
        const double perMinute = o.seconds > 0 ? o.continuity.discontinuities * 60.0 / o.seconds : 0;
        if (markdown) {
            // The case without its block (a column of its own), as docs/PERFORMANCE.md lists it.
            const std::string name = c.loopbackMs > 0 || c.driftRatio > 0 ? c.name : RouteSettings{c.route.outputMode, c.route.bufferMs, c.route.rate, c.route.isFloat}.name();
            std::printf("| %s | %s | %s | %.1f | %.2f | %zu in %.0f s | %.2f | %s |\n", name.c_str(),
                        load ? "busy" : "idle", c.loopbackMs > 0 ? "-" : (std::to_string(c.route.blockMs) + " ms").c_str(),
                        o.delay.medianMs, o.delay.maxMs - o.delay.minMs, o.continuity.discontinuities, o.seconds,
                        perMinute, c.loopbackMs == 1 || c.driftRatio > 0 ? "-" : std::to_string(int(std::lround(boundMs(c)))).c_str());
            std::fflush(stdout);
            continue;
        }
        std::printf("%-42s %7.0f %8.2f %8.2f %8.2f %7.2f %7.2f %6zu %8.2f %7.1f %9.2f %7zu %8.1f\n", c.name.c_str(),
                    o.seconds, o.delay.medianMs, o.delay.minMs, o.delay.maxMs, o.delay.maxMs - o.delay.minMs,
                    o.delay.creepMs, o.continuity.discontinuities, perMinute, c.driftRatio > 0 ? 0.0 : boundMs(c),
                    beside, o.stalls, o.longestStallMs);
        if (!o.continuity.eventSeconds.empty()) {
            std::printf("    at");
            for (size_t i = 0; i < o.continuity.eventSeconds.size() && i < 12; ++i)
                std::printf(" %.3f (stall %.1f ms)", o.continuity.eventSeconds[i], o.stallAtEventMs[i]);
            std::printf(" s (steps %zu, drop-outs %zu, largest step %.3f rad)\n", o.continuity.phaseSteps,
                        o.continuity.dropOuts, o.continuity.largestStep);
        }
        std::fflush(stdout);
    }
    return failures ? 1 : 0;
}
