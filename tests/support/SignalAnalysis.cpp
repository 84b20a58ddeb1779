/*
 * Records a source through a parec child process and measures what was captured. MonitorRecorder
 * forks parec with its standard output on a pipe. A reader thread appends whole float32 stereo
 * frames to samples_ and, under mutex_, logs one (steady time, frame count) pair per read; frames_
 * is atomic, so framesSoFar and waitForFrames poll it without the lock. stop() must kill and reap
 * the child before joining the reader, because the reader ends only when the pipe closes. The free
 * functions turn a StereoSignal into dB levels, Goertzel tone levels, correlation and envelopes,
 * and build sine test signals and 16-bit WAVE files.
 */
#include "SignalAnalysis.h"

#include "PulseServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <cmath>
#include <cstring>
#include <numbers>

namespace vt::test {

StereoSignal StereoSignal::slice(double fromSeconds, double toSeconds) const
{
    StereoSignal out;
    out.rate = rate;
    const size_t n = frames();
    // Seconds become frame indices clamped to 0..frames, and b is never below a, so a reversed
    // range gives an empty slice. Example: at 48000 Hz, slice(0.5, 0.6) copies frames 24000 up to
    // 28800.
    auto at = [&](double s) { return std::min(n, size_t(std::max(0.0, s) * rate)); };
    const size_t a = at(fromSeconds), b = std::max(a, at(toSeconds));
    out.left.assign(left.begin() + long(a), left.begin() + long(b));
    out.right.assign(right.begin() + long(a), right.begin() + long(b));
    return out;
}

// ---- recorder ----

MonitorRecorder::MonitorRecorder(std::string source, unsigned rate)
    : source_(std::move(source)), rate_(rate)
{
}

MonitorRecorder::~MonitorRecorder() { stop(); }

bool MonitorRecorder::start()
{
    // A second start() while parec runs returns true and keeps what was recorded so far.
    if (pid_ > 0)
        return true;
    {
        // Clears the previous run's data, so frame numbers and arrival counts start again at 0.
        std::lock_guard lock(mutex_);
        samples_.clear();
        arrivals_.clear();
        frames_ = 0;
    }
    // Small fragments so the recording follows the monitor closely in time.
    const std::vector<std::string> args{"parec",
                                        "--device=" + source_,
                                        "--format=float32le",
                                        "--channels=2",
                                        "--rate=" + std::to_string(rate_),
                                        "--raw",
                                        "--latency-msec=10",
                                        "--client-name=vt-test-recorder",
                                        kStayOnDevice};
    // execvp needs a null-terminated array of char pointers; it points into `args`, which outlives
    // the exec.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of any other program this process starts; the child's
    // dup2 copy on stdout does not carry the flag, so parec keeps its output.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    // Taken before fork so the child can tell that the parent died before the death signal was
    // set.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid_ == 0) {
        // If the test process dies, the kernel kills parec; the getppid check covers a parent that
        // died between fork and prctl.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        dup2(fds[1], STDOUT_FILENO);
        // parec's messages are dropped; if /dev/null cannot be opened, stderr stays the test's.
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0)
            dup2(devnull, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The parent closes its write end so the reader sees end of file once parec exits.
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] { readLoop(fd); });
    // start() succeeds only when the first frame arrives within 5 s.
    return waitForFrames(1, 5.0);
}

void MonitorRecorder::readLoop(int fd)
{
    char buffer[8192];
    std::vector<char> pending;  // bytes of a sample split across reads
    // Runs on reader_ until read returns 0 (parec gone) or fails with anything but EINTR.
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.insert(pending.end(), buffer, buffer + n);
        // A frame is 2 channels of 4 bytes. Example: 8190 pending bytes give 8184 whole bytes
        // (1023 frames); 6 bytes wait for the next read.
        const size_t whole = pending.size() / 8 * 8;  // whole stereo frames
        if (whole == 0)
            continue;
        {
            std::lock_guard lock(mutex_);
            const size_t old = samples_.size();
            samples_.resize(old + whole / 4);
            std::memcpy(samples_.data() + old, pending.data(), whole);
            // frames_ is set after the copy, so a snapshot taken once waitForFrames saw a count
            // holds at least that many frames.
            frames_ = samples_.size() / 2;
            arrivals_.push_back({std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(),
                                 double(frames_)});
        }
        pending.erase(pending.begin(), pending.begin() + long(whole));
    }
    close(fd);
}

double MonitorRecorder::clockRatio() const
{
    std::lock_guard lock(mutex_);
    // A least-squares line through (time, frames) of every read; the first second is left out
    // while the recorder settles.
    if (arrivals_.size() < 100)
        return 1.0;
    const double start = arrivals_.front().first + 1.0;
    double n = 0, st = 0, sf = 0, stt = 0, stf = 0;
    for (const auto& [t, f] : arrivals_) {
        if (t < start)
            continue;
        // Times are measured from the end of the first second, which keeps the sums small.
        const double x = t - start;
        n += 1;
        st += x;
        sf += f;
        stt += x * x;
        stf += x * f;
    }
    // Ordinary least-squares slope in frames per second. Example: 48048 frames/s at a rate of
    // 48000 gives a ratio of 1.001.
    const double slope = (n * stf - st * sf) / (n * stt - st * st);
    return slope / rate_;
}

StereoSignal MonitorRecorder::snapshot() const
{
    StereoSignal s;
    s.rate = rate_;
    std::lock_guard lock(mutex_);
    // samples_ only ever grows by whole frames, so its size is even.
    const size_t n = samples_.size() / 2;
    s.left.resize(n);
    s.right.resize(n);
    for (size_t i = 0; i < n; ++i) {
        s.left[i] = samples_[2 * i];
        s.right[i] = samples_[2 * i + 1];
    }
    return s;
}

// The earliest time the reads allow: a read that comes late (the recorder or the machine held
// up) carries its frames late, so each frame takes the least of what the reads in the second
// after it say.
double MonitorRecorder::steadySecondsOfFrame(size_t frame) const
{
    std::lock_guard lock(mutex_);
    double earliest = -1.0, firstRead = -1.0;
    for (const auto& [t, f] : arrivals_) {
        // Reads that ended before the frame do not hold it; the first read that does opens a
        // one-second window.
        if (f < double(frame))
            continue;
        if (firstRead < 0)
            firstRead = t;
        else if (t > firstRead + 1.0)
            break;
        // A read at time t holding f frames says the frame was heard (f - frame) / rate earlier.
        // Example: t = 10.0, f = 48480, frame 48000 at 48000 Hz gives 9.99.
        const double when = t - (f - double(frame)) / rate_;
        earliest = earliest < 0 ? when : std::min(earliest, when);
    }
    return earliest;
}

StereoSignal MonitorRecorder::stop()
{
    if (pid_ > 0) {
        // Reaping parec closes the pipe's last write end, which ends readLoop so the join returns.
        // A second stop() skips both steps and returns the same recording again.
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (reader_.joinable())
        reader_.join();
    return snapshot();
}

size_t MonitorRecorder::framesSoFar() const { return frames_.load(); }

bool MonitorRecorder::waitForFrames(size_t frames, double timeoutSeconds) const
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    // Polls every 2 ms; a timeout returns false and leaves the recording running.
    while (frames_.load() < frames) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

StereoSignal recordSource(const std::string& source, unsigned rate, double seconds)
{
    MonitorRecorder recorder(source, rate);
    if (!recorder.start())
        return {};
    // Counting starts after start() returned, so the wanted span begins once audio flows.
    const size_t startFrame = recorder.framesSoFar();
    const size_t wanted = size_t(seconds * rate);
    // Waits up to 10 s beyond the span; if fewer frames came, the result is shorter. Example: 2 s
    // at 48000 Hz wants 96000 frames.
    recorder.waitForFrames(startFrame + wanted, seconds + 10.0);
    StereoSignal all = recorder.stop();
    StereoSignal out;
    out.rate = rate;
    const size_t end = std::min(all.frames(), startFrame + wanted);
    out.left.assign(all.left.begin() + long(startFrame), all.left.begin() + long(end));
    out.right.assign(all.right.begin() + long(startFrame), all.right.begin() + long(end));
    return out;
}

// ---- measures ----

double toDb(double amplitude) { return amplitude > 1e-10 ? 20.0 * std::log10(amplitude) : -200.0; }

double peakDb(const std::vector<float>& samples)
{
    float peak = 0;
    for (float s : samples)
        peak = std::max(peak, std::fabs(s));
    return toDb(peak);
}

double rmsDb(const std::vector<float>& samples)
{
    // An empty vector reads as silence.
    if (samples.empty())
        return -200.0;
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    return toDb(std::sqrt(sum / double(samples.size())));
}

ChannelLevels peakDb(const StereoSignal& signal) { return {peakDb(signal.left), peakDb(signal.right)}; }
ChannelLevels rmsDb(const StereoSignal& signal) { return {rmsDb(signal.left), rmsDb(signal.right)}; }

double toneDb(const std::vector<float>& samples, unsigned rate, double frequency)
{
    const size_t n = samples.size();
    // The Hann window divides by n - 1, so at least 2 samples are needed.
    if (n < 2 || rate == 0)
        return -200.0;
    // Goertzel at any frequency (not only a bin centre), on Hann-windowed samples so neighbouring
    // tones leak little; the window's sum scales the result back to a sine's peak amplitude.
    const double w = 2.0 * std::numbers::pi * frequency / rate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0, windowSum = 0;
    // Goertzel recurrence s0 = x + 2cos(w)·s1 − s2; after the loop, s1 and s2 hold the DFT at w.
    for (size_t i = 0; i < n; ++i) {
        const double win = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(n - 1));
        windowSum += win;
        const double s0 = double(samples[i]) * win + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The DFT's magnitude is |s1 − s2·e^(−jw)|; only the magnitude is used. A sine of amplitude A
    // gives about A·windowSum/2, so doubling and dividing yields A; 0.1 gives -20 dB.
    const double re = s1 - s2 * std::cos(w);
    const double im = s2 * std::sin(w);
    return toDb(2.0 * std::sqrt(re * re + im * im) / windowSum);
}

ChannelLevels toneDb(const StereoSignal& signal, double frequency)
{
    return {toneDb(signal.left, signal.rate, frequency), toneDb(signal.right, signal.rate, frequency)};
}

ChannelLevels steadyToneDb(const StereoSignal& signal, double frequency)
{
    std::vector<double> left, right;
    // A last slice shorter than 100 ms is dropped; a signal under 100 ms falls back to the
    // whole-signal level.
    for (double t = 0; t + 0.1 <= signal.seconds(); t += 0.1) {
        const ChannelLevels slice = toneDb(signal.slice(t, t + 0.1), frequency);
        left.push_back(slice.left);
        right.push_back(slice.right);
    }
    if (left.empty())
        return toneDb(signal, frequency);
    auto median = [](std::vector<double>& v) {
        // With an even count, nth_element at size/2 gives the upper middle. Example: 12 slices
        // give the 7th smallest.
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    return {median(left), median(right)};
}

double correlation(const StereoSignal& signal)
{
    // The sums are not mean-removed, so this is the cosine of the two channels; a silent channel
    // gives 0.
    double lr = 0, ll = 0, rr = 0;
    for (size_t i = 0; i < signal.frames(); ++i) {
        lr += double(signal.left[i]) * signal.right[i];
        ll += double(signal.left[i]) * signal.left[i];
        rr += double(signal.right[i]) * signal.right[i];
    }
    return ll > 0 && rr > 0 ? lr / std::sqrt(ll * rr) : 0.0;
}

std::vector<double> envelopeDb(const std::vector<float>& samples, unsigned rate, double windowSeconds)
{
    std::vector<double> out;
    // At least one sample per window; a trailing partial window is dropped. Example: 10 ms at
    // 48000 Hz is 480 samples.
    const size_t window = std::max<size_t>(1, size_t(windowSeconds * rate));
    for (size_t start = 0; start + window <= samples.size(); start += window) {
        double sum = 0;
        for (size_t i = start; i < start + window; ++i)
            sum += double(samples[i]) * samples[i];
        out.push_back(toDb(std::sqrt(sum / double(window))));
    }
    return out;
}

double onsetSeconds(const std::vector<float>& samples, unsigned rate, double thresholdDb,
                    double windowSeconds)
{
    const std::vector<double> env = envelopeDb(samples, rate, windowSeconds);
    for (size_t i = 0; i < env.size(); ++i)
        if (env[i] >= thresholdDb)
            return double(i) * windowSeconds;
    return -1.0;
}

// ---- test signals ----

std::vector<float> sineWave(unsigned rate, double frequency, double amplitude, size_t frames,
                            double phase)
{
    std::vector<float> out(frames);
    for (size_t i = 0; i < frames; ++i)
        out[i] = float(amplitude * std::sin(2.0 * std::numbers::pi * frequency * double(i) / rate + phase));
    return out;
}

std::vector<float> interleave(const std::vector<float>& left, const std::vector<float>& right)
{
    // The shorter channel sets the length.
    const size_t n = std::min(left.size(), right.size());
    std::vector<float> out(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
    return out;
}

std::vector<int16_t> toInt16(const std::vector<float>& samples)
{
    std::vector<int16_t> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        out[i] = int16_t(std::lrint(std::clamp(samples[i] * 32767.0f, -32768.0f, 32767.0f)));
    return out;
}



bool writeWave16(const std::string& path, unsigned rate, unsigned channels, const std::vector<int16_t>& samples)
{
    auto le32 = [](std::ofstream& o, uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); };
    auto le16 = [](std::ofstream& o, uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); };
    std::ofstream o(path, std::ios::binary);
    const uint32_t bytes = uint32_t(samples.size() * 2);
    o.write("RIFF", 4);
    // The RIFF size counts all that follows its first 8 bytes: 36 header bytes plus the data.
    le32(o, 36 + bytes);
    o.write("WAVEfmt ", 8);
    // A 16-byte fmt chunk with format 1 (PCM), then byte rate and block align. Example: stereo at
    // 48000 Hz gives 192000 bytes/s and blocks of 4 bytes.
    le32(o, 16);
    le16(o, 1);
    le16(o, uint16_t(channels));
    le32(o, rate);
    le32(o, rate * channels * 2);
    le16(o, uint16_t(channels * 2));
    le16(o, 16);
    o.write("data", 4);
    le32(o, bytes);
    o.write(reinterpret_cast<const char*>(samples.data()), bytes);
    // False when the open or any write failed.
    return bool(o);
}

}  // namespace vt::test
