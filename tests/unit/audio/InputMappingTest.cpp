// Inputs of a recording device from made-up source records: the source itself as input -1, its
// ports as inputs 0, 1, ...; names, the active port, levels and the volume for a level.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "InputMapping.h"

using namespace vt::audio;

namespace {

// A microphone-like source with three ports, the second one active, at 0x8000, half of the 0x10000
// that the monitor below reads as level 1.0.
TSourceRecord micWithPorts()
{
    TSourceRecord r;
    r.name = "alsa_input.pci.analog-stereo";
    r.description = "Built-in Audio Analog Stereo";
    r.ports = {{"analog-input-mic", "Microphone"},
               {"analog-input-linein", "Line In"},
               {"analog-input-rear", ""}};  // no description: the port's name stands in
    r.activePort = "analog-input-linein";
    r.channels = 2;
    r.volume = 0x8000;  // 50 %
    return r;
}

// A source with no ports at the full normal volume, so input -1, the source itself, is its only
// input.
TSourceRecord monitorWithoutPorts()
{
    TSourceRecord r;
    r.name = "vt_sink0.monitor";
    r.description = "Monitor of VtSink0";
    r.channels = 2;
    r.volume = 0x10000;
    return r;
}

}  // namespace

// Each case reads one input through inputName, inputState and inputPort together. An input that
// does not exist has no name and no port, and reads level -1.
TEST(InputMapping, NamesStateAndPortOfEachInput)
{
    TSourceRecord nameless = monitorWithoutPorts();
    nameless.description.clear();
    TSourceRecord loud = micWithPorts();
    loud.volume = 0x18000;  // 150 % in the system's mixer
    TSourceRecord noActive = micWithPorts();
    noActive.activePort.clear();
    // 250 against a normal volume of 1000 reads as level 0.25, which shows the level is relative
    // to the record's own normal volume and not to 0x10000.
    TSourceRecord oddNormal = monitorWithoutPorts();
    oddNormal.normalVolume = 1000;
    oddNormal.volume = 250;

    struct Case {
        const char* what;
        TSourceRecord source;
        int input;
        const char* name;  // null: no name
        bool exists;
        bool active;
        float level;
        const char* port;  // null: nothing to switch to
    };
    // Every port of the mic reads the source's level of 0.5. A port is active only when its name
    // is the active port. Only the source, input -1, has no port to switch to.
    const Case cases[] = {
        {"mic, the source", micWithPorts(), -1, "Built-in Audio Analog Stereo", true, true, 0.5f, nullptr},
        {"mic, inactive port", micWithPorts(), 0, "Microphone", true, false, 0.5f, "analog-input-mic"},
        {"mic, active port", micWithPorts(), 1, "Line In", true, true, 0.5f, "analog-input-linein"},
        {"mic, port without description", micWithPorts(), 2, "analog-input-rear", true, false, 0.5f,
         "analog-input-rear"},
        {"mic, past the last port", micWithPorts(), 3, nullptr, false, false, -1.0f, nullptr},
        {"mic, below -1", micWithPorts(), -2, nullptr, false, false, -1.0f, nullptr},
        {"mic, no active port", noActive, 1, "Line In", true, false, 0.5f, "analog-input-linein"},
        // Read as it is, so the window knows not to write a lower level back.
        {"mic above 100 %", loud, -1, "Built-in Audio Analog Stereo", true, true, 1.5f, nullptr},
        {"monitor, the source", monitorWithoutPorts(), -1, "Monitor of VtSink0", true, true, 1.0f, nullptr},
        {"monitor has no ports", monitorWithoutPorts(), 0, nullptr, false, false, -1.0f, nullptr},
        {"source without description", nameless, -1, nullptr, true, true, 1.0f, nullptr},
        {"another normal volume", oddNormal, -1, "Monitor of VtSink0", true, true, 0.25f, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << ", input " << c.input);
        const std::optional<std::string> name = inputName(c.source, c.input);
        if (c.name) {
            ASSERT_TRUE(name.has_value());
            EXPECT_EQ(*name, c.name);
        } else {
            EXPECT_FALSE(name.has_value());
        }
        const TInputState state = inputState(c.source, c.input);
        EXPECT_EQ(state.exists, c.exists);
        EXPECT_EQ(state.active, c.active);
        EXPECT_FLOAT_EQ(state.level, c.level);
        const std::optional<std::string> port = inputPort(c.source, c.input);
        if (c.port) {
            ASSERT_TRUE(port.has_value());
            EXPECT_EQ(*port, c.port);
        } else {
            EXPECT_FALSE(port.has_value());
        }
    }
}

// The volume is the level times the normal volume, with the level held to 0..1 and NaN giving 0.
// So 0.5 against 1000 gives 500, and 2.0 against 0x10000 gives 0x10000.
TEST(InputMapping, LevelToVolumeIsAFractionOfTheNormalVolume)
{
    TSourceRecord normal = monitorWithoutPorts();
    TSourceRecord other = monitorWithoutPorts();
    other.normalVolume = 1000;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const TSourceRecord* source;
        float level;
        uint32_t volume;
    };
    const Case cases[] = {
        {&normal, 1.0f, 0x10000}, {&normal, 0.5f, 0x8000},   {&normal, 0.25f, 0x4000},
        {&normal, 0.0f, 0},       {&normal, -0.5f, 0},        {&normal, 2.0f, 0x10000},
        {&normal, nan, 0},        {&other, 0.5f, 500},        {&other, 0.3333f, 333},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " normal " << c.source->normalVolume);
        EXPECT_EQ(levelToVolume(*c.source, c.level), c.volume);
    }
}

// A level set through levelToVolume reads back through inputState.
TEST(InputMapping, LevelRoundTrips)
{
    TSourceRecord r = micWithPorts();
    for (float level : {0.0f, 0.1f, 0.37f, 0.5f, 0.99f, 1.0f}) {
        SCOPED_TRACE(level);
        r.volume = levelToVolume(r, level);
        // Volumes are whole numbers, so one volume step, 1/normalVolume, is the error allowed. A
        // port, input 0, reads back the same level as the source.
        EXPECT_NEAR(inputState(r, -1).level, level, 1.0 / r.normalVolume);
        EXPECT_NEAR(inputState(r, 0).level, level, 1.0 / r.normalVolume);
    }
}

// A level written to the source scales every channel alike, so a balance set in the system's
// mixer stays, and the source's average becomes the level.
TEST(InputMapping, ChannelVolumesForALevelKeepTheBalance)
{
    // Four channels averaging 0xC000 at level 0.75 already sit at that level, so they come back
    // unchanged.
    struct Case {
        const char* what;
        std::vector<uint32_t> channels;
        float level;
        std::vector<uint32_t> expected;
    };
    // Each channel is scaled by the level over the channels' current average. In the last case the
    // average of 0xC000 goes to 0x10000, a factor of 4/3, so 0x10000 becomes 87381 and 0x8000
    // becomes 43691. With no balance to keep, because all channels are silent or none are given,
    // every channel gets the level times the normal volume. That makes two channels for the
    // record's two.
    const Case cases[] = {
        {"balanced", {0x10000, 0x10000}, 0.5f, {0x8000, 0x8000}},
        {"left louder", {0x10000, 0x8000}, 0.3f, {26215, 13107}},
        {"one channel silent", {0, 0x10000}, 0.25f, {0, 0x8000}},
        {"all silent: equal volumes", {0, 0}, 0.5f, {0x8000, 0x8000}},
        {"no channel volumes: equal", {}, 1.0f, {0x10000, 0x10000}},
        {"four channels", {0x10000, 0x8000, 0x8000, 0x10000}, 0.75f, {0x10000, 0x8000, 0x8000, 0x10000}},
        {"level clamped to 1", {0x10000, 0x8000}, 7.0f, {87381, 43691}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSourceRecord r = monitorWithoutPorts();
        r.channelVolumes = c.channels;
        // The monitor record supplies the normal volume and the channel count; only its channel
        // volumes change from case to case.
        EXPECT_EQ(channelVolumesForLevel(r, c.level), c.expected);
    }
}
