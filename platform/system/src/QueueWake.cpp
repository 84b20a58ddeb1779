// Wake runs on any thread; everything else on the thread that owns the queue.
#include "QueueWake.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include <sys/eventfd.h>
#include <unistd.h>

static_assert(std::atomic<bool>::is_always_lock_free);

TQueueWake::TQueueWake(QObject* owner, std::function<void()> drain)
{
    FEventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FEventFd < 0)
        throw std::runtime_error("eventfd failed");
    FNotifier = new QSocketNotifier(FEventFd, QSocketNotifier::Read, owner);
    QObject::connect(FNotifier, &QSocketNotifier::activated, owner, std::move(drain));
}

TQueueWake::~TQueueWake()
{
    delete FNotifier;  // stop watching before the descriptor goes
    FNotifier = nullptr;
    ::close(FEventFd);
}

void TQueueWake::Wake() noexcept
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

void TQueueWake::Clear() noexcept
{
    uint64_t count = 0;
    while (::read(FEventFd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    FWakePending.store(false, std::memory_order_seq_cst);
}
