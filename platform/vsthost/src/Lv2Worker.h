// Threads: schedule() and deliverResponses() run on the playback thread (schedule() also on a
// control thread, where the work is done at once); the work itself on the worker's own thread.
#pragma once

#include <lv2/worker/worker.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace vt::vsthost {

// Messages of one producer to one consumer in memory made beforehand: each a size and its
// bytes. Writing and reading never wait and never allocate.
class MessageRing {
public:
    explicit MessageRing(size_t capacity);
    // False when the message does not fit now.
    bool write(const void* data, uint32_t size);
    // The next message into `into` (its capacity at least the ring's); false when none.
    bool read(std::vector<char>& into, uint32_t& size);
    size_t capacity() const { return buffer_.size(); }

private:
    void copyIn(size_t at, const void* from, size_t size);
    void copyOut(size_t at, void* to, size_t size) const;

    std::vector<char> buffer_;
    std::atomic<size_t> written_{0};  // bytes ever written, by the producer
    std::atomic<size_t> read_{0};     // bytes ever read, by the consumer
};

// The LV2 worker of one plug-in: what the plug-in schedules from its run() goes to a thread of
// its own, and the answers come back to the playback thread before the next block ends.
class Lv2Worker {
public:
    static constexpr size_t kRingBytes = 1 << 16;

    Lv2Worker();
    // Stops the thread; the plug-in is still there.
    ~Lv2Worker();
    Lv2Worker(const Lv2Worker&) = delete;
    Lv2Worker& operator=(const Lv2Worker&) = delete;

    // The plug-in's worker interface, once it is instantiated; starts the thread.
    void start(LV2_Handle handle, const LV2_Worker_Interface* iface);
    void stop();
    // The feature the plug-in gets at instantiation.
    LV2_Worker_Schedule* feature() { return &schedule_; }
    // Marks the calling thread as the playback thread while the plug-in runs on it.
    void enterRun() { inRun_.store(std::this_thread::get_id(), std::memory_order_relaxed); }
    void leaveRun() { inRun_.store(std::thread::id(), std::memory_order_relaxed); }
    // On the playback thread after run(): every answer that arrived, then the end of the run.
    void deliverResponses();

private:
    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data);
    void run();

    LV2_Worker_Schedule schedule_{};
    LV2_Handle handle_ = nullptr;
    const LV2_Worker_Interface* iface_ = nullptr;
    MessageRing requests_{kRingBytes};
    MessageRing responses_{kRingBytes};
    std::vector<char> responseScratch_;  // the playback thread's copy of one answer
    std::mutex workLock_;                // one work() at a time, on whichever thread
    std::mutex respondLock_;             // answers come from the worker or a control thread
    std::atomic<std::thread::id> inRun_{};
    sem_t wake_{};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace vt::vsthost
