#pragma once

#include <QObject>
#include <atomic>
#include <cstddef>
#include <cstdint>

class QSocketNotifier;

// The consumer half the message queues to the user interface thread share: an eventfd watched
// by a QSocketNotifier on the thread that owns the queue, and the drain that emits Message for
// each message in the order the queue hands them out. Producers call wake() from any thread once
// their message is in place, and a burst of wakes costs one write(2); the drain clears the wake
// before it reads the queue, so a message written before a wake that found one already pending
// is still seen.
class TMessageQueue : public QObject {
    Q_OBJECT
public:
    ~TMessageQueue() override;
    TMessageQueue(const TMessageQueue&) = delete;
    TMessageQueue& operator=(const TMessageQueue&) = delete;

    std::size_t capacity() const noexcept { return FCapacity; }

signals:
    // Emitted on the thread that owns the object.
    void Message(uint32_t wParam, int32_t lParam);

protected:
    // A queue that holds `capacity` messages at most.
    TMessageQueue(std::size_t capacity, QObject* parent);

    // Producers, after their message is in place. Never allocates, locks or calls into Qt.
    void wake() noexcept;
    // The consumer: the oldest message, taken out of the queue; false when none is ready. A
    // handler may run a nested event loop that drains too, so each call reads the queue anew.
    virtual bool take(uint32_t& wParam, int32_t& lParam) noexcept = 0;

private:
    void drain();

    const std::size_t FCapacity;
    alignas(64) std::atomic<bool> FWakePending{false};
    int FEventFd = -1;
    QSocketNotifier* FNotifier = nullptr;
};
