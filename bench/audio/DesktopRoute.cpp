// Continuity of the engine's route on a desktop's layout, where the captured sink and the output
// sink run on timers of their own (DesktopLayout): a 997 Hz tone into "src", routed from the
// default source to the default sink in each output mode, float and 16-bit, recorded at
// "out.monitor". The reference layout of route_quality puts both ends on one sink's timer, which
// hides what this one shows.
//
// Usage: desktop_route [--load] [--seconds=S] [--only=TEXT]
//   --load       every processor kept awake at the lowest priority (busy three quarters of the
//                time), as the continuity tests do
//   --seconds=S  length of each case (default 60)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "DesktopLayout.h"
#include "MachineStalls.h"
#include "ToneRoute.h"

using namespace vt::test;

int main(int argc, char** argv)
{
    bool load = false;
    double seconds = 60;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--load"))
            load = true;
        else if (!std::strncmp(argv[i], "--seconds=", 10))
            seconds = std::atof(argv[i] + 10);
        else if (!std::strncmp(argv[i], "--only=", 7))
            only = argv[i] + 7;
        else {
            std::fputs("usage: desktop_route [--load] [--seconds=S] [--only=TEXT]\n", stderr);
            return 2;
        }
    }
    constexpr unsigned kRate = 48000;
    constexpr double kTone = 997.0;
    std::unique_ptr<BusyProcessors> awake;
    if (load)
        awake = std::make_unique<BusyProcessors>();
    std::printf("%-36s %7s %6s %7s %8s %8s\n", "case", "seconds", "disc", "level", "stalls", "longest");
    std::fflush(stdout);  // before the servers are forked, which would print it again
    int failures = 0;
    for (int mode : {3, 2, 1}) {
        for (bool isFloat : {true, false}) {
            const RouteSettings settings{mode, 75, kRate, isFloat};
            if (!only.empty() && settings.name().find(only) == std::string::npos)
                continue;
            PulseServer server(DesktopLayout::serverOptions());
            DesktopLayout layout(server);
            MonitorRecorder recorder(DesktopLayout::kOutputMonitor, kRate);
            if (!layout.ready() || !recorder.start()) {
                std::printf("%-36s layout failed\n", settings.name().c_str());
                ++failures;
                continue;
            }
            MachineStallProbe probe;
            LibraryRoute route(settings, "Default", "Default");
            if (!route.started() || !layout.playTone(kTone, 0.5, seconds + 3.0)) {
                std::printf("%-36s route failed: %s\n", settings.name().c_str(), route.error().c_str());
                ++failures;
                continue;
            }
            const double start = steadySeconds();
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds + 1.0));
            const StereoSignal s = recorder.stop();
            const double from = steadyFromSeconds(s.left, kRate, kTone);
            if (from < 0) {
                std::printf("%-36s no routed sound\n", settings.name().c_str());
                ++failures;
                continue;
            }
            const ContinuityReport r = measureContinuity(s.left, kRate, kTone, from + 0.5);
            size_t stalls = 0;
            double longest = 0;
            for (const MachineStallProbe::Stall& stall : probe.stalls())
                if (stall.endSeconds >= start && stall.lateMs > 5.0) {
                    ++stalls;
                    longest = std::max(longest, stall.lateMs);
                }
            std::printf("%-36s %7.0f %6zu %7.1f %8zu %8.1f\n", settings.name().c_str(), r.windows * 0.005,
                        r.discontinuities, r.medianLevelDb, stalls, longest);
            std::fflush(stdout);
        }
    }
    return failures ? 1 : 0;
}
