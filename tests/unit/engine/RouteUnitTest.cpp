// The route without a sound server: its start values, the output list's device numbers, and
// the volume setter while nothing runs.
#include "Route.h"

#include <gtest/gtest.h>

using vt::engine::TRoute;

namespace {

TEST(Route, StartsWithTheEngineStatesStartValues)
{
    const TRoute route;
    const vt::engine::TEngineState& s = route.State;
    EXPECT_EQ(s.OutputStream, 0u);
    EXPECT_EQ(s.RecordChannel, 0u);
    EXPECT_EQ(s.EqBassFx, 0u);
    EXPECT_EQ(s.EqMiddleFx, 0u);
    EXPECT_EQ(s.EqTrebleFx, 0u);
    EXPECT_EQ(s.LevelDsp, 0u);
    EXPECT_EQ(s.InitFlags, 0x40000u);
    EXPECT_EQ(s.InputIndex, -1);
    EXPECT_EQ(s.BufferMs, 75);
    EXPECT_EQ(s.OutputApiMode, 1);
    EXPECT_FALSE(s.UseFloat);
    EXPECT_FALSE(s.FlipPhase.load());
    EXPECT_EQ(s.TargetVolume.load(), 1.0f);
    EXPECT_EQ(s.SampleRate, 44100);
    EXPECT_FALSE(route.hasAnyStream());
}

TEST(Route, OutputListItemsAreDevicesFromOneAndNoSelectionIsTheDefault)
{
    const struct {
        int item;
        int device;
    } cases[] = {{-1, -1}, {0, 1}, {1, 2}, {7, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(TRoute::outputDeviceOfListItem(c.item), c.device);
    }
}

// With no stream the library refuses the volume, but the next fade-in still goes to it.
TEST(Route, VolumeSetsTheFadeInTargetWithoutAStream)
{
    TRoute route;
    for (int position : {0, 37, 100}) {
        SCOPED_TRACE(position);
        route.setVolume(position);
        EXPECT_FLOAT_EQ(route.State.TargetVolume.load(), float(position) * 0.01f);
    }
}

} // namespace
