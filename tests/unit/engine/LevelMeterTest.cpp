// Peak levels of a block and the meter message cadence.
#include "LevelMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace vt::engine;

namespace {

// One block and the linear levels its peaks give, in either sample format.
template <typename Sample>
struct TLevelCase {
    const char* name;
    std::vector<Sample> samples; // interleaved left, right
    int32_t left;
    int32_t right;
};

// Takes the peak function as a pointer so one loop checks both the 16-bit and the float variant;
// the byte length is the sample count times the sample size, so each case's vector is measured
// whole.
template <typename Sample>
void expectLevels(TPeakLevels (*peakLevels)(const void*, DWORD) noexcept,
                  const std::vector<TLevelCase<Sample>>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TPeakLevels l = peakLevels(c.samples.data(), DWORD(c.samples.size() * sizeof(Sample)));
        EXPECT_EQ(l.left, c.left);
        EXPECT_EQ(l.right, c.right);
    }
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST(Levels16, PeakToLevel)
{
    // 327 is the smallest magnitude that reaches 1 and 326 stays at 0; 32767 and -32768 both give
    // 100. In "ChannelsApart", -20000 in the second frame is the left peak (61), while 1000 and -5
    // leave the right at 3.
    expectLevels<int16_t>(PeakLevels16, {
        {"Silence", {0, 0, 0, 0}, 0, 0},
        {"MostNegativeIsFullScale", {5, 0, -32768, 3}, 100, 0},
        {"BelowOnePercent", {326, -326}, 0, 0},
        {"OnePercent", {327, -327}, 1, 1},
        {"MaxPositive", {32767, 16384}, 100, 50},
        {"ChannelsApart", {0, 1000, -20000, 0, 100, -5}, 61, 3},
        {"Empty", {}, 0, 0},
    });
}

TEST(Levels16, IncompleteFrameIsIgnored)
{
    // Six bytes are one frame and a half: the left peak comes only from 100, which is below 1, so
    // a 0 proves that the dangling -32768 (which would give 100) was not read.
    const int16_t samples[3] = {100, 100, -32768};
    const TPeakLevels l = PeakLevels16(samples, 6);
    EXPECT_EQ(l.left, 0);
}

TEST(LevelsFloat, PeakTimesHundredTruncated)
{
    // Float levels are |peak| x 100, truncated and not clamped at 100. For example, 0.999 gives
    // 99, 0.009 gives 0 and 1.5 gives 150.
    expectLevels<float>(PeakLevelsFloat, {
        {"Silence", {0.f, 0.f}, 0, 0},
        {"Half", {0.5f, -0.29f}, 50, 29},
        {"JustBelowFull", {-0.999f, 0.009f}, 99, 0},
        {"OverFullScaleUnclamped", {1.5f, 0.f, -0.2f, 0.f}, 150, 0},
        // A NaN is as if absent: the other frames decide.
        {"NaNIgnored", {kNaN, 0.3f, 0.25f, kNaN}, 25, 30},
        {"OnlyNaN", {kNaN, kNaN}, 0, 0},
        // Beyond the message's 16 bits: held at the top instead of overflowing.
        {"InfinityHeldAtTop", {kInf, -kInf}, 65535, 65535},
    });
}

// The dB scale: -60 dBFS to full scale over 0..100, truncated.
struct DbCase {
    const char* name;
    float peak;
    int32_t level;
};

class DbLevels : public ::testing::TestWithParam<DbCase> {};

TEST_P(DbLevels, PeakToScale)
{
    EXPECT_EQ(DbLevel(GetParam().peak), GetParam().level);
}

// The scale follows (dBFS + 60) x 100 / 60, truncated. At -6.02 dBFS that is 89.97, so 89; -24
// gives 60; -59 gives 1.67, so 1; +6.02 gives 110.03, so 110. At -60 and below the level is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DbLevels,
    ::testing::Values(DbCase{"FullScaleIsTheOverload", 1.0f, 100},
                      DbCase{"JustBelowFullScaleIsNot", 0.999f, 99},
                      DbCase{"Minus6", 0.5f, 89},          // -6.02 dBFS: 89.97
                      DbCase{"Minus24", std::pow(10.0f, -24.0f / 20.0f), 60},
                      DbCase{"Minus59", std::pow(10.0f, -59.0f / 20.0f), 1},
                      DbCase{"FloorIsZero", 0.001f, 0},    // -60 dBFS
                      DbCase{"BelowTheFloor", 1e-5f, 0},
                      DbCase{"Silence", 0.0f, 0},
                      DbCase{"NaN", kNaN, 0},
                      DbCase{"AboveFullScaleGoesOn", 2.0f, 110}, // +6.02 dBFS
                      DbCase{"InfinityHeldAtTop", kInf, 65535}),
    [](const auto& info) { return std::string(info.param.name); });

// A sine at `dbfs` over one 20 ms block at 48000 Hz, stereo, its left channel only.
std::vector<float> SineBlockFloat(double dbfs)
{
    std::vector<float> block(960 * 2, 0.0f);
    // At -24 dBFS the amplitude is about 0.063. The right channel stays zero, and the 0.3 rad
    // phase keeps the samples off the exact crest.
    const double amplitude = std::pow(10.0, dbfs / 20.0);
    for (size_t i = 0; i < 960; ++i)
        block[2 * i] = float(amplitude * std::sin(2.0 * M_PI * 1000.0 * double(i) / 48000.0 + 0.3));
    return block;
}

std::vector<int16_t> SineBlock16(double dbfs)
{
    std::vector<int16_t> block;
    // Rounds each float sample times 32767 to int16, so the 16-bit block's peak also stays just
    // under the sine's amplitude.
    for (float s : SineBlockFloat(dbfs))
        block.push_back(int16_t(std::lround(s * 32767.0f)));
    return block;
}

TEST(DbLevels, SixteenBitFullScaleAndTheMostNegativeSampleAreTheOverload)
{
    // The left peak is 32767 and the right is -32768; both must reach 100 on the dB scale.
    const int16_t samples[] = {32767, -32768, 0, 0};
    const TPeakLevels l = PeakDbLevels16(samples, sizeof samples);
    EXPECT_EQ(l.left, 100);
    EXPECT_EQ(l.right, 100);
}

TEST(DbLevels, ToneAtMinus24DbfsIsSixtyInBothSampleFormats)
{
    const auto f = SineBlockFloat(-24.0);
    const TPeakLevels lf = PeakDbLevelsFloat(f.data(), DWORD(f.size() * 4));
    EXPECT_EQ(lf.left, 59); // the sampled peak is a hair under the sine's amplitude
    EXPECT_EQ(lf.right, 0);
    // About 0.063 x 32767, roughly 2068, gives 59 on the dB scale but only 6 on the linear one.
    const auto i = SineBlock16(-24.0);
    const TPeakLevels li = PeakDbLevels16(i.data(), DWORD(i.size() * 2));
    EXPECT_EQ(li.left, 59);
    // The linear scale puts the same tone at 6: two cells of 35.
    EXPECT_EQ(PeakLevels16(i.data(), DWORD(i.size() * 2)).left, 6);
}

// Records what a meter posts.
struct Posted {
    // Points the meter's Post hook and context at this recorder, so the recorder must outlive
    // every MeterBlock call on that meter.
    explicit Posted(TLevelMeter& meter)
    {
        meter.Post = &Posted::Post;
        meter.PostContext = this;
    }
    std::vector<std::pair<uint32_t, uint32_t>> messages;
    static void Post(void* ctx, uint32_t w, uint32_t l) noexcept
    {
        static_cast<Posted*>(ctx)->messages.emplace_back(w, l);
    }
};

// The same block metered `times` times.
void meterBlocks(TLevelMeter& meter, const void* block, DWORD length, bool isFloat, int times)
{
    for (int i = 0; i < times; ++i)
        MeterBlock(meter, block, length, isFloat);
}

std::vector<int16_t> Block16(int leftLevelPeak, int rightLevelPeak)
{
    // The right peak is negated, so the test exercises both polarities; the second frame is
    // silent.
    return {int16_t(leftLevelPeak), int16_t(-rightLevelPeak), 0, 0};
}

// Maps a level to its peak sample, for example 40 * 32768 / 100 = 13107, which the peak functions
// read back as 40.
int16_t SampleForLevel(int level) { return int16_t(level * 32768 / 100); }

TEST(MeterCadence, FirstBlockAtOnceThenMaxOfEveryFour)
{
    TLevelMeter meter;
    Posted posted(meter);

    // Without PostFrames set, the meter posts on blocks 0, 4 and 8. The message at block 4 carries
    // the running maxima of blocks 1 to 4.
    const int left[] = {40, 10, 80, 20, 30, 5, 5, 5, 5};
    const int right[] = {3, 7, 1, 2, 9, 0, 0, 0, 0};
    for (int i = 0; i < 9; ++i) {
        const auto block = Block16(SampleForLevel(left[i]), SampleForLevel(right[i]));
        MeterBlock(meter, block.data(), DWORD(block.size() * 2), false);
    }

    ASSERT_EQ(posted.messages.size(), 3u); // blocks 0, 4 and 8
    for (const auto& m : posted.messages)
        EXPECT_EQ(m.first, WaveMsgLevels);
    EXPECT_EQ(posted.messages[0].second, MakeWaveMsgLevels(40, 3));
    EXPECT_EQ(posted.messages[1].second >> 16, 80u); // max of 10, 80, 20, 30
    EXPECT_EQ(posted.messages[1].second & 0xFFFF, 9u); // max of 7, 1, 2, 9
    EXPECT_EQ(posted.messages[2].second, MakeWaveMsgLevels(5, 0));
    EXPECT_EQ(meter.MeterCount, 9u);
}

TEST(MeterCadence, ByFramesEveryBlockSizePostsEvery80Ms)
{
    // The stream's rate x 80 ms between messages, whatever the server's request size: the first
    // block posts, then the block that completes the next 80 ms, with the maximum since the last.
    const struct {
        uint32_t blockFrames;
        uint32_t blocksBetweenPosts;
    } cases[] = {{960, 4}, {480, 8}, {120, 32}, {1000, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blockFrames << " frames a block");
        TLevelMeter meter;
        Posted posted(meter);
        // At 48000 Hz with 80 ms this is 3840 frames. For example, 960-frame blocks reach it in 4,
        // and 1000-frame blocks also post every 4 blocks, since 4000 is the first total at or
        // above 3840.
        meter.PostFrames = 48000 * MeterPostMs / 1000;
        std::vector<int16_t> block(size_t(c.blockFrames) * 2, 0);
        // The first block plus three full stretches give exactly four posts.
        const uint32_t blocks = 3 * c.blocksBetweenPosts + 1;
        std::vector<uint32_t> postedAt;
        for (uint32_t i = 0; i < blocks; ++i) {
            // One loud block in the middle of the second stretch: its message carries it.
            block[0] = i == c.blocksBetweenPosts + c.blocksBetweenPosts / 2 ? SampleForLevel(70) : SampleForLevel(10);
            const size_t before = posted.messages.size();
            MeterBlock(meter, block.data(), DWORD(block.size() * 2), false);
            if (posted.messages.size() > before)
                postedAt.push_back(i);
        }
        const std::vector<uint32_t> expected = {0, c.blocksBetweenPosts, 2 * c.blocksBetweenPosts,
                                                3 * c.blocksBetweenPosts};
        EXPECT_EQ(postedAt, expected);
        ASSERT_EQ(posted.messages.size(), 4u);
        // The loud block sits at 1.5 stretches, so it shows only in the message posted at the end
        // of the second stretch; the messages before and after it stay at 10.
        EXPECT_EQ(posted.messages[1].second >> 16, 10u);
        EXPECT_EQ(posted.messages[2].second >> 16, 70u);
        EXPECT_EQ(posted.messages[3].second >> 16, 10u);
    }
}

TEST(MeterCadence, FloatLevelOver100TravelsInTheHighWord)
{
    TLevelMeter meter;
    Posted posted(meter);
    // The left level 150 goes in the high word and the right level 50 in the low word.
    const float block[] = {1.5f, 0.5f};
    MeterBlock(meter, block, sizeof block, true);
    ASSERT_EQ(posted.messages.size(), 1u);
    EXPECT_EQ(posted.messages[0].second, (150u << 16) | 50u);
}

TEST(MeterCadence, CountWrapsAndKeepsTheCadence)
{
    TLevelMeter meter;
    Posted posted(meter);
    meter.MeterCount = 0xFFFFFFFEu; // two blocks before the wrap
    const int16_t block[] = {0, 0};
    meterBlocks(meter, block, sizeof block, false, 6);
    // Counts FFFFFFFE, FFFFFFFF, 0, 1, 2, 3: only the wrap to 0 posts.
    EXPECT_EQ(posted.messages.size(), 1u);
    // The count advances once per block across the wrap: from FFFFFFFE, six blocks leave it at 4.
    EXPECT_EQ(meter.MeterCount, 4u);
}

TEST(MeterCadence, ResetClearsRunningMaxima)
{
    TLevelMeter meter;
    const int16_t loud[] = {32767, 32767};
    MeterBlock(meter, loud, sizeof loud, false); // posts (no target) and clears
    MeterBlock(meter, loud, sizeof loud, false); // held as the running max
    // The second loud block does not post, so its level stays held as the running maximum until
    // Reset.
    EXPECT_EQ(meter.MeterLeftMax, 100);
    meter.Reset();
    EXPECT_EQ(meter.MeterCount, 0u);
    EXPECT_EQ(meter.MeterLeftMax, 0);
    EXPECT_EQ(meter.MeterRightMax, 0);
}

TEST(MeterCadence, TheDbScaleFollowsTheSwitchFromTheNextBlock)
{
    TLevelMeter meter;
    Posted posted(meter);
    // 0.5 is 50 linear and 89 in dB; 0.001 is 0 on both scales.
    const float block[] = {0.5f, 0.001f};
    MeterBlock(meter, block, sizeof block, true);
    meter.DbScale = true;
    // The message posted after these four blocks shows 89, so every block since the previous post
    // was measured in dB. The next four blocks post linear 50 again.
    meterBlocks(meter, block, sizeof block, true, 4);
    meter.DbScale = false;
    meterBlocks(meter, block, sizeof block, true, 4);
    ASSERT_EQ(posted.messages.size(), 3u);
    EXPECT_EQ(posted.messages[0].second, MakeWaveMsgLevels(50, 0));
    EXPECT_EQ(posted.messages[1].second, MakeWaveMsgLevels(89, 0));
    EXPECT_EQ(posted.messages[2].second, MakeWaveMsgLevels(50, 0));
}

TEST(LevelDsp, NeverChangesTheAudio)
{
    TLevelMeter meter;
    std::vector<int16_t> block = {1, -2, 32767, -32768, 5, 6};
    const auto original = block;
    // The meter goes in as the callback's user pointer; the block must come out unchanged while
    // the call still counts as one metered block.
    LevelDspProc(0, 0, block.data(), DWORD(block.size() * 2), &meter);
    EXPECT_EQ(block, original);
    EXPECT_EQ(meter.MeterCount, 1u);
}

} // namespace
