// The parts of the program that are not in this build yet: the plug-in settings files of the
// effect slots. Each function stands where the missing part plugs in and does what that part does
// when it has nothing to do.
#pragma once

#include "AudioLibrary.h"

namespace vt::unbuilt {

// Plug-in settings files of the effect slots: the Load and Save buttons read and write nothing,
// and a slot's delayed reload loads nothing and says nothing.
inline void LoadSlotSettingsFile(int /*slot*/) {}
inline void SaveSlotSettingsFile(int /*slot*/) {}
inline bool ReadSlotSettingsFile(int /*slot*/) { return false; }

}  // namespace vt::unbuilt
