// The recording device opened by BASS_RecordInit: one source of the server, with its own loop
// whose thread is the recording thread, and its inputs (the source and its ports).
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "InputMapping.h"
#include "PulseLoop.h"

namespace vt::audio {

class RecordDevice {
public:
    // Opens source `sourceName` (empty = the server's default). Null with the error code set.
    static std::unique_ptr<RecordDevice> open(const std::string& sourceName);

    const std::string& sourceName() const { return sourceName_; }  // the resolved name
    PulseLoop& loop() { return loop_; }

    // User interface thread (takes the loop's lock).
    std::optional<SourceRecord> query();
    const char* keep(const std::string& text);  // stable copy for names handed out
    bool setPort(const std::string& port);
    bool setLevel(const SourceRecord& source, float level);

private:
    RecordDevice();

    PulseLoop loop_;
    std::string sourceName_;
    std::set<std::string> names_;
};

}  // namespace vt::audio
