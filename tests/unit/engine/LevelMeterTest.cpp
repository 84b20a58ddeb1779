// Peak levels of a block and the meter message cadence.
#include "LevelMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace vt::engine;

namespace {

struct Level16Case {
    const char* name;
    std::vector<int16_t> samples; // interleaved left, right
    int32_t left;
    int32_t right;
};

class Levels16 : public ::testing::TestWithParam<Level16Case> {};

TEST_P(Levels16, PeakToLevel)
{
    const auto& c = GetParam();
    const TPeakLevels l = PeakLevels16(c.samples.data(), DWORD(c.samples.size() * 2));
    EXPECT_EQ(l.left, c.left);
    EXPECT_EQ(l.right, c.right);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Levels16,
    ::testing::Values(Level16Case{"Silence", {0, 0, 0, 0}, 0, 0},
                      Level16Case{"MostNegativeIsFullScale", {5, 0, -32768, 3}, 100, 0},
                      Level16Case{"BelowOnePercent", {326, -326}, 0, 0},
                      Level16Case{"OnePercent", {327, -327}, 1, 1},
                      Level16Case{"MaxPositive", {32767, 16384}, 100, 50},
                      Level16Case{"ChannelsApart", {0, 1000, -20000, 0, 100, -5}, 61, 3},
                      Level16Case{"Empty", {}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Levels16, IncompleteFrameIsIgnored)
{
    const int16_t samples[3] = {100, 100, -32768};
    const TPeakLevels l = PeakLevels16(samples, 6);
    EXPECT_EQ(l.left, 0);
}

struct LevelFloatCase {
    const char* name;
    std::vector<float> samples;
    int32_t left;
    int32_t right;
};

class LevelsFloat : public ::testing::TestWithParam<LevelFloatCase> {};

TEST_P(LevelsFloat, PeakTimesHundredTruncated)
{
    const auto& c = GetParam();
    const TPeakLevels l = PeakLevelsFloat(c.samples.data(), DWORD(c.samples.size() * 4));
    EXPECT_EQ(l.left, c.left);
    EXPECT_EQ(l.right, c.right);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, LevelsFloat,
    ::testing::Values(LevelFloatCase{"Silence", {0.f, 0.f}, 0, 0},
                      LevelFloatCase{"Half", {0.5f, -0.29f}, 50, 29},
                      LevelFloatCase{"JustBelowFull", {-0.999f, 0.009f}, 99, 0},
                      LevelFloatCase{"OverFullScaleUnclamped", {1.5f, 0.f, -0.2f, 0.f}, 150, 0},
                      // A NaN is as if absent: the other frames decide.
                      LevelFloatCase{"NaNIgnored", {kNaN, 0.3f, 0.25f, kNaN}, 25, 30},
                      LevelFloatCase{"OnlyNaN", {kNaN, kNaN}, 0, 0},
                      // Beyond the message's 16 bits: held at the top instead of overflowing.
                      LevelFloatCase{"InfinityHeldAtTop", {kInf, -kInf}, 65535, 65535}),
    [](const auto& info) { return std::string(info.param.name); });

// Records what the meter posts.
struct Posted {
    std::vector<std::pair<uint32_t, uint32_t>> messages;
    static void Post(void* ctx, uint32_t w, uint32_t l) noexcept
    {
        static_cast<Posted*>(ctx)->messages.emplace_back(w, l);
    }
};

std::vector<int16_t> Block16(int leftLevelPeak, int rightLevelPeak)
{
    return {int16_t(leftLevelPeak), int16_t(-rightLevelPeak), 0, 0};
}

int16_t SampleForLevel(int level) { return int16_t(level * 32768 / 100); }

TEST(MeterCadence, FirstBlockAtOnceThenMaxOfEveryFour)
{
    Posted posted;
    TLevelMeter meter;
    meter.Post = &Posted::Post;
    meter.PostContext = &posted;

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

TEST(MeterCadence, FloatLevelOver100TravelsInTheHighWord)
{
    Posted posted;
    TLevelMeter meter;
    meter.Post = &Posted::Post;
    meter.PostContext = &posted;
    const float block[] = {1.5f, 0.5f};
    MeterBlock(meter, block, sizeof block, true);
    ASSERT_EQ(posted.messages.size(), 1u);
    EXPECT_EQ(posted.messages[0].second, (150u << 16) | 50u);
}

TEST(MeterCadence, CountWrapsAndKeepsTheCadence)
{
    Posted posted;
    TLevelMeter meter;
    meter.Post = &Posted::Post;
    meter.PostContext = &posted;
    meter.MeterCount = 0xFFFFFFFEu; // two blocks before the wrap
    const int16_t block[] = {0, 0};
    for (int i = 0; i < 6; ++i)
        MeterBlock(meter, block, sizeof block, false);
    // Counts FFFFFFFE, FFFFFFFF, 0, 1, 2, 3: only the wrap to 0 posts.
    EXPECT_EQ(posted.messages.size(), 1u);
    EXPECT_EQ(meter.MeterCount, 4u);
}

TEST(MeterCadence, ResetClearsRunningMaxima)
{
    TLevelMeter meter;
    const int16_t loud[] = {32767, 32767};
    MeterBlock(meter, loud, sizeof loud, false); // posts (no target) and clears
    MeterBlock(meter, loud, sizeof loud, false); // held as the running max
    EXPECT_EQ(meter.MeterLeftMax, 100);
    meter.Reset();
    EXPECT_EQ(meter.MeterCount, 0u);
    EXPECT_EQ(meter.MeterLeftMax, 0);
    EXPECT_EQ(meter.MeterRightMax, 0);
}

TEST(LevelDsp, NeverChangesTheAudio)
{
    TLevelMeter meter;
    std::vector<int16_t> block = {1, -2, 32767, -32768, 5, 6};
    const auto original = block;
    LevelDspProc(0, 0, block.data(), DWORD(block.size() * 2), &meter);
    EXPECT_EQ(block, original);
    EXPECT_EQ(meter.MeterCount, 1u);
}

} // namespace
