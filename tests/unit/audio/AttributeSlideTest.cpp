// A channel attribute's slide, driven by a clock of our own: what it is worth along the way,
// when it reports sliding, and how sets, new slides and clamping end or replace a slide.
#include "AttributeSlide.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using vt::audio::TAttributeSlide;

TEST(TAttributeSlide, SlidesLinearlyAndEndsAtItsTarget)
{
    TAttributeSlide volume(0.0f, 0.0f, 1.0f);
    volume.slide(1.0f, 250);
    EXPECT_TRUE(volume.sliding()) << "a slide not yet taken up is sliding";
    EXPECT_FLOAT_EQ(volume.target(), 1.0f);
    struct Point {
        double at;
        float value;
    } points[] = {{10.0, 0.0f}, {10.05, 0.2f}, {10.125, 0.5f}, {10.2, 0.8f}, {10.25, 1.0f}, {11.0, 1.0f}};
    for (const Point& p : points) {
        SCOPED_TRACE(p.at);
        EXPECT_NEAR(volume.advance(p.at), p.value, 1e-5);
        EXPECT_NEAR(volume.current(), p.value, 1e-5);
        EXPECT_EQ(volume.sliding(), p.at < 10.25);
    }
}

TEST(TAttributeSlide, ASetEndsASlideAndANewSlideStartsWhereTheValueIs)
{
    TAttributeSlide volume(1.0f, 0.0f, 1.0f);
    volume.slide(0.0f, 100);
    volume.advance(0.0);
    EXPECT_NEAR(volume.advance(0.05), 0.5f, 1e-5);

    volume.slide(1.0f, 100);  // back up from 0.5
    EXPECT_NEAR(volume.advance(0.05), 0.5f, 1e-5);
    EXPECT_NEAR(volume.advance(0.10), 0.75f, 1e-5);

    volume.set(0.3f);
    EXPECT_FALSE(volume.sliding());
    EXPECT_FLOAT_EQ(volume.current(), 0.3f) << "a set reads back at once";
    EXPECT_FLOAT_EQ(volume.advance(0.11), 0.3f);
}

TEST(TAttributeSlide, TargetsAreClampedToTheRange)
{
    TAttributeSlide pan(0.0f, -1.0f, 1.0f);
    pan.set(3.0f);
    EXPECT_FLOAT_EQ(pan.current(), 1.0f);
    pan.slide(-7.0f, 10);
    EXPECT_FLOAT_EQ(pan.target(), -1.0f);
    pan.advance(0.0);
    EXPECT_FLOAT_EQ(pan.advance(1.0), -1.0f);
}

// A fade stepped every 2 ms whose stepping thread is held for 30 ms halfway: the server played
// the value sent last all that while, so the step after the hold goes on from it, by no more than
// the longest step allowed; without that bound the slide follows the clock and leaps to its end.
TEST(TAttributeSlide, AStepAfterAHoldGoesOnFromTheValueSentLast)
{
    struct Case {
        const char* name;
        double mostStepSeconds;
        float afterHold;  // the value the first step after the hold sends
        double endedAt;   // the first step that finds the fade at its end
    };
    const Case cases[] = {
        // Held 22.5 ms longer than a step may cover: the fade ends that much later, at 42.5 ms.
        {"bounded steps", 0.0075, 0.5f - 0.0075f / 0.02f, 0.044},
        {"clock-timed", std::numeric_limits<double>::infinity(), 0.0f, 0.040},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TAttributeSlide volume(1.0f, 0.0f, 1.0f);
        volume.slide(0.0f, 20);
        for (double at = 0.0; at <= 0.0101; at += 0.002)
            EXPECT_NEAR(volume.advance(at, c.mostStepSeconds), 1.0 - at / 0.02, 1e-5) << "a step on time, at " << at;
        EXPECT_NEAR(volume.advance(0.040, c.mostStepSeconds), c.afterHold, 1e-5);
        double at = 0.040;
        while (volume.sliding() && at < 1.0)
            volume.advance(at += 0.002, c.mostStepSeconds);
        EXPECT_NEAR(at, c.endedAt, 1e-9);
        EXPECT_FLOAT_EQ(volume.current(), 0.0f);
    }
}

// Request numbers are short and come round again; a slide must never pass for finished
// because an old slide with the same number was.
TEST(TAttributeSlide, ManyRequestsLaterASlideStillReportsSliding)
{
    TAttributeSlide volume(0.0f, 0.0f, 1.0f);
    volume.slide(1.0f, 10);
    volume.advance(0.0);
    volume.advance(1.0);  // finished
    ASSERT_FALSE(volume.sliding());
    for (int i = 0; i < 1000; ++i) {
        volume.set(float(i % 2));
        if (i % 7 == 0)
            volume.advance(1.0 + i * 0.001);
        volume.slide(0.5f, 100);
        EXPECT_TRUE(volume.sliding()) << "request " << i;
    }
}

}  // namespace
