// The shipped gain plug-in, run through the host's plug-in instance on plain buffers: its
// programs, parameters and texts, and the instance's conversion, block splitting and bypass.
#include "VstInstance.h"
#include "SignalAnalysis.h"
#include "unit/vsthost/VstTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace vt::test;
using namespace vt::vsthost;

namespace {

// This one rate is used to load the instance, to generate the tones and to measure them, and the
// host callback test expects the plug-in to be told this same value.
constexpr int kRate = 48000;

// The default format is two channels with the third field true, which these tests pair with float
// buffers; false goes with 16-bit buffers.
std::unique_ptr<TVstInstance> loadGain(TVstInstance::StreamFormat format = {kRate, 2, true})
{
    // The error starts at -1, so the expectation passes only if load actually writes BASS_VST_OK.
    // A failed load still returns its null pointer, which is why every caller asserts on the
    // result.
    int error = -1;
    auto instance = TVstInstance::load(gainPluginPath(), format, error);
    EXPECT_EQ(error, BASS_VST_OK);
    return instance;
}

// Runs a stereo tone through the instance (after one block that lets any ramp settle) and
// returns the output's tone level per channel in dB.
ChannelLevels gainOf(TVstInstance& instance, float left, float right, double freq = 1000.0)
{
    // The measured block continues from frame 1024, where the warm-up ended, so the tone runs on
    // without a jump in phase.
    auto warmup = stereoSine(1024, kRate, freq, left, right);
    // process takes a length in bytes: the interleaved float count times four.
    instance.process(warmup.data(), uint32_t(warmup.size() * sizeof(float)));
    auto block = stereoSine(8192, kRate, freq, left, right, 1024);
    instance.process(block.data(), uint32_t(block.size() * sizeof(float)));
    // process works in place, so the buffer now holds the output; channelOf splits the interleaved
    // stereo into left (0) and right (1) before measuring the tone.
    return {toneDb(channelOf(block, 2, 0), kRate, freq), toneDb(channelOf(block, 2, 1), kRate, freq)};
}

}  // namespace

TEST(VeltraneGain, DescribesItself)
{
    auto gain = loadGain();
    ASSERT_TRUE(gain);
    const TPluginInfo info = gain->info();
    EXPECT_EQ(info.effectName, "VeltraneGain");
    EXPECT_EQ(info.vendorName, "Veltrane");
    EXPECT_EQ(info.productName, "Veltrane Gain");
    // The host callback test expects this same identifier back from audioMasterCurrentId.
    EXPECT_EQ(info.uniqueId, 0x5674476Eu);
    EXPECT_EQ(info.effectVersion, 1000u);
    EXPECT_EQ(info.effectVstVersion, 2400u);
    EXPECT_EQ(info.inputs, 2);
    EXPECT_EQ(info.outputs, 2);
    EXPECT_FALSE(info.hasEditor);
    EXPECT_EQ(info.editorWidth, 0);
    EXPECT_EQ(info.programs, 4);
    EXPECT_EQ(info.params, 2);
    std::vector<char> chunk;
    EXPECT_FALSE(gain->chunk(false, chunk)) << "the gain plug-in keeps no chunks";
}

TEST(VeltraneGain, ProgramsHaveNamesAndTheirOwnGain)
{
    struct Case {
        int program;
        const char* name;
        double gainDb;
    };
    // The table ends on program 0, so the failed setProgram calls below can be checked against a
    // known current program. Program 3, the mono one, has its own test.
    const Case cases[] = {{1, "Boost 6 dB", 6.0}, {2, "Cut 12 dB", -12.0}, {0, "Unity", 0.0}};
    auto gain = loadGain();
    ASSERT_TRUE(gain);
    ASSERT_EQ(gain->programCount(), 4);
    // The measured gain is the output level minus this input level. For example, program 2 must
    // turn 0.25 (about -12.04 dB) into about -24.08 dB.
    const double inDb = toDb(0.25);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name;
        ASSERT_TRUE(gain->programName(c.program, name));
        EXPECT_EQ(name, c.name);
        ASSERT_TRUE(gain->setProgram(c.program));
        EXPECT_EQ(gain->program(), c.program);
        const ChannelLevels out = gainOf(*gain, 0.25f, 0.25f);
        EXPECT_NEAR(out.left - inDb, c.gainDb, 0.1);
        EXPECT_NEAR(out.right - inDb, c.gainDb, 0.1);
    }
    // With four programs the valid indices are 0 to 3, so 4 and -1 are refused and leave program 0
    // current.
    EXPECT_FALSE(gain->setProgram(4));
    EXPECT_FALSE(gain->setProgram(-1));
    EXPECT_EQ(gain->program(), 0);
    std::string name;
    EXPECT_FALSE(gain->programName(4, name));
}

TEST(VeltraneGain, MonoProgramFoldsTheChannels)
{
    auto gain = loadGain();
    ASSERT_TRUE(gain);
    ASSERT_TRUE(gain->setProgram(3));
    // Left only: each side gets half of it.
    const ChannelLevels out = gainOf(*gain, 0.5f, 0.0f);
    // Program 3 holds gain 0.5 (0 dB) and width 0, so a left-only 0.5 tone folds to (0.5 + 0) / 2
    // = 0.25 on each side, about -12.04 dB.
    EXPECT_NEAR(out.left, toDb(0.25), 0.1);
    EXPECT_NEAR(out.right, toDb(0.25), 0.1);
}

TEST(VeltraneGain, GainParameterTexts)
{
    auto gain = loadGain();
    ASSERT_TRUE(gain);
    ASSERT_EQ(gain->paramCount(), 2);
    // The gain value maps linearly onto dB around 0.5: (v - 0.5) * 48 dB. So 0.25 reads -12.0, the
    // default 0.5 is 0 dB, and 1.0 is +24 dB.
    ASSERT_TRUE(gain->setParam(0, 0.25f));
    EXPECT_FLOAT_EQ(gain->param(0), 0.25f);
    TParamInfo info;
    ASSERT_TRUE(gain->paramInfo(0, info));
    EXPECT_EQ(info.name, "Gain");
    EXPECT_EQ(info.unit, "dB");
    EXPECT_EQ(info.display, "-12.0");
    EXPECT_FLOAT_EQ(info.defaultValue, 0.5f);
    ASSERT_TRUE(gain->paramInfo(1, info));
    EXPECT_EQ(info.name, "Width");
    EXPECT_EQ(info.unit, "%");
    EXPECT_EQ(info.display, "100");
    EXPECT_FALSE(gain->paramInfo(2, info));
    // Only indices 0 and 1 exist, so index 2 and index -1 are refused.
    EXPECT_FALSE(gain->setParam(2, 0.5f));
    EXPECT_FALSE(gain->setParam(-1, 0.5f));
    // Out-of-range values are brought into 0..1.
    ASSERT_TRUE(gain->setParam(0, 7.0f));
    // A value of 7 is clamped to the top of the range, not rejected.
    EXPECT_FLOAT_EQ(gain->param(0), 1.0f);
}

TEST(VeltraneGain, ProgramParametersReadAndWrittenPerProgram)
{
    auto gain = loadGain();
    ASSERT_TRUE(gain);
    std::vector<float> values;
    // Each program keeps its own two values (gain, width). Program 2 stores gain 0.25, which is
    // -12 dB.
    ASSERT_TRUE(gain->programParams(2, values));
    EXPECT_EQ(values, (std::vector<float>{0.25f, 0.5f}));
    ASSERT_TRUE(gain->programParams(3, values));
    EXPECT_EQ(values, (std::vector<float>{0.5f, 0.0f}));
    EXPECT_EQ(gain->program(), 0) << "reading another program must not switch to it";

    // Writing program 1 leaves the current program 0 as it was.
    const float boost12[] = {0.75f, 0.5f};
    ASSERT_TRUE(gain->setProgramParams(1, boost12, 2));
    EXPECT_EQ(gain->program(), 0);
    // The current program 0 still has Unity's gain of 0.5.
    EXPECT_FLOAT_EQ(gain->param(0), 0.5f);
    ASSERT_TRUE(gain->programParams(1, values));
    EXPECT_EQ(values, (std::vector<float>{0.75f, 0.5f}));
    ASSERT_TRUE(gain->setProgram(1));
    // A gain value of 0.75 gives (0.75 - 0.5) * 48 = +12 dB once program 1 becomes current.
    EXPECT_NEAR(gainOf(*gain, 0.1f, 0.1f).left - toDb(0.1), 12.0, 0.1);

    // A bank with more values than parameters: the extra values are not applied.
    const float many[] = {0.125f, 0.5f, 0.9f, 0.9f, 0.9f};
    // The call succeeds even though five values are offered, and only the first two are stored.
    ASSERT_TRUE(gain->setProgramParams(2, many, 5));
    ASSERT_TRUE(gain->programParams(2, values));
    EXPECT_EQ(values, (std::vector<float>{0.125f, 0.5f}));
    // Program index 4 is beyond the four programs, so the write is refused.
    EXPECT_FALSE(gain->setProgramParams(4, many, 2));
    EXPECT_FALSE(gain->programParams(-1, values));
}

TEST(VeltraneGain, EditingAParameterChangesOnlyTheCurrentProgram)
{
    auto gain = loadGain();
    ASSERT_TRUE(gain);
    // The edit to program 2 must survive a round trip through program 0, which must still hold its
    // own 0.5.
    ASSERT_TRUE(gain->setProgram(2));
    ASSERT_TRUE(gain->setParam(0, 0.0f));
    ASSERT_TRUE(gain->setProgram(0));
    EXPECT_FLOAT_EQ(gain->param(0), 0.5f);
    ASSERT_TRUE(gain->setProgram(2));
    EXPECT_FLOAT_EQ(gain->param(0), 0.0f);
}

TEST(VeltraneGain, BypassLeavesTheSignalUntouched)
{
    auto gain = loadGain({kRate, 2, false});
    ASSERT_TRUE(gain);
    ASSERT_TRUE(gain->setProgram(1));
    // The samples stay within about ±10000, so the +6 dB of program 1 cannot reach full scale, and
    // the unbypassed pass must change them.
    std::vector<int16_t> block(4096);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = int16_t((i * 7919) % 20000 - 10000);
    const std::vector<int16_t> original = block;
    gain->setBypass(true);
    EXPECT_TRUE(gain->bypass());
    // For 16-bit samples the byte count is twice the sample count.
    gain->process(block.data(), uint32_t(block.size() * 2));
    EXPECT_EQ(block, original);
    gain->setBypass(false);
    gain->process(block.data(), uint32_t(block.size() * 2));
    EXPECT_NE(block, original);
}

TEST(VeltraneGain, SixteenBitOutputSaturatesInsteadOfWrapping)
{
    auto gain = loadGain({kRate, 2, false});
    ASSERT_TRUE(gain);
    ASSERT_TRUE(gain->setParam(0, 1.0f));  // +24 dB
    // 4800 frames is 0.1 s at 48 kHz, which is 100 cycles of the 1 kHz tone.
    std::vector<int16_t> block(2 * 4800);
    for (size_t f = 0; f < block.size() / 2; ++f)
        block[2 * f] = block[2 * f + 1] = int16_t(30000 * std::sin(2 * M_PI * 1000.0 * f / kRate));
    const std::vector<int16_t> input = block;
    gain->process(block.data(), uint32_t(block.size() * 2));
    // A peak of 30000 raised by +24 dB (about ×15.85) would be about 475000, so both rails must be
    // reached.
    EXPECT_EQ(*std::max_element(block.begin(), block.end()), 32767);
    EXPECT_EQ(*std::min_element(block.begin(), block.end()), -32768);
    for (size_t i = 0; i < block.size(); ++i) {
        // Only samples well away from zero are checked; there a wrapped value shows up as a
        // flipped sign.
        if (std::abs(input[i]) > 100) {
            ASSERT_EQ(block[i] > 0, input[i] > 0) << "sample " << i << " wrapped around";
        }
    }
}

TEST(VeltraneGain, SixteenBitLevelsConvertBothWays)
{
    auto gain = loadGain({kRate, 2, false});
    ASSERT_TRUE(gain);
    ASSERT_TRUE(gain->setProgram(2));  // -12 dB
    // 2048 silent samples (1024 stereo frames) let any ramp toward -12 dB settle before the
    // measurement.
    std::vector<int16_t> warm(2048, 0);
    gain->process(warm.data(), uint32_t(warm.size() * 2));
    std::vector<int16_t> block(2 * 8192);
    for (size_t f = 0; f < block.size() / 2; ++f)
        block[2 * f] = block[2 * f + 1] = int16_t(std::lrint(16384 * std::sin(2 * M_PI * 1000.0 * f / kRate)));
    gain->process(block.data(), uint32_t(block.size() * 2));
    EXPECT_NEAR(toneDb(channelOf(block, 2, 0, 0, 1.0f / 32768), kRate, 1000.0), toDb(0.5) - 12.0, 0.1);
    EXPECT_NEAR(toneDb(channelOf(block, 2, 1, 0, 1.0f / 32768), kRate, 1000.0), toDb(0.5) - 12.0, 0.1);
}

TEST(VeltraneGain, BlocksLongerThanTheLargestArePlayedInPieces)
{
    auto gain = loadGain();
    ASSERT_TRUE(gain);
    ASSERT_TRUE(gain->setProgram(2));
    auto warm = stereoSine(256, kRate, 440.0, 0.5f, 0.5f);
    gain->process(warm.data(), uint32_t(warm.size() * sizeof(float)));
    // Three full blocks plus 100 frames makes process split the buffer into four pieces, the last
    // one short.
    const int frames = 3 * TVstInstance::kMaxBlock + 100;
    // Opposite signs on left and right make a swapped or dropped channel fail the per-sample
    // check.
    auto block = stereoSine(frames, kRate, 440.0, 0.5f, -0.5f);
    const auto input = block;
    gain->process(block.data(), uint32_t(block.size() * sizeof(float)));
    // 10^(-12/20) ≈ 0.2512. The comparison is sample by sample, so a gap or a repeated piece at
    // any block boundary fails it.
    const float factor = float(std::pow(10.0, -12.0 / 20.0));
    for (size_t i = 0; i < block.size(); ++i)
        ASSERT_NEAR(block[i], input[i] * factor, 1e-5) << "sample " << i;
}

TEST(VeltraneGain, MonoStreamFeedsBothInputs)
{
    auto gain = loadGain({kRate, 1, true});
    ASSERT_TRUE(gain);
    ASSERT_TRUE(gain->setProgram(1));
    // In a mono stream each float is one frame, so this is 8192 frames.
    std::vector<float> block(8192);
    for (size_t f = 0; f < block.size(); ++f)
        block[f] = 0.25f * float(std::sin(2 * M_PI * 1000.0 * f / kRate));
    std::vector<float> warm(1024, 0.0f);
    gain->process(warm.data(), uint32_t(warm.size() * 4));
    gain->process(block.data(), uint32_t(block.size() * 4));
    // The single channel must come back with program 1's +6 dB.
    EXPECT_NEAR(toneDb(block, kRate, 1000.0), toDb(0.25) + 6.0, 0.1);
}

TEST(VeltraneGain, ResumeKeepsItRunning)
{
    auto gain = loadGain();
    ASSERT_TRUE(gain);
    ASSERT_TRUE(gain->setProgram(2));
    gain->resume();
    EXPECT_NEAR(gainOf(*gain, 0.25f, 0.25f).left - toDb(0.25), -12.0, 0.1);
}

TEST(VstHostCallback, AnswersWhatPluginsAsk)
{
    auto gain = loadGain();
    ASSERT_TRUE(gain);
    vst2::AEffect* e = gain->effect();
    // The last hostCallback argument is always passed as 0 here.
    auto call = [](vst2::AEffect* effect, int32_t op, int32_t index = 0, intptr_t value = 0,
                   void* ptr = nullptr) { return TVstInstance::hostCallback(effect, op, index, value, ptr, 0); };

    // During an entry function the effect is not known yet.
    EXPECT_EQ(call(nullptr, vst2::audioMasterVersion), 2400);
    // With no effect there is no current ID and no time info, so both answers are 0.
    EXPECT_EQ(call(nullptr, vst2::audioMasterCurrentId), 0);
    EXPECT_EQ(call(nullptr, vst2::audioMasterGetTime), 0);

    EXPECT_EQ(call(e, vst2::audioMasterVersion), 2400);
    EXPECT_EQ(call(e, vst2::audioMasterCurrentId), 0x5674476E);
    EXPECT_EQ(call(e, vst2::audioMasterGetSampleRate), kRate);
    // The block size reported is the same kMaxBlock that process splits longer buffers by.
    EXPECT_EQ(call(e, vst2::audioMasterGetBlockSize), TVstInstance::kMaxBlock);
    EXPECT_EQ(call(e, vst2::audioMasterGetCurrentProcessLevel), 1) << "this is not the audio thread";
    EXPECT_EQ(call(e, vst2::audioMasterGetAutomationState), 1);
    EXPECT_EQ(call(e, vst2::audioMasterGetLanguage), 1);
    EXPECT_EQ(call(e, vst2::audioMasterAutomate, 0), 0);
    // An opcode the callback does not handle answers 0.
    EXPECT_EQ(call(e, 12345), 0);
    char sizeWindow[] = "sizeWindow";
    char timeInfo[] = "sendVstTimeInfo";
    char midi[] = "receiveVstMidiEvent";
    EXPECT_EQ(call(e, vst2::audioMasterCanDo, 0, 0, sizeWindow), 1);
    EXPECT_EQ(call(e, vst2::audioMasterCanDo, 0, 0, timeInfo), 1);
    EXPECT_EQ(call(e, vst2::audioMasterCanDo, 0, 0, midi), 0);
    char text[64];
    // Filling the buffer with 'x' means EXPECT_STREQ passes only if the callback also wrote a
    // terminator after the vendor name.
    std::memset(text, 'x', sizeof text);
    call(e, vst2::audioMasterGetVendorString, 0, 0, text);
    EXPECT_STREQ(text, "Veltrane");

    // The time info is this plug-in's, counting the frames it processed.
    auto* time = reinterpret_cast<const vst2::VstTimeInfo*>(call(e, vst2::audioMasterGetTime));
    // The pointer is the instance's own record, so it is read live after processing below.
    ASSERT_EQ(time, &gain->timeInfo());
    EXPECT_EQ(time->sampleRate, kRate);
    EXPECT_EQ(time->tempo, 120.0);
    EXPECT_EQ(time->timeSigNumerator, 4);
    EXPECT_EQ(time->timeSigDenominator, 4);
    EXPECT_TRUE(time->flags & vst2::kVstTransportPlaying);
    const double before = time->samplePos;
    auto block = stereoSine(5000, kRate, 440, 0.1f, 0.1f);
    gain->process(block.data(), uint32_t(block.size() * sizeof(float)));
    // The position counts frames: 5000 stereo frames (10000 floats) advance it by exactly 5000.
    EXPECT_EQ(time->samplePos - before, 5000.0);

    // A resize request lands in the info record.
    EXPECT_EQ(call(e, vst2::audioMasterSizeWindow, 640, 480), 1);
    const TPluginInfo info = gain->info();
    EXPECT_EQ(info.editorWidth, 640);
    EXPECT_EQ(info.editorHeight, 480);
    // A zero width is refused.
    EXPECT_EQ(call(e, vst2::audioMasterSizeWindow, 0, 480), 0);
}

TEST(VstHostCallback, TimeInfoIsPerPlugin)
{
    auto a = loadGain();
    auto b = loadGain();
    ASSERT_TRUE(a && b);
    EXPECT_NE(&a->timeInfo(), &b->timeInfo());
    auto block = stereoSine(1000, kRate, 440, 0.1f, 0.1f);
    a->process(block.data(), uint32_t(block.size() * sizeof(float)));
    EXPECT_EQ(a->timeInfo().samplePos, 1000.0);
    // b was never processed, so its own record is still at position 0.
    EXPECT_EQ(b->timeInfo().samplePos, 0.0);
}
