// A channel's failure notice (BASS_SYNC_DEV_FAIL): the sync set on a push stream or a recording,
// fired once when the server ends its stream, from the stream's state callback on the channel's
// audio thread.
#pragma once

#include <pulse/pulseaudio.h>

#include "AudioLibrary.h"

namespace vt::audio {

class TFailureNotice {
public:
    // Under the channel loop's lock. A sync set on a stream that has failed already fires at once.
    // False when the channel has one already.
    bool set(HSYNC sync, SYNCPROC* proc, void* user, pa_stream* stream, DWORD channel);
    bool remove(HSYNC sync);

    // The channel loop's thread, at each state change of the stream: fires the sync when the
    // stream has failed.
    void stateChanged(pa_stream* stream, DWORD channel);

private:
    HSYNC FSync = 0;
    SYNCPROC* FProc = nullptr;
    void* FUser = nullptr;
    bool FFired = false;
};

}  // namespace vt::audio
