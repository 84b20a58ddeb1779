#pragma once

#include <QPoint>

#include <array>
#include <cstdint>
#include <string>

// The persistent settings of one plug-in effect slot, as the preferences read and write them.
struct TEffectSlot {
    std::string SlotPluginPath;        // plug-in library; relative paths resolve against ExeFolder
    std::string SlotSettingsFile;      // plug-in settings file last saved or loaded
    bool SlotAutoloadSettings = false; // reload SlotSettingsFile after each start
    bool SlotAutoloadAtOn = false;     // start the slot when the route goes ON
    int16_t SlotPriority = 2;          // place in the output stream's processing chain
    bool SlotVisible = true;           // the slot window is shown
    QPoint SlotWindowPos;              // last position of the slot window (left, top)
    bool SlotWindowPosValid = false;   // SlotWindowPos holds a position
};

// Slot 1 ships with the gain plug-in in the program's "VST" folder.
inline constexpr const char* DefaultSlotPluginPath = "VST/VeltraneGain.so";

// The four effect slots, index 0 to 3 (shown to the user as 1 to 4).
extern std::array<TEffectSlot, 4> EffectSlot;

// Puts every slot back to its start values (program start; tests).
void ResetEffectSlots();
