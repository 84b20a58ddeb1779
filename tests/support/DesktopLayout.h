// A sound server laid out as a desktop where a low-latency route meets devices on different
// timers: the sound captured comes from the monitor of the null sink "src" and is played on the
// null sink "out" (both 16-bit, 48 kHz, each on its own timer), beside a float mixing sink
// "lat_mix" with two remap sinks on it, and a recorder asking for 10 ms on each of the three
// monitors (a desktop with a low-latency recording program running). The default source is
// "src.monitor", the default sink "out". A tone plays into "src" on request.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "PulseServer.h"

namespace vt::test {

class DesktopLayout {
public:
    // The options of the server this layout goes on: PulseAudio, nothing of its own.
    static PulseServer::Options serverOptions();

    explicit DesktopLayout(PulseServer& server);
    ~DesktopLayout();
    DesktopLayout(const DesktopLayout&) = delete;
    DesktopLayout& operator=(const DesktopLayout&) = delete;

    bool ready() const { return ready_; }
    // Plays a 48 kHz stereo sine into "src" for `seconds`, in the background, until the layout
    // ends or the next tone starts. One tone at a time: a second tone over the end of the first
    // would sum with it, and the sum's step when the first ends reads as a click of the route.
    bool playTone(double frequency, double amplitude, double seconds);

    static constexpr const char* kCapturedMonitor = "src.monitor";
    static constexpr const char* kOutputMonitor = "out.monitor";

private:
    // Starts a program that the layout ends with it; its process id, or -1.
    pid_t start(const std::vector<std::string>& args);
    static void stop(pid_t pid);
    void stopTone();

    PulseServer& server_;
    std::vector<pid_t> processes_;
    pid_t tone_ = -1;  // the tone playing, or -1
    bool ready_ = false;
};

}  // namespace vt::test
