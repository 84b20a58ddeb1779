// The host library's two plug-in formats side by side: the cost of one second of 48 kHz stereo
// through the same LSP effect as an LV2 plug-in and as a VST 2 plug-in (LSP ships both), in the
// 20 ms blocks the playback thread hands over; and the time lilv takes to read every installed
// LV2 bundle, which the first LV2 plug-in of a run waits for.
#include <benchmark/benchmark.h>

#include <lilv/lilv.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "PluginInstance.h"

using namespace vt::vsthost;

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = kRate / 50;

const char* kPlugins[] = {
    "http://lsp-plug.in/plugins/lv2/graph_equalizer_x16_stereo",
    "/usr/lib/vst/lsp-plugins/graph-equalizer-x16-stereo.so",
};

// LSP asks for its settings file in HOME: a private one that has it.
void privateHome()
{
    static bool done = false;
    if (done)
        return;
    char pattern[] = "/tmp/vt-lv2bench-XXXXXX";
    const std::filesystem::path home = mkdtemp(pattern);
    std::filesystem::create_directories(home / ".config/lsp-plugins");
    std::ofstream(home / ".config/lsp-plugins/lsp-plugins.cfg") << "lsp_plugins_version = \"1.2.5\"\n";
    setenv("HOME", home.c_str(), 1);
    done = true;
}

void BM_PluginSecond(benchmark::State& state)
{
    privateHome();
    const std::string name = kPlugins[state.range(0)];
    state.SetLabel(isPluginUri(name) ? "LV2" : "VST 2");
    int error = 0;
    std::unique_ptr<TPluginInstance> plugin = loadPlugin(name, {kRate, 2, true}, error);
    if (!plugin) {
        state.SkipWithError(("not loaded: " + name).c_str());
        return;
    }
    std::vector<float> second(size_t(kRate) * 2);
    for (int i = 0; i < kRate; ++i)
        second[size_t(i) * 2] = second[size_t(i) * 2 + 1] = 0.25f * float(std::sin(2 * M_PI * 1000.0 * i / kRate));
    std::vector<float> block(size_t(kBlock) * 2);
    for (auto _ : state) {
        for (int at = 0; at < kRate; at += kBlock) {
            std::copy(second.begin() + long(at) * 2, second.begin() + long(at + kBlock) * 2, block.begin());
            plugin->process(block.data(), uint32_t(block.size() * sizeof(float)));
        }
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["share_of_real_time"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PluginSecond)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Lv2WorldLoad(benchmark::State& state)
{
    size_t plugins = 0;
    for (auto _ : state) {
        LilvWorld* world = lilv_world_new();
        lilv_world_load_all(world);
        plugins = lilv_plugins_size(lilv_world_get_all_plugins(world));
        lilv_world_free(world);
    }
    state.counters["plugins"] = double(plugins);
}
BENCHMARK(BM_Lv2WorldLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
