// The main window's start and stop sequences of the redirect (the ON/OFF button).
#include "Main.h"

#include "CaptureProc.h"
#include "DropDownList.h"
#include "EngineState.h"
#include "MultiLineButton.h"
#include "MyTrackBar.h"
#include "SystemServices.h"
#include "UpDown.h"
#include "WaveMessageQueue.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include <chrono>
#include <exception>
#include <string>
#include <thread>

namespace {

// The effect slots are not part of this build yet: nothing loads at ON or stops at OFF.
void AutoloadSlotsAtOn_NotBuiltYet() {}
void StopSlotsAtOff_NotBuiltYet() {}
// There is no disk recorder in this build, so no recording can be open at OFF.
bool IsDiskRecordingOpen_NotBuiltYet() { return false; }

}  // namespace

void TMainForm::ckActiveClick()
{
    // Any error other than the two reported failures ends the sequence where it stands.
    try {
        if (ckActive->isChecked())
            startSequence();
        else
            stopSequence();
    } catch (const std::exception&) {
    }
}

void TMainForm::failStart(const QString& message)
{
    BASS_RecordFree();
    BASS_Free();
    Platform::ShowMessage(message, "Veltrane", Platform::MessageIcon::Error);
    ckActive->setChecked(false); // released without running the click handler again
}

void TMainForm::startSequence()
{
    // Output mode flags.
    InitFlags = rbDS->isChecked() ? BASS_DEVICE_DSOUND : 0;

    // Open the recording device, then the output device (combo item n = device n + 1).
    if (!BASS_RecordInit(ComboBox1->currentIndex()) ||
        !BASS_Init(ComboBox2->currentIndex() + 1, 44100, InitFlags, this, nullptr)) {
        failStart("Cannot start selected recording/playback device!");
        return;
    }

    // Library tuning.
    BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, 10);
    BASS_SetConfig(BASS_CONFIG_BUFFER, rbWASAPIbl->isChecked() ? 10 : DWORD(BufferMs + 5));
    BASS_SetConfig(BASS_CONFIG_REC_BUFFER, 1000);
    BASS_SetConfig(BASS_CONFIG_SRC, 2);

    // No meter value survives from an earlier run.
    Meter.Reset();

    // Streams.
    StartRecording();
    if (OutputStream == 0 || RecordChannel == 0) {
        failStart("Cannot start recording/playback! Try changing devices/parameters.");
        return;
    }

    // The stream's share of the playback buffer.
    BASS_ChannelSetAttribute(OutputStream, BASS_ATTRIB_BUFFER,
                             rbWASAPIbl->isChecked() ? 0.0f : float(BufferMs + 5));

    // Input-source menu.
    buildInputMenu();

    // Input level read-back (runs MyTrackBar1Change when the position moves).
    ReadBackInputLevel();

    // Balance and tone; volume arrives through the fade-in.
    MyTrackBar3Change();
    tbBassChange();
    tbMiddleChange();
    tbTrebleChange();

    // Effect slots that load at ON.
    AutoloadSlotsAtOn_NotBuiltYet();

    // Controls of the running state.
    ApplyControlEnabling();
}

void TMainForm::StartRecording()
{
    BASS_StreamFree(OutputStream);
    OutputStream = 0;
    RecordChannel = 0;

    const DWORD flags = UseFloat ? BASS_SAMPLE_FLOAT : 0;
    // Throws for an empty or non-numeric rate text, which ends the start sequence.
    const int rate = std::stoi(ComboBox3->currentText().toStdString());

    OutputStream = BASS_StreamCreate(DWORD(rate), 2, flags, STREAMPROC_PUSH, nullptr);
    RecordChannel = BASS_RecordStart(DWORD(rate), 2, MAKELONG(flags, 20), &CaptureProc, nullptr);
    if (OutputStream == 0)
        return;

    TargetVolume.store(float(MyTrackBar2->Position()) * 0.01f);
    BASS_ChannelSetAttribute(OutputStream, BASS_ATTRIB_VOL, 0.0f);

    EqBassFx = BASS_ChannelSetFX(OutputStream, BASS_FX_DX8_PARAMEQ, 5);
    EqMiddleFx = BASS_ChannelSetFX(OutputStream, BASS_FX_DX8_PARAMEQ, 5);
    EqTrebleFx = BASS_ChannelSetFX(OutputStream, BASS_FX_DX8_PARAMEQ, 5);

    // Below the tone bands, so the meters see the signal after them.
    LevelDsp = BASS_ChannelSetDSP(OutputStream, &LevelDspProc, &Meter, 1);
}

void TMainForm::buildInputMenu()
{
    clearInputMenu();
    for (int i = -1; i <= 30; ++i) {
        const char* name = BASS_RecordGetInputName(i);
        QString caption;
        if (i == -1) {
            caption = QString::fromUtf8(name ? name : "Master") + " (Master)";
        } else {
            if (!name)
                break;
            caption = QString::fromUtf8(name);
        }
        // A device name's '&' is text, not a keyboard accelerator.
        caption.replace('&', "&&");
        auto* item = new QAction(caption, InputMenu1);
        item->setProperty("Tag", i);
        item->setCheckable(true);
        FInputGroup->addAction(item);
        InputMenuItems[i + 1] = item;
        InputMenu1->addAction(item);
    }
}

void TMainForm::clearInputMenu()
{
    for (QAction*& item : InputMenuItems) {
        if (!item)
            continue;
        InputMenu1->removeAction(item);
        FInputGroup->removeAction(item);
        delete item;
        item = nullptr;
    }
}

void TMainForm::stopSequence()
{
    // Input menu items.
    clearInputMenu();

    // Fade out; the fade is not awaited to its end.
    BASS_ChannelSlideAttribute(OutputStream, BASS_ATTRIB_VOL, 0.0f, 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // An open disk recording is closed before the streams go.
    if (IsDiskRecordingOpen_NotBuiltYet()) {
        SpeedButton14->setChecked(false);
        SpeedButton14Click();
    }

    // Effect slots.
    StopSlotsAtOff_NotBuiltYet();

    // Streams and devices.
    StopRecording();
    BASS_RecordFree();
    BASS_Free();

    // Meters to zero, queued behind every message of the run.
    WaveQueue->Post(WaveMsgLevels, 0);

    // Controls of the stopped state.
    ApplyControlEnabling();
}

void TMainForm::StopRecording()
{
    BASS_ChannelStop(OutputStream);
    BASS_ChannelStop(RecordChannel);
    BASS_StreamFree(OutputStream);
    OutputStream = 0;
    RecordChannel = 0;
}

void TMainForm::ApplyControlEnabling()
{
    const bool on = ckActive->isChecked();
    const bool modernSystem = Platform::GetOsVersion().major >= 6;
    ComboBox1->setEnabled(!on);
    ComboBox2->setEnabled(!on);
    ComboBox3->setEnabled(!on);
    CheckBox2->setEnabled(!on);
    UpDown1->setEnabled(!on && !rbWASAPIbl->isChecked());
    Edit1->setEnabled(!on && !rbWASAPIbl->isChecked());
    Button1->setEnabled(on);
    for (TMyTrackBar* bar : {MyTrackBar1, MyTrackBar2, MyTrackBar3, tbBass, tbMiddle, tbTreble})
        bar->setEnabled(on);
    rbDS->setEnabled(!on);
    rbWASAPI->setEnabled(!on && modernSystem);
    rbWASAPIbl->setEnabled(!on && modernSystem);
}

void TMainForm::FormClose()
{
    if (OutputStream == 0 && RecordChannel == 0)
        return;
    BASS_ChannelSlideAttribute(OutputStream, BASS_ATTRIB_VOL, 0.0f, 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    StopRecording();
    BASS_RecordFree();
}
