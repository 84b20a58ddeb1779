#include "DeviceWatch.h"

#include <algorithm>

namespace vt::audio {

DeviceWatch::DeviceWatch(DEVICENOTIFYPROC* proc, void* user) : proc_(proc), user_(user)
{
    // An ordinary thread: it only passes news on, it never carries sound.
    loop_ = pa_threaded_mainloop_new();
    if (!loop_)
        return;
    pa_threaded_mainloop_set_name(loop_, "vt-devicewatch");
    pa_threaded_mainloop_lock(loop_);
    connect();
    pa_threaded_mainloop_unlock(loop_);
    started_ = pa_threaded_mainloop_start(loop_) == 0;
}

DeviceWatch::~DeviceWatch()
{
    if (!loop_)
        return;
    if (started_)
        pa_threaded_mainloop_stop(loop_);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    if (retry_)
        api->time_free(retry_);
    dropContext();
    pa_threaded_mainloop_free(loop_);
}

void DeviceWatch::dropContext()
{
    if (!context_)
        return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

void DeviceWatch::connect()
{
    dropContext();
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Veltrane");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "veltrane");
    pa_proplist_sets(props, "veltrane.connection", "Veltrane device watch");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), nullptr, props);
    pa_proplist_free(props);
    if (!context_) {
        retryLater();
        return;
    }
    pa_context_set_state_callback(context_, &DeviceWatch::onState, this);
    pa_context_set_subscribe_callback(context_, &DeviceWatch::onEvent, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        connectionLost();
}

void DeviceWatch::connectionLost()
{
    if (serverUp_) {
        serverUp_ = false;
        notify(BASS_DEVICENOTIFY_SERVER_GONE);
    }
    retryLater();
}

void DeviceWatch::retryLater()
{
    // The context stays until the pause ends: it cannot be released inside its own callback.
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    timeval at;
    pa_gettimeofday(&at);
    pa_timeval_add(&at, pa_usec_t(pause_.count()) * 1000);
    if (retry_)
        api->time_restart(retry_, &at);
    else
        retry_ = api->time_new(api, &at, &DeviceWatch::onRetry, this);
    pause_ = std::min(pause_ * 2, kLongestPause);
}

void DeviceWatch::onState(pa_context* context, void* self)
{
    auto* watch = static_cast<DeviceWatch*>(self);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        watch->pause_ = kFirstPause;
        const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                 PA_SUBSCRIPTION_MASK_SERVER);
        if (pa_operation* op = pa_context_subscribe(context, mask, nullptr, nullptr))
            pa_operation_unref(op);
        if (!watch->serverUp_) {
            watch->serverUp_ = true;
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

void DeviceWatch::onEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* self)
{
    auto* watch = static_cast<DeviceWatch*>(self);
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A device's own changes (volume, state) are frequent and change no list.
    if ((facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE) &&
        kind != PA_SUBSCRIPTION_EVENT_CHANGE)
        watch->notify(BASS_DEVICENOTIFY_LISTS);
    else if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
        watch->notify(BASS_DEVICENOTIFY_DEFAULTS);
}

void DeviceWatch::onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self)
{
    auto* watch = static_cast<DeviceWatch*>(self);
    api->time_free(event);
    watch->retry_ = nullptr;
    watch->connect();
}

}  // namespace vt::audio
