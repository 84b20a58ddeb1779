// The capture feed's phase flip and pre-buffer threshold, without a sound server.
#include "CaptureProc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace vt::engine;

namespace {

struct Flip16Case {
    const char* name;
    std::vector<int16_t> in;
    DWORD length; // bytes handed to the flip
    std::vector<int16_t> expected;
};

class Flip16 : public ::testing::TestWithParam<Flip16Case> {};

TEST_P(Flip16, LeftSamplesAreComplementedRightUntouched)
{
    const auto& c = GetParam();
    std::vector<int16_t> block = c.in;
    FlipLeftChannel16(block.data(), c.length);
    EXPECT_EQ(block, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Flip16,
    ::testing::Values(
        // Bitwise complement, not negation: 0 -> -1, -32768 -> 32767.
        Flip16Case{"TwoFrames", {0, 5, -32768, 7}, 8, {-1, 5, 32767, 7}},
        Flip16Case{"ExtremesAndSmall", {32767, 1, 100, -1}, 8, {-32768, 1, -101, -1}},
        // Six bytes: one whole frame and a dangling left sample that stays as it is.
        Flip16Case{"IncompleteLastFrame", {10, 20, 30}, 6, {-11, 20, 30}},
        Flip16Case{"LessThanAFrame", {10, 20}, 3, {10, 20}},
        Flip16Case{"ZeroLength", {10, 20}, 0, {10, 20}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlipFloat, NegatesLeftOnlyAndLeavesPartialFrame)
{
    std::vector<float> block = {0.5f, 0.75f, -0.25f, -1.0f, 0.125f};
    FlipLeftChannelFloat(block.data(), 5 * 4); // two frames and a half
    EXPECT_EQ(block, (std::vector<float>{-0.5f, 0.75f, 0.25f, -1.0f, 0.125f}));
}

TEST(FlipFloat, TwiceRestoresTheBlock)
{
    std::vector<float> block = {0.3f, -0.2f, -0.9f, 0.1f};
    const auto original = block;
    FlipLeftChannelFloat(block.data(), 16);
    FlipLeftChannelFloat(block.data(), 16);
    EXPECT_EQ(block, original);
}

struct ThresholdCase {
    int32_t mode;
    int32_t bufferMs;
    double seconds;
};

class Threshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(Threshold, PerOutputMode)
{
    const auto& c = GetParam();
    EXPECT_NEAR(PrebufferThresholdSeconds(c.mode, c.bufferMs), c.seconds, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Threshold,
    ::testing::Values(ThresholdCase{1, 75, 0.01875}, ThresholdCase{1, 200, 0.05},
                      ThresholdCase{2, 75, 0.015}, ThresholdCase{2, 30, 0.006},
                      ThresholdCase{3, 75, 0.002}, ThresholdCase{3, 200, 0.002},
                      ThresholdCase{0, 200, 0.002}, ThresholdCase{7, 30, 0.002}));

TEST(Prebuffer, QueueIsUnsignedAndThresholdSigned)
{
    EXPECT_TRUE(PrebufferReached(3528, 3528));
    EXPECT_FALSE(PrebufferReached(3527, 3528));
    // The library's error value -1 counts as 4294967295 bytes and passes.
    EXPECT_TRUE(PrebufferReached(0xFFFFFFFFu, 1'000'000));
    // A negative byte count passes, a threshold of 2^32 or more is never reached.
    EXPECT_TRUE(PrebufferReached(0, -1));
    EXPECT_FALSE(PrebufferReached(0xFFFFFFFFu, int64_t(1) << 32));
}

} // namespace
