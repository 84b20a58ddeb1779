// The preferences: every setting that survives a restart, kept in the section "Settings" of
// the program's INI file. Loaded once at the end of the main window's creation and saved once at
// the start of its destruction, both on the user interface thread.
#include "Main.h"

#include "DropDownList.h"
#include "EffectSlotState.h"
#include "MyTrackBar.h"
#include "Recorder.h"
#include "Reg2Ini.h"
#include "SystemServices.h"
#include "UpDown.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QRadioButton>
#include <QRect>
#include <QScreen>

#include <algorithm>
#include <string>

namespace {

const char* const SettingsSection = "Settings";

std::string slotKey(const char* name, int slot)
{
    return name + std::to_string(slot + 1);
}

// The desktop spanning every screen; positions at or past its width or height are not restored.
QRect virtualScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->virtualGeometry() : QRect();
}

// A stored position is used when it starts left of the desktop's width and above its height.
// There is no lower bound: a window partly off the left or top edge is restored there.
bool positionFits(int32_t left, int32_t top)
{
    const QRect desktop = virtualScreen();
    return top < desktop.height() && left < desktop.width();
}

// The combo box index a stored device number selects: past the end gives the first item, a
// negative number no selection.
int deviceIndex(int32_t stored, int count)
{
    if (stored < 0) return -1;
    return stored >= count ? 0 : stored;
}

} // namespace

void TMainForm::LoadPreferences_ini(const std::string& fileName)
{
    // Read the file; an unreadable file ends loading here with its error.
    TReg2Ini ini(SettingsSection, fileName);

    // Slot settings, each only when its key is there.
    for (int n = 0; n < 4; ++n) {
        TEffectSlot& slot = EffectSlot[n];
        if (ini.KeyExists(slotKey("VSTPlugin", n)))
            slot.SlotPluginPath = ini.ReadText(slotKey("VSTPlugin", n));
        if (ini.KeyExists(slotKey("VSTPluginSaveFile", n)))
            slot.SlotSettingsFile = ini.ReadText(slotKey("VSTPluginSaveFile", n));
        if (ini.KeyExists(slotKey("VSTPluginLoadSettings", n)))
            slot.SlotAutoloadSettings = ini.ReadFlag(slotKey("VSTPluginLoadSettings", n));
        if (ini.KeyExists(slotKey("VSTPluginLoadatStartup", n)))
            slot.SlotAutoloadAtOn = ini.ReadFlag(slotKey("VSTPluginLoadatStartup", n));
        if (ini.KeyExists(slotKey("VSTVisible", n)))
            slot.SlotVisible = ini.ReadFlag(slotKey("VSTVisible", n));
        if (ini.KeyExists(slotKey("VSTPluginPriority", n)))
            slot.SlotPriority = static_cast<int16_t>(ini.ReadInt(slotKey("VSTPluginPriority", n)));
        if (ini.KeyExists(slotKey("VSTPluginLeft", n)) && ini.KeyExists(slotKey("VSTPluginTop", n))) {
            const int32_t left = ini.ReadInt(slotKey("VSTPluginLeft", n));
            const int32_t top = ini.ReadInt(slotKey("VSTPluginTop", n));
            if (positionFits(left, top)) {
                slot.SlotWindowPos = QPoint(left, top);
                slot.SlotWindowPosValid = true;
            }
        }
    }

    // Main settings in their order. Controls are set as a user would set them, so their
    // handlers run when a value changes; combo selections run none but refresh their hints.
    if (ini.KeyExists("Left") && ini.KeyExists("Top")) {
        const int32_t left = ini.ReadInt("Left");
        const int32_t top = ini.ReadInt("Top");
        if (positionFits(left, top)) {
            move(x(), top);
            move(left, y());
        }
    }
    if (ini.KeyExists("FlipChannel")) {
        Route.State.FlipPhase.store(ini.ReadFlag("FlipChannel"));
        CheckBox1->setChecked(Route.State.FlipPhase.load());
    }
    if (ini.KeyExists("Buffer")) {
        Route.State.BufferMs = ini.ReadInt("Buffer");
        UpDown1->setPosition(static_cast<int16_t>(Route.State.BufferMs));
        // The up-down holds the buffer within its range; take the length back from it even when
        // its position did not move (a stored 65611 is 75 as 16 bits and would stay out of range).
        Route.State.BufferMs = UpDown1->Position();
    }
    if (ini.KeyExists("BassFreq")) {
        Route.State.SampleRate = ini.ReadInt("BassFreq");
        SetComboItemIndex(ComboBox3, ComboBox3->findText(QString::number(Route.State.SampleRate), Qt::MatchExactly));
    }
    if (ini.KeyExists("UseBassFloat")) {
        Route.State.UseFloat = ini.ReadFlag("UseBassFloat");
        CheckBox2->setChecked(Route.State.UseFloat);
    }
    // Devices: the server's name decides; the list position only where no name is stored (a
    // file from before names, or "Default"). A named device the server does not have now stays
    // chosen, shown as missing.
    if (ini.KeyExists("InputDevice"))
        SetComboItemIndex(ComboBox1, deviceIndex(ini.ReadInt("InputDevice"), ComboBox1->count()));
    if (ini.KeyExists("InputDeviceName") && !ini.ReadText("InputDeviceName").empty())
        SelectDevice(ComboBox1, QString::fromStdString(ini.ReadText("InputDeviceName")));
    if (ini.KeyExists("OutputDevice"))
        SetComboItemIndex(ComboBox2, deviceIndex(ini.ReadInt("OutputDevice"), ComboBox2->count()));
    if (ini.KeyExists("OutputDeviceName") && !ini.ReadText("OutputDeviceName").empty())
        SelectDevice(ComboBox2, QString::fromStdString(ini.ReadText("OutputDeviceName")));
    if (ini.KeyExists("BassVol"))
        MyTrackBar2->setPosition(ini.ReadInt("BassVol"));
    if (ini.KeyExists("BassBal"))
        MyTrackBar3->setPosition(ini.ReadInt("BassBal"));
    if (ini.KeyExists("BassBass"))
        tbBass->setPosition(ini.ReadInt("BassBass"));
    if (ini.KeyExists("BassMiddle"))
        tbMiddle->setPosition(ini.ReadInt("BassMiddle"));
    if (ini.KeyExists("BassTreb"))
        tbTreble->setPosition(ini.ReadInt("BassTreb"));
    if (ini.KeyExists("BassInput"))
        Route.State.InputIndex = ini.ReadInt("BassInput");
    if (ini.KeyExists("OutputAPIMode"))
        Route.State.OutputApiMode = ini.ReadInt("OutputAPIMode");

    // Split recording (the Preferences dialog's options), applied to the recorder.
    if (ini.KeyExists("RecordSplitMinutes"))
        Options.RecordSplitMinutes = std::max(ini.ReadInt("RecordSplitMinutes"), 0);
    if (ini.KeyExists("RecordSplitMiB"))
        Options.RecordSplitMiB = std::max(ini.ReadInt("RecordSplitMiB"), 0);
    // The meters' scale.
    if (ini.KeyExists("MeterScaleDb"))
        Options.MeterScaleDb = ini.ReadFlag("MeterScaleDb");
    // The capture block: 20, 10 or 5 ms; anything else is the default.
    if (ini.KeyExists("CaptureBlockMs"))
        Options.CaptureBlockMs = vt::engine::CaptureBlockOf(ini.ReadInt("CaptureBlockMs"));
    applyOptions();

    // Where and in what the recording dialog opens: the last recording's folder and format.
    if (Recorder)
        Recorder->restoreLast(QString::fromStdString(ini.KeyExists("RecordFolder") ? ini.ReadText("RecordFolder") : ""),
                              QString::fromStdString(ini.KeyExists("RecordFormat") ? ini.ReadText("RecordFormat") : ""),
                              ini.KeyExists("RecordFloat") && ini.ReadFlag("RecordFloat"));

    // Systems before version 6 have only the first output mode.
    if (Platform::GetOsVersion().major < 6)
        Route.State.OutputApiMode = vt::engine::OutputModeDirectSound;

    // The mode's radio button turns on (and runs its handler); an unknown mode turns none on.
    switch (Route.State.OutputApiMode) {
    case vt::engine::OutputModeDirectSound: rbDS->setChecked(true); break;
    case vt::engine::OutputModeWasapi: rbWASAPI->setChecked(true); break;
    case vt::engine::OutputModeWasapiBufferless: rbWASAPIbl->setChecked(true); break;
    default: break;
    }

    // The program's own options: living in the background.
    if (ini.KeyExists("KeepInTray"))
        Options.KeepInTray = ini.ReadFlag("KeepInTray");
    if (ini.KeyExists("StartWithSession"))
        Options.StartWithSession = ini.ReadFlag("StartWithSession");
    applyBackgroundOptions();

    // The store is freed without writing.
}

void TMainForm::SavePreferences_ini(const std::string& fileName)
{
    // A failed save is dropped: the program goes on with its shutdown either way.
    try {
        // Read the existing file, so unknown keys and other sections are carried over.
        TReg2Ini ini(SettingsSection, fileName);
        const bool withPositions = fileName.empty();

        // Slot settings; window positions only while the slot holds one.
        for (int n = 0; n < 4; ++n) {
            const TEffectSlot& slot = EffectSlot[n];
            ini.WriteText(slotKey("VSTPlugin", n), slot.SlotPluginPath);
            ini.WriteText(slotKey("VSTPluginSaveFile", n), slot.SlotSettingsFile);
            ini.WriteFlag(slotKey("VSTPluginLoadSettings", n), slot.SlotAutoloadSettings);
            ini.WriteFlag(slotKey("VSTPluginLoadatStartup", n), slot.SlotAutoloadAtOn);
            ini.WriteFlag(slotKey("VSTVisible", n), slot.SlotVisible);
            ini.WriteInt(slotKey("VSTPluginPriority", n), slot.SlotPriority);
            if (slot.SlotWindowPosValid && withPositions) {
                ini.WriteInt(slotKey("VSTPluginLeft", n), slot.SlotWindowPos.x());
                ini.WriteInt(slotKey("VSTPluginTop", n), slot.SlotWindowPos.y());
            }
        }

        // The main window's position.
        if (withPositions) {
            ini.WriteInt("Left", x());
            ini.WriteInt("Top", y());
        }

        // Main settings in their order.
        ini.WriteFlag("FlipChannel", Route.State.FlipPhase.load());
        ini.WriteInt("Buffer", Route.State.BufferMs);
        ini.WriteInt("BassFreq", Route.State.SampleRate);
        ini.WriteFlag("UseBassFloat", Route.State.UseFloat);
        ini.WriteInt("InputDevice", ComboBox1->currentIndex());
        ini.WriteText("InputDeviceName", DeviceNameOf(ComboBox1).toStdString());
        ini.WriteInt("OutputDevice", ComboBox2->currentIndex());
        ini.WriteText("OutputDeviceName", DeviceNameOf(ComboBox2).toStdString());
        ini.WriteInt("BassVol", MyTrackBar2->Position());
        ini.WriteInt("BassBal", MyTrackBar3->Position());
        ini.WriteInt("BassBass", tbBass->Position());
        ini.WriteInt("BassMiddle", tbMiddle->Position());
        ini.WriteInt("BassTreb", tbTreble->Position());
        ini.WriteInt("BassInput", Route.State.InputIndex);
        ini.WriteInt("OutputAPIMode", Route.State.OutputApiMode);
        ini.WriteInt("CaptureBlockMs", Options.CaptureBlockMs);
        // The program's own options: living in the background.
        ini.WriteFlag("KeepInTray", Options.KeepInTray);
        ini.WriteFlag("StartWithSession", Options.StartWithSession);

        // Split recording.
        ini.WriteInt("RecordSplitMinutes", Options.RecordSplitMinutes);
        ini.WriteInt("RecordSplitMiB", Options.RecordSplitMiB);
        // The meters' scale.
        ini.WriteFlag("MeterScaleDb", Options.MeterScaleDb);
        if (Recorder && Recorder->hasLast()) {
            ini.WriteText("RecordFolder", Recorder->lastFolder().toStdString());
            ini.WriteText("RecordFormat", Recorder->lastFormatText().toStdString());
            ini.WriteFlag("RecordFloat", Recorder->lastFloatFile());
        }

        // Write the file.
        ini.Flush();
    } catch (const std::exception&) {
        // Nothing to report: the settings of this run are lost.
    }
}
