// Device watch: one connection of its own to the server that reports, through BASS_SetDeviceNotify,
// when a sink or source comes or goes, when the server's defaults change, and when the server
// goes and answers again. Without a server it tries again after growing pauses.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>

#include "AudioLibrary.h"

namespace vt::audio {

class DeviceWatch {
public:
    // The first pause after a failed connection and the longest one.
    static constexpr std::chrono::milliseconds kFirstPause{50};
    static constexpr std::chrono::milliseconds kLongestPause{1000};

    DeviceWatch(DEVICENOTIFYPROC* proc, void* user);
    // Returns once the watch's thread has ended: the callback never runs after that.
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    bool started() const { return started_; }

private:
    // The watch's own thread from here on.
    void connect();
    void connectionLost();
    void retryLater();
    void notify(DWORD event) { proc_(event, user_); }
    static void onState(pa_context* context, void* self);
    static void onEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self);
    static void onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval* tv, void* self);
    void dropContext();

    DEVICENOTIFYPROC* proc_;
    void* user_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_time_event* retry_ = nullptr;
    std::chrono::milliseconds pause_ = kFirstPause;
    bool serverUp_ = true;  // until a connection fails
    bool started_ = false;
};

}  // namespace vt::audio
