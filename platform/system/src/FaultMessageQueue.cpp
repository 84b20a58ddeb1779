// Post runs on any thread; everything else on the user interface thread.
#include "FaultMessageQueue.h"

static_assert(std::atomic<uint64_t>::is_always_lock_free);

TFaultMessageQueue::TFaultMessageQueue(std::size_t capacity, QObject* parent)
    : QObject(parent),
      // Two slots at least: in a queue of one, "filled" and "free for the next" would read alike.
      FCapacity(capacity < 2 ? 2 : capacity),
      FSlots(std::make_unique<TSlot[]>(FCapacity)),
      FWake(this, [this] { drain(); })
{
    for (std::size_t i = 0; i < FCapacity; ++i)
        FSlots[i].Sequence.store(i, std::memory_order_relaxed);
}

TFaultMessageQueue::~TFaultMessageQueue() = default;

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

    FWake.Wake();
    return true;
}

void TFaultMessageQueue::drain()
{
    FWake.Clear();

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
