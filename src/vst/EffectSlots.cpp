// The effect slots' steps in the menu, at ON and at OFF, and the delayed settings reload.
#include "EffectSlots.h"

#include "EffectSlotState.h"
#include "SystemServices.h"
#include "VSTForm.h"

#include <QAction>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <exception>

namespace {

// Starts the slot's plug-in through the chain, as the window's Start does without its window
// steps: nothing when its file is missing; the same messages when it cannot start.
void startSlotWithoutWindow(int slot)
{
    const TEffectSlot& state = EffectSlot[slot];
    if (!PluginPathUsable(QString::fromStdString(state.SlotPluginPath)))
        return;
    if (!BindSlotLibrary()) {
        ShowSlotWarning("Bass_vst.so cannot be loaded!");
        return;
    }
    SetAffinity(1);
    const bool started = SlotChain().start(slot, state.SlotPluginPath, state.SlotPriority);
    SetAffinity(Platform::AllProcessorsMask());
    if (!started) {
        ShowSlotWarning(SlotRefusedMessage(slot));
        return;
    }
    const QString caption = SlotPluginCaption(slot);
    if (!caption.isEmpty())
        ShowCaptionInSlotMenu(slot, caption);
    ArmSlotSettingsReload(slot);
}

}  // namespace

void Effect_4Click(QAction* item)
{
    // 1. The slot.
    const int slot = item->property("Tag").toInt();
    TSlotRun& run = SlotRun[slot];

    // 2. An existing window comes up, hidden or not.
    if (run.SlotWindow) {
        run.SlotWindow->show();
        run.SlotWindow->raise();
        run.SlotWindow->activateWindow();
        return;
    }

    // 3. A new window.
    auto* window = new TfrmVST(slot);
    if (window->isClosing())
        return; // it said why and frees itself
    run.SlotWindow = window;

    // 4. The menu shows "&" doubled; the title shows the name as it is.
    window->setWindowTitle(ReplaceAll(item->text(), "&&", "&"));

    // 5. Shown, unless the autoload asks for it hidden.
    const bool autoload = item->property("HelpContext").toInt() == AutoloadMarker;
    const bool mainVisible = SlotHost.MainWindow && SlotHost.MainWindow->isVisible();
    if (!autoload || (EffectSlot[slot].SlotVisible && mainVisible))
        window->show();
}

void AutoloadSlotsAtOn()
{
    for (int slot = 0; slot < 4; ++slot) {
        if (!EffectSlot[slot].SlotAutoloadAtOn)
            continue;
        try {
            QAction* item = SlotHost.MenuItems[slot];
            if (!item)
                continue;
            // A slot with a window: the window comes up and starts the slot as its Start
            // button does.
            if (TfrmVST* window = SlotRun[slot].SlotWindow) {
                Effect_4Click(item);
                if (PluginPathUsable(window->PluginEdit->text()) && !SlotRunning(slot))
                    window->Button2Click();
                continue;
            }
            // A slot without one: the chain starts its plug-in. A window is made only when it
            // would be shown, and then shows the running plug-in.
            startSlotWithoutWindow(slot);
            item->setProperty("HelpContext", AutoloadMarker);
            const bool mainVisible = SlotHost.MainWindow && SlotHost.MainWindow->isVisible();
            if (EffectSlot[slot].SlotVisible && mainVisible)
                Effect_4Click(item);
            item->setProperty("HelpContext", 0);
        } catch (const std::exception&) {
            // The next slot follows.
        }
    }
}

void StopSlotsAtOff()
{
    for (int slot = 0; slot < 4; ++slot) {
        try {
            // A running slot with a window stops through its Stop handler; any other slot
            // takes the same chain step without the window's.
            if (TfrmVST* window = SlotRun[slot].SlotWindow; window && SlotRunning(slot)) {
                window->Button3Click();
                continue;
            }
            SlotChain().stop(slot);
            RestoreSlotMenuCaption(slot);
        } catch (const std::exception&) {
            // The other slots and the OFF sequence go on.
        }
    }
}

void LoadVSTSettingsTimersTimer(QTimer* timer)
{
    const int slot = timer->property("Tag").toInt();
    if (!timer->isActive())
        return;
    timer->stop();
    if (!ReadSettingsFile(slot, QString::fromStdString(EffectSlot[slot].SlotSettingsFile)))
        return;
    if (TfrmVST* window = SlotRun[slot].SlotWindow)
        window->ListBox1Click();
}

void DestroySlotWindows()
{
    for (TSlotRun& run : SlotRun) {
        // Its destruction stores the slot's position, path and priority and clears SlotWindow.
        delete run.SlotWindow;
        run.SlotWindow = nullptr;
    }
}
