// Latency of a capture-to-push-stream route built with the audio library, against the server's
// own module-loopback at the same target latency, on a private PulseAudio server.
//
// Layout on the server:
//   vt_sink0 (null sink, recorded through its monitor)
//     <- vt_click      remap sink, both channels: clicks played here are heard at once (reference)
//     <- vt_route_lib  remap sink on the left channel: the library route plays here
//     <- vt_route_loop remap sink on the right channel: module-loopback plays here
//   vt_click.monitor -> library route (BASS_RecordStart -> RECORDPROC -> BASS_StreamPutData)
//   vt_click.monitor -> module-loopback
// A remap sink renders when its master does and feeds its monitor at that moment, so a click
// lands in the recording on both channels at the instant both routes can capture it. The next
// onset on the left is the library route's copy, on the right the loopback's; their distances to
// the reference are each route's latency. Medians over several clicks, and their ratio.
//
// Usage: route_latency [--clicks=N] [target ms ...]   (9 clicks a second apart; target 75 ms, the
// engine's default buffer)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AudioLibrary.h"
#include "PulseServer.h"
#include "SignalAnalysis.h"

using vt::test::MonitorRecorder;
using vt::test::PulseServer;
using vt::test::StereoSignal;

namespace {

constexpr unsigned kRate = 48000;
int gClicks = 9;  // --clicks=N
constexpr double kSpacingSeconds = 1.0;  // longer than any latency measured here
constexpr double kClickSeconds = 0.003;
constexpr float kClickAmplitude = 0.5f;
constexpr float kThreshold = 0.1f;
constexpr double kQuietSeconds = 0.005;  // silence that separates two onsets on a channel

// The route as the engine builds it: captured blocks go into the push stream, which starts once
// a fifth of the buffer is queued (the low-latency output mode).
struct Route {
    HSTREAM stream = 0;
    double startSeconds = 0;
    // What the push stream holds right after each put, for the report (recording thread only;
    // read after the recording has stopped). Room made ahead: no allocation on that thread.
    std::vector<DWORD> queued;
    std::atomic<size_t> queuedCount{0};
};

BOOL routeProc(HRECORD, void* buffer, DWORD length, void* user)
{
    auto* route = static_cast<Route*>(user);
    const DWORD queued = BASS_StreamPutData(route->stream, buffer, length);
    const size_t n = route->queuedCount.load(std::memory_order_relaxed);
    if (n < route->queued.size()) {
        route->queued[n] = queued;
        route->queuedCount.store(n + 1, std::memory_order_release);
    }
    if (BASS_ChannelIsActive(route->stream) != BASS_ACTIVE_PLAYING &&
        queued >= BASS_ChannelSeconds2Bytes(route->stream, route->startSeconds))
        BASS_ChannelPlay(route->stream, FALSE);
    return TRUE;
}

int outputDevice(const std::string& sink)
{
    BASS_DEVICEINFO info;
    for (DWORD n = 0; BASS_GetDeviceInfo(n, &info); ++n)
        if (n > 1 && info.driver && sink == info.driver)
            return int(n);
    return -1;
}

int recordDevice(const std::string& source)
{
    BASS_DEVICEINFO info;
    for (DWORD n = 0; BASS_RecordGetDeviceInfo(n, &info); ++n)
        if (n > 0 && info.driver && source == info.driver)
            return int(n);
    return -1;
}

// A 16-bit stereo WAVE file of clicks: a short tone burst starting at full amplitude.
bool writeClicks(const std::string& path, double leadSeconds)
{
    const size_t spacing = size_t(kSpacingSeconds * kRate);
    const size_t lead = size_t(leadSeconds * kRate);
    const size_t clickFrames = size_t(kClickSeconds * kRate);
    std::vector<int16_t> frames((lead + spacing * gClicks) * 2, 0);
    for (int c = 0; c < gClicks; ++c)
        for (size_t i = 0; i < clickFrames; ++i) {
            const double v = kClickAmplitude * std::cos(2 * M_PI * 2000.0 * double(i) / kRate);
            const auto s = int16_t(std::lrint(v * 32767.0));
            frames[(lead + c * spacing + i) * 2] = s;
            frames[(lead + c * spacing + i) * 2 + 1] = s;
        }
    return vt::test::writeWave16(path, kRate, 2, frames);
}

// Frames at which the channel rises above the threshold after at least kQuietSeconds below it.
std::vector<size_t> onsets(const std::vector<float>& x)
{
    const size_t quiet = size_t(kQuietSeconds * kRate);
    std::vector<size_t> found;
    size_t lastLoud = 0;
    bool any = false;
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) <= kThreshold)
            continue;
        if (!any || i - lastLoud > quiet)
            found.push_back(i);
        lastLoud = i;
        any = true;
    }
    return found;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct Result {
    std::vector<double> library;   // seconds per click
    std::vector<double> loopback;  // seconds per click
    double queuedSeconds = NAN;    // median of the library route's queue after each put, while
                                   // the clicks play
};

// Per click: the reference is the first onset on both channels at the same frame (within 1 ms);
// the route's copy is the next onset on that channel before the next click.
bool analyse(const StereoSignal& signal, Result& result)
{
    const std::vector<size_t> left = onsets(signal.left);
    const std::vector<size_t> right = onsets(signal.right);
    const size_t tolerance = kRate / 1000;
    const size_t spacing = size_t(kSpacingSeconds * kRate);
    size_t li = 0, ri = 0;
    int clicks = 0;
    while (li < left.size() && ri < right.size()) {
        // Align on a reference present on both channels.
        if (left[li] + tolerance < right[ri]) {
            ++li;
            continue;
        }
        if (right[ri] + tolerance < left[li]) {
            ++ri;
            continue;
        }
        const size_t reference = std::min(left[li], right[ri]);
        const size_t end = reference + spacing - tolerance;
        auto after = [&](const std::vector<size_t>& on, size_t i) -> long {
            return (i + 1 < on.size() && on[i + 1] < end) ? long(on[i + 1] - reference) : -1;
        };
        const long lib = after(left, li);
        const long loop = after(right, ri);
        if (lib < 0 || loop < 0) {
            std::fprintf(stderr, "click at %.3f s: no copy on the %s channel\n", double(reference) / kRate,
                         lib < 0 ? "left (library)" : "right (loopback)");
        } else {
            result.library.push_back(double(lib) / kRate);
            result.loopback.push_back(double(loop) / kRate);
        }
        ++clicks;
        while (li < left.size() && left[li] < end)
            ++li;
        while (ri < right.size() && right[ri] < end)
            ++ri;
    }
    return clicks == gClicks && !result.library.empty();
}

bool measure(unsigned targetMs, Result& result)
{
    PulseServer::Options options;
    options.nullSinks = 1;
    options.sineSource = false;
    PulseServer server(options);
    const std::string master = "master=" + server.sinkName(0);
    const auto remap = [&](const char* name, const char* channels, const char* map, const char* masterMap) {
        return server.loadModule("module-remap-sink",
                                 {std::string("sink_name=") + name, master, std::string("channels=") + channels,
                                  std::string("channel_map=") + map,
                                  std::string("master_channel_map=") + masterMap, "remix=no",
                                  std::string("sink_properties=device.description=") + name});
    };
    if (remap("vt_click", "2", "front-left,front-right", "front-left,front-right") == UINT32_MAX ||
        remap("vt_route_lib", "1", "mono", "front-left") == UINT32_MAX ||
        remap("vt_route_loop", "1", "mono", "front-right") == UINT32_MAX) {
        std::fprintf(stderr, "remap sinks refused:\n%s\n", server.log().c_str());
        return false;
    }
    if (server.loadModule("module-loopback", {"source=vt_click.monitor", "sink=vt_route_loop",
                                              "latency_msec=" + std::to_string(targetMs),
                                              "source_dont_move=true", "sink_dont_move=true"}) == UINT32_MAX) {
        std::fprintf(stderr, "module-loopback refused:\n%s\n", server.log().c_str());
        return false;
    }

    MonitorRecorder recorder(server.monitorName(0), kRate);
    if (!recorder.start()) {
        std::fprintf(stderr, "recording %s failed\n", server.monitorName(0).c_str());
        return false;
    }

    // The library route, configured as the engine does in its low-latency mode ("WASAPI"), with
    // the target as the playback buffer and captured blocks of 20 ms.
    BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, 10);
    BASS_SetConfig(BASS_CONFIG_BUFFER, targetMs);
    BASS_SetConfig(BASS_CONFIG_REC_BUFFER, 1000);
    const int out = outputDevice("vt_route_lib");
    const int in = recordDevice("vt_click.monitor");
    Route route;
    route.startSeconds = targetMs * 0.0002;
    route.queued.resize(size_t(10 + gClicks) * 100);
    bool ok = out > 0 && in > 0 && BASS_Init(out, kRate, 0, nullptr, nullptr) && BASS_RecordInit(in);
    if (ok) {
        route.stream = BASS_StreamCreate(kRate, 2, BASS_SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
        ok = route.stream != 0 && BASS_ChannelSetAttribute(route.stream, BASS_ATTRIB_BUFFER, float(targetMs + 5));
        ok = ok && BASS_RecordStart(kRate, 2, MAKELONG(BASS_SAMPLE_FLOAT, 20), &routeProc, &route) != 0;
    }
    if (!ok) {
        std::fprintf(stderr, "library route failed (output %d, input %d, error %d)\n", out, in, BASS_ErrorGetCode());
        BASS_RecordFree();
        BASS_Free();
        return false;
    }

    // Let both routes settle, then play the clicks into vt_click.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const size_t clicksStart = route.queuedCount.load(std::memory_order_acquire);
    const std::string clicks = server.runtimeDir() + "/clicks.wav";
    ok = writeClicks(clicks, 0.2);
    const vt::test::ProcessResult played = vt::test::runProcess({"paplay", "--device=vt_click", clicks});
    std::this_thread::sleep_for(std::chrono::milliseconds(500 + 2 * targetMs));
    const StereoSignal signal = recorder.stop();
    BASS_RecordFree();
    BASS_Free();
    std::vector<double> queued;
    for (size_t i = clicksStart; i < route.queuedCount.load(); ++i)
        queued.push_back(double(route.queued[i]) / (kRate * 8.0));
    result.queuedSeconds = median(queued);
    if (!ok || played.status != 0) {
        std::fprintf(stderr, "paplay failed (status %d)\n", played.status);
        return false;
    }
    return analyse(signal, result);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<unsigned> targets;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--clicks=", 9) == 0)
            gClicks = std::max(1, std::atoi(argv[i] + 9));
        else
            targets.push_back(unsigned(std::strtoul(argv[i], nullptr, 10)));
    if (targets.empty())
        targets.push_back(75);

    int failures = 0;
    std::printf("%9s %8s %12s %12s %8s %16s\n", "target_ms", "clicks", "library_ms", "loopback_ms", "ratio",
                "library_queue_ms");
    for (unsigned target : targets) {
        Result r;
        if (!measure(target, r)) {
            std::fprintf(stderr, "target %u ms: measurement failed\n", target);
            ++failures;
            continue;
        }
        const double lib = median(r.library) * 1000.0;
        const double loop = median(r.loopback) * 1000.0;
        std::printf("%9u %8zu %12.2f %12.2f %8.3f %16.1f\n", target, r.library.size(), lib, loop, lib / loop,
                    r.queuedSeconds * 1000.0);
        std::printf("          per click, library:");
        for (double s : r.library)
            std::printf(" %.1f", s * 1000.0);
        std::printf("\n          per click, loopback:");
        for (double s : r.loopback)
            std::printf(" %.1f", s * 1000.0);
        std::printf("\n");
        std::fflush(stdout);
    }
    return failures ? 1 : 0;
}
