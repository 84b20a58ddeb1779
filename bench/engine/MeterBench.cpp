// Cost of metering the output stream: the peak levels of each block and the meter DSP's running
// maxima and posts, on 48 kHz stereo audio in 16-bit and float. One iteration is one second of
// audio handed over in blocks, so the time per iteration is the cost per second of audio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "LevelMeter.h"

using namespace vt::engine;

namespace {

constexpr unsigned kRate = 48000;

// One second of tones at about -6 dBFS, interleaved stereo, in both sample formats.
struct TestSecond {
    std::vector<float> f;
    std::vector<int16_t> s;
    TestSecond() : f(size_t(kRate) * 2), s(size_t(kRate) * 2)
    {
        for (size_t i = 0; i < kRate; ++i) {
            const double t = double(i) / kRate;
            const double v = 0.25 * std::sin(2 * std::numbers::pi * 110 * t) +
                             0.25 * std::sin(2 * std::numbers::pi * 3100 * t);
            f[2 * i] = float(v);
            f[2 * i + 1] = float(-0.5 * v);
        }
        for (size_t i = 0; i < f.size(); ++i)
            s[i] = int16_t(std::lrint(f[i] * 32767.0f));
    }
    const void* data(bool isFloat) const
    {
        return isFloat ? static_cast<const void*>(f.data()) : static_cast<const void*>(s.data());
    }
    DWORD bytes(bool isFloat) const { return DWORD(kRate * 2 * (isFloat ? 4 : 2)); }
};

const TestSecond& testSecond()
{
    static const TestSecond second;
    return second;
}

// Posts go nowhere, but are counted so the call is not dropped.
void countPost(void* context, uint32_t, uint32_t) noexcept { ++*static_cast<uint64_t*>(context); }

enum class Part { PeakLevels, MeterBlock, LevelDspProc };

// Arguments: block length in ms, 1 for float samples or 0 for 16-bit.
template <Part part>
void BM_Meter(benchmark::State& state)
{
    const DWORD blockMs = DWORD(state.range(0));
    const bool isFloat = state.range(1) != 0;
    const TestSecond& second = testSecond();
    const auto* data = static_cast<const unsigned char*>(second.data(isFloat));
    const DWORD total = second.bytes(isFloat);
    const DWORD block = kRate * blockMs / 1000 * (isFloat ? 8 : 4);

    uint64_t posts = 0;
    TLevelMeter meter;
    meter.IsFloat = isFloat;
    meter.Post = &countPost;
    meter.PostContext = &posts;
    int64_t sum = 0;
    for (auto _ : state) {
        for (DWORD at = 0; at < total; at += block) {
            void* p = const_cast<unsigned char*>(data + at);
            const DWORD n = std::min(block, total - at);
            if constexpr (part == Part::PeakLevels) {
                const TPeakLevels l = isFloat ? PeakLevelsFloat(p, n) : PeakLevels16(p, n);
                sum += l.left + l.right;
            } else if constexpr (part == Part::MeterBlock) {
                MeterBlock(meter, p, n, isFloat);
            } else {
                LevelDspProc(1, 1, p, n, &meter);
            }
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(posts);
    state.SetLabel(isFloat ? "float" : "16-bit");
}

void metered(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"block_ms", "float"})->Args({20, 0})->Args({20, 1})->Args({10, 0})->Args({10, 1});
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Meter<Part::PeakLevels>)->Name("BM_PeakLevels")->Apply(metered);
BENCHMARK(BM_Meter<Part::MeterBlock>)->Name("BM_MeterBlock")->Apply(metered);
BENCHMARK(BM_Meter<Part::LevelDspProc>)->Name("BM_LevelDspProc")->Apply(metered);

}  // namespace

BENCHMARK_MAIN();
