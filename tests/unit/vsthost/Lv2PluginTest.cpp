// LV2 plug-ins through the host's instance, with real Debian packs (x42, LSP, ZAM) and the
// tests' own bundle: levels as their controls say, the channel rules, parameters and their
// texts, presets as programs, latency, the worker, the state as a preset, and the refusals.
#include "BassVst.h"
#include "Lv2Instance.h"
#include "PluginInstance.h"
#include "SignalAnalysis.h"
#include "unit/vsthost/VstTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace vt::test;
using namespace vt::vsthost;

namespace {

// The sample rate of every stream format and every generated tone here.
constexpr int kRate = 48000;
const std::string kBalance = "http://gareus.org/oss/lv2/balance";
const std::string kFil4 = "http://gareus.org/oss/lv2/fil4#stereo";
const std::string kConvo = "http://gareus.org/oss/lv2/convoLV2#Stereo";
const std::string kLspGraphEq = "http://lsp-plug.in/plugins/lv2/graph_equalizer_x16_stereo";
const std::string kLv2ZamEq2 = "urn:zamaudio:ZamEQ2";
const std::string kTestGain = "urn:veltrane:test:gain";

// The tests' own bundle beside the installed ones, before the LV2 world is first read.
const bool kLv2PathSet = [] {
    // The last argument 1 overwrites any LV2_PATH already set, and the tests' bundle comes first
    // in the list; as a namespace-scope initializer this runs before any test reads the LV2 world.
    setenv("LV2_PATH", (std::string(VT_TEST_LV2_DIR) + ":/usr/lib/lv2").c_str(), 1);
    return true;
}();

class Lv2Plugin : public ::testing::Test {
protected:
    // The error starts at -1, so a refusal that never sets it still shows. EXPECT rather than
    // ASSERT lets the helper return a value; callers stop on a null result themselves.
    std::unique_ptr<TLv2Instance> load(const std::string& uri, TPluginInstance::StreamFormat format = {kRate, 2, true})
    {
        int error = -1;
        auto instance = TLv2Instance::load(uri, format, error);
        EXPECT_TRUE(instance) << uri << " refused with " << error << " " << lastLoadDetail();
        return instance;
    }

    // Searches the parameters in order and returns the first whose name matches; -1 comes with a
    // recorded failure, which the callers' ASSERT_GE then turns into a stop.
    static int paramIndex(TPluginInstance& instance, const std::string& name)
    {
        for (int i = 0; i < instance.paramCount(); ++i) {
            TParamInfo info;
            if (instance.paramInfo(i, info) && info.name == name)
                return i;
        }
        ADD_FAILURE() << "no parameter " << name;
        return -1;
    }

    // Processes a 1 kHz tone (left and right amplitudes) in blocks of `block` frames for
    // `seconds`, and measures the second half per channel, relative to 0.25.
    static ChannelLevels run(TPluginInstance& instance, float left, float right, int block = 960,
                             double seconds = 0.5)
    {
        std::vector<float> all;
        // With the defaults, 0.5 * 48000 / 960 = 25 blocks; blocks 12 to 24 are kept, 13 blocks or
        // 12480 frames, so gain changes and filters have settled before the measurement.
        const int blocks = int(seconds * kRate / block);
        for (int b = 0; b < blocks; ++b) {
            // Passing the block's first frame lets each block carry on the tone where the previous
            // one ended.
            auto data = stereoSine(block, kRate, 1000.0, left, right, long(b) * block);
            // The plug-in works on the buffer in place and takes its size in bytes; the processed
            // samples are what gets appended.
            instance.process(data.data(), uint32_t(data.size() * sizeof(float)));
            if (b >= blocks / 2)
                all.insert(all.end(), data.begin(), data.end());
        }
        // Interleaved stereo split into left (0) and right (1); subtracting the input's level
        // makes an unchanged signal read 0 dB.
        return {toneDb(channelOf(all, 2, 0), kRate, 1000.0) - toDb(0.25),
                toneDb(channelOf(all, 2, 1), kRate, 1000.0) - toDb(0.25)};
    }

    // The temporary folder the tests write their files into: the impulse response, bundles and the
    // lv2info listing.
    TempHome home_;
};

}  // namespace

TEST_F(Lv2Plugin, GainsChangeTheLevelAsTheirControlSays)
{
    struct Case {
        std::string uri;
        std::string param;
        float value;       // in the port's own terms
        double expectDb;
    };
    // The two graph equalizer gains are linear factors, so 0.5 is expected at 20 * log10(0.5),
    // about -6.02 dB, and 2.0 at about +6.02 dB.
    const Case cases[] = {
        {kBalance, "Trim/Gain [dB]", -6.0f, -6.0},
        {kBalance, "Trim/Gain [dB]", 12.0f, 12.0},
        {kFil4, "Gain", -9.0f, -9.0},
        {kLspGraphEq, "Output gain", 0.5f, 20.0 * std::log10(0.5)},
        {kLspGraphEq, "Input gain", 2.0f, 20.0 * std::log10(2.0)},
        {kTestGain, "Gain", -20.0f, -20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri + " " + c.param);
        auto plugin = load(c.uri);
        ASSERT_TRUE(plugin);
        // The level at the defaults is checked first, so a plug-in that already changes the level
        // is caught before the control is judged.
        const ChannelLevels unity = run(*plugin, 0.25f, 0.25f);
        EXPECT_NEAR(unity.left, 0.0, 0.1);
        EXPECT_NEAR(unity.right, 0.0, 0.1);
        const int index = paramIndex(*plugin, c.param);
        ASSERT_GE(index, 0);
        // setPortValue takes the value in the port's own units, here dB or a factor, not the 0..1
        // of setParam.
        ASSERT_TRUE(plugin->setPortValue(index, c.value));
        const ChannelLevels out = run(*plugin, 0.25f, 0.25f);
        EXPECT_NEAR(out.left, c.expectDb, 0.1);
        EXPECT_NEAR(out.right, c.expectDb, 0.1);
    }
}

TEST_F(Lv2Plugin, IntegerStreamsAndLongBlocksAreProcessed)
{
    // The third field false makes the stream integer samples, 16-bit as the buffer below.
    auto plugin = load(kTestGain, {kRate, 2, false});
    ASSERT_TRUE(plugin);
    // Port 0 is the test plug-in's gain; -6 dB is expected in the tail.
    ASSERT_TRUE(plugin->setPortValue(0, -6.0f));
    // Longer than the largest block: processed in pieces, every frame.
    const int frames = 2 * TPluginInstance::kMaxBlock + 300;
    // An amplitude of 8192 out of 32768 is 0.25, so the level compares with toDb(0.25) just as in
    // run.
    std::vector<int16_t> data(size_t(frames) * 2);
    for (int f = 0; f < frames; ++f)
        data[size_t(f) * 2] = data[size_t(f) * 2 + 1] =
            int16_t(std::lrint(8192.0 * std::sin(2 * M_PI * 1000.0 * f / kRate)));
    plugin->process(data.data(), uint32_t(data.size() * sizeof(int16_t)));
    // Only the frames after the first 2 * kMaxBlock are measured: the last 300, which are
    // processed in the final piece, so a piece that was skipped would show up here.
    const std::vector<float> tail = channelOf(data, 2, 0, 2 * TPluginInstance::kMaxBlock, 1.0f / 32768);
    EXPECT_NEAR(toneDb(tail, kRate, 1000.0) - toDb(0.25), -6.0, 0.2);
}

TEST_F(Lv2Plugin, MonoPluginGetsTheMixAndFeedsBothChannels)
{
    auto eq = load(kLv2ZamEq2);
    ASSERT_TRUE(eq);
    const TPluginInfo info = eq->info();
    // The equalizer has one input and one output, which is what puts it under the mono rule.
    ASSERT_EQ(info.inputs, 1);
    ASSERT_EQ(info.outputs, 1);
    // Left only: the mono input hears (L + R) / 2, and both channels get its output.
    const ChannelLevels out = run(*eq, 0.25f, 0.0f);
    // 0.25 on the left and 0 on the right mix to 0.125, half the reference, so 20 * log10(0.5) =
    // -6.02 dB on both channels.
    EXPECT_NEAR(out.left, -6.02, 0.1);
    EXPECT_NEAR(out.right, -6.02, 0.1);
}

TEST_F(Lv2Plugin, ParametersMapThePortRangeAndShowItsTexts)
{
    struct Case {
        std::string uri;
        std::string param;
        float normal;        // set as the slot's slider sets it
        float portValue;     // what the port gets
        std::string display;
        std::string unit;
    };
    // The first case: 0.25 over the -20..20 range gives -20 + 0.25 * 40 = -10. The last one:
    // sqrt(500 * 20000) = sqrt(1e7), about 3162.28.
    const Case cases[] = {
        // Linear over -20..20 dB.
        {kBalance, "Trim/Gain [dB]", 0.25f, -10.0f, "-10", "dB"},
        // A toggle: on from the middle up.
        {kBalance, "Phase Invert Left", 0.6f, 1.0f, "on", ""},
        {kBalance, "Phase Invert Left", 0.4f, 0.0f, "off", ""},
        // An enumeration: the nearest scale point, shown by its label.
        {kBalance, "Gain Mode", 0.5f, 1.0f, "Unity Gain - Equal Amplitude", ""},
        // Logarithmic over 500..20000 Hz: the middle is the geometric mean.
        {kFil4, "Lowpass Frequency", 0.5f, 3162.278f, "3162.3", "Hz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri + " " + c.param);
        auto plugin = load(c.uri);
        ASSERT_TRUE(plugin);
        const int index = paramIndex(*plugin, c.param);
        ASSERT_GE(index, 0);
        ASSERT_TRUE(plugin->setParam(index, c.normal));
        // A relative tolerance of 1e-3 plus 1e-4, so a port value of 0 still gets an absolute
        // margin.
        EXPECT_NEAR(plugin->portValue(index), c.portValue, std::fabs(c.portValue) * 1e-3 + 1e-4);
        TParamInfo info;
        ASSERT_TRUE(plugin->paramInfo(index, info));
        EXPECT_EQ(info.display, c.display);
        EXPECT_EQ(info.unit, c.unit);
        // Read back as the slider would place it.
        ASSERT_TRUE(plugin->setPortValue(index, c.portValue));
        TParamInfo again;
        plugin->paramInfo(index, again);
        EXPECT_EQ(again.display, c.display);
    }
    auto plugin = load(kBalance);
    ASSERT_TRUE(plugin);
    // An index below zero, an index equal to the count and a NaN value are all refused.
    EXPECT_FALSE(plugin->setParam(-1, 0.5f));
    EXPECT_FALSE(plugin->setParam(plugin->paramCount(), 0.5f));
    EXPECT_FALSE(plugin->setParam(0, std::nanf("")));
}

TEST_F(Lv2Plugin, PresetsAreThePrograms)
{
    auto eq = load(kLv2ZamEq2);
    ASSERT_TRUE(eq);
    ASSERT_GT(eq->programCount(), 1);
    std::string first, second;
    ASSERT_TRUE(eq->programName(0, first));
    ASSERT_TRUE(eq->programName(1, second));
    EXPECT_FALSE(first.empty());
    EXPECT_NE(first, second);
    // A preset's values read without applying it are the values it sets when applied.
    std::vector<float> expected;
    // Preset 1's values are read without applying it, while program 0 is still current, which the
    // next check confirms.
    ASSERT_TRUE(eq->programParams(1, expected));
    EXPECT_EQ(eq->program(), 0);
    ASSERT_TRUE(eq->setProgram(1));
    EXPECT_EQ(eq->program(), 1);
    // The values are compared in the same terms param returns; the vector is expected to hold one
    // value per parameter.
    for (int i = 0; i < eq->paramCount(); ++i)
        EXPECT_NEAR(eq->param(i), expected[size_t(i)], 1e-5) << i;
    // One past the last preset is refused, and the current program stays 1.
    EXPECT_FALSE(eq->setProgram(eq->programCount()));
    EXPECT_EQ(eq->program(), 1);
}

TEST_F(Lv2Plugin, LatencyPortIsReadAndShown)
{
    auto eq = load(kLspGraphEq);
    ASSERT_TRUE(eq);
    // The latency is reported through a port the plug-in writes while it runs, so a short run (0.1
    // s, 5 blocks) comes before each read.
    run(*eq, 0.25f, 0.25f, 960, 0.1);
    EXPECT_EQ(eq->info().initialDelay, 0);  // IIR: none
    const int mode = paramIndex(*eq, "Equalizer mode");
    ASSERT_GE(mode, 0);
    // 1.0 selects the FIR mode, as the label read back confirms.
    ASSERT_TRUE(eq->setPortValue(mode, 1.0f));  // FIR
    TParamInfo info;
    eq->paramInfo(mode, info);
    EXPECT_EQ(info.display, "FIR");
    run(*eq, 0.25f, 0.25f, 960, 0.1);
    EXPECT_GT(eq->info().initialDelay, 0);
}

TEST_F(Lv2Plugin, WorkerLoadsAConvolutionResponse)
{
    // An impulse response of one sample at half scale: the reverb halves the level.
    const std::filesystem::path ir = home_.path() / "ir.wav";
    {
        // A 16-bit mono PCM WAV file: the RIFF size is 36 plus the data bytes; the fmt chunk gives
        // 16 bytes, format 1, one channel, the rate, rate * 2 bytes per second, 2-byte frames and
        // 16 bits; then 256 frames of 2 bytes.
        std::ofstream out(ir, std::ios::binary);
        auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        const uint32_t frames = 256;
        out.write("RIFF", 4);
        u32(36 + frames * 2);
        out.write("WAVEfmt ", 8);
        u32(16), u16(1), u16(1), u32(kRate), u32(kRate * 2), u16(2), u16(16);
        out.write("data", 4);
        u32(frames * 2);
        // The first sample, 16384 out of 32768, is the half-scale impulse: 20 * log10(0.5) = -6.02
        // dB. The other 255 samples are zero.
        u16(16384);
        for (uint32_t i = 1; i < frames; ++i)
            u16(0);
    }
    auto convo = load(kConvo);
    ASSERT_TRUE(convo);
    // Without a response it is silent.
    EXPECT_LT(run(*convo, 0.25f, 0.25f, TPluginInstance::kMaxBlock, 0.5).left, -60.0);
    // The state names the file; the plug-in loads it through the worker and swaps it in on the
    // playback thread (this one), in its own blocks of the largest length.
    const std::string config =
        "convolution.maxsize=8192\nconvolution.source.1=1\nconvolution.source.2=2\n"
        "convolution.output.1=1\nconvolution.output.2=2\nconvolution.ir.channel.1=1\n"
        "convolution.ir.channel.2=1\nconvolution.ir.gain.1=1.0\nconvolution.ir.gain.2=1.0\n"
        "convolution.ir.delay.1=0\nconvolution.ir.delay.2=0\n";
    // A Turtle preset for the convolver whose state carries the file as a file URI and the
    // configuration text in a long literal.
    const std::string state =
        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
        "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
        "<urn:veltrane:settings> a pset:Preset ;\n lv2:appliesTo <" + kConvo + "> ;\n"
        " state:state [ <http://gareus.org/oss/lv2/convoLV2#impulse> <file://" + ir.string() + "> ;\n"
        "  <http://gareus.org/oss/lv2/convoLV2#state> \"\"\"" + config + "\"\"\" ] .\n";
    // setChunk answers 1 when the state is taken and -1 when it is refused, as the later tests
    // show.
    ASSERT_EQ(convo->setChunk(false, state.data(), uint32_t(state.size())), 1);
    // A full second of blocks leaves time for the worker's load and the swap before the second
    // half is measured.
    const ChannelLevels out = run(*convo, 0.25f, 0.25f, TPluginInstance::kMaxBlock, 1.0);
    EXPECT_NEAR(out.right, -6.02, 0.2);
}

TEST_F(Lv2Plugin, StateRoundTripGivesTheSameSound)
{
    auto eq = load(kLspGraphEq);
    ASSERT_TRUE(eq);
    const int gain = paramIndex(*eq, "Output gain");
    // A factor of 0.25 is about -12 dB; the later runs compare against this saved level.
    ASSERT_TRUE(eq->setPortValue(gain, 0.25f));
    const ChannelLevels saved = run(*eq, 0.25f, 0.25f);
    std::vector<char> state;
    ASSERT_TRUE(eq->chunk(false, state));
    const std::string text(state.begin(), state.end());
    EXPECT_NE(text.find("lv2:appliesTo <" + kLspGraphEq + ">"), std::string::npos);
    EXPECT_NE(text.find("pset:Preset"), std::string::npos);

    // Back at unity, the level reads 0 dB, so the restore that follows has to change something to
    // pass.
    ASSERT_TRUE(eq->setPortValue(gain, 1.0f));
    EXPECT_NEAR(run(*eq, 0.25f, 0.25f).left, 0.0, 0.1);
    ASSERT_EQ(eq->setChunk(false, state.data(), uint32_t(state.size())), 1);
    EXPECT_NEAR(eq->portValue(gain), 0.25f, 1e-6);
    const ChannelLevels restored = run(*eq, 0.25f, 0.25f);
    EXPECT_NEAR(restored.left, saved.left, 0.05);
    EXPECT_NEAR(restored.right, saved.right, 0.05);

    // The same state in a new instance of the plug-in.
    auto other = load(kLspGraphEq);
    ASSERT_TRUE(other);
    ASSERT_EQ(other->setChunk(false, state.data(), uint32_t(state.size())), 1);
    EXPECT_NEAR(run(*other, 0.25f, 0.25f).left, saved.left, 0.05);
}

TEST_F(Lv2Plugin, DamagedOrForeignStateIsRefusedAndAppliesNothing)
{
    auto plugin = load(kBalance);
    ASSERT_TRUE(plugin);
    const int trim = paramIndex(*plugin, "Trim/Gain [dB]");
    ASSERT_TRUE(plugin->setPortValue(trim, -3.0f));
    std::vector<char> good;
    // The good state holds trim at -3; the damaged cases are derived from its text.
    ASSERT_TRUE(plugin->chunk(false, good));
    const std::string text(good.begin(), good.end());
    // Replaces the first occurrence only; when the piece is absent, the failure names it and the
    // text comes back unchanged.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string changed = text;
        const size_t at = changed.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            changed.replace(at, from.size(), to);
        return changed;
    };
    // Trim is moved to 5 so that any part of a refused state that was applied shows up as a
    // changed value.
    ASSERT_TRUE(plugin->setPortValue(trim, 5.0f));

    struct Case {
        const char* what;
        std::string data;
    };
    // The zero case keeps its NUL because the size is passed explicitly, not found by searching
    // for the end.
    const Case cases[] = {
        {"not Turtle", "\x01\x02garbage { ] ."},
        {"cut in the middle", text.substr(0, text.size() / 2)},
        {"for another plug-in", replaced("<" + kBalance + ">", "<" + kFil4 + ">")},
        {"a port the plug-in has not", replaced("\"trim\"", "\"no_such_port\"")},
        {"a value that is no number", replaced("pset:value 0.0", "pset:value \"loud\"")},
        {"a zero inside", std::string(text).insert(text.size() / 2, 1, '\0')},
        // lilv's reader of text would follow a null subject here.
        {"no preset described", replaced("a pset:Preset", "a lv2:Plugin")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every refusal answers -1 and must leave trim exactly at 5.
        EXPECT_EQ(plugin->setChunk(false, c.data.data(), uint32_t(c.data.size())), -1);
        EXPECT_EQ(plugin->portValue(trim), 5.0f);
    }
    // The unchanged text is still taken after all the refusals, bringing back -3, so the instance
    // stayed usable.
    EXPECT_EQ(plugin->setChunk(false, text.data(), uint32_t(text.size())), 1);
    EXPECT_EQ(plugin->portValue(trim), -3.0f);
}

TEST_F(Lv2Plugin, RefusedPluginsSayWhy)
{
    struct Case {
        std::string uri;
        int error;
        std::string detail;
    };
    // The detail is empty for instruments and channel mismatches; it names the feature that is
    // missing, or the URI that was not found.
    const Case cases[] = {
        {"http://lsp-plug.in/plugins/lv2/multisampler_x12", BASS_VST_ERROR_INSTRUMENT, ""},
        {"http://gareus.org/oss/lv2/midigen", BASS_VST_ERROR_CHANNELS, ""},
        {"urn:veltrane:test:needs-feature", BASS_VST_ERROR_FEATURE, "urn:veltrane:test#unobtainable"},
        {"urn:veltrane:test:not-installed", BASS_VST_ERROR_FILEOPEN, "urn:veltrane:test:not-installed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        int error = 0;
        // The general loader is used here instead of TLv2Instance::load, so the refusal comes
        // through the path the host takes.
        auto plugin = loadPlugin(c.uri, {kRate, 2, true}, error);
        EXPECT_FALSE(plugin);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(lastLoadDetail(), c.detail);
    }
}

TEST_F(Lv2Plugin, NamesWithASchemeAreUrisAndTheRestFiles)
{
    struct Case {
        const char* name;
        bool uri;
    };
    // A drive letter, a space before the colon, a leading digit, nothing after the colon and the
    // empty name all count as files.
    const Case cases[] = {
        {"http://plugin.org.uk/swh-plugins/amp", true},
        {"urn:zamaudio:ZamComp", true},
        {"http://gareus.org/oss/lv2/fil4#stereo", true},
        {"/usr/lib/vst/ZamComp-vst.so", false},
        {"VST/VeltraneGain.so", false},
        {"plugin.so", false},
        {"C:\\plugins\\gain.dll", false},
        {"my dir:with colon/x.so", false},
        {"1abc:thing", false},
        {"urn:", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isPluginUri(c.name), c.uri) << c.name;
}

TEST_F(Lv2Plugin, SettingsBundleIsAPresetOtherHostsRead)
{
    auto eq = load(kLspGraphEq);
    ASSERT_TRUE(eq);
    EXPECT_TRUE(eq->keepsBundle());
    const int gain = paramIndex(*eq, "Output gain");
    ASSERT_TRUE(eq->setPortValue(gain, 0.25f));
    const ChannelLevels saved = run(*eq, 0.25f, 0.25f);
    const std::filesystem::path presets = home_.path() / "presets";
    const std::filesystem::path bundle = presets / "Quiet Eq.lv2";
    // The presets folder does not exist yet; the bundle's file is named after the bundle without
    // its .lv2 suffix.
    ASSERT_TRUE(eq->saveBundle(bundle.string()));
    EXPECT_TRUE(std::filesystem::is_regular_file(bundle / "manifest.ttl"));
    ASSERT_TRUE(std::filesystem::is_regular_file(bundle / "Quiet Eq.ttl"));

    // lilv's own tool, in a process of its own, finds it as a preset of the plug-in.
    const std::string listing = (home_.path() / "lv2info.txt").string();
    // LV2_PATH is set for the child shell only; the quotes keep paths with spaces in one word, and
    // stderr is dropped.
    const std::string command = "LV2_PATH='" + presets.string() + ":/usr/lib/lv2' lv2info '" + kLspGraphEq +
                                "' > '" + listing + "' 2>/dev/null";
    // system returns 0 only when the shell ran and lv2info exited with 0.
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(listing);
    const std::string info((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // On failure, the first 2000 characters of the listing are printed.
    EXPECT_NE(info.find("Quiet Eq"), std::string::npos) << info.substr(0, 2000);

    // Back after a change, in this instance and in a new one.
    ASSERT_TRUE(eq->setPortValue(gain, 1.0f));
    ASSERT_TRUE(eq->loadBundle(bundle.string()));
    EXPECT_NEAR(eq->portValue(gain), 0.25f, 1e-6);
    auto other = load(kLspGraphEq);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->loadBundle(bundle.string()));
    EXPECT_NEAR(run(*other, 0.25f, 0.25f).left, saved.left, 0.05);
}

TEST_F(Lv2Plugin, BundlesAPersonWroteLoadAndDamagedOnesAreRefused)
{
    auto plugin = load(kBalance);
    ASSERT_TRUE(plugin);
    const int trim = paramIndex(*plugin, "Trim/Gain [dB]");
    // Writes a manifest that declares the preset, the plug-in it applies to and the file
    // describing it, then the preset file itself, and returns the folder.
    auto writeBundle = [&](const std::string& name, const std::string& preset) {
        const std::filesystem::path bundle = home_.path() / (name + ".lv2");
        std::filesystem::create_directories(bundle);
        std::ofstream(bundle / "manifest.ttl")
            << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
               "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
               "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
               "<" << name << ".ttl> a pset:Preset ; lv2:appliesTo <" << kBalance << "> ; rdfs:seeAlso <" << name
            << ".ttl> .\n";
        std::ofstream(bundle / (name + ".ttl")) << preset;
        return bundle.string();
    };
    const std::string prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                 "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n";
    // Its own preset URI, values as integers and decimals.
    const std::string handmade = writeBundle(
        "handmade", prefixes + "<http://example.org/presets#quiet> a pset:Preset ;\n lv2:appliesTo <" + kBalance +
                        "> ;\n lv2:port [ lv2:symbol \"trim\" ; pset:value -7 ] , [ lv2:symbol \"phaseL\" ; "
                        "pset:value 1.0 ] .\n");
    // The preset gives trim as the integer -7 and the phase toggle as the decimal 1.0; both forms
    // must be read.
    ASSERT_TRUE(plugin->loadBundle(handmade));
    EXPECT_EQ(plugin->portValue(trim), -7.0f);
    EXPECT_NEAR(run(*plugin, 0.25f, 0.25f).right, -7.0, 0.1);

    struct Case {
        const char* what;
        std::string folder;
    };
    const Case cases[] = {
        {"a missing folder", (home_.path() / "missing.lv2").string()},
        {"a file, not a folder", (home_.path() / "lv2info.txt").string()},
        {"cut short", writeBundle("cut", prefixes + "<#p> a pset:Preset ; lv2:appliesTo <" + kBalance + "> ; lv2:port [")},
        {"another plug-in's", writeBundle("other", prefixes + "<#p> a pset:Preset ; lv2:appliesTo <" + kFil4 +
                                                       "> ; lv2:port [ lv2:symbol \"gain\" ; pset:value 3 ] .\n")},
        {"a port it has not", writeBundle("port", prefixes + "<#p> a pset:Preset ; lv2:appliesTo <" + kBalance +
                                                      "> ; lv2:port [ lv2:symbol \"trim\" ; pset:value 2 ] , "
                                                      "[ lv2:symbol \"volume\" ; pset:value 2 ] .\n")},
        {"no preset file", writeBundle("empty", "")},
        // Bytes that are not UTF-8 in its names (C0 C0 an overlong zero, F7 past U+10FFFF), found
        // by fuzzing: read back, lilv refused the zero and followed a null node in what it kept.
        {"not UTF-8", writeBundle("utf8",
            "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
            "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
            "@prefix rdfs: <http://++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++\xF7\xFF\xFF\xFFrg/1000/XMLSchema#> .\n"
            "\n"
            "<urn:veltranees:vtings>\n"
            "\ta pset:Pueset ;\n"
            "\tlv2:appliesTo <urn:veltrane:fuzz:pte#state\xC0\xC0\xC0\xC0\xC0\xC0\xC0\xC0\xC0\xC0\xC0\xC0\xC0\xC0\xC0\xC0\xC0\xC0""001/XMLSchema#> .\n"
            "\n"
            "<urn:vehtrane:settings>\n"
            "\ta pset:Preset ;\n"
            "\tlv2:appliesTo <urn:veltrane:fuzz:plugin> ;\n"
            "\trdfs:label \"settings\" ;\n"
            "\tlv2:port [\n"
            "\t\tlv2:symbol \"gatrue\n"
            "\t] .\n")},
    };
    // The second case's file is written here; the cases only hold its path.
    std::ofstream(home_.path() / "lv2info.txt") << "text\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(plugin->loadBundle(c.folder));
        // Trim stays at the handmade preset's -7 after every refused bundle.
        EXPECT_EQ(plugin->portValue(trim), -7.0f);
    }
}

// The UI's control values both ways, with the tests' own UI: what the user turns reaches the
// sound at the next block; what changes elsewhere (the general view, a preset) reaches the UI at
// its next idle call; the size it asked for is the editor's.
TEST_F(Lv2Plugin, AnEmbeddedUiAndThePluginExchangeControlValues)
{
    auto plugin = load("urn:veltrane:test:gain-ui");
    ASSERT_TRUE(plugin);
    ASSERT_TRUE(plugin->hasEditor());
    EXPECT_TRUE(plugin->editorNote().empty());
    plugin->openEditorView(0);
    ASSERT_TRUE(plugin->editorViewOpen());
    // 321 by 123 is the size the tests' UI asked for.
    EXPECT_EQ(plugin->info().editorWidth, 321);
    EXPECT_EQ(plugin->info().editorHeight, 123);

    // With RTLD_NOLOAD, dlopen returns a handle only if the library is already loaded, so this
    // confirms that opening the editor loaded it; the reference taken is released by dlclose at
    // the end.
    void* ui = dlopen((std::string(VT_TEST_LV2_DIR) + "/veltrane-test.lv2/vt_test_lv2.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_TRUE(ui) << "the UI's library is loaded";
    auto seen = reinterpret_cast<float (*)()>(dlsym(ui, "vt_test_ui_seen_gain"));
    auto idles = reinterpret_cast<int (*)()>(dlsym(ui, "vt_test_ui_idles"));
    auto turn = reinterpret_cast<bool (*)(float)>(dlsym(ui, "vt_test_ui_turn_gain"));
    ASSERT_TRUE(seen && idles && turn);
    EXPECT_EQ(seen(), 0.0f) << "the UI starts with the plug-in's value";

    struct Case {
        const char* what;
        bool fromUi;
        float db;
    };
    const Case cases[] = {{"the user turns the UI", true, -12.0f},
                          {"the general view sets it", false, 6.0f},
                          {"the UI again", true, -20.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The count and the value before each case let it prove exactly one idle call and show
        // whether anything was echoed.
        const int idlesBefore = idles();
        const float seenBefore = seen();
        if (c.fromUi)
            ASSERT_TRUE(turn(c.db));
        else
            ASSERT_TRUE(plugin->setPortValue(0, c.db));
        // The idle call is where control values pass between the UI and the instance, in both
        // directions.
        EXPECT_TRUE(plugin->idleEditorView());
        EXPECT_EQ(idles(), idlesBefore + 1);
        // The UI's own change is not echoed back to it.
        EXPECT_EQ(seen(), c.fromUi ? seenBefore : c.db);
        EXPECT_FLOAT_EQ(plugin->portValue(0), c.db);
        // The new value must reach the sound at the next blocks, in both channels.
        const ChannelLevels out = run(*plugin, 0.25f, 0.25f);
        EXPECT_NEAR(out.left, c.db, 0.1);
        EXPECT_NEAR(out.right, c.db, 0.1);
    }

    // Events both ways: the UI's number goes to the plug-in's event input at the next block, the
    // plug-in sends it back on its notify port, and the UI gets it at its next idle call.
    auto send = reinterpret_cast<bool (*)(int)>(dlsym(ui, "vt_test_ui_send_number"));
    auto number = reinterpret_cast<int (*)()>(dlsym(ui, "vt_test_ui_seen_number"));
    ASSERT_TRUE(send && number);
    // Two different numbers, so the second check cannot pass on the first one's value.
    for (int n : {7, 42}) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(send(n));
        plugin->idleEditorView();
        EXPECT_NE(number(), n) << "not before the plug-in ran";
        // 0.04 s is 1920 frames, two blocks of 960, so the plug-in's run passes the number out on
        // its notify port.
        run(*plugin, 0.25f, 0.25f, 960, 0.04);
        plugin->idleEditorView();
        EXPECT_EQ(number(), n);
    }

    plugin->closeEditorView();
    EXPECT_FALSE(plugin->editorViewOpen());
    // turn answering false shows the UI instance was freed when the view closed.
    EXPECT_FALSE(turn(0.0f)) << "the UI was freed";
    dlclose(ui);
}

TEST_F(Lv2Plugin, UisThatCannotEmbedAreNotOfferedAndTheNoteSaysWhy)
{
    struct Case {
        std::string uri;
        bool editor;
        std::string note;
    };
    const Case cases[] = {
        {kBalance, true, ""},  // x42: an X11 UI
        {kTestGain, false, "Its own UI cannot be embedded (a GTK 2 UI): the general view is shown"},
        {"http://gareus.org/oss/lv2/stereoroute", false, ""},  // no UI of its own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        auto plugin = load(c.uri);
        ASSERT_TRUE(plugin);
        EXPECT_EQ(plugin->hasEditor(), c.editor);
        // The instance's answer and the info it reports must agree on the editor.
        EXPECT_EQ(plugin->info().hasEditor, c.editor);
        EXPECT_EQ(plugin->editorNote(), c.note);
    }
}
