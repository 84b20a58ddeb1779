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
    // ends.
    bool playTone(double frequency, double amplitude, double seconds);

    static constexpr const char* kCapturedMonitor = "src.monitor";
    static constexpr const char* kOutputMonitor = "out.monitor";

private:
    bool start(const std::vector<std::string>& args);

    PulseServer& server_;
    std::vector<pid_t> processes_;
    bool ready_ = false;
};

}  // namespace vt::test
