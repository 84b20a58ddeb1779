/*
 * Holds at most one sync per channel and fires it once, with the error code chosen from the
 * context's state.
 */
#include "FailureNotice.h"

namespace vt::audio {

bool TFailureNotice::set(HSYNC sync, SYNCPROC* proc, void* user, pa_stream* stream, DWORD channel)
{
    // A second `set` fails until `remove`.
    if (FProc)
        return false;
    FSync = sync;
    FProc = proc;
    FUser = user;
    stateChanged(stream, channel);
    return true;
}

bool TFailureNotice::remove(HSYNC sync)
{
    if (!FProc || sync != FSync)
        return false;
    FProc = nullptr;
    FSync = 0;
    return true;
}

void TFailureNotice::stateChanged(pa_stream* stream, DWORD channel)
{
    if (!FProc || FFired || !stream)
        return;
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED)
        return;
    // `FFired` survives `remove`, so a sync set after one has fired never fires.
    FFired = true;
    // A broken connection fails the context before its streams.
    const bool serverGone = !PA_CONTEXT_IS_GOOD(pa_context_get_state(pa_stream_get_context(stream)));
    FProc(FSync, channel, serverGone ? BASS_ERROR_SERVER : BASS_ERROR_DEVICE, FUser);
}

}  // namespace vt::audio
