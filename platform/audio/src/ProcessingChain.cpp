// insert/take: the user interface thread under the playback loop's lock. run: the playback thread.
#include "ProcessingChain.h"

#include <algorithm>

namespace vt::audio {

TChainEntry::TChainEntry(THandleKind kind, uint32_t channel, int priority)
    : THandleObject(kind), FChannel(channel), FPriority(priority)
{
}

TProcessingChain::TProcessingChain() { FEntries.reserve(32); }

void TProcessingChain::insert(TChainEntry* entry)
{
    // After every entry of the same or a higher priority.
    auto at = std::find_if(FEntries.begin(), FEntries.end(), [&](const auto& e) {
        // The first entry of strictly lower priority is the insert point: with priorities 5, 3, 3,
        // 1, a new 3 goes before the 1, after both 3s.
        return e->priority() < entry->priority();
    });
    FEntries.insert(at, entry);
}

TChainEntry* TProcessingChain::take(uint32_t handle)
{
    auto it = std::find_if(FEntries.begin(), FEntries.end(),
                           [&](const auto& e) { return e->handle() == handle; });
    if (it == FEntries.end())
        return nullptr;
    TChainEntry* entry = *it;
    FEntries.erase(it);
    return entry;
}

std::vector<TChainEntry*> TProcessingChain::takeAll()
{
    // A moved-from vector is left unspecified; clearing it and reserving again keeps later inserts
    // from reallocating.
    std::vector<TChainEntry*> all = std::move(FEntries);
    FEntries.clear();
    FEntries.reserve(32);
    return all;
}

void TProcessingChain::run(void* buffer, uint32_t bytes, bool isFloat, uint32_t channels)
{
    // Stored before any entry runs, so a DSP calling back during this block is recognised.
    FRunner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    // Example: 3840 bytes of 16-bit stereo is 3840 / 4 = 960 frames; a partial frame is left out.
    const uint32_t frames = bytes / (channels * (isFloat ? 4u : 2u));
    for (TChainEntry* e : FEntries) {
        // An entry with neither an equalizer nor a callback is skipped; callbacks get bytes,
        // equalizers frames.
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
