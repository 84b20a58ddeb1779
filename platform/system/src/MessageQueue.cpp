// wake runs on any thread; everything else on the thread that owns the queue.
#include "MessageQueue.h"

#include <QSocketNotifier>

#include <cerrno>
#include <stdexcept>

#include <sys/eventfd.h>
#include <unistd.h>

static_assert(std::atomic<bool>::is_always_lock_free);

TMessageQueue::TMessageQueue(std::size_t capacity, QObject* parent)
    : QObject(parent),
      FCapacity(capacity)
{
    FEventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FEventFd < 0)
        throw std::runtime_error("eventfd failed");
    FNotifier = new QSocketNotifier(FEventFd, QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, &TMessageQueue::drain);
}

TMessageQueue::~TMessageQueue()
{
    delete FNotifier;  // stop watching before the descriptor goes
    FNotifier = nullptr;
    ::close(FEventFd);
}

void TMessageQueue::wake() noexcept
{
    // Unless a wake is already on its way.
    if (FWakePending.exchange(true, std::memory_order_seq_cst))
        return;
    const uint64_t one = 1;
    ssize_t n;
    do
        n = ::write(FEventFd, &one, sizeof one);
    while (n < 0 && errno == EINTR);
}

void TMessageQueue::drain()
{
    // Clear the wake first: anything posted from here on wakes us again.
    uint64_t count = 0;
    while (::read(FEventFd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    FWakePending.store(false, std::memory_order_seq_cst);

    // At most a queue's worth: what was there when the wake was cleared is no more than that and
    // comes first, and what came since has woken us again, so a producer that never pauses
    // cannot keep this loop from returning to the event loop.
    uint32_t wParam = 0;
    int32_t lParam = 0;
    for (std::size_t left = FCapacity; left > 0 && take(wParam, lParam); --left)
        emit Message(wParam, lParam);
}
