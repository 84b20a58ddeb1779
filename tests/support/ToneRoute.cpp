/*
 * Drives the program's audio route with a known tone and measures its delay from the tone's phase.
 * LibraryRoute opens the engine's TRoute on named recording and output devices with a
 * RouteSettings and closes it in its destructor. PacedToneWriter writes a stereo float32 sine into
 * a FIFO at the rate scaled by a ratio, and loadPipeSource loads a pipe source that reads that
 * format from a FIFO. loadReferenceLayout splits sink 0 into two mono sinks, so that one recording
 * carries the reference on the right and the route on the left. measureDelay and
 * measureDelayChange turn phases of 5 ms windows into delays, and summarise reduces them to a
 * DelayReport.
 */
#include "ToneRoute.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

namespace vt::test {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

double median(std::vector<double> v)
{
    // Takes a copy so the caller's order is kept; empty gives 0, and an even count gives the upper
    // middle.
    if (v.empty())
        return 0.0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// Phase of a tone in consecutive windows of `window` frames from `from`, against a reference
// tone that runs on from frame 0.
std::vector<std::complex<double>> demodulate(const std::vector<float>& x, size_t from, unsigned rate,
                                             double frequency, size_t window)
{
    std::vector<std::complex<double>> out;
    const double w = kTwoPi * frequency / rate;
    for (size_t start = from; start + window <= x.size(); start += window) {
        std::complex<double> sum = 0;
        for (size_t i = start; i < start + window; ++i)
            sum += double(x[i]) * std::polar(1.0, -w * double(i));
        out.push_back(sum * (2.0 / double(window)));
    }
    return out;
}

size_t onset(const std::vector<float>& x, float threshold)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold)
            return i;
    // x.size() means no sample passed the threshold.
    return x.size();
}

// `delays` are of 5 ms windows.
DelayReport summarise(const std::vector<double>& delays)
{
    DelayReport r;
    // Fewer than 20 windows (100 ms) give a report that is not valid.
    if (delays.size() < 20)
        return r;
    r.valid = true;
    r.medianMs = median(delays) * 1000.0;
    const auto [lo, hi] = std::minmax_element(delays.begin(), delays.end());
    r.minMs = *lo * 1000.0;
    r.maxMs = *hi * 1000.0;
    // Positions are window indices times 5 ms, counted from where measuring began.
    r.minAtSeconds = 0.005 * double(lo - delays.begin());
    r.maxAtSeconds = 0.005 * double(hi - delays.begin());
    // Creep is the median of the last tenth minus that of the first tenth. Example: 400 windows
    // compare the last 40 with the first 40.
    const size_t tenth = delays.size() / 10;
    r.creepMs = (median({delays.end() - tenth, delays.end()}) - median({delays.begin(), delays.begin() + tenth})) *
                1000.0;
    return r;
}

// Unwraps a phase-derived delay (known modulo one period) so that it moves continuously from
// `start`.
double nearest(double delay, double period, double near)
{
    // Adds the whole number of periods that brings the delay closest to `near`. Example: period 1
    // ms, delay 0.2 ms, near 10.1 ms: round(9.9) = 10, giving 10.2 ms.
    return delay + period * std::round((near - delay) / period);
}

}  // namespace

std::string RouteSettings::name() const
{
    static const char* modes[] = {"?", "Safe buffer", "Low lag", "No buffer"};
    // Modes outside 1..3 show "?"; mode 3 has no buffer figure, and a 20 ms block is not shown.
    // Example: mode 2, 40 ms, 48000, float gives "Low lag 40 ms 48000 float".
    std::string s = modes[(outputMode >= 1 && outputMode <= 3) ? outputMode : 0];
    if (outputMode != 3)
        s += " " + std::to_string(bufferMs) + " ms";
    s += " " + std::to_string(rate) + (isFloat ? " float" : " 16-bit");
    return blockMs == 20 ? s : s + ", " + std::to_string(blockMs) + " ms block";
}

// ---- the route ----

LibraryRoute::LibraryRoute(const RouteSettings& settings, const std::string& input, const std::string& output)
{
    const auto inputs = vt::engine::TRoute::recordingDeviceNames();
    const auto outputs = vt::engine::TRoute::outputDeviceNames();
    // A device's position in the engine's list is the index passed to openDevices; an output goes
    // through outputDeviceOfListItem first.
    const auto in = std::find(inputs.begin(), inputs.end(), input);
    const auto out = std::find(outputs.begin(), outputs.end(), output);
    if (in == inputs.end() || out == outputs.end()) {
        error_ = "no device \"" + input + "\" or \"" + output + "\"";
        return;
    }
    const bool bufferless = settings.outputMode == vt::engine::OutputModeWasapiBufferless;
    // The settings are written into route_.State before any device is opened.
    route_.State.OutputApiMode = settings.outputMode;
    route_.State.BufferMs = int32_t(settings.bufferMs);
    route_.State.UseFloat = settings.isFloat;
    route_.State.CaptureBlockMs = int32_t(settings.blockMs);
    if (!route_.openDevices(int(in - inputs.begin()),
                            vt::engine::TRoute::outputDeviceOfListItem(int(out - outputs.begin())),
                            settings.outputMode == vt::engine::OutputModeDirectSound)) {
        // After any early return error_ is set; the destructor still calls closeDevices.
        error_ = "devices did not open";
        return;
    }
    route_.tuneLibrary(bufferless);
    route_.StartRecording(int(settings.rate), 100);
    if (!route_.hasStreams()) {
        // BASS_ErrorGetCode reports the BASS library's code for its last failed call.
        error_ = "streams refused, error " + std::to_string(BASS_ErrorGetCode());
        return;
    }
    route_.setStreamBuffer(bufferless);
    // Centre pan and all three tone bands at 0 for every measurement.
    route_.setPan(0);
    for (auto band : {vt::engine::TToneBand::Bass, vt::engine::TToneBand::Middle, vt::engine::TToneBand::Treble})
        route_.setToneBand(band, 0);
}

LibraryRoute::~LibraryRoute()
{
    // fadeOut and StopRecording run only when a stream exists; closeDevices always runs.
    if (route_.hasAnyStream()) {
        route_.fadeOut();
        route_.StopRecording();
    }
    route_.closeDevices();
}

// ---- the paced writer ----

PacedToneWriter::PacedToneWriter(std::string fifo, unsigned rate, double frequency, double amplitude, double ratio)
    : fifo_(std::move(fifo)), rate_(rate), frequency_(frequency), amplitude_(amplitude), ratio_(ratio)
{
}

PacedToneWriter::~PacedToneWriter() { stop(); }

bool PacedToneWriter::start()
{
    // Opening a FIFO for writing blocks until a reader has it open.
    fd_ = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0)
        return false;
    running_ = true;
    thread_ = std::thread(&PacedToneWriter::run, this);
    return true;
}

void PacedToneWriter::stop()
{
    // The write loop checks running_ between chunks and between partial writes; the descriptor is
    // closed only after the thread has ended.
    running_ = false;
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void PacedToneWriter::run()
{
    // A capture device's clock does not wait for a busy machine: the writer runs at real-time
    // priority where it may (above the route's own threads, as a sound card's interrupt would).
    sched_param param{};
    param.sched_priority = 6;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    using Clock = std::chrono::steady_clock;
    // Example: at 48000 Hz a chunk is 240 frames, 1920 bytes of stereo float.
    const size_t chunk = rate_ / 200;  // 5 ms
    std::vector<float> frames(chunk * 2);
    uint64_t written = 0;   // frames of the tone so far (its phase)
    uint64_t paced = 0;     // frames written since the pace was last set
    Clock::time_point base = Clock::now();
    bool wasPaused = false;
    while (running_) {
        if (paused_) {
            wasPaused = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        // After a pause, pacing restarts from now, so the paused time is not made up in a burst;
        // `written` keeps counting, so the tone's phase continues.
        if (wasPaused) {
            base = Clock::now();
            paced = 0;
            wasPaused = false;
        }
        // A chunk goes out only once it is due, so output averages rate × ratio frames per second.
        // Example: ratio 1.001 at 48000 Hz gives 48048 frames/s.
        const double due = std::chrono::duration<double>(Clock::now() - base).count() * rate_ * ratio_;
        if (double(paced + chunk) > due) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            continue;
        }
        for (size_t i = 0; i < chunk; ++i) {
            // The index wraps every rate × 1000 frames (1000 s) to keep the sine's argument small;
            // that is a whole number of cycles when frequency × 1000 is whole.
            const float v = float(amplitude_ * std::sin(kTwoPi * frequency_ * double((written + i) % (uint64_t(rate_) * 1000)) / rate_));
            frames[2 * i] = frames[2 * i + 1] = v;
        }
        const char* p = reinterpret_cast<const char*>(frames.data());
        size_t left = frames.size() * sizeof(float);
        while (left > 0 && running_) {
            const ssize_t n = ::write(fd_, p, left);
            // A write that fails or returns 0 ends the thread.
            if (n <= 0)
                return;
            p += n;
            left -= size_t(n);
        }
        written += chunk;
        paced += chunk;
    }
}

// ---- measures ----

DelayReport measureDelay(const StereoSignal& signal, double frequency, double fromSeconds)
{
    const unsigned rate = signal.rate;
    const size_t refOnset = onset(signal.right, 0.05f);
    const size_t routeOnset = onset(signal.left, 0.05f);
    // The route (left) must start no earlier than the reference (right); otherwise a default
    // report is returned.
    if (refOnset >= signal.frames() || routeOnset >= signal.frames() || routeOnset < refOnset)
        return {};
    const double period = 1.0 / frequency;
    const size_t window = rate / 200;
    // Measuring starts at the later of the route's onset and fromSeconds.
    const size_t from = std::max(routeOnset, size_t(fromSeconds * rate));
    const auto left = demodulate(signal.left, from, rate, frequency, window);
    const auto right = demodulate(signal.right, from, rate, frequency, window);
    // The tone stops on the reference first; stop where it does.
    std::vector<double> levels;
    for (const auto& z : right)
        levels.push_back(std::abs(z));
    // The reference's median level; the loop stops where the reference falls below half of it or
    // the route is silent.
    const double steady = median(levels);
    std::vector<double> delays;
    // The onset gap seeds the unwrap, so the right number of periods is chosen. Example: onsets
    // 4800 frames apart at 48000 Hz give 0.1 s.
    double last = double(routeOnset - refOnset) / rate;  // coarse, within about one sample
    for (size_t k = 0; k < left.size() && k < right.size(); ++k) {
        if (std::abs(right[k]) < 0.5 * steady || std::abs(left[k]) < 1e-4)
            break;
        // A route delayed by d lags the reference by 2πf·d, so this phase difference gives d
        // modulo one period.
        const double d = std::arg(right[k] / left[k]) / (kTwoPi * frequency);
        last = nearest(d, period, last);
        delays.push_back(last);
    }
    return summarise(delays);
}

DelayReport measureDelayChange(const std::vector<float>& samples, unsigned rate, double frequency, double ratio,
                               double fromSeconds)
{
    // The tone is sought at the writer's paced frequency.
    const double f = frequency * ratio;
    const double period = 1.0 / f;
    const auto z = demodulate(samples, size_t(fromSeconds * rate), rate, f, rate / 200);
    std::vector<double> delays;
    double last = 0;
    for (size_t k = 0; k < z.size(); ++k) {
        // Delay relative to the first window; a later arrival lags in phase, hence the minus sign.
        const double d = -std::arg(z[k] / z[0]) / (kTwoPi * f);
        last = nearest(d, period, last);
        delays.push_back(last);
    }
    DelayReport r = summarise(delays);
    if (!r.valid)
        return r;
    // Figures are shifted by the median of the first second (200 windows), so they read as change
    // since the start; creep and positions are unaffected.
    const size_t second = std::min(delays.size(), size_t(200));  // 5 ms windows
    const double start = median({delays.begin(), delays.begin() + second}) * 1000.0;
    r.medianMs -= start;
    r.minMs -= start;
    r.maxMs -= start;
    return r;
}

bool writeToneFile(const std::string& path, unsigned rate, double frequency, double amplitude, double leadSeconds,
                   double seconds)
{
    const size_t lead = size_t(leadSeconds * rate);
    const size_t frames = lead + size_t(seconds * rate);
    // Mono 16-bit: leadSeconds of silence, then a sine starting at phase 0. Example: a lead of 0.5
    // s at 48000 Hz is 24000 zero frames.
    std::vector<int16_t> data(frames, 0);
    for (size_t i = lead; i < frames; ++i)
        data[i] = int16_t(std::lrint(32767.0 * amplitude * std::sin(kTwoPi * frequency * double(i - lead) / rate)));
    return writeWave16(path, rate, 1, data);
}

bool loadReferenceLayout(PulseServer& server)
{
    const std::string master = "master=" + server.sinkName(0);
    // Each remap sink is mono and, with remix=no, feeds only one channel of sink 0: vt_src its
    // right, vt_route its left.
    const auto remap = [&](const char* name, const char* masterChannel) {
        return server.loadModule("module-remap-sink",
                                 {std::string("sink_name=") + name, master, "channels=1", "channel_map=mono",
                                  std::string("master_channel_map=") + masterChannel, "remix=no",
                                  std::string("sink_properties=device.description=") + name}) != UINT32_MAX;
    };
    // False when either load fails; vt_route is not tried when vt_src fails.
    return remap("vt_src", "front-right") && remap("vt_route", "front-left");
}

bool loadPipeSource(PulseServer& server, const std::string& fifo, unsigned rate)
{
    // Source vt_pipe reads float32 stereo at `rate` from the FIFO, the format PacedToneWriter
    // writes.
    return server.loadModule("module-pipe-source", {"source_name=vt_pipe", "file=" + fifo, "format=float32le",
                                                    "rate=" + std::to_string(rate), "channels=2",
                                                    "source_properties=device.description=vt_pipe"}) != UINT32_MAX;
}

}  // namespace vt::test
