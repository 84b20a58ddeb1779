#pragma once

#include "MessageQueue.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// Fault messages from the audio library's threads to the user interface thread: the playback
// thread, the recording thread and the user interface thread itself may all post at once.
// Lock-free (each slot carries a sequence number that says whose turn it is), no allocation on
// Post.
class TFaultMessageQueue : public TMessageQueue {
    Q_OBJECT
public:
    // Holds `capacity` messages, two at least.
    explicit TFaultMessageQueue(std::size_t capacity = 32, QObject* parent = nullptr);
    ~TFaultMessageQueue() override;

    // Producer side, any thread, any number at once. Never allocates, locks or calls into Qt.
    // False when the queue is full and the message was dropped.
    bool Post(uint32_t wParam, int32_t lParam) noexcept;

private:
    struct TSlot {
        // Equal to the write count that may fill the slot; one more once it is filled; the
        // capacity more once it has been read.
        std::atomic<uint64_t> Sequence{0};
        uint32_t wParam = 0;
        int32_t lParam = 0;
    };

    bool take(uint32_t& wParam, int32_t& lParam) noexcept override;

    std::unique_ptr<TSlot[]> FSlots;
    alignas(64) std::atomic<uint64_t> FWritten{0};  // slots claimed by producers
    alignas(64) uint64_t FRead = 0;                 // consumer only
};
