// The recording device opened by BASS_RecordInit: one source of the server, with its own loop
// whose thread is the recording thread, and its inputs (the source and its ports). The source's
// record is kept current by the server's change events and published as a copy, so reading an
// input's level never waits for the server nor holds the loop's lock, which the recording thread
// takes for every captured fragment.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "InputMapping.h"
#include "PulseLoop.h"

namespace vt::audio {

class TRecordDevice {
public:
    // Opens source `sourceName` (empty = the server's default, resolved now). Null with the error
    // code set.
    static std::unique_ptr<TRecordDevice> open(const std::string& sourceName);
    ~TRecordDevice();

    const std::string& sourceName() const { return FSourceName; }  // the resolved name
    TPulseLoop& loop() { return FLoop; }

    // The source as last reported by the server; nothing once it has gone. Any thread, no lock.
    std::optional<TSourceRecord> source() const;

    // User interface thread (take the loop's lock).
    const char* keep(const std::string& text);  // stable copy for names handed out
    bool setPort(const std::string& port);
    bool setLevel(const TSourceRecord& source, float level);

private:
    TRecordDevice();
    // Under the loop's lock: asks the server for the source and waits for the answer.
    std::optional<TSourceRecord> query();
    void refresh();
    // Under the loop's lock, after every change of the record: the copy that source() reads.
    void publish();
    // Recording thread: the server's events about the source and the answers they bring.
    static void onEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self);
    static void onSourceInfo(pa_context* context, const pa_source_info* info, int eol, void* self);

    TPulseLoop FLoop;
    std::string FSourceName;
    std::optional<TSourceRecord> FSource;  // under the loop's lock
    std::atomic<std::shared_ptr<const TSourceRecord>> FPublished;
    pa_operation* FPending = nullptr;     // the question an event asked, until it is answered
    std::set<std::string> FNames;
};

}  // namespace vt::audio
