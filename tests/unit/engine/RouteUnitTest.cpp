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

namespace {

using vt::engine::TDeviceEntries;
using vt::engine::TRouteWaitFor;

// Two sinks of one description, as a desktop with two identical headsets lists them.
const TDeviceEntries kOutputs{{"Default", "headset_b", ""}, {"Headset", "headset_a", ""}, {"Headset", "headset_b", ""}};
const TDeviceEntries kInputs{{"Default", "mic", ""}, {"Mic", "mic", ""}, {"Monitor of Headset", "headset_a.monitor", "headset_a"}};

TEST(Route, DevicesAreFoundByTheServersNameNotByDescription)
{
    const struct {
        const char* name;
        int index;
    } cases[] = {{"", 0}, {"headset_a", 1}, {"headset_b", 2}, {"Headset", -1}, {"headset_c", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TRoute::findDevice(kOutputs, c.name), c.index);
    }
    EXPECT_EQ(TRoute::findDevice({}, ""), -1) << "no list, not even Default";
}

TEST(Route, AnInputFeedsBackOnlyIntoTheSinkItIsTheMonitorOf)
{
    EXPECT_TRUE(TRoute::wouldFeedBack(kInputs[2], kOutputs[1]));
    EXPECT_FALSE(TRoute::wouldFeedBack(kInputs[2], kOutputs[2]));
    EXPECT_FALSE(TRoute::wouldFeedBack(kInputs[1], kOutputs[1]));
    // "Default" stands for the device it names now.
    EXPECT_TRUE(TRoute::wouldFeedBack(kInputs[2], {"Default", "headset_a", ""}));
}

// Without a server, or with a chosen device missing, the route waits for that by name.
TEST(Route, AWaitingRouteMissesTheServerOrAChosenDeviceByName)
{
    TRoute route;
    route.openDevicesByName("headset_a.monitor", "headset_b", false);  // no server here: fails
    route.closeDevices();
    EXPECT_EQ(route.chosenRecordingDevice(), "headset_a.monitor");
    EXPECT_EQ(route.chosenOutputDevice(), "headset_b");
    struct Case {
        const char* what;
        std::optional<TDeviceEntries> inputs, outputs;
        TRouteWaitFor missing;
        std::string device;
    };
    const TDeviceEntries noHeadsetB{kOutputs[0], kOutputs[1]};
    const TDeviceEntries noMonitor{kInputs[0], kInputs[1]};
    for (const Case& c : {Case{"no server", std::nullopt, std::nullopt, TRouteWaitFor::Server, ""},
                          Case{"both there", kInputs, kOutputs, TRouteWaitFor::Nothing, ""},
                          Case{"output gone", kInputs, noHeadsetB, TRouteWaitFor::PlaybackDevice, "headset_b"},
                          Case{"input gone", noMonitor, kOutputs, TRouteWaitFor::RecordingDevice, "headset_a.monitor"}}) {
        SCOPED_TRACE(c.what);
        const vt::engine::TRouteWait wait = route.missingDevice(c.inputs, c.outputs);
        EXPECT_EQ(wait.For, c.missing);
        EXPECT_EQ(wait.Device, c.device);
    }
}

}  // namespace
