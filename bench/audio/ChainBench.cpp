// Cost of the output stream's processing chain: three parametric equalizer bands (bass, middle,
// treble) and the level meter DSP, on 48 kHz stereo audio. Figures are nanoseconds of processing
// per second of audio.
//
// BM_ChainRun drives the library's TProcessingChain directly, block after block, the way a render
// of the playback thread does. BM_ChainOnNoSoundDevice builds the same chain through the public
// interface on output device 0 and times only the chain inside the playback thread's renders (a
// first and a last DSP take the time); it runs in real time, one second of audio per iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "AudioLibrary.h"
#include "LevelMeter.h"
#include "ProcessingChain.h"

using namespace vt::engine;

namespace {

constexpr unsigned kRate = 48000;
constexpr unsigned kChannels = 2;

struct Band {
    float center;
    float gain;
};
// The three tone bands of the main window, at gains away from 0 dB so every filter works.
constexpr Band kBands[3] = {{110.0f, 6.0f}, {1000.0f, -4.0f}, {11000.0f, 3.0f}};
constexpr float kBandwidth = 24.0f;

// One second of a mix of tones, interleaved stereo, at about -6 dBFS.
std::vector<float> testSecondFloat()
{
    std::vector<float> samples(size_t(kRate) * kChannels);
    for (size_t i = 0; i < kRate; ++i) {
        const double t = double(i) / kRate;
        const double v = 0.2 * std::sin(2 * std::numbers::pi * 110 * t) +
                         0.2 * std::sin(2 * std::numbers::pi * 1000 * t) +
                         0.1 * std::sin(2 * std::numbers::pi * 7000 * t);
        samples[2 * i] = float(v);
        samples[2 * i + 1] = float(-v);
    }
    return samples;
}

std::vector<int16_t> toInt16(const std::vector<float>& f)
{
    std::vector<int16_t> s(f.size());
    for (size_t i = 0; i < f.size(); ++i)
        s[i] = int16_t(std::lrint(f[i] * 32767.0f));
    return s;
}

// Builds the chain as the output stream has it: equalizer bands at priority 5, meter at 1. The
// entries are kept in `owner`, as the library's handle table keeps them.
void buildChain(vt::audio::TProcessingChain& chain, TLevelMeter& meter,
                std::vector<std::unique_ptr<vt::audio::TChainEntry>>& owner)
{
    using vt::audio::TChainEntry;
    using vt::THandleKind;
    for (const Band& b : kBands) {
        auto fx = std::make_unique<TChainEntry>(THandleKind::Fx, 1, 5);
        fx->eq = std::make_unique<vt::audio::TParamEq>(kRate, kChannels);
        fx->eq->setParameters({b.center, kBandwidth, b.gain});
        chain.insert(fx.get());
        owner.push_back(std::move(fx));
    }
    auto dsp = std::make_unique<TChainEntry>(THandleKind::Dsp, 1, 1);
    dsp->proc = &LevelDspProc;
    dsp->user = &meter;
    chain.insert(dsp.get());
    owner.push_back(std::move(dsp));
}

// Arguments: block length in ms (the playback thread hands the chain blocks of at most 20 ms),
// and 1 for float samples, 0 for 16-bit. One iteration is one second of audio, so the time per
// iteration is the cost per second of audio.
void BM_ChainRun(benchmark::State& state)
{
    const uint32_t blockMs = uint32_t(state.range(0));
    const bool isFloat = state.range(1) != 0;
    const std::vector<float> sourceFloat = testSecondFloat();
    const std::vector<int16_t> source16 = toInt16(sourceFloat);
    std::vector<float> workFloat(sourceFloat.size());
    std::vector<int16_t> work16(source16.size());
    const uint32_t frameBytes = kChannels * (isFloat ? 4u : 2u);
    const uint32_t blockBytes = kRate * blockMs / 1000 * frameBytes;
    const uint32_t totalBytes = kRate * frameBytes;
    auto* work = isFloat ? static_cast<void*>(workFloat.data()) : static_cast<void*>(work16.data());
    const void* source = isFloat ? static_cast<const void*>(sourceFloat.data())
                                 : static_cast<const void*>(source16.data());

    vt::audio::TProcessingChain chain;
    TLevelMeter meter;
    meter.IsFloat = isFloat;
    std::vector<std::unique_ptr<vt::audio::TChainEntry>> entries;
    buildChain(chain, meter, entries);

    for (auto _ : state) {
        // A fresh copy each time, as each render has fresh audio (not timed).
        state.PauseTiming();
        std::memcpy(work, source, totalBytes);
        state.ResumeTiming();
        for (uint32_t at = 0; at < totalBytes; at += blockBytes)
            chain.run(static_cast<uint8_t*>(work) + at, std::min(blockBytes, totalBytes - at), isFloat,
                      kChannels);
        benchmark::DoNotOptimize(work);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(meter.MeterLeftMax);
    state.SetLabel(isFloat ? "float" : "16-bit");
}
BENCHMARK(BM_ChainRun)
    ->ArgNames({"block_ms", "float"})
    ->Args({20, 1})
    ->Args({10, 1})
    ->Args({20, 0})
    ->Unit(benchmark::kMicrosecond);

// Timing DSPs around the chain on the playback thread.
struct ChainTimer {
    std::chrono::steady_clock::time_point blockStart;
    std::atomic<uint64_t> nanoseconds{0};
    std::atomic<uint64_t> frames{0};
};

void StartStamp(HDSP, DWORD, void*, DWORD, void* user)
{
    static_cast<ChainTimer*>(user)->blockStart = std::chrono::steady_clock::now();
}

void EndStamp(HDSP, DWORD, void*, DWORD length, void* user)
{
    auto* t = static_cast<ChainTimer*>(user);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                         t->blockStart)
                        .count();
    t->nanoseconds.fetch_add(uint64_t(ns), std::memory_order_relaxed);
    t->frames.fetch_add(length / (kChannels * 4), std::memory_order_release);
}

void BM_ChainOnNoSoundDevice(benchmark::State& state)
{
    BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, 10);
    BASS_SetConfig(BASS_CONFIG_BUFFER, 75);
    if (!BASS_Init(0, kRate, 0, nullptr, nullptr)) {
        state.SkipWithError("BASS_Init(0) failed");
        return;
    }
    const HSTREAM stream = BASS_StreamCreate(kRate, kChannels, BASS_SAMPLE_FLOAT, STREAMPROC_PUSH, nullptr);
    ChainTimer timer;
    TLevelMeter meter;
    meter.IsFloat = true;
    bool ok = stream != 0;
    ok = ok && BASS_ChannelSetDSP(stream, &StartStamp, &timer, INT_MAX) != 0;
    for (const Band& b : kBands) {
        const HFX fx = BASS_ChannelSetFX(stream, BASS_FX_DX8_PARAMEQ, 5);
        BASS_DX8_PARAMEQ p{b.center, kBandwidth, b.gain};
        ok = ok && fx != 0 && BASS_FXSetParameters(fx, &p);
    }
    ok = ok && BASS_ChannelSetDSP(stream, &LevelDspProc, &meter, 1) != 0;
    ok = ok && BASS_ChannelSetDSP(stream, &EndStamp, &timer, INT_MIN) != 0;
    if (!ok) {
        state.SkipWithError("building the chain failed");
        BASS_Free();
        return;
    }
    const std::vector<float> second = testSecondFloat();

    for (auto _ : state) {
        timer.nanoseconds = 0;
        timer.frames = 0;
        BASS_StreamPutData(stream, second.data(), DWORD(second.size() * sizeof(float)));
        BASS_ChannelPlay(stream, FALSE);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (timer.frames.load(std::memory_order_acquire) < kRate &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        BASS_ChannelStop(stream);
        if (timer.frames.load() < kRate) {
            state.SkipWithError("the no-sound device did not render one second within 5 s");
            break;
        }
        // Per second of audio exactly, whatever the last block overshot.
        state.SetIterationTime(double(timer.nanoseconds.load()) * 1e-9 * kRate / double(timer.frames.load()));
    }
    BASS_StreamFree(stream);
    BASS_Free();
}
BENCHMARK(BM_ChainOnNoSoundDevice)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
