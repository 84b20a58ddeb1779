/*
 * Wraps a libpulse threaded main loop and its server connection. The constructor starts the loop's
 * thread and has it promote itself to real-time priority; connect() builds the context and waits
 * for it to become ready. Every wait goes through waitUntil(), which sleeps on the loop's
 * condition under its lock, is woken by state and operation callbacks or by an alarm armed at the
 * deadline, and records a timeout in FTimedOut for timedOut() and waitError(). wait(),
 * waitUntilReady() and serverDefaults() must be called with the lock held.
 */
#include "PulseLoop.h"

#include "AudioLibrary.h"
#include "RealtimeThread.h"

namespace vt::audio {

TPulseLoop::TPulseLoop(const char* threadName)
{
    FLoop = pa_threaded_mainloop_new();
    if (!FLoop)
        return;
    pa_threaded_mainloop_set_name(FLoop, threadName);
    // FStarted is true only when the thread really runs; connect() and the destructor rely on it.
    FStarted = pa_threaded_mainloop_start(FLoop) == 0;
    if (FStarted) {
        Lock lock(*this);
        // The callback runs on the loop's own thread, so the id promoteAudioThread() returns is
        // that thread's.
        pa_threaded_mainloop_once_unlocked(
            FLoop, [](pa_threaded_mainloop*, void* self) { static_cast<TPulseLoop*>(self)->FRealtimeTid = promoteAudioThread(); },
            this);
    }
}

TPulseLoop::~TPulseLoop()
{
    if (!FLoop)
        return;
    if (FContext) {
        pa_threaded_mainloop_lock(FLoop);
        // The state callback is cleared first, so disconnecting cannot call signal() on an object
        // being destroyed.
        pa_context_set_state_callback(FContext, nullptr, nullptr);
        pa_context_disconnect(FContext);
        pa_context_unref(FContext);
        pa_threaded_mainloop_unlock(FLoop);
    }
    // The thread is stopped before the real-time record is dropped and the loop freed.
    if (FStarted)
        pa_threaded_mainloop_stop(FLoop);
    forgetAudioThread(FRealtimeTid);
    pa_threaded_mainloop_free(FLoop);
}

template <class TDone>
bool TPulseLoop::waitUntil(TDone done, std::chrono::milliseconds timeout) const
{
    // Reset first, so timedOut() reports only this wait; a condition already met returns without
    // arming an alarm.
    FTimedOut = false;
    if (done())
        return true;
    // An alarm on the loop wakes the wait at the deadline; it is set again from what is left
    // whenever something else woke it, on the monotonic clock.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pa_time_event* alarm = nullptr;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        // Example: with a 500 ms timeout, a wake from another signal at 200 ms re-arms the alarm
        // for the 300 ms left.
        if (left.count() <= 0) {
            FTimedOut = true;
            break;
        }
        timeval at;
        pa_gettimeofday(&at);
        pa_timeval_add(&at, pa_usec_t(left.count()));
        // One time event is reused across wakes rather than created for each.
        if (alarm)
            api()->time_restart(alarm, &at);
        else
            alarm = api()->time_new(api(), &at, &TPulseLoop::onAlarm, const_cast<TPulseLoop*>(this));
        // Releases the lock while asleep; any signal on the loop wakes it, so done() is checked
        // again.
        pa_threaded_mainloop_wait(FLoop);
        if (done())
            break;
    }
    if (alarm)
        api()->time_free(alarm);
    return !FTimedOut;
}

bool TPulseLoop::connect(const char* clientName)
{
    if (!FStarted)
        return false;
    Lock lock(*this);
    // The server lists every connection of ours under the program's name (a name given to
    // pa_context_new_with_proplist would replace it); what the connection is for goes beside it.
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Veltrane");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "veltrane");
    pa_proplist_sets(props, "veltrane.connection", clientName);
    FContext = pa_context_new_with_proplist(api(), nullptr, props);
    pa_proplist_free(props);
    if (!FContext)
        return false;
    pa_context_set_state_callback(
        FContext, [](pa_context*, void* self) { static_cast<TPulseLoop*>(self)->signal(); }, this);
    if (pa_context_connect(FContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    // A server that accepts the socket but is stopped never completes the handshake.
    waitUntil(
        [this] {
            const pa_context_state_t state = pa_context_get_state(FContext);
            // A failed or terminated state also ends the wait; success is read from the state
            // afterwards.
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        kConnectTimeout);
    return pa_context_get_state(FContext) == PA_CONTEXT_READY;
}

bool TPulseLoop::contextReady() const
{
    return FContext && pa_context_get_state(FContext) == PA_CONTEXT_READY;
}

bool TPulseLoop::wait(pa_operation* operation) const
{
    // Cleared even for a null operation, so waitError() then gives the caller's own code.
    FTimedOut = false;
    if (!operation)
        return false;
    // A broken connection ends the wait early instead of running out the deadline.
    waitUntil([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING || !contextReady(); },
              kQueryTimeout);
    // Given up on: its callback, which points at the caller's data, must never run.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation);
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

TPulseLoop::Lock::Lock(const TPulseLoop& loop)
    : FLoop(loop.FLoop), FLocked(loop.FLoop && !pa_threaded_mainloop_in_thread(loop.FLoop))
{
    if (FLocked)
        pa_threaded_mainloop_lock(FLoop);
}

TPulseLoop::Lock::~Lock()
{
    if (FLocked)
        pa_threaded_mainloop_unlock(FLoop);
}

std::optional<TPulseLoop::Defaults> TPulseLoop::serverDefaults() const
{
    struct Query {
        const TPulseLoop* loop;
        Defaults defaults;
    } query{this, {}};
    const bool answered = wait(pa_context_get_server_info(
        FContext,
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* q = static_cast<Query*>(data);
            // With no info the defaults stay empty, but the loop is still signalled so the wait
            // ends.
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

void TPulseLoop::onAlarm(pa_mainloop_api*, pa_time_event*, const timeval*, void* self)
{
    static_cast<TPulseLoop*>(self)->signal();
}

int TPulseLoop::waitError(int otherwise) const { return FTimedOut ? BASS_ERROR_TIMEOUT : otherwise; }

bool TPulseLoop::waitUntilReady(pa_stream* stream) const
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
