// The output device opened by BASS_Init: a sink of the server, or the no-sound device (device 0)
// whose streams render in real time and go nowhere. Its loop's thread is the playback thread.
#pragma once

#include <memory>
#include <string>

#include "AudioLibrary.h"
#include "PulseLoop.h"

namespace vt::audio {

class OutputDevice {
public:
    // Opens the sink `sinkName` (empty = the server's default, resolved now), or the no-sound
    // device. Null with the error code set on failure.
    static std::unique_ptr<OutputDevice> open(bool noSound, const std::string& sinkName, DWORD flags);

    bool noSound() const { return noSound_; }
    const std::string& sinkName() const { return sinkName_; }  // empty for the no-sound device
    DWORD flags() const { return flags_; }
    PulseLoop& loop() { return loop_; }

private:
    OutputDevice(bool noSound, std::string sinkName, DWORD flags);

    PulseLoop loop_;
    bool noSound_;
    std::string sinkName_;
    DWORD flags_;
};

}  // namespace vt::audio
