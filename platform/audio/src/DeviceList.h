// Device lists: the server's sinks and sources as the library numbers them, read as one snapshot
// that a whole enumeration (device 0, 1, 2 ... until failure) sees.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AudioLibrary.h"

namespace vt::audio {

class TDeviceList {
public:
    struct Device {
        std::string description;
        std::string name;  // the server's name; empty for the no-sound device
        bool isDefault = false;
        std::string monitorOf;  // a source that carries a sink's sound: that sink's name
    };

    // Output: 0 is the no-sound device, 1 "Default" (the default sink), then every sink.
    // Recording: 0 "Default" (the default source), then every source. Asking device 0 takes a
    // new snapshot; other numbers use the current one (taken first if there is none).
    // False with the error code set when the device does not exist or no server answers.
    bool outputInfo(DWORD device, BASS_DEVICEINFO* info);
    bool recordInfo(DWORD device, BASS_DEVICEINFO* info);

    // The device a number names, for BASS_Init / BASS_RecordInit (-1 is the default). Empty
    // name = the server's default. nullopt with the error code set when there is no such device.
    std::optional<Device> output(int device);
    std::optional<Device> record(int device);

private:
    struct Snapshot {
        bool valid = false;
        std::vector<Device> devices;
    };
    static bool read(bool sinks, Snapshot& snapshot);
    bool fill(const Device& device, BASS_DEVICEINFO* info);

    std::mutex FMutex;
    Snapshot FOutputs;  // without the no-sound device
    Snapshot FRecords;
    std::set<std::string> FStrings;  // names handed out stay valid for the process's life
};

}  // namespace vt::audio
