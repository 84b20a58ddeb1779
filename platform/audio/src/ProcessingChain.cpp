// insert/take: the user interface thread under the playback loop's lock. run: the playback thread.
#include "ProcessingChain.h"

#include <algorithm>

namespace vt::audio {

ChainEntry::ChainEntry(HandleKind kind, uint32_t channel, int priority)
    : HandleObject(kind), channel_(channel), priority_(priority)
{
}

ProcessingChain::ProcessingChain() { entries_.reserve(32); }

void ProcessingChain::insert(ChainEntry* entry)
{
    // After every entry of the same or a higher priority.
    auto at = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) {
        return e->priority() < entry->priority();
    });
    entries_.insert(at, entry);
}

ChainEntry* ProcessingChain::take(uint32_t handle)
{
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const auto& e) { return e->handle() == handle; });
    if (it == entries_.end())
        return nullptr;
    ChainEntry* entry = *it;
    entries_.erase(it);
    return entry;
}

std::vector<ChainEntry*> ProcessingChain::takeAll()
{
    std::vector<ChainEntry*> all = std::move(entries_);
    entries_.clear();
    entries_.reserve(32);
    return all;
}

void ProcessingChain::run(void* buffer, uint32_t bytes, bool isFloat, uint32_t channels)
{
    runner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    const uint32_t frames = bytes / (channels * (isFloat ? 4u : 2u));
    for (ChainEntry* e : entries_) {
        if (e->eq) {
            if (isFloat)
                e->eq->processFloat(static_cast<float*>(buffer), frames);
            else
                e->eq->processInt16(static_cast<int16_t*>(buffer), frames);
        } else if (e->proc) {
            e->proc(e->handle(), e->channel(), buffer, bytes, e->user);
        }
    }
}

}  // namespace vt::audio
