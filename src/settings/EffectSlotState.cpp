/*
 * Holds the settings of the four effect slots as a global array; only slot 1 starts with a plug-in
 * path.
 */
#include "EffectSlotState.h"

namespace {

std::array<TEffectSlot, 4> startSlots()
{
    std::array<TEffectSlot, 4> start{};
    start[0].SlotPluginPath = DefaultSlotPluginPath;
    return start;
}

} // namespace

std::array<TEffectSlot, 4> EffectSlot = startSlots();

void ResetEffectSlots()
{
    EffectSlot = startSlots();
}
