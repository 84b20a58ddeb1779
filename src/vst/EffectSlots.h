// The effect slots' steps in the menu, at ON and at OFF, and the delayed settings reload: the
// unit above both the slot state and the slot window, which runs the window's handlers where a
// step asks for them.
#pragma once

#include "EffectSlotRun.h"

class QAction;
class QTimer;

// Help context that makes Effect_4Click keep a new window hidden unless the slot's window was
// last shown and the main window is visible.
inline constexpr int AutoloadMarker = 666;

// The menu item of a slot: open or bring up its window.
void Effect_4Click(QAction* item);
// Last step of ON, once the chain is attached: start the slots marked for it.
void AutoloadSlotsAtOn();
// Step of OFF before the chain is detached: stop every slot's plug-in.
void StopSlotsAtOff();
// Tick of a slot's one-shot settings reload timer; slot = the timer's Tag.
void LoadVSTSettingsTimersTimer(QTimer* timer);
// At exit: destroys every slot window (each stores its position, path and priority).
void DestroySlotWindows();
