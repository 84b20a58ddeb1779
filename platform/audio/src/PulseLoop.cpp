#include "PulseLoop.h"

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
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY)
            return true;
        if (!PA_CONTEXT_IS_GOOD(state))
            return false;
        pa_threaded_mainloop_wait(loop_);
    }
}

bool PulseLoop::contextReady() const
{
    return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

bool PulseLoop::wait(pa_operation* operation) const
{
    if (!operation)
        return false;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && contextReady())
        pa_threaded_mainloop_wait(loop_);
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

void PulseLoop::signalOnStateChange(pa_stream* stream)
{
    pa_stream_set_state_callback(
        stream, [](pa_stream*, void* self) { static_cast<PulseLoop*>(self)->signal(); }, this);
}

bool PulseLoop::waitUntilReady(pa_stream* stream) const
{
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY)
            return true;
        if (!PA_STREAM_IS_GOOD(state))
            return false;
        pa_threaded_mainloop_wait(loop_);
    }
}

}  // namespace vt::audio
