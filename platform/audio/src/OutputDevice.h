// The output device opened by BASS_Init: a sink of the server, or the no-sound device (device 0)
// whose streams render in real time and go nowhere. Its loop's thread is the playback thread.
#pragma once

#include <memory>
#include <string>

#include "AudioLibrary.h"
#include "PulseLoop.h"

namespace vt::audio {

class TOutputDevice {
public:
    // Opens the sink `sinkName` (empty = the server's default, resolved now), or the no-sound
    // device. Null with the error code set on failure.
    static std::unique_ptr<TOutputDevice> open(bool noSound, const std::string& sinkName, DWORD flags);

    bool noSound() const { return FNoSound; }
    const std::string& sinkName() const { return FSinkName; }  // empty for the no-sound device
    DWORD flags() const { return FFlags; }
    TPulseLoop& loop() { return FLoop; }

private:
    TOutputDevice(bool noSound, std::string sinkName, DWORD flags);

    TPulseLoop FLoop;
    bool FNoSound;
    std::string FSinkName;
    DWORD FFlags;
};

}  // namespace vt::audio
