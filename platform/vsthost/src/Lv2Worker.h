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
class TMessageRing {
public:
    explicit TMessageRing(size_t capacity);
    // False when the message does not fit now.
    bool write(const void* data, uint32_t size);
    // The next message into `into` (its capacity at least the ring's); false when none.
    bool read(std::vector<char>& into, uint32_t& size);
    size_t capacity() const { return FBuffer.size(); }

private:
    void copyIn(size_t at, const void* from, size_t size);
    void copyOut(size_t at, void* to, size_t size) const;

    std::vector<char> FBuffer;
    std::atomic<size_t> FWritten{0};  // bytes ever written, by the producer
    std::atomic<size_t> FRead{0};     // bytes ever read, by the consumer
};

// The LV2 worker of one plug-in: what the plug-in schedules from its run() goes to a thread of
// its own, and the answers come back to the playback thread before the next block ends.
class TLv2Worker {
public:
    static constexpr size_t kRingBytes = 1 << 16;

    TLv2Worker();
    // Stops the thread; the plug-in is still there.
    ~TLv2Worker();
    TLv2Worker(const TLv2Worker&) = delete;
    TLv2Worker& operator=(const TLv2Worker&) = delete;

    // The plug-in's worker interface, once it is instantiated; starts the thread.
    void start(LV2_Handle handle, const LV2_Worker_Interface* iface);
    void stop();
    // The feature the plug-in gets at instantiation.
    LV2_Worker_Schedule* feature() { return &FSchedule; }
    // Marks the calling thread as the playback thread while the plug-in runs on it.
    void enterRun() { FInRun.store(std::this_thread::get_id(), std::memory_order_relaxed); }
    void leaveRun() { FInRun.store(std::thread::id(), std::memory_order_relaxed); }
    // On the playback thread after run(): every answer that arrived, then the end of the run.
    void deliverResponses();

private:
    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data);
    void run();

    LV2_Worker_Schedule FSchedule{};
    LV2_Handle FHandle = nullptr;
    const LV2_Worker_Interface* FIface = nullptr;
    TMessageRing FRequests{kRingBytes};
    TMessageRing FResponses{kRingBytes};
    std::vector<char> FResponseScratch;  // the playback thread's copy of one answer
    std::mutex FWorkLock;                // one work() at a time, on whichever thread
    std::mutex FRespondLock;             // answers come from the worker or a control thread
    std::atomic<std::thread::id> FInRun{};
    sem_t FWake{};
    std::atomic<bool> FStopping{false};
    std::thread FThread;
};

}  // namespace vt::vsthost
