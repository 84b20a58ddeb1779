#include "FailureNotice.h"

namespace vt::audio {

bool FailureNotice::set(HSYNC sync, SYNCPROC* proc, void* user, pa_stream* stream, DWORD channel)
{
    if (proc_)
        return false;
    sync_ = sync;
    proc_ = proc;
    user_ = user;
    stateChanged(stream, channel);
    return true;
}

bool FailureNotice::remove(HSYNC sync)
{
    if (!proc_ || sync != sync_)
        return false;
    proc_ = nullptr;
    sync_ = 0;
    return true;
}

void FailureNotice::stateChanged(pa_stream* stream, DWORD channel)
{
    if (!proc_ || fired_ || !stream)
        return;
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED)
        return;
    fired_ = true;
    // A broken connection fails the context before its streams.
    const bool serverGone = !PA_CONTEXT_IS_GOOD(pa_context_get_state(pa_stream_get_context(stream)));
    proc_(sync_, channel, serverGone ? BASS_ERROR_SERVER : BASS_ERROR_DEVICE, user_);
}

}  // namespace vt::audio
