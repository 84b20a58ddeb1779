// Post runs on the audio library's playback thread; everything else on the user interface thread.
#include "WaveMessageQueue.h"

static_assert(std::atomic<uint64_t>::is_always_lock_free);

TWaveMessageQueue::TWaveMessageQueue(std::size_t capacity, QObject* parent)
    : QObject(parent),
      FCapacity(capacity == 0 ? 1 : capacity),
      FEntries(std::make_unique<TEntry[]>(FCapacity)),
      FWake(this, [this] { drain(); })
{
}

TWaveMessageQueue::~TWaveMessageQueue() = default;

bool TWaveMessageQueue::Post(uint32_t wParam, int32_t lParam) noexcept
{
    const uint64_t written = FWritten.load(std::memory_order_relaxed);
    if (written - FRead.load(std::memory_order_acquire) >= FCapacity)
        return false;
    FEntries[written % FCapacity] = {wParam, lParam};
    FWritten.store(written + 1, std::memory_order_release);

    FWake.Wake();
    return true;
}

void TWaveMessageQueue::drain()
{
    FWake.Clear();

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
