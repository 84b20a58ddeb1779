// The running side of the four effect slots: each slot's plug-in handle and information, its
// window, its view and colour, and the slot steps of the menu, of ON and of OFF. The persistent
// side (path, priority, flags, position) is TEffectSlot in the settings.
#pragma once

#include "Dynamic_Bassvst.h"
#include "EngineState.h"

#include <QColor>

#include <array>
#include <string>

class QAction;
class QTimer;
class QWidget;
class TfrmVST;

// Help context that makes Effect_4Click keep a new window hidden (the autoload at ON).
inline constexpr int AutoloadMarker = 666;

// What the slots need from the main window: the output stream, the menu items, the reload
// timers and the window itself (its visibility and place). Set by the main window at creation.
struct TSlotHost {
    QWidget* MainWindow = nullptr;
    const vt::engine::TEngineState* Engine = nullptr;
    std::array<QAction*, 4> MenuItems{};
    std::array<QTimer*, 4> Timers{};
};
extern TSlotHost SlotHost;

// Running state of one slot, on the user interface thread only.
struct TSlotRun {
    TfrmVST* SlotWindow = nullptr;
    DWORD SlotPluginHandle = 0;        // replaced at each start, not cleared by Stop
    BASS_VST_INFO SlotPluginInfo{};    // zero while stopped
    bool SlotGeneralView = false;      // the parameter view instead of the plug-in's editor
    QColor SlotColor;                  // window background; invalid = the button-face colour
};
extern std::array<TSlotRun, 4> SlotRun;

// The output stream the plug-ins go on (0 while OFF).
HSTREAM SlotOutputStream();
// A slot runs exactly while its information holds a DSP handle.
bool SlotRunning(int slot);
// The slot's window colour: SlotColor, or the button-face colour until one was picked.
QColor SlotWindowColor(int slot);

// The menu item of a slot: open or bring up its window.
void Effect_4Click(QAction* item);
// Last step of ON: start the slots marked for it.
void AutoloadSlotsAtOn();
// Step of OFF before the streams go: stop every slot's plug-in.
void StopSlotsAtOff();
// Tick of a slot's one-shot settings reload timer; slot = the timer's Tag.
void LoadVSTSettingsTimersTimer(QTimer* timer);
// At exit: destroys every slot window (each stores its position, path and priority).
void DestroySlotWindows();
// Puts the running state back to its start (tests; the windows must be gone).
void ResetSlotRun();
