#pragma once

#include "MessageQueue.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// Meter messages from the playback thread to the user interface thread: lock-free, no allocation
// on Post, one producer at a time, delivered in the order they were posted.
class TWaveMessageQueue : public TMessageQueue {
    Q_OBJECT
public:
    explicit TWaveMessageQueue(std::size_t capacity = 256, QObject* parent = nullptr);
    ~TWaveMessageQueue() override;

    // Producer side, any thread (no Qt event loop needed), one at a time. Never allocates, locks
    // or calls into Qt. False when the queue is full and the message was dropped.
    bool Post(uint32_t wParam, int32_t lParam) noexcept;

private:
    struct TEntry {
        uint32_t wParam;
        int32_t lParam;
    };

    bool take(uint32_t& wParam, int32_t& lParam) noexcept override;

    std::unique_ptr<TEntry[]> FEntries;
    // Monotonic counts of messages written and read; slot = count % capacity.
    alignas(64) std::atomic<uint64_t> FWritten{0};
    alignas(64) std::atomic<uint64_t> FRead{0};
};
