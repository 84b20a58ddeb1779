// Post runs on the audio library's playback thread; everything else on the user interface thread.
#include "WaveMessageQueue.h"

#include <QSocketNotifier>

#include <cerrno>
#include <stdexcept>

#include <sys/eventfd.h>
#include <unistd.h>

static_assert(std::atomic<uint64_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

TWaveMessageQueue::TWaveMessageQueue(std::size_t capacity, QObject* parent)
    : QObject(parent),
      FCapacity(capacity == 0 ? 1 : capacity),
      FEntries(std::make_unique<TEntry[]>(FCapacity))
{
    FEventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FEventFd < 0)
        throw std::runtime_error("eventfd failed");
    FNotifier = new QSocketNotifier(FEventFd, QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, &TWaveMessageQueue::drain);
}

TWaveMessageQueue::~TWaveMessageQueue()
{
    delete FNotifier;  // stop watching before the descriptor goes
    FNotifier = nullptr;
    ::close(FEventFd);
}

bool TWaveMessageQueue::Post(uint32_t wParam, int32_t lParam) noexcept
{
    const uint64_t written = FWritten.load(std::memory_order_relaxed);
    if (written - FRead.load(std::memory_order_acquire) >= FCapacity)
        return false;
    FEntries[written % FCapacity] = {wParam, lParam};
    FWritten.store(written + 1, std::memory_order_release);

    // Wake the consumer unless a wake is already on its way. The consumer clears the flag before
    // it reads the queue, so a message written before a failed exchange is still seen.
    if (!FWakePending.exchange(true, std::memory_order_seq_cst)) {
        const uint64_t one = 1;
        ssize_t n;
        do
            n = ::write(FEventFd, &one, sizeof one);
        while (n < 0 && errno == EINTR);
    }
    return true;
}

void TWaveMessageQueue::drain()
{
    uint64_t count = 0;
    while (::read(FEventFd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    FWakePending.store(false, std::memory_order_seq_cst);

    // Only what is there now: anything posted meanwhile wakes us again, so a producer that never
    // pauses cannot keep this loop from returning to the event loop.
    const uint64_t end = FWritten.load(std::memory_order_seq_cst);
    // The read count is reloaded each time, so a slot that runs a nested event loop (which may
    // drain too) neither repeats nor skips a message.
    for (uint64_t read = FRead.load(std::memory_order_relaxed); read < end;
         read = FRead.load(std::memory_order_relaxed)) {
        const TEntry entry = FEntries[read % FCapacity];
        FRead.store(read + 1, std::memory_order_release);
        emit Message(entry.wParam, entry.lParam);
    }
}
