/*
 * Maps input numbers onto a source record: names, activity and level for the source or a port, and
 * levels turned into volumes. The per-channel scaling keeps the mixer's balance while it moves the
 * average.
 */
#include "InputMapping.h"

#include <algorithm>
#include <cmath>

namespace vt::audio {

std::optional<std::string> inputName(const TSourceRecord& source, int input)
{
    // The source with an empty description has no name.
    if (input == -1)
        return source.description.empty() ? std::nullopt : std::optional(source.description);
    if (input < 0 || size_t(input) >= source.ports.size())
        return std::nullopt;
    const TSourcePort& port = source.ports[size_t(input)];
    // A port without a description falls back to its server name.
    return port.description.empty() ? port.name : port.description;
}

TInputState inputState(const TSourceRecord& source, int input)
{
    TInputState state;
    // Not clamped: a source boosted in the system's mixer reads above 1.
    const float level =
        source.normalVolume ? float(double(source.volume) / source.normalVolume) : 0.0f;
    if (input == -1) {
        state.exists = true;
        state.active = true;
        state.level = level;
    } else if (input >= 0 && size_t(input) < source.ports.size()) {
        // Ports share the source's volume: the level is the one the port plays at when active.
        state.exists = true;
        state.active = source.ports[size_t(input)].name == source.activePort;
        state.level = level;
    }
    return state;
}

std::optional<std::string> inputPort(const TSourceRecord& source, int input)
{
    if (input < 0 || size_t(input) >= source.ports.size())
        return std::nullopt;
    return source.ports[size_t(input)].name;
}

uint32_t levelToVolume(const TSourceRecord& source, float level)
{
    // NaN is replaced before clamping because `std::clamp` lets NaN through.
    if (std::isnan(level))
        level = 0.0f;
    level = std::clamp(level, 0.0f, 1.0f);
    return uint32_t(std::lround(double(level) * source.normalVolume));
}

std::vector<uint32_t> channelVolumesForLevel(const TSourceRecord& source, float level)
{
    const uint32_t target = levelToVolume(source, level);
    // With no channel volumes, the channel count is used, or 2 when that is 0 too.
    const size_t count = source.channelVolumes.empty() ? (source.channels ? source.channels : 2)
                                                       : source.channelVolumes.size();
    uint64_t sum = 0;
    for (uint32_t v : source.channelVolumes)
        sum += v;
    if (sum == 0)
        return std::vector<uint32_t>(count, target);
    // The server's average is the integer mean of the channels.
    const double factor = double(target) * double(count) / double(sum);
    std::vector<uint32_t> volumes;
    volumes.reserve(count);
    for (uint32_t v : source.channelVolumes)
        volumes.push_back(uint32_t(std::min(std::llround(v * factor), 0x7FFFFFFFll)));
    return volumes;
}

}  // namespace vt::audio
