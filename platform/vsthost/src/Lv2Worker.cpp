#include "Lv2Worker.h"

#include <algorithm>
#include <cstring>

namespace vt::vsthost {

MessageRing::MessageRing(size_t capacity) : buffer_(capacity) {}

void MessageRing::copyIn(size_t at, const void* from, size_t size)
{
    const size_t start = at % buffer_.size();
    const size_t first = std::min(size, buffer_.size() - start);
    std::memcpy(buffer_.data() + start, from, first);
    std::memcpy(buffer_.data(), static_cast<const char*>(from) + first, size - first);
}

void MessageRing::copyOut(size_t at, void* to, size_t size) const
{
    const size_t start = at % buffer_.size();
    const size_t first = std::min(size, buffer_.size() - start);
    std::memcpy(to, buffer_.data() + start, first);
    std::memcpy(static_cast<char*>(to) + first, buffer_.data(), size - first);
}

bool MessageRing::write(const void* data, uint32_t size)
{
    const size_t written = written_.load(std::memory_order_relaxed);
    const size_t used = written - read_.load(std::memory_order_acquire);
    if (sizeof size + size_t(size) > buffer_.size() - used || (size > 0 && !data))
        return false;
    copyIn(written, &size, sizeof size);
    copyIn(written + sizeof size, data, size);
    written_.store(written + sizeof size + size, std::memory_order_release);
    return true;
}

bool MessageRing::read(std::vector<char>& into, uint32_t& size)
{
    const size_t read = read_.load(std::memory_order_relaxed);
    if (written_.load(std::memory_order_acquire) == read)
        return false;
    copyOut(read, &size, sizeof size);
    copyOut(read + sizeof size, into.data(), std::min<size_t>(size, into.size()));
    read_.store(read + sizeof size + size, std::memory_order_release);
    return true;
}

Lv2Worker::Lv2Worker() : responseScratch_(kRingBytes)
{
    schedule_.handle = this;
    schedule_.schedule_work = &Lv2Worker::scheduleWork;
    sem_init(&wake_, 0, 0);
}

Lv2Worker::~Lv2Worker()
{
    stop();
    sem_destroy(&wake_);
}

void Lv2Worker::start(LV2_Handle handle, const LV2_Worker_Interface* iface)
{
    handle_ = handle;
    iface_ = iface;
    if (iface_ && iface_->work && !thread_.joinable())
        thread_ = std::thread([this] { run(); });
}

void Lv2Worker::stop()
{
    if (!thread_.joinable())
        return;
    stopping_.store(true);
    sem_post(&wake_);
    thread_.join();
}

void Lv2Worker::run()
{
    std::vector<char> request(kRingBytes);
    for (;;) {
        while (sem_wait(&wake_) != 0) {
        }
        if (stopping_.load())
            return;
        uint32_t size = 0;
        while (requests_.read(request, size)) {
            std::lock_guard guard(workLock_);
            iface_->work(handle_, &Lv2Worker::respond, this, size, request.data());
        }
    }
}

LV2_Worker_Status Lv2Worker::scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data)
{
    auto* self = static_cast<Lv2Worker*>(handle);
    if (!self->iface_ || !self->iface_->work)
        return LV2_WORKER_ERR_UNKNOWN;
    if (self->inRun_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        // From run(): queued for the worker's thread, which a post wakes without waiting.
        if (!self->requests_.write(data, size))
            return LV2_WORKER_ERR_NO_SPACE;
        sem_post(&self->wake_);
        return LV2_WORKER_SUCCESS;
    }
    // From a control thread (instantiation, a state restore): done here and now.
    std::lock_guard guard(self->workLock_);
    return self->iface_->work(self->handle_, &Lv2Worker::respond, self, size, data);
}

LV2_Worker_Status Lv2Worker::respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data)
{
    auto* self = static_cast<Lv2Worker*>(handle);
    std::lock_guard guard(self->respondLock_);
    return self->responses_.write(data, size) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
}

void Lv2Worker::deliverResponses()
{
    if (!iface_)
        return;
    uint32_t size = 0;
    while (responses_.read(responseScratch_, size)) {
        if (iface_->work_response)
            iface_->work_response(handle_, std::min<uint32_t>(size, uint32_t(responseScratch_.size())),
                                  responseScratch_.data());
    }
    if (iface_->end_run)
        iface_->end_run(handle_);
}

}  // namespace vt::vsthost
