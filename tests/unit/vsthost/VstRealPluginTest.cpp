// The host's plug-in instance with real Debian plug-ins: levels through known settings, the
// channel layouts, bank chunks, refusals, and unloading that leaves nothing mapped.
#include "TestFiles.h"
#include "VstEditor.h"
#include "VstInstance.h"
#include "SignalAnalysis.h"
#include "unit/vsthost/VstTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

using namespace vt::test;
using namespace vt::vsthost;

namespace {

constexpr int kRate = 44100;

class VstRealPlugin : public ::testing::Test {
protected:
    std::unique_ptr<TVstInstance> load(const std::string& path, TVstInstance::StreamFormat format = {kRate, 2, true})
    {
        int error = -1;
        auto instance = TVstInstance::load(path, format, error);
        EXPECT_TRUE(instance) << path << " refused with " << error;
        return instance;
    }

    static int paramIndex(TVstInstance& instance, const char* name)
    {
        for (int i = 0; i < instance.paramCount(); ++i) {
            TParamInfo info;
            if (instance.paramInfo(i, info) && info.name == name)
                return i;
        }
        ADD_FAILURE() << "no parameter " << name;
        return -1;
    }

    // Processes half a second of a 1 kHz tone (left and right amplitudes) and measures the
    // second half of it per channel.
    static ChannelLevels run(TVstInstance& instance, float left, float right)
    {
        std::vector<float> all;
        for (int b = 0; b < 25; ++b) {
            auto block = stereoSine(882, kRate, 1000.0, left, right, long(b) * 882);
            instance.process(block.data(), uint32_t(block.size() * sizeof(float)));
            if (b >= 12)
                all.insert(all.end(), block.begin(), block.end());
        }
        return {toneDb(channelOf(all, 2, 0), kRate, 1000.0), toneDb(channelOf(all, 2, 1), kRate, 1000.0)};
    }

    TempHome home_;
};

}  // namespace

TEST_F(VstRealPlugin, ThreeBandEqMasterAtZeroIsMinus24Db)
{
    auto eq = load(k3BandEq);
    ASSERT_TRUE(eq);
    const ChannelLevels unity = run(*eq, 0.25f, 0.25f);
    EXPECT_NEAR(unity.left, toDb(0.25), 0.2);
    const int master = paramIndex(*eq, "Master");
    ASSERT_GE(master, 0);
    ASSERT_TRUE(eq->setParam(master, 0.0f));
    const ChannelLevels out = run(*eq, 0.25f, 0.25f);
    EXPECT_NEAR(out.left - toDb(0.25), -24.0, 0.2);
    EXPECT_NEAR(out.right - toDb(0.25), -24.0, 0.2);
}

TEST_F(VstRealPlugin, ZamEq2IsMonoAndActsOnBothChannels)
{
    auto eq = load(kZamEq2);
    ASSERT_TRUE(eq);
    const TPluginInfo info = eq->info();
    ASSERT_EQ(info.inputs, 1);
    ASSERT_EQ(info.outputs, 1);
    const int master = paramIndex(*eq, "Master Gain");
    ASSERT_GE(master, 0);
    ASSERT_TRUE(eq->setParam(master, 0.0f));
    const ChannelLevels same = run(*eq, 0.25f, 0.25f);
    EXPECT_NEAR(same.left - toDb(0.25), -12.0, 0.2);
    EXPECT_NEAR(same.right - toDb(0.25), -12.0, 0.2);
    // The single input hears the mix (L+R)/2: left alone arrives at half level on both sides.
    const ChannelLevels leftOnly = run(*eq, 0.5f, 0.0f);
    EXPECT_NEAR(leftOnly.left - toDb(0.25), -12.0, 0.2);
    EXPECT_NEAR(leftOnly.right - toDb(0.25), -12.0, 0.2);
}

TEST_F(VstRealPlugin, ChannelLayoutsAreMapped)
{
    struct Case {
        const char* file;
        unsigned in, out;
        double leftDb, rightDb;  // expected output for a 0.25 tone on the left only
    };
    const double half = toDb(0.125), full = toDb(0.25), silent = -200.0;
    const Case cases[] = {
        // 1 in / 1 out: the mix goes in, the one output goes to both sides.
        {"ZamEQ2-vst.so", 1, 1, half, half},
        // 2 in / 1 out: the one output goes to both sides.
        {"ZamComp-vst.so", 2, 1, full, full},
        // 4 in / 2 out: the side-chain inputs hear silence, which this one imposes on the output.
        {"AmplitudeImposer-vst.so", 4, 2, silent, silent},
        // 3 in / 2 out: stereo passes with an idle side-chain.
        {"ZamCompX2-vst.so", 3, 2, full, silent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto plugin = load(kVstDir + c.file);
        ASSERT_TRUE(plugin);
        const TPluginInfo info = plugin->info();
        EXPECT_EQ(info.inputs, int(c.in));
        EXPECT_EQ(info.outputs, int(c.out));
        const ChannelLevels out = run(*plugin, 0.25f, 0.0f);
        if (c.leftDb <= silent)
            EXPECT_LT(out.left, -90.0);
        else
            EXPECT_NEAR(out.left, c.leftDb, 0.3);
        if (c.rightDb <= silent)
            EXPECT_LT(out.right, -90.0);
        else
            EXPECT_NEAR(out.right, c.rightDb, 0.3);
    }
}

TEST_F(VstRealPlugin, ManyOutputsKeepTheFirstTwo)
{
    // 3BandSplitter: 2 in, 6 out (low, mid, high pairs): the stream gets the low pair, so a
    // low tone passes and a high tone does not.
    auto splitter = load(kVstDir + "3BandSplitter-vst.so");
    ASSERT_TRUE(splitter);
    const TPluginInfo info = splitter->info();
    ASSERT_EQ(info.outputs, 6);
    std::vector<float> low, high;
    for (int b = 0; b < 25; ++b) {
        auto blockLow = stereoSine(882, kRate, 100.0, 0.25f, 0.25f, long(b) * 882);
        splitter->process(blockLow.data(), uint32_t(blockLow.size() * sizeof(float)));
        if (b >= 12)
            low.insert(low.end(), blockLow.begin(), blockLow.end());
    }
    splitter->resume();
    for (int b = 0; b < 25; ++b) {
        auto blockHigh = stereoSine(882, kRate, 8000.0, 0.25f, 0.25f, long(b) * 882);
        splitter->process(blockHigh.data(), uint32_t(blockHigh.size() * sizeof(float)));
        if (b >= 12)
            high.insert(high.end(), blockHigh.begin(), blockHigh.end());
    }
    EXPECT_NEAR(toneDb(channelOf(low, 2, 0), kRate, 100.0), toDb(0.25), 1.0);
    EXPECT_LT(toneDb(channelOf(high, 2, 0), kRate, 8000.0), toDb(0.25) - 20.0);
}

TEST_F(VstRealPlugin, LspBankChunkReadSetBackAndReadAgain)
{
    auto comp = load(kLspCompressor);
    ASSERT_TRUE(comp);
    std::vector<char> first;
    ASSERT_TRUE(comp->chunk(false, first));
    EXPECT_GT(first.size(), 200u);

    // Change a parameter: the bank changes with it.
    const int gainOut = paramIndex(*comp, "g_out");
    ASSERT_GE(gainOut, 0);
    const float original = comp->param(gainOut);
    ASSERT_TRUE(comp->setParam(gainOut, original > 0.5f ? 0.1f : 0.9f));
    std::vector<char> changed;
    ASSERT_TRUE(comp->chunk(false, changed));
    EXPECT_NE(changed, first);

    // Setting the first bank back restores the parameter and the same bank.
    EXPECT_NE(comp->setChunk(false, first.data(), uint32_t(first.size())), 0);
    EXPECT_NEAR(comp->param(gainOut), original, 1e-4);
    std::vector<char> again;
    ASSERT_TRUE(comp->chunk(false, again));
    EXPECT_EQ(again, first);
}

TEST_F(VstRealPlugin, ChunksOnlyFromPluginsThatKeepThem)
{
    auto eq = load(k3BandEq);
    ASSERT_TRUE(eq);
    std::vector<char> data;
    EXPECT_FALSE(eq->chunk(false, data));
    const char bytes[] = "abc";
    EXPECT_EQ(eq->setChunk(false, bytes, 3), 0);
}

// A chunk larger than a bank file may be (64 MiB), or larger than the memory the plug-in points
// at, is refused rather than copied.
TEST_F(VstRealPlugin, ChunksBeyondTheLimitOrTheMemoryBehindThemAreRefused)
{
    const std::string plugins = binDir() + "/../tests/plugins/";
    for (const char* name : {"vt_bad_huge_chunk.so", "vt_bad_chunk_past_mapping.so"}) {
        SCOPED_TRACE(name);
        int error = BASS_VST_OK;
        auto instance = TVstInstance::load(plugins + name, {kRate, 2, true}, error);
        ASSERT_TRUE(instance) << error;
        std::vector<char> data{'x'};
        error = BASS_VST_OK;
        EXPECT_FALSE(instance->chunk(false, data, &error));
        EXPECT_EQ(error, BASS_VST_ERROR_PLUGIN);
        EXPECT_TRUE(data.empty());
    }
}

TEST_F(VstRealPlugin, RefusesWhatIsNotAnEffect)
{
    const std::string textFile = (home_.path() / "notes.so").string();
    std::ofstream(textFile) << "not a library\n";
    const std::string plugins = binDir() + "/../tests/plugins/";
    struct Case {
        std::string path;
        int error;
    };
    const Case cases[] = {
        {"/nonexistent/plugin.so", BASS_VST_ERROR_FILEOPEN},
        {textFile, BASS_VST_ERROR_FILEOPEN},
        {home_.path().string(), BASS_VST_ERROR_FILEOPEN},
        {kLspCore, BASS_VST_ERROR_NOTPLUGIN},
        {"/usr/lib/x86_64-linux-gnu/libm.so.6", BASS_VST_ERROR_NOTPLUGIN},
        {plugins + "vt_bad_null_effect.so", BASS_VST_ERROR_NOTPLUGIN},
        {plugins + "vt_bad_magic.so", BASS_VST_ERROR_NOTPLUGIN},
        {plugins + "vt_bad_no_outputs.so", BASS_VST_ERROR_CHANNELS},
        {plugins + "vt_bad_no_inputs.so", BASS_VST_ERROR_CHANNELS},
        {plugins + "vt_bad_huge_inputs.so", BASS_VST_ERROR_CHANNELS},
        {plugins + "vt_bad_huge_params.so", BASS_VST_ERROR_NOTPLUGIN},
        {plugins + "vt_bad_huge_programs.so", BASS_VST_ERROR_NOTPLUGIN},
        {plugins + "vt_bad_huge_bank.so", BASS_VST_ERROR_NOTPLUGIN},
        {kKars, BASS_VST_ERROR_INSTRUMENT},
        {kVstDir + "Nekobi-vst.so", BASS_VST_ERROR_INSTRUMENT},
        {kVstDir + "lsp-plugins/multisampler-x12.so", BASS_VST_ERROR_INSTRUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        int error = BASS_VST_OK;
        auto instance = TVstInstance::load(c.path, {kRate, 2, true}, error);
        EXPECT_FALSE(instance);
        EXPECT_EQ(error, c.error);
        if (c.path.rfind("/usr/lib/vst/", 0) == 0 || c.path.find("/tests/plugins/") != std::string::npos) {
            EXPECT_FALSE(fileMapped(c.path)) << "a refused plug-in stays loaded";
        }
    }
}

TEST_F(VstRealPlugin, UnloadingLeavesNothingMapped)
{
    const std::string files[] = {k3BandEq, kZamEq2, kLspCompressor, gainPluginPath()};
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        for (int round = 0; round < 2; ++round) {
            auto plugin = load(file);
            ASSERT_TRUE(plugin);
            EXPECT_TRUE(fileMapped(file));
            auto block = stereoSine(882, kRate, 440.0, 0.1f, 0.1f);
            plugin->process(block.data(), uint32_t(block.size() * sizeof(float)));
            plugin.reset();
            EXPECT_FALSE(fileMapped(file)) << "round " << round;
        }
    }
}

// A plug-in that leaves a thread running after its close keeps its library mapped (unmapping it
// would pull the code from under that thread); the host reports it as kept.
TEST_F(VstRealPlugin, LibraryOfAPluginThatLeftAThreadStaysMapped)
{
    const std::string file =
        std::filesystem::canonical(binDir() + "/../tests/plugins/vt_bad_left_thread.so").string();
    int error = 0;
    auto plugin = TVstInstance::load(file, {kRate, 2, true}, error);
    ASSERT_TRUE(plugin) << error;
    EXPECT_FALSE(TVstInstance::libraryKept(file));
    plugin.reset();
    EXPECT_TRUE(fileMapped(file));
    EXPECT_TRUE(TVstInstance::libraryKept(file));
    EXPECT_FALSE(TVstInstance::libraryKept(gainPluginPath()));
}

// A path without a folder names a file in the current directory (the program folder), as the
// window's check for the file reads it; it is not looked up on the library search path.
TEST_F(VstRealPlugin, BareFileNameIsInTheCurrentDirectory)
{
    const vt::test::TTempFolder folder("vt-bare");
    const std::filesystem::path& dir = folder.path();
    std::filesystem::copy_file(gainPluginPath(), dir / "VtGainCopy.so");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    int error = 0;
    auto plugin = TVstInstance::load("VtGainCopy.so", {kRate, 2, true}, error);
    EXPECT_TRUE(plugin) << error;
    plugin.reset();
    std::filesystem::current_path(previous);
}

TEST_F(VstRealPlugin, TwoInstancesOfOneFileKeepTheirOwnState)
{
    auto a = load(k3BandEq);
    auto b = load(k3BandEq);
    ASSERT_TRUE(a && b);
    const int master = paramIndex(*a, "Master");
    ASSERT_TRUE(a->setParam(master, 0.0f));
    EXPECT_FLOAT_EQ(b->param(master), 0.5f);
    EXPECT_NEAR(run(*b, 0.25f, 0.25f).left, toDb(0.25), 0.2);
    EXPECT_NEAR(run(*a, 0.25f, 0.25f).left, toDb(0.25) - 24.0, 0.2);
    a.reset();
    EXPECT_TRUE(fileMapped(k3BandEq)) << "the other instance still uses the file";
    EXPECT_NEAR(run(*b, 0.25f, 0.25f).left, toDb(0.25), 0.2);
    b.reset();
    EXPECT_FALSE(fileMapped(k3BandEq));
}

TEST_F(VstRealPlugin, SixteenBitStreamsThroughARealPlugin)
{
    auto eq = load(k3BandEq, {kRate, 2, false});
    ASSERT_TRUE(eq);
    ASSERT_TRUE(eq->setParam(paramIndex(*eq, "Master"), 0.0f));
    std::vector<int16_t> all;
    for (int b = 0; b < 25; ++b) {
        std::vector<int16_t> block(882 * 2);
        for (int f = 0; f < 882; ++f)
            block[size_t(f) * 2] = block[size_t(f) * 2 + 1] =
                int16_t(std::lrint(16384 * std::sin(2 * M_PI * 1000.0 * (b * 882 + f) / kRate)));
        eq->process(block.data(), uint32_t(block.size() * 2));
        if (b >= 12)
            all.insert(all.end(), block.begin(), block.end());
    }
    EXPECT_NEAR(toneDb(channelOf(all, 2, 0, 0, 1.0f / 32768), kRate, 1000.0), toDb(0.5) - 24.0, 0.3);
}

TEST_F(VstRealPlugin, EditorRefusedWithoutADisplay)
{
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    std::shared_ptr<TVstInstance> eq = load(k3BandEq);
    ASSERT_TRUE(eq);
    TVstEditor eqEditor(eq);
    EXPECT_EQ(eqEditor.open(0x1234), BASS_VST_ERROR_NODISPLAY);
    EXPECT_FALSE(eqEditor.isOpen());
    setenv("DISPLAY", ":9999", 1);  // set, but nothing answers there
    EXPECT_EQ(eqEditor.open(0x1234), BASS_VST_ERROR_NODISPLAY);
    std::shared_ptr<TVstInstance> gain = load(gainPluginPath());
    ASSERT_TRUE(gain);
    EXPECT_EQ(TVstEditor(gain).open(0x1234), BASS_VST_ERROR_NOTAVAIL);
    if (display)
        setenv("DISPLAY", saved.c_str(), 1);
    else
        unsetenv("DISPLAY");
}
