#include "HandleTable.h"

#include <thread>

namespace vt {

// A handle is the slot number plus one in its low 12 bits and the slot's generation above, so a
// freed handle does not name the next object in that slot.
namespace {
constexpr uint32_t kSlotBits = 12;
static_assert((1u << kSlotBits) == HandleTable::kSlots);
}  // namespace

HandleObject* HandleTable::Reader::find(uint32_t handle, HandleKind kind) const
{
    const uint32_t slot = (handle & (kSlots - 1));
    if (handle == 0 || slot == 0)
        return nullptr;
    HandleObject* object = table_.slots_[slot].load();
    if (!object || object->handle_ != handle || object->kind_ != kind)
        return nullptr;
    return object;
}

HandleTable::~HandleTable()
{
    for (auto& slot : slots_)
        delete slot.exchange(nullptr);  // the owner of what was never removed
}

uint32_t HandleTable::publish(HandleObject* object)
{
    std::lock_guard lock(addMutex_);
    for (uint32_t tries = 0; tries < kSlots; ++tries) {
        next_ = next_ % (kSlots - 1) + 1;  // slot 0 stays empty: handle bits 0 mean none
        if (slots_[next_].load() == nullptr) {
            generations_[next_] = (generations_[next_] + 1) & ((1u << (32 - kSlotBits)) - 1);
            if (generations_[next_] == 0)
                generations_[next_] = 1;
            object->handle_ = (generations_[next_] << kSlotBits) | next_;
            slots_[next_].store(object);
            return object->handle_;
        }
    }
    return 0;
}

std::unique_ptr<HandleObject> HandleTable::remove(uint32_t handle)
{
    HandleObject* object = nullptr;
    {
        std::lock_guard lock(addMutex_);
        const uint32_t slot = handle & (kSlots - 1);
        if (handle == 0 || slot == 0)
            return nullptr;
        object = slots_[slot].load();
        if (!object || object->handle_ != handle)
            return nullptr;
        slots_[slot].store(nullptr);
    }
    // Readers are short and never block, so this ends quickly.
    while (readers_.load() != 0)
        std::this_thread::yield();
    return std::unique_ptr<HandleObject>(object);
}

}  // namespace vt
