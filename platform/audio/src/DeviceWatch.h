// Device watch: one connection of its own to the server that reports, through BASS_SetDeviceNotify,
// when a sink or source comes or goes, when the server's defaults change, and when the server
// goes and answers again. Without a server it tries again after growing pauses.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>

#include "AudioLibrary.h"

namespace vt::audio {

class TDeviceWatch {
public:
    // The first pause after a failed connection and the longest one.
    static constexpr std::chrono::milliseconds kFirstPause{50};
    static constexpr std::chrono::milliseconds kLongestPause{1000};

    TDeviceWatch(DEVICENOTIFYPROC* proc, void* user);
    // Returns once the watch's thread has ended: the callback never runs after that.
    ~TDeviceWatch();
    TDeviceWatch(const TDeviceWatch&) = delete;
    TDeviceWatch& operator=(const TDeviceWatch&) = delete;

    bool started() const { return FStarted; }

private:
    // The watch's own thread from here on.
    void connect();
    void connectionLost();
    void retryLater();
    void notify(DWORD event) { FProc(event, FUser); }
    static void onState(pa_context* context, void* self);
    static void onEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self);
    static void onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval* tv, void* self);
    void dropContext();

    DEVICENOTIFYPROC* FProc;
    void* FUser;
    pa_threaded_mainloop* FLoop = nullptr;
    pa_context* FContext = nullptr;
    pa_time_event* FRetry = nullptr;
    std::chrono::milliseconds FPause = kFirstPause;
    bool FServerUp = true;  // until a connection fails
    bool FStarted = false;
};

}  // namespace vt::audio
