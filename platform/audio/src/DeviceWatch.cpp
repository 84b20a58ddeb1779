/*
 * Watches the server from a threaded main loop of its own. The constructor makes the loop,
 * connects under its lock, then starts the thread. Once ready, a context subscribes to sink,
 * source and server events and reports the server's return. Failure reports the loss once and arms
 * a timer, whose callback drops the old context and connects anew. Pauses double from
 * `kFirstPause` to `kLongestPause` and start over on each successful connection.
 */
#include "DeviceWatch.h"

#include <algorithm>

namespace vt::audio {

TDeviceWatch::TDeviceWatch(DEVICENOTIFYPROC* proc, void* user) : FProc(proc), FUser(user)
{
    // An ordinary thread: it only passes news on, it never carries sound.
    FLoop = pa_threaded_mainloop_new();
    if (!FLoop)
        return;
    pa_threaded_mainloop_set_name(FLoop, "vt-devicewatch");
    // `connect` is called under the same lock the loop's thread holds when it runs `connect` from
    // `onRetry`.
    pa_threaded_mainloop_lock(FLoop);
    connect();
    pa_threaded_mainloop_unlock(FLoop);
    // When start fails, nothing ever runs, and the destructor skips `stop`.
    FStarted = pa_threaded_mainloop_start(FLoop) == 0;
}

TDeviceWatch::~TDeviceWatch()
{
    if (!FLoop)
        return;
    // Stopping first ends the thread, so no callback can touch the timer or the context while they
    // are freed.
    if (FStarted)
        pa_threaded_mainloop_stop(FLoop);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(FLoop);
    if (FRetry)
        api->time_free(FRetry);
    dropContext();
    pa_threaded_mainloop_free(FLoop);
}

void TDeviceWatch::dropContext()
{
    if (!FContext)
        return;
    // Callbacks are cleared first so that disconnecting this context fires no `onState`, and so no
    // `connectionLost`.
    pa_context_set_state_callback(FContext, nullptr, nullptr);
    pa_context_set_subscribe_callback(FContext, nullptr, nullptr);
    pa_context_disconnect(FContext);
    pa_context_unref(FContext);
    FContext = nullptr;
}

void TDeviceWatch::connect()
{
    // This drops the context kept alive through the pause.
    dropContext();
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Veltrane");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "veltrane");
    pa_proplist_sets(props, "veltrane.connection", "Veltrane device watch");
    FContext = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(FLoop), nullptr, props);
    pa_proplist_free(props);
    if (!FContext) {
        retryLater();
        return;
    }
    pa_context_set_state_callback(FContext, &TDeviceWatch::onState, this);
    pa_context_set_subscribe_callback(FContext, &TDeviceWatch::onEvent, this);
    // A refused connect goes through `connectionLost` and may report the server gone; a failed
    // context creation above only retries.
    if (pa_context_connect(FContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        connectionLost();
}

void TDeviceWatch::connectionLost()
{
    // `FServerUp` starts true, so the first failure reports SERVER_GONE once; repeated failures
    // report nothing more.
    if (FServerUp) {
        FServerUp = false;
        notify(BASS_DEVICENOTIFY_SERVER_GONE);
    }
    retryLater();
}

void TDeviceWatch::retryLater()
{
    // The context stays until the pause ends: it cannot be released inside its own callback.
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(FLoop);
    timeval at;
    pa_gettimeofday(&at);
    // Milliseconds to microseconds. Successive pauses run 50, 100, 200, 400, 800, 1000, 1000 ms.
    pa_timeval_add(&at, pa_usec_t(FPause.count()) * 1000);
    if (FRetry)
        api->time_restart(FRetry, &at);
    else
        FRetry = api->time_new(api, &at, &TDeviceWatch::onRetry, this);
    FPause = std::min(FPause * 2, kLongestPause);
}

void TDeviceWatch::onState(pa_context* context, void* self)
{
    auto* watch = static_cast<TDeviceWatch*>(self);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        // The subscription's result is released without waiting or checking.
        watch->FPause = kFirstPause;
        const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                 PA_SUBSCRIPTION_MASK_SERVER);
        if (pa_operation* op = pa_context_subscribe(context, mask, nullptr, nullptr))
            pa_operation_unref(op);
        // SERVER_BACK is sent only after a loss was reported, not on the first connection.
        if (!watch->FServerUp) {
            watch->FServerUp = true;
            watch->notify(BASS_DEVICENOTIFY_SERVER_BACK);
        }
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        watch->connectionLost();
        break;
    default:
        break;
    }
}

void TDeviceWatch::onEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* self)
{
    auto* watch = static_cast<TDeviceWatch*>(self);
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A device's own changes (volume, state) are frequent and change no list.
    if ((facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE) &&
        kind != PA_SUBSCRIPTION_EVENT_CHANGE)
        watch->notify(BASS_DEVICENOTIFY_LISTS);
    else if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
        watch->notify(BASS_DEVICENOTIFY_DEFAULTS);
}

void TDeviceWatch::onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self)
{
    auto* watch = static_cast<TDeviceWatch*>(self);
    // The timer is freed here and `FRetry` is cleared, so `retryLater` makes a fresh one and the
    // destructor does not free it again.
    api->time_free(event);
    watch->FRetry = nullptr;
    watch->connect();
}

}  // namespace vt::audio
