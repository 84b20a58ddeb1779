// The processing chain of a stream: effects and DSP callbacks in one list, higher priority
// first, equal priorities in the order they were set. The owner serialises changes against
// run() (the stream holds its playback loop's lock for both). The entries belong to the
// library's handle table; the chain only runs them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "AudioLibrary.h"
#include "HandleTable.h"
#include "ParamEq.h"

namespace vt::audio {

// One chain entry: an equalizer effect (kind Fx) or a user callback (kind Dsp).
class TChainEntry : public THandleObject {
public:
    TChainEntry(THandleKind kind, uint32_t channel, int priority);

    uint32_t channel() const { return FChannel; }
    int priority() const { return FPriority; }

    DSPPROC* proc = nullptr;
    void* user = nullptr;
    std::unique_ptr<TParamEq> eq;

private:
    uint32_t FChannel;
    int FPriority;
};

class TProcessingChain {
public:
    TProcessingChain();

    // Takes the entry in at its place; the vector's room is reserved ahead so the playback
    // thread never sees a reallocation (changes happen under the loop lock anyway).
    void insert(TChainEntry* entry);
    // Takes the entry out; null when it is not in this chain.
    TChainEntry* take(uint32_t handle);
    std::vector<TChainEntry*> takeAll();
    bool empty() const { return FEntries.empty(); }

    // Playback thread: runs every entry on the block, in order.
    void run(void* buffer, uint32_t bytes, bool isFloat, uint32_t channels);
    // True on the thread that runs this chain: a DSP calling back into the library. Changing
    // the chain or freeing its stream from there would pull the entry out from under run(),
    // or wait on the lock that thread holds. Any thread, lock-free.
    bool calledFromRunner() const { return FRunner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

private:
    std::vector<TChainEntry*> FEntries;
    // The playback thread that last ran the chain (a stream renders on one loop thread), kept
    // per chain rather than thread-local: no allocation on first use on the audio thread.
    std::atomic<std::thread::id> FRunner{};
};

}  // namespace vt::audio
