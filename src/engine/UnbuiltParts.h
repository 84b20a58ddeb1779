// The parts of the program that are not in this build yet: the effect slots with their plug-in
// windows and bank files. Each function stands where the missing part plugs in and does what
// that part does when it has nothing to do.
#pragma once

#include "AudioLibrary.h"

namespace vt::unbuilt {

// Effect slots: none loads at ON or stops at OFF; a slot's settings reload has nothing to load
// (its timer stops).
inline void AutoloadSlotsAtOn() {}
inline void StopSlotsAtOff() {}
inline void ReloadSlotSettings(int /*slot*/) {}

}  // namespace vt::unbuilt
