// The running side of the effect slots and the steps their window and the ON sequence share.
#include "EffectSlotRun.h"

#include "EffectSlotState.h"
#include "ExeFolder.h"
#include "Dynamic_Bassvst.h"
#include "PluginArchitecture.h"
#include "SettingsLocation.h"
#include "SystemServices.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QPalette>
#include <QTimer>

#include <cstring>

// SlotHost stays empty until the main window fills it in, which is why SlotOutputStream and
// SlotRunning test Chain first.
TSlotHost SlotHost;
std::array<TSlotRun, 4> SlotRun;

namespace {

// A text field of the information record: at most `size` bytes up to the first zero.
QString infoText(const char* field, size_t size)
{
    // strnlen stops at `size`, so a field filled to its end without a zero is read only up to its
    // declared size.
    return QString::fromUtf8(field, static_cast<qsizetype>(strnlen(field, size)));
}

}  // namespace

vt::effects::TEffectChain& SlotChain()
{
    // There is no check here; callers rely on Chain already having been set.
    return *SlotHost.Chain;
}

DWORD SlotOutputStream()
{
    return SlotHost.Chain ? SlotHost.Chain->stream() : 0;
}

bool SlotRunning(int slot)
{
    return SlotHost.Chain && SlotHost.Chain->running(slot);
}

QColor SlotWindowColor(int slot)
{
    // An invalid colour means none was picked, and the palette's button colour is used instead.
    const QColor& colour = SlotRun[slot].SlotColor;
    return colour.isValid() ? colour : QApplication::palette().color(QPalette::Button);
}

QString SlotPluginCaption(int slot)
{
    // The name is the product name, else the effect name, else the vendor name, whichever comes
    // first and is non-empty. A plug-in that fills in only its vendor is therefore captioned by
    // its vendor.
    const BASS_VST_INFO& info = SlotChain().info(slot);
    QString name = infoText(info.productName, sizeof info.productName);
    if (name.isEmpty())
        name = infoText(info.effectName, sizeof info.effectName);
    if (name.isEmpty())
        name = infoText(info.vendorName, sizeof info.vendorName);
    if (name.isEmpty())
        return {};
    // The version is read from the plug-in's file, not from the info record. When the file has no
    // version, the bare name is returned.
    const QString version = Platform::FileVersionText(QString::fromStdString(EffectSlot[slot].SlotPluginPath));
    return version.isEmpty() ? name : name + " " + version;
}

QString SlotMessageName(int slot)
{
    // Slot 0 becomes "VST Plugin_1", because the user sees slots counted from one.
    return QString("VST Plugin_%1").arg(slot + 1);
}

void ShowSlotWarning(const QString& text)
{
    Platform::ShowMessage(text, "Veltrane", Platform::MessageIcon::Warning);
}

bool BindSlotLibrary()
{
    // Plug-in trial verdicts go where this copy of the program keeps its caches.
    return vt::effects::TEffectChain::bindLibrary(ExeFolder + "bass_vst.so",
                                                  TSettingsLocation::pluginCacheFolder());
}

void ShowCaptionInSlotMenu(int slot, const QString& caption)
{
    // A null item is skipped. For example, "R&B" is set as "R&&B", which the menu draws as R&B
    // instead of taking B as a shortcut.
    if (QAction* item = SlotHost.MenuItems[slot])
        item->setText(QString(caption).replace("&", "&&"));
}

void ArmSlotSettingsReload(int slot)
{
    const TEffectSlot& state = EffectSlot[slot];
    const QString settingsFile = QString::fromStdString(state.SlotSettingsFile);
    // A settings file, or a plug-in's settings bundle folder.
    const QFileInfo file(settingsFile);
    // Three conditions must all hold: the path is non-empty, it exists as a file or a folder, and
    // autoload is on. The timer then fires later, and LoadVSTSettingsTimersTimer reads the file.
    if (!settingsFile.isEmpty() && (file.isFile() || file.isDir()) && state.SlotAutoloadSettings) {
        if (QTimer* timer = SlotHost.Timers[slot])
            timer->start();
    }
}

QString RestoreSlotMenuCaption(int slot)
{
    QAction* item = SlotHost.MenuItems[slot];
    // The item's object name serves as its plain caption. Without an item the name is built
    // instead, for example "Effect_2" for slot 1, and no menu text changes.
    const QString name = item ? item->objectName() : QString("Effect_%1").arg(slot + 1);
    if (item)
        item->setText(name);
    return name;
}

void ResetSlotRun()
{
    // Only the records are reset; the windows they point to are not deleted.
    SlotRun = {};
}

QString SlotRefusedMessage(int slot)
{
    // The library's reason, where it tells one the user can act on; else the plain advice.
    const QString path = QString::fromStdString(EffectSlot[slot].SlotPluginPath);
    // The error function is bound at run time and tested before it is called. When it is absent
    // the reason is 0, and the general advice stays.
    const int reason = BASS_VST_ErrorGetCode ? BASS_VST_ErrorGetCode() : 0;
    QString why = "Make sure you selected a valid 64 bit VST plugin.";
    if (reason == BASS_VST_ERROR_INSTRUMENT) {
        why = "This plug-in is an instrument, not an effect.";
    } else if (reason == BASS_VST_ERROR_CHANNELS) {
        why = "This plug-in is an instrument, not an effect: it has no audio input or no audio output.";
    } else if (reason == BASS_VST_ERROR_PROBE) {
        why = "The plug-in crashed or stopped answering when Veltrane tried it.";
    } else if (reason == BASS_VST_ERROR_FILEOPEN) {
        // The advice is replaced only when the file's architecture differs from the program's, for
        // example "built for 32-bit x86; Veltrane runs 64-bit x86 plug-ins". An unreadable or
        // matching file keeps the general advice.
        const QString foreign = vt::vst::ForeignArchitecture(path);
        if (!foreign.isEmpty())
            why = QString("This plug-in is built for %1; Veltrane runs %2 plug-ins.")
                      .arg(foreign, vt::vst::ProgramArchitecture());
    }
    QString message = SlotMessageName(slot) + " cannot be loaded!\r\n" + why;
    // The missing feature is checked after any reason has been chosen, so it is added to whichever
    // advice was picked.
    const std::string feature = vt::effects::TEffectChain::missingFeature();
    if (!feature.empty())
        message += "\r\nIt requires a host feature Veltrane lacks: " + QString::fromStdString(feature);
    return message;
}
