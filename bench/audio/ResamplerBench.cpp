// The drift resampler's cost and quality, at each speex quality level it could use: nanoseconds
// of processing per second of 48 kHz stereo float audio at a ratio of about 1.0003 (300 ppm), and the
// noise and distortion left on a 1 kHz and a 10 kHz tone (what remains after the tone itself is
// fitted out, in dB against the tone). BM_DriftResampler is the library's own resampler.
#include <benchmark/benchmark.h>

#include <speex/speex_resampler.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "DriftResampler.h"

namespace {

constexpr unsigned kRate = 48000;
// 1.0003 in the steps the drift resampler takes (over 65521).
constexpr double kRatio = 65541.0 / 65521.0;
constexpr size_t kBlock = kRate / 50;  // 20 ms in, as the capture feed pushes

std::vector<float> stereoTone(double frequency, size_t frames)
{
    std::vector<float> out(frames * 2);
    for (size_t i = 0; i < frames; ++i)
        out[2 * i] = out[2 * i + 1] = float(0.5 * std::sin(2 * std::numbers::pi * frequency * double(i) / kRate));
    return out;
}

// The left channel's residual after a least-squares fit of a tone at `frequency`, in dB against
// the tone.
double residualDb(const std::vector<float>& stereo, double frequency)
{
    const size_t skip = kRate / 10, n = stereo.size() / 2;
    const double w = 2 * std::numbers::pi * frequency / kRate;
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (size_t i = skip; i < n; ++i) {
        const double s = std::sin(w * double(i)), c = std::cos(w * double(i)), y = stereo[2 * i];
        ss += s * s, cc += c * c, sc += s * c, ys += y * s, yc += y * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double residual = 0, tone = 0;
    for (size_t i = skip; i < n; ++i) {
        const double fit = a * std::sin(w * double(i)) + b * std::cos(w * double(i));
        residual += (stereo[2 * i] - fit) * (stereo[2 * i] - fit);
        tone += fit * fit;
    }
    return 10 * std::log10(residual / tone);
}

// Resamples `in` block by block with `process`, returning what came out.
template <typename Process>
std::vector<float> run(const std::vector<float>& in, Process process)
{
    std::vector<float> out;
    std::vector<float> block(kBlock * 2 * 2);
    for (size_t at = 0; at + kBlock <= in.size() / 2;) {
        uint32_t taken = kBlock, made = uint32_t(block.size() / 2);
        process(in.data() + 2 * at, taken, block.data(), made);
        out.insert(out.end(), block.begin(), block.begin() + 2 * made);
        at += taken;
    }
    return out;
}

void BM_Speex(benchmark::State& state)
{
    const int quality = int(state.range(0));
    const std::vector<float> low = stereoTone(1000, kRate), high = stereoTone(10000, kRate);
    auto resample = [&](const std::vector<float>& in) {
        int error = 0;
        SpeexResamplerState* s = speex_resampler_init_frac(2, 65541, 65521, kRate, kRate, quality, &error);
        speex_resampler_skip_zeros(s);
        auto out = run(in, [&](const float* i, uint32_t& taken, float* o, uint32_t& made) {
            speex_resampler_process_interleaved_float(s, i, &taken, o, &made);
        });
        speex_resampler_destroy(s);
        return out;
    };
    for (auto _ : state)
        benchmark::DoNotOptimize(resample(low));
    state.counters["noise_1k_dB"] = residualDb(resample(low), 1000 * kRatio);
    state.counters["noise_10k_dB"] = residualDb(resample(high), 10000 * kRatio);
    state.SetLabel("speex quality " + std::to_string(quality) + ", one second of audio per iteration");
}
BENCHMARK(BM_Speex)->Arg(1)->Arg(3)->Arg(5)->Arg(7)->Arg(10)->Unit(benchmark::kMicrosecond);

void BM_DriftResampler(benchmark::State& state)
{
    const std::vector<float> low = stereoTone(1000, kRate), high = stereoTone(10000, kRate);
    auto resample = [&](const std::vector<float>& in) {
        vt::audio::TDriftResampler r(kRate, 2, true);
        r.setRatio(kRatio);
        return run(in, [&](const float* i, uint32_t& taken, float* o, uint32_t& made) {
            r.process(reinterpret_cast<const uint8_t*>(i), taken, reinterpret_cast<uint8_t*>(o), made);
        });
    };
    for (auto _ : state)
        benchmark::DoNotOptimize(resample(low));
    state.counters["noise_1k_dB"] = residualDb(resample(low), 1000 * kRatio);
    state.counters["noise_10k_dB"] = residualDb(resample(high), 10000 * kRatio);
    state.SetLabel("one second of audio per iteration");
}
BENCHMARK(BM_DriftResampler)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
