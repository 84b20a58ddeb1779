// The running side of the effect slots and their steps in the menu, at ON and at OFF.
#include "EffectSlots.h"

#include "EffectSlotState.h"
#include "VSTForm.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPalette>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <exception>

TSlotHost SlotHost;
std::array<TSlotRun, 4> SlotRun;

HSTREAM SlotOutputStream()
{
    return SlotHost.Engine ? SlotHost.Engine->OutputStream : 0;
}

bool SlotRunning(int slot)
{
    return SlotRun[slot].SlotPluginInfo.dspHandle != 0;
}

QColor SlotWindowColor(int slot)
{
    const QColor& colour = SlotRun[slot].SlotColor;
    return colour.isValid() ? colour : QApplication::palette().color(QPalette::Button);
}

void Effect_4Click(QAction* item)
{
    const int slot = item->property("Tag").toInt();
    TSlotRun& run = SlotRun[slot];

    // An existing window comes up, hidden or not.
    if (run.SlotWindow) {
        run.SlotWindow->show();
        run.SlotWindow->raise();
        run.SlotWindow->activateWindow();
        return;
    }

    auto* window = new TfrmVST(slot);
    if (window->isClosing())
        return; // it said why and frees itself
    run.SlotWindow = window;
    // The menu shows "&" doubled; the title shows the name as it is.
    window->setWindowTitle(ReplaceAll(item->text(), "&&", "&"));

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
            item->setProperty("HelpContext", AutoloadMarker);
            Effect_4Click(item);
            item->setProperty("HelpContext", 0);
            TfrmVST* window = SlotRun[slot].SlotWindow;
            if (window && PluginPathUsable(window->PluginEdit->text()) && !SlotRunning(slot))
                window->Button2Click();
        } catch (const std::exception&) {
            // The next slot follows.
        }
    }
}

void StopSlotsAtOff()
{
    for (int slot = 0; slot < 4; ++slot) {
        try {
            TSlotRun& run = SlotRun[slot];
            if (run.SlotWindow && SlotRunning(slot)) {
                run.SlotWindow->Button3Click();
                continue;
            }
            if (BassVstLibraryLoaded() && SlotOutputStream() != 0 && run.SlotPluginHandle != 0)
                BASS_VST_ChannelRemoveDSP(SlotOutputStream(), run.SlotPluginHandle);
            run.SlotPluginHandle = 0;
            std::memset(&run.SlotPluginInfo, 0, sizeof run.SlotPluginInfo);
            if (QAction* item = SlotHost.MenuItems[slot])
                item->setText(item->objectName());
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

void ResetSlotRun()
{
    SlotRun = {};
}
