// Recording a sink's monitor (or any source) and measuring what was heard: levels, tones, phase
// and the envelope over time.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vt::test {

// Interleaved-free stereo recording: one vector per channel, samples in -1..1.
struct StereoSignal {
    unsigned rate = 0;
    std::vector<float> left;
    std::vector<float> right;

    size_t frames() const { return left.size(); }
    double seconds() const { return rate ? double(left.size()) / rate : 0.0; }
    // The part between two times in seconds (clamped to the recording).
    StereoSignal slice(double fromSeconds, double toSeconds) const;
};

// A pair of per-channel figures.
struct ChannelLevels {
    double left = 0;
    double right = 0;
};

// Records a source (a sink's monitor is "<sink>.monitor") as float32 stereo at a rate, through
// parec, from start() until stop(). start() returns once audio flows.
class MonitorRecorder {
public:
    MonitorRecorder(std::string source, unsigned rate);
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    bool start();                 // false when parec failed or delivered nothing within 5 s
    StereoSignal stop();          // everything recorded since start()
    size_t framesSoFar() const;   // frames received until now (a time mark for events)
    bool waitForFrames(size_t frames, double timeoutSeconds) const;
    StereoSignal snapshot() const;  // a copy of what was received so far, recording goes on
    // The recorded device's clock against this machine's: frames received per second over
    // the rate, fitted over every read (the sink's clock, when it is a sink's monitor).
    double clockRatio() const;
    // When a frame was heard at the source, on the steady clock (-1 when not yet received).
    double steadySecondsOfFrame(size_t frame) const;

private:
    void readLoop(int fd);

    std::string source_;
    unsigned rate_;
    pid_t pid_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::vector<float> samples_;  // interleaved
    std::vector<std::pair<double, double>> arrivals_;  // (steady time, frames so far) per read
    std::atomic<size_t> frames_{0};
};

// Records exactly `seconds` of a source (after audio starts flowing). Empty on failure.
StereoSignal recordSource(const std::string& source, unsigned rate, double seconds);

// Levels in dBFS (a full-scale sine has a peak of 0 dBFS and an RMS of -3 dBFS). Silence gives
// -200 dBFS rather than minus infinity.
double toDb(double amplitude);
double peakDb(const std::vector<float>& samples);
double rmsDb(const std::vector<float>& samples);
ChannelLevels peakDb(const StereoSignal& signal);
ChannelLevels rmsDb(const StereoSignal& signal);

// Amplitude of one frequency (Goertzel over a Hann window) in dBFS of a sine's peak: a sine of
// amplitude 0.1 at that frequency gives -20 dB.
double toneDb(const std::vector<float>& samples, unsigned rate, double frequency);
ChannelLevels toneDb(const StereoSignal& signal, double frequency);
// The tone's level in each channel as the median of 100 ms slices: on PipeWire a recorder
// joining a sink's monitor can cost every low-latency stream on that sink 25 to 250 ms of
// silence, which would pull the level of the whole recording down.
ChannelLevels steadyToneDb(const StereoSignal& signal, double frequency);

// Correlation of left against right: 1 in phase, -1 opposite phase, 0 unrelated or silent.
double correlation(const StereoSignal& signal);

// RMS level in dBFS of consecutive windows (10 ms by default), for fades and onsets.
std::vector<double> envelopeDb(const std::vector<float>& samples, unsigned rate,
                               double windowSeconds = 0.01);
// First time in seconds at which the windowed level reaches `thresholdDb`; -1 when never.
double onsetSeconds(const std::vector<float>& samples, unsigned rate, double thresholdDb,
                    double windowSeconds = 0.001);

// Test signals.
std::vector<float> sineWave(unsigned rate, double frequency, double amplitude, size_t frames,
                            double phase = 0.0);
// Interleaves two channels into frames of left then right.
std::vector<float> interleave(const std::vector<float>& left, const std::vector<float>& right);
std::vector<int16_t> toInt16(const std::vector<float>& samples);
// Writes interleaved 16-bit samples as a PCM WAVE file; false when the file could not be written.
bool writeWave16(const std::string& path, unsigned rate, unsigned channels, const std::vector<int16_t>& samples);

}  // namespace vt::test
