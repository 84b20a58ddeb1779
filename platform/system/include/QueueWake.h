#pragma once

#include <QObject>
#include <atomic>
#include <functional>

class QSocketNotifier;

// The consumer's wake-up of a lock-free message queue: an eventfd watched by a QSocketNotifier
// on the thread that owns the queue. Producers call Wake() from any thread, and a burst of wakes
// costs one write(2); the consumer's drain calls Clear() before it reads the queue, so a message
// written before a wake that found one already pending is still seen.
class TQueueWake {
public:
    // `drain` runs on the thread of `owner` whenever a wake comes.
    TQueueWake(QObject* owner, std::function<void()> drain);
    ~TQueueWake();
    TQueueWake(const TQueueWake&) = delete;
    TQueueWake& operator=(const TQueueWake&) = delete;

    // Producers. Never allocates, locks or calls into Qt.
    void Wake() noexcept;
    // The consumer, before it reads the queue.
    void Clear() noexcept;

private:
    alignas(64) std::atomic<bool> FWakePending{false};
    int FEventFd = -1;
    QSocketNotifier* FNotifier = nullptr;
};
