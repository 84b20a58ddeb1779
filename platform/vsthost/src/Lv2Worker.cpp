/*
 * Runs an LV2 plug-in's worker extension. scheduleWork either queues a request in FRequests and
 * wakes the worker thread through the semaphore, or runs work at once under FWorkLock. run()
 * drains FRequests on that thread and also calls work under FWorkLock. Each work result passes
 * through respond into FResponses, and deliverResponses hands those to work_response and then
 * calls end_run. start() needs the plug-in handle and interface, and stop() joins the thread
 * before the object goes away.
 */
#include "Lv2Worker.h"

#include <algorithm>
#include <cstring>

namespace vt::vsthost {

TMessageRing::TMessageRing(size_t capacity) : FBuffer(capacity) {}

// Counters grow without bound; the modulo places them in the buffer. With capacity 16, `at` 14 and
// size 4, two bytes go to 14–15 and two wrap to 0–1.
void TMessageRing::copyIn(size_t at, const void* from, size_t size)
{
    const size_t start = at % FBuffer.size();
    const size_t first = std::min(size, FBuffer.size() - start);
    std::memcpy(FBuffer.data() + start, from, first);
    std::memcpy(FBuffer.data(), static_cast<const char*>(from) + first, size - first);
}

void TMessageRing::copyOut(size_t at, void* to, size_t size) const
{
    const size_t start = at % FBuffer.size();
    const size_t first = std::min(size, FBuffer.size() - start);
    std::memcpy(to, FBuffer.data() + start, first);
    std::memcpy(static_cast<char*>(to) + first, FBuffer.data(), size - first);
}

// One writer and one reader: FWritten is published with release after the bytes are copied, so the
// reader never sees a message half written.
bool TMessageRing::write(const void* data, uint32_t size)
{
    const size_t written = FWritten.load(std::memory_order_relaxed);
    const size_t used = written - FRead.load(std::memory_order_acquire);
    // A message is a uint32 length plus its bytes and must fit in the free space: with capacity 16
    // and 10 used, a 4-byte message needs 8 and is refused.
    if (sizeof size + size_t(size) > FBuffer.size() - used || (size > 0 && !data))
        return false;
    copyIn(written, &size, sizeof size);
    copyIn(written + sizeof size, data, size);
    FWritten.store(written + sizeof size + size, std::memory_order_release);
    return true;
}

bool TMessageRing::read(std::vector<char>& into, uint32_t& size)
{
    const size_t read = FRead.load(std::memory_order_relaxed);
    if (FWritten.load(std::memory_order_acquire) == read)
        return false;
    copyOut(read, &size, sizeof size);
    // Only as much as `into` holds is copied, but FRead always advances by the full message, so an
    // oversized message is cut short rather than left in the ring.
    copyOut(read + sizeof size, into.data(), std::min<size_t>(size, into.size()));
    FRead.store(read + sizeof size + size, std::memory_order_release);
    return true;
}

TLv2Worker::TLv2Worker() : FResponseScratch(kRingBytes)
{
    FSchedule.handle = this;
    FSchedule.schedule_work = &TLv2Worker::scheduleWork;
    sem_init(&FWake, 0, 0);
}

TLv2Worker::~TLv2Worker()
{
    stop();
    sem_destroy(&FWake);
}

void TLv2Worker::start(LV2_Handle handle, const LV2_Worker_Interface* iface)
{
    FHandle = handle;
    FIface = iface;
    if (FIface && FIface->work && !FThread.joinable())
        FThread = std::thread([this] { run(); });
}

void TLv2Worker::stop()
{
    if (!FThread.joinable())
        return;
    FStopping.store(true);
    sem_post(&FWake);
    FThread.join();
}

void TLv2Worker::run()
{
    std::vector<char> request(kRingBytes);
    for (;;) {
        // sem_wait is retried until it succeeds, since it can return early with an error such as
        // an interrupting signal.
        while (sem_wait(&FWake) != 0) {
        }
        // stop() sets the flag before posting, so the wake that follows always ends the thread.
        if (FStopping.load())
            return;
        uint32_t size = 0;
        // Each wake drains every queued request, so extra posts only find an empty ring.
        while (FRequests.read(request, size)) {
            std::lock_guard guard(FWorkLock);
            FIface->work(FHandle, &TLv2Worker::respond, this, size, request.data());
        }
    }
}

LV2_Worker_Status TLv2Worker::scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data)
{
    auto* self = static_cast<TLv2Worker*>(handle);
    if (!self->FIface || !self->FIface->work)
        return LV2_WORKER_ERR_UNKNOWN;
    if (self->FInRun.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        // From run(): queued for the worker's thread, which a post wakes without waiting.
        if (!self->FRequests.write(data, size))
            return LV2_WORKER_ERR_NO_SPACE;
        sem_post(&self->FWake);
        return LV2_WORKER_SUCCESS;
    }
    // From a control thread (instantiation, a state restore): done here and now.
    std::lock_guard guard(self->FWorkLock);
    return self->FIface->work(self->FHandle, &TLv2Worker::respond, self, size, data);
}

LV2_Worker_Status TLv2Worker::respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data)
{
    auto* self = static_cast<TLv2Worker*>(handle);
    // Serializes writers, because FResponses allows only one writer at a time.
    std::lock_guard guard(self->FRespondLock);
    return self->FResponses.write(data, size) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
}

void TLv2Worker::deliverResponses()
{
    if (!FIface)
        return;
    uint32_t size = 0;
    // Each response is passed at most at the scratch buffer's size, matching what read() copied.
    while (FResponses.read(FResponseScratch, size)) {
        if (FIface->work_response)
            FIface->work_response(FHandle, std::min<uint32_t>(size, uint32_t(FResponseScratch.size())),
                                  FResponseScratch.data());
    }
    // end_run follows every delivery pass, even when no responses came.
    if (FIface->end_run)
        FIface->end_run(FHandle);
}

}  // namespace vt::vsthost
