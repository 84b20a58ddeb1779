// Inputs of a recording device, from the server's record of its source: input -1 is the source
// itself, inputs 0, 1, ... its ports. Pure functions, so they can be checked on made-up records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vt::audio {

struct TSourcePort {
    std::string name;         // the server's port name (used to switch to it)
    std::string description;  // shown to the user
};

struct TSourceRecord {
    uint32_t index = UINT32_MAX;  // the server's number of the source
    std::string name;
    std::string description;
    std::string monitorOf;    // the sink whose sound a monitor source carries, else empty
    std::vector<TSourcePort> ports;
    std::string activePort;   // name of the active port, empty when none
    uint32_t channels = 0;
    uint32_t volume = 0;      // average channel volume, in server volume units
    std::vector<uint32_t> channelVolumes;  // each channel's volume, as the system's mixer set it
    uint32_t normalVolume = 0x10000u;  // the server's 100 %
};

// What a recording-device input call reports.
struct TInputState {
    bool exists = false;
    bool active = false;  // the active port (input -1 is always on)
    float level = -1.0f;  // fraction of the normal volume (above 1 when boosted); -1.0 when none
};

// Name of input `input` (-1 = the source), or nothing past the last port or without a name.
std::optional<std::string> inputName(const TSourceRecord& source, int input);
TInputState inputState(const TSourceRecord& source, int input);
// The port to switch to for `input`, or nothing for -1 or an input the source lacks.
std::optional<std::string> inputPort(const TSourceRecord& source, int input);
// Volume units for a level 0..1 (clamped), as a fraction of the normal volume.
uint32_t levelToVolume(const TSourceRecord& source, float level);
// The channel volumes that bring the source's average to `level` (0..1, clamped), each channel
// scaled by the same factor so a balance set in the system's mixer stays; equal volumes when
// the source has no channel volumes or all of them are 0.
std::vector<uint32_t> channelVolumesForLevel(const TSourceRecord& source, float level);

}  // namespace vt::audio
