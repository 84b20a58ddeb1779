// Real-time scheduling for the library's two audio threads, where the system allows it: a modest
// SCHED_FIFO priority, so a busy machine does not hold back the capture or the render, with the
// process's RLIMIT_RTTIME set so a runaway thread cannot hold a core. Without the right (no
// CAP_SYS_NICE, no real-time limit) the thread stays as it was, silently.
#pragma once

namespace vt::audio {

// The audio threads' SCHED_FIFO priority: below the sound server's own threads (PulseAudio and
// PipeWire use 5 to 20 by default through rtkit), which must run first to hand us their data.
constexpr int kAudioThreadPriority = 4;

// On the calling thread: real-time priority if allowed, and denormal floats flushed to zero (a
// decaying filter tail must not slow the render a hundredfold).
// Returns the thread's id (0 when it stays at normal priority).
int promoteAudioThread();
// The thread `tid` ends: it is no longer demoted when the limit is reached.
void forgetAudioThread(int tid);

}  // namespace vt::audio
