// Runs on each audio thread once, when its loop starts.
#include "RealtimeThread.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace vt::audio {

namespace {

// CPU time a real-time thread may use without blocking before the kernel steps in: the soft
// limit demotes our threads (below), the hard one ends the process.
constexpr rlim_t kSoftRtTimeUs = 200000;
constexpr rlim_t kHardRtTimeUs = 400000;

// The audio threads promoted so far, for the demotion on SIGXCPU.
constexpr int kMaxThreads = 8;
std::atomic<pid_t> promoted[kMaxThreads];

// The soft limit was reached: a thread of ours ran away. Every promoted thread goes back to
// normal scheduling (sched_setscheduler is a plain system call, safe in a handler), and the
// program goes on.
void onRtTimeExceeded(int)
{
    const sched_param normal{};
    for (auto& tid : promoted)
        if (const pid_t t = tid.load(); t > 0)
            sched_setscheduler(t, SCHED_OTHER, &normal);
}

void limitRealtime()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= kSoftRtTimeUs)
        return;  // already limited at least as tightly
    limit.rlim_cur = kSoftRtTimeUs;
    limit.rlim_max = std::min<rlim_t>(limit.rlim_max, kHardRtTimeUs);
    if (limit.rlim_cur > limit.rlim_max)
        limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_RTTIME, &limit);
    struct sigaction previous {};
    if (sigaction(SIGXCPU, nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL) {
        struct sigaction action {};
        action.sa_handler = &onRtTimeExceeded;
        sigemptyset(&action.sa_mask);
        sigaction(SIGXCPU, &action, nullptr);
    }
}

}  // namespace

int promoteAudioThread()
{
    _mm_setcsr(_mm_getcsr() | 0x8040);  // flush to zero, denormals are zero

    static std::once_flag limited;
    std::call_once(limited, limitRealtime);
    sched_param param{};
    param.sched_priority = kAudioThreadPriority;
    // Threads and processes started from here do not inherit it.
    if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) != 0)
        return 0;
    const pid_t tid = pid_t(syscall(SYS_gettid));
    for (auto& slot : promoted) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, tid))
            break;
    }
    return tid;
}

void forgetAudioThread(int tid)
{
    for (auto& slot : promoted) {
        pid_t t = tid;
        if (tid > 0 && slot.compare_exchange_strong(t, 0))
            break;
    }
}

}  // namespace vt::audio
