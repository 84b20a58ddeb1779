// Post runs on any thread; everything else on the user interface thread.
#include "FaultMessageQueue.h"

#include <QSocketNotifier>

#include <cerrno>
#include <stdexcept>

#include <sys/eventfd.h>
#include <unistd.h>

static_assert(std::atomic<uint64_t>::is_always_lock_free);

TFaultMessageQueue::TFaultMessageQueue(std::size_t capacity, QObject* parent)
    : QObject(parent),
      FCapacity(capacity == 0 ? 1 : capacity),
      FSlots(std::make_unique<TSlot[]>(FCapacity))
{
    for (std::size_t i = 0; i < FCapacity; ++i)
        FSlots[i].Sequence.store(i, std::memory_order_relaxed);
    FEventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FEventFd < 0)
        throw std::runtime_error("eventfd failed");
    FNotifier = new QSocketNotifier(FEventFd, QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, &TFaultMessageQueue::drain);
}

TFaultMessageQueue::~TFaultMessageQueue()
{
    delete FNotifier;  // stop watching before the descriptor goes
    FNotifier = nullptr;
    ::close(FEventFd);
}

bool TFaultMessageQueue::Post(uint32_t wParam, int32_t lParam) noexcept
{
    // Claim the next slot whose turn it is; a slot not yet read means the queue is full.
    uint64_t position = FWritten.load(std::memory_order_relaxed);
    TSlot* slot;
    for (;;) {
        slot = &FSlots[position % FCapacity];
        const uint64_t sequence = slot->Sequence.load(std::memory_order_acquire);
        if (sequence == position) {
            if (FWritten.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                break;
        } else if (sequence < position) {
            return false;
        } else {
            position = FWritten.load(std::memory_order_relaxed);
        }
    }
    slot->wParam = wParam;
    slot->lParam = lParam;
    slot->Sequence.store(position + 1, std::memory_order_release);

    // Wake the consumer unless a wake is already on its way; it clears the flag before it reads.
    if (!FWakePending.exchange(true, std::memory_order_seq_cst)) {
        const uint64_t one = 1;
        ssize_t n;
        do
            n = ::write(FEventFd, &one, sizeof one);
        while (n < 0 && errno == EINTR);
    }
    return true;
}

void TFaultMessageQueue::drain()
{
    uint64_t count = 0;
    while (::read(FEventFd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    FWakePending.store(false, std::memory_order_seq_cst);

    // In order, up to the first slot that is claimed but not yet filled: its producer wakes us
    // again once it is. A handler may run a nested event loop that drains too, so the read count
    // is taken anew for each message.
    for (;;) {
        const uint64_t read = FRead;
        TSlot& slot = FSlots[read % FCapacity];
        if (slot.Sequence.load(std::memory_order_acquire) != read + 1)
            break;
        const uint32_t wParam = slot.wParam;
        const int32_t lParam = slot.lParam;
        slot.Sequence.store(read + FCapacity, std::memory_order_release);
        FRead = read + 1;
        emit Message(wParam, lParam);
    }
}
