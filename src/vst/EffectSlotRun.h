// The running side of the four effect slots on the user interface thread: the chain that owns
// their plug-ins, each slot's window, view and colour, its menu item and reload timer. The
// persistent side (path, priority, flags, position) is TEffectSlot in the settings.
#pragma once

#include "EffectChain.h"

#include <QColor>
#include <QString>

#include <array>

class QAction;
class QTimer;
class QWidget;
class TfrmVST;

// What the slots need from the main window: its effect chain, the menu items, the reload timers
// and the window itself (its visibility and place). Set by the main window at creation.
struct TSlotHost {
    QWidget* MainWindow = nullptr;
    vt::effects::TEffectChain* Chain = nullptr;
    std::array<QAction*, 4> MenuItems{};
    std::array<QTimer*, 4> Timers{};
};
extern TSlotHost SlotHost;

// Running state of one slot besides its plug-in, on the user interface thread only.
struct TSlotRun {
    TfrmVST* SlotWindow = nullptr;
    bool SlotGeneralView = false;      // the parameter view instead of the plug-in's editor
    QColor SlotColor;                  // window background; invalid = the button-face colour
};
extern std::array<TSlotRun, 4> SlotRun;

// The main window's effect chain (it must exist).
vt::effects::TEffectChain& SlotChain();
// The output stream the chain is attached to (0 while OFF or without a main window).
DWORD SlotOutputStream();
// A slot runs exactly while the chain holds its plug-in's DSP.
bool SlotRunning(int slot);
// The slot's window colour: SlotColor, or the button-face colour until one was picked.
QColor SlotWindowColor(int slot);
// The running plug-in's name (product, else effect, else vendor) and its library's version;
// empty when the plug-in names itself nowhere.
QString SlotPluginCaption(int slot);

// Steps the window and the ON sequence share.
// "VST Plugin_n" of the slot's messages, and a warning with the program's title.
QString SlotMessageName(int slot);
// The message of a plug-in the library refused to start in the slot, with the host feature it
// requires where that was the reason.
QString SlotRefusedMessage(int slot);
void ShowSlotWarning(const QString& text);
// Binds the host library of the program folder; false when it cannot be loaded.
bool BindSlotLibrary();
// After a start: the menu item shows the caption literally ("&" doubled).
void ShowCaptionInSlotMenu(int slot, const QString& caption);
// After a start: the slot's reload timer is armed when the slot asks for its last settings file
// and that file exists.
void ArmSlotSettingsReload(int slot);
// After a stop: the menu item's caption is its own name again, which is returned.
QString RestoreSlotMenuCaption(int slot);

// Puts the running state back to its start (tests; the windows must be gone).
void ResetSlotRun();
