/*
 * Runs external audio tools through the shell and reads their output back. probeFile parses
 * ffprobe's key=value lines into a ProbedStream. decodeFile takes the rate from probeFile, then
 * has ffmpeg write interleaved 32-bit floats that it splits per channel. Every command goes
 * through runCommand and every file name through quoted; toneAmplitude and tonePurity measure one
 * frequency over a sample window.
 */
#include "CodecProbe.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

namespace vt::test {

namespace {

// Wraps the text in single quotes for the shell; each embedded quote becomes '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s'.
std::string quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r'))
        s.pop_back();
    return s;
}

}  // namespace

std::string runCommand(const std::string& command)
{
    // pclose runs when pipe leaves scope; stderr is discarded, so a failing tool yields empty or
    // partial output rather than an error.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>/dev/null").c_str(), "r"), ::pclose);
    std::string out;
    if (!pipe)
        return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0)
        out.append(buf, n);
    return out;
}

ProbedStream probeFile(const std::string& file)
{
    const std::string text = runCommand("ffprobe -v error -select_streams a:0 -show_entries "
                                        "stream=codec_name,sample_rate,channels:format=format_name "
                                        "-of default=noprint_wrappers=1 " + quoted(file));
    ProbedStream s;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // Splits at the first '=', so a value containing '=' stays whole; unknown keys are
        // ignored, and atoi gives 0 for non-numbers.
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "codec_name")
            s.codec = value;
        else if (key == "sample_rate")
            s.sampleRate = std::atoi(value.c_str());
        else if (key == "channels")
            s.channels = std::atoi(value.c_str());
        else if (key == "format_name")
            s.container = value;
    }
    return s;
}

Decoded decodeFile(const std::string& file, int channels)
{
    Decoded d;
    d.rate = probeFile(file).sampleRate;
    const std::string raw = runCommand("ffmpeg -v error -i " + quoted(file) + " -f f32le -acodec pcm_f32le -");
    // Bytes of a partial last frame are dropped: 18 bytes in stereo are 4 floats, so 2 frames.
    // channels must not be zero.
    const size_t frames = raw.size() / sizeof(float) / size_t(channels);
    d.channels.assign(size_t(channels), std::vector<float>(frames));
    const auto* samples = reinterpret_cast<const float*>(raw.data());
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            d.channels[size_t(c)][i] = samples[i * size_t(channels) + size_t(c)];
    return d;
}

std::string soxi(const std::string& option, const std::string& file)
{
    return trim(runCommand("soxi " + option + " " + quoted(file)));
}

double toneAmplitude(const std::vector<float>& samples, int rate, double hz, size_t from, size_t to)
{
    if (to > samples.size())
        to = samples.size();
    if (from >= to)
        return 0;
    // Phase step per sample: 1000 Hz at 48000 Hz gives about 0.1309 rad.
    const double w = 2 * M_PI * hz / rate;
    double re = 0, im = 0;
    for (size_t i = from; i < to; ++i) {
        re += samples[i] * std::cos(w * double(i));
        im -= samples[i] * std::sin(w * double(i));
    }
    // For a sine of amplitude A over N samples the correlation magnitude nears A·N/2, so doubling
    // it and dividing by N gives A.
    return 2 * std::hypot(re, im) / double(to - from);
}

double tonePurity(const std::vector<float>& samples, int rate, double hz, size_t from, size_t to)
{
    if (to > samples.size())
        to = samples.size();
    if (from >= to)
        return 0;
    double power = 0;
    for (size_t i = from; i < to; ++i)
        power += double(samples[i]) * samples[i];
    power /= double(to - from);
    const double a = toneAmplitude(samples, rate, hz, from, to);
    // A sine of amplitude a has mean power a²/2, so a pure tone scores near 1 and noise or other
    // tones lower it; a silent window scores 0.
    return power > 0 ? (a * a / 2) / power : 0;
}

}  // namespace vt::test
