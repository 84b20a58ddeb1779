#include "HandleTable.h"

#include <thread>

namespace vt {

// A handle is the slot number plus one in its low 12 bits and the slot's generation above, so a
// freed handle does not name the next object in that slot.
namespace {
constexpr uint32_t kSlotBits = 12;
static_assert((1u << kSlotBits) == THandleTable::kSlots);
}  // namespace

THandleObject* THandleTable::Reader::find(uint32_t handle, THandleKind kind) const
{
    const uint32_t slot = (handle & (kSlots - 1));
    if (handle == 0 || slot == 0)
        return nullptr;
    THandleObject* object = FTable.FSlots[slot].load();
    if (!object || object->FHandle != handle || object->FKind != kind)
        return nullptr;
    return object;
}

THandleTable::~THandleTable()
{
    for (auto& slot : FSlots)
        delete slot.exchange(nullptr);  // the owner of what was never removed
}

uint32_t THandleTable::publish(THandleObject* object)
{
    std::lock_guard lock(FAddMutex);
    for (uint32_t tries = 0; tries < kSlots; ++tries) {
        FNext = FNext % (kSlots - 1) + 1;  // slot 0 stays empty: handle bits 0 mean none
        if (FSlots[FNext].load() == nullptr) {
            FGenerations[FNext] = (FGenerations[FNext] + 1) & ((1u << (32 - kSlotBits)) - 1);
            if (FGenerations[FNext] == 0)
                FGenerations[FNext] = 1;
            object->FHandle = (FGenerations[FNext] << kSlotBits) | FNext;
            FSlots[FNext].store(object);
            return object->FHandle;
        }
    }
    return 0;
}

std::unique_ptr<THandleObject> THandleTable::remove(uint32_t handle)
{
    THandleObject* object = nullptr;
    {
        std::lock_guard lock(FAddMutex);
        const uint32_t slot = handle & (kSlots - 1);
        if (handle == 0 || slot == 0)
            return nullptr;
        object = FSlots[slot].load();
        if (!object || object->FHandle != handle)
            return nullptr;
        FSlots[slot].store(nullptr);
    }
    // Readers are short and never block, so this ends quickly.
    while (FReaders.load() != 0)
        std::this_thread::yield();
    return std::unique_ptr<THandleObject>(object);
}

}  // namespace vt
