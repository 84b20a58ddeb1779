#include "PulseLoop.h"

#include "AudioLibrary.h"
#include "RealtimeThread.h"

namespace vt::audio {

PulseLoop::PulseLoop(const char* threadName)
{
    loop_ = pa_threaded_mainloop_new();
    if (!loop_)
        return;
    pa_threaded_mainloop_set_name(loop_, threadName);
    started_ = pa_threaded_mainloop_start(loop_) == 0;
    if (started_) {
        Lock lock(*this);
        pa_threaded_mainloop_once_unlocked(
            loop_, [](pa_threaded_mainloop*, void* self) { static_cast<PulseLoop*>(self)->realtimeTid_ = promoteAudioThread(); },
            this);
    }
}

PulseLoop::~PulseLoop()
{
    if (!loop_)
        return;
    if (context_) {
        pa_threaded_mainloop_lock(loop_);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_threaded_mainloop_unlock(loop_);
    }
    if (started_)
        pa_threaded_mainloop_stop(loop_);
    forgetAudioThread(realtimeTid_);
    pa_threaded_mainloop_free(loop_);
}

template <class Done>
bool PulseLoop::waitUntil(Done done, std::chrono::milliseconds timeout) const
{
    timedOut_ = false;
    if (done())
        return true;
    // An alarm on the loop wakes the wait at the deadline; it is set again from what is left
    // whenever something else woke it, on the monotonic clock.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pa_time_event* alarm = nullptr;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut_ = true;
            break;
        }
        timeval at;
        pa_gettimeofday(&at);
        pa_timeval_add(&at, pa_usec_t(left.count()));
        if (alarm)
            api()->time_restart(alarm, &at);
        else
            alarm = api()->time_new(api(), &at, &PulseLoop::onAlarm, const_cast<PulseLoop*>(this));
        pa_threaded_mainloop_wait(loop_);
        if (done())
            break;
    }
    if (alarm)
        api()->time_free(alarm);
    return !timedOut_;
}

bool PulseLoop::connect(const char* clientName)
{
    if (!started_)
        return false;
    Lock lock(*this);
    // The server lists every connection of ours under the program's name (a name given to
    // pa_context_new_with_proplist would replace it); what the connection is for goes beside it.
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Veltrane");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "veltrane");
    pa_proplist_sets(props, "veltrane.connection", clientName);
    context_ = pa_context_new_with_proplist(api(), nullptr, props);
    pa_proplist_free(props);
    if (!context_)
        return false;
    pa_context_set_state_callback(
        context_, [](pa_context*, void* self) { static_cast<PulseLoop*>(self)->signal(); }, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    // A server that accepts the socket but is stopped never completes the handshake.
    waitUntil(
        [this] {
            const pa_context_state_t state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        kConnectTimeout);
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

bool PulseLoop::contextReady() const
{
    return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

bool PulseLoop::wait(pa_operation* operation) const
{
    timedOut_ = false;
    if (!operation)
        return false;
    waitUntil([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING || !contextReady(); },
              kQueryTimeout);
    // Given up on: its callback, which points at the caller's data, must never run.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation);
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

PulseLoop::Lock::Lock(const PulseLoop& loop)
    : loop_(loop.loop_), locked_(loop.loop_ && !pa_threaded_mainloop_in_thread(loop.loop_))
{
    if (locked_)
        pa_threaded_mainloop_lock(loop_);
}

PulseLoop::Lock::~Lock()
{
    if (locked_)
        pa_threaded_mainloop_unlock(loop_);
}

std::optional<PulseLoop::Defaults> PulseLoop::serverDefaults() const
{
    struct Query {
        const PulseLoop* loop;
        Defaults defaults;
    } query{this, {}};
    const bool answered = wait(pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* q = static_cast<Query*>(data);
            if (info) {
                q->defaults.sink = info->default_sink_name ? info->default_sink_name : "";
                q->defaults.source = info->default_source_name ? info->default_source_name : "";
            }
            q->loop->signal();
        },
        &query));
    if (!answered)
        return std::nullopt;
    return query.defaults;
}

void PulseLoop::onAlarm(pa_mainloop_api*, pa_time_event*, const timeval*, void* self)
{
    static_cast<PulseLoop*>(self)->signal();
}

int PulseLoop::waitError(int otherwise) const { return timedOut_ ? BASS_ERROR_TIMEOUT : otherwise; }

bool PulseLoop::waitUntilReady(pa_stream* stream) const
{
    waitUntil(
        [stream] {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        kConnectTimeout);
    return pa_stream_get_state(stream) == PA_STREAM_READY;
}

}  // namespace vt::audio
