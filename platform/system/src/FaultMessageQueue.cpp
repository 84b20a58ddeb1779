// Post runs on any thread; everything else on the user interface thread.
#include "FaultMessageQueue.h"

static_assert(std::atomic<uint64_t>::is_always_lock_free);

TFaultMessageQueue::TFaultMessageQueue(std::size_t capacity, QObject* parent)
    // Two slots at least: in a queue of one, "filled" and "free for the next" would read alike.
    : TMessageQueue(capacity < 2 ? 2 : capacity, parent),
      FSlots(std::make_unique<TSlot[]>(this->capacity()))
{
    for (std::size_t i = 0; i < this->capacity(); ++i)
        FSlots[i].Sequence.store(i, std::memory_order_relaxed);
}

TFaultMessageQueue::~TFaultMessageQueue() = default;

bool TFaultMessageQueue::Post(uint32_t wParam, int32_t lParam) noexcept
{
    // Claim the next slot whose turn it is; a slot not yet read means the queue is full.
    uint64_t position = FWritten.load(std::memory_order_relaxed);
    TSlot* slot;
    for (;;) {
        slot = &FSlots[position % capacity()];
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

    wake();
    return true;
}

bool TFaultMessageQueue::take(uint32_t& wParam, int32_t& lParam) noexcept
{
    // The next slot in order, unless it is claimed but not yet filled: its producer wakes us
    // again once it is.
    TSlot& slot = FSlots[FRead % capacity()];
    if (slot.Sequence.load(std::memory_order_acquire) != FRead + 1)
        return false;
    wParam = slot.wParam;
    lParam = slot.lParam;
    slot.Sequence.store(FRead + capacity(), std::memory_order_release);
    ++FRead;
    return true;
}
