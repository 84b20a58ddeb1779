// Reading codec output back with independent tools: ffprobe for the stream's description,
// ffmpeg for the decoded samples, soxi for the WAVE header; and the measures the tests use.
#pragma once

#include <string>
#include <vector>

namespace vt::test {

// What ffprobe reports of the first audio stream (empty codec when it found none).
struct ProbedStream {
    std::string codec;
    int sampleRate = 0;
    int channels = 0;
    std::string container;
};
ProbedStream probeFile(const std::string& file);

// The file decoded by ffmpeg to 32-bit float at its own rate and channels, per channel.
struct Decoded {
    int rate = 0;
    std::vector<std::vector<float>> channels;
    double seconds() const { return rate && !channels.empty() ? double(channels[0].size()) / rate : 0; }
};
Decoded decodeFile(const std::string& file, int channels);

// soxi's answer for one option ("-r", "-c", "-e", "-t"), trimmed.
std::string soxi(const std::string& option, const std::string& file);

// Runs a command through the shell and returns its standard output (stderr discarded).
std::string runCommand(const std::string& command);

// The amplitude of a frequency over samples[from, to) (a Goertzel filter), and the share of
// the window's power that lies in that tone.
double toneAmplitude(const std::vector<float>& samples, int rate, double hz, size_t from, size_t to);
double tonePurity(const std::vector<float>& samples, int rate, double hz, size_t from, size_t to);

}  // namespace vt::test
