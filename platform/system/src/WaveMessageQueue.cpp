// Post runs on the audio library's playback thread; everything else on the user interface thread.
#include "WaveMessageQueue.h"

static_assert(std::atomic<uint64_t>::is_always_lock_free);

// A capacity of 0 becomes 1, so the % capacity() below never divides by zero.
TWaveMessageQueue::TWaveMessageQueue(std::size_t capacity, QObject* parent)
    : TMessageQueue(capacity == 0 ? 1 : capacity, parent),
      FEntries(std::make_unique<TEntry[]>(this->capacity()))
{
}

TWaveMessageQueue::~TWaveMessageQueue() = default;

bool TWaveMessageQueue::Post(uint32_t wParam, int32_t lParam) noexcept
{
    const uint64_t written = FWritten.load(std::memory_order_relaxed);
    // The counters only grow, so their difference is how many entries wait: capacity 4, written 9,
    // read 5 gives 4, full, refused.
    if (written - FRead.load(std::memory_order_acquire) >= capacity())
        return false;
    FEntries[written % capacity()] = {wParam, lParam};
    // Release after the slot write, so take's acquire load never sees the new count before the
    // entry.
    FWritten.store(written + 1, std::memory_order_release);

    wake();
    return true;
}

bool TWaveMessageQueue::take(uint32_t& wParam, int32_t& lParam) noexcept
{
    const uint64_t read = FRead.load(std::memory_order_relaxed);
    if (read == FWritten.load(std::memory_order_acquire))
        return false;
    const TEntry entry = FEntries[read % capacity()];
    // The entry is copied out first: once read moves on, Post may overwrite that slot.
    FRead.store(read + 1, std::memory_order_release);
    wParam = entry.wParam;
    lParam = entry.lParam;
    return true;
}
