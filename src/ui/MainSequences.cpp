// The main window's start and stop sequences of the redirect (the ON/OFF button).
#include "Main.h"

#include "DropDownList.h"
#include "EffectSlots.h"
#include "MultiLineButton.h"
#include "MyTrackBar.h"
#include "Recorder.h"
#include "SystemServices.h"
#include "UpDown.h"
#include "WaveMessageQueue.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>

#include <exception>
#include <string>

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
    // A resume that fails keeps the button down and the route waiting, without a box.
    if (FResuming) {
        Route.StopRecording();
        Route.closeDevices();
        return;
    }
    Route.closeDevices();
    Platform::ShowMessage(message, "Veltrane", Platform::MessageIcon::Error);
    ckActive->setChecked(false); // released without running the click handler again
}

void TMainForm::startSequence()
{
    // A buffer length still being typed counts.
    UpDown1->commitTyped();

    // Open the recording device, then the output device, in the chosen output mode: each by
    // the server's name, found in the server's lists as they are now.
    if (!Route.openDevicesByName(DeviceNameOf(ComboBox1).toStdString(), DeviceNameOf(ComboBox2).toStdString(),
                                 rbDS->isChecked())) {
        // Without a sound server there are no device lists at all.
        if (!vt::engine::TRoute::recordingDevices() || !vt::engine::TRoute::outputDevices())
            failStart("No sound server is running.\r\nStart PulseAudio or PipeWire, then press ON again.");
        else
            failStart("Cannot start selected recording/playback device!");
        return;
    }

    // A device's own monitor played back into it would ring louder and louder.
    if (vt::engine::TRoute::inputIsMonitorOfOutput()) {
        failStart("The input is the monitor of the output: this would feed the output back into itself.");
        return;
    }

    // Library tuning.
    Route.tuneLibrary(rbWASAPIbl->isChecked());

    // No meter value survives from an earlier run.
    Route.Meter.Reset();

    // Streams.
    StartRecording();
    if (!Route.hasStreams()) {
        failStart("Cannot start recording/playback! Try changing devices/parameters.");
        return;
    }

    // The stream's share of the playback buffer.
    Route.setStreamBuffer(rbWASAPIbl->isChecked());

    // Input-source menu.
    buildInputMenu();

    // Input level read-back (runs MyTrackBar1Change when the position moves).
    ReadBackInputLevel();

    // Balance and tone; volume arrives through the fade-in.
    MyTrackBar3Change();
    tbBassChange();
    tbMiddleChange();
    tbTrebleChange();

    // The effect chain on the output stream, and the slots that load at ON.
    Chain.attach(Route.State.OutputStream);
    AutoloadSlotsAtOn();

    // Controls of the running state.
    ApplyControlEnabling();
}

void TMainForm::RouteFault(uint32_t fault, int32_t channel)
{
    // Only a fault of the route running now: one of a route already stopped (by OFF, or by the
    // other channel's fault) is old news.
    const auto handle = static_cast<DWORD>(channel);
    if (!ckActive->isChecked() || handle == 0 ||
        (handle != Route.State.OutputStream && handle != Route.State.RecordChannel))
        return;
    // The route stops as OFF stops it, but the button stays down and an open recording stays
    // open: the window says what the route waits for, by name, and the route starts again once
    // it is back.
    vt::engine::TRouteWait wait;
    switch (static_cast<vt::engine::TRouteFault>(fault)) {
    case vt::engine::TRouteFault::RecordingDeviceRemoved:
        wait = {vt::engine::TRouteWaitFor::RecordingDevice, Route.chosenRecordingDevice(),
                DeviceDescriptionOf(ComboBox1).toStdString()};
        break;
    case vt::engine::TRouteFault::PlaybackDeviceRemoved:
        wait = {vt::engine::TRouteWaitFor::PlaybackDevice, Route.chosenOutputDevice(),
                DeviceDescriptionOf(ComboBox2).toStdString()};
        break;
    case vt::engine::TRouteFault::ServerGone:
        wait = {vt::engine::TRouteWaitFor::Server, "", ""};
        break;
    default:
        return;
    }
    suspendRoute();
    Route.waitFor(std::move(wait));
    showWaiting();
    // A channel ended while its device stays (killed, or the server already has it back).
    tryResume();
}

void TMainForm::StartRecording()
{
    // No rate item chosen (a stored rate that is not in the list) gives no streams.
    int rate = 0;
    try {
        rate = std::stoi(ComboBox3->currentText().toStdString());
    } catch (const std::exception&) {
    }
    Route.StartRecording(rate, MyTrackBar2->Position());
}

void TMainForm::buildInputMenu()
{
    clearInputMenu();
    for (int i = -1; i <= 30; ++i) {
        const char* name = vt::engine::TRoute::inputName(i);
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
    // OFF ends a wait for a lost device or server.
    Route.stopWaiting();
    FResumeTimer->stop();
    FNote.clear();
    FNoteKey.clear();
    showWaiting();

    // Input menu items.
    clearInputMenu();

    Route.fadeOut();

    // An open disk recording is closed before the streams go.
    if (Recorder && Recorder->isOpen()) {
        SpeedButton14->setChecked(false);
        SpeedButton14Click();
    }

    // Effect slots, then the chain leaves the stream.
    StopSlotsAtOff();
    Chain.detach();

    // Streams and devices.
    StopRecording();
    Route.closeDevices();

    // Meters to zero, queued behind every message of the run.
    WaveQueue->Post(vt::engine::WaveMsgLevels, 0);

    // Controls of the stopped state.
    ApplyControlEnabling();
}

void TMainForm::StopRecording()
{
    Route.StopRecording();
}

void TMainForm::ApplyControlEnabling()
{
    const bool on = ckActive->isChecked();
    const bool modernSystem = Platform::GetOsVersion().major >= 6;
    // A recording's format is fixed at its start: rate and sample type wait for its end.
    const bool recording = Recorder && Recorder->isOpen();
    ComboBox1->setEnabled(!on);
    ComboBox2->setEnabled(!on);
    ComboBox3->setEnabled(!on && !recording);
    CheckBox2->setEnabled(!on && !recording);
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
    // A quick stop: the devices' library is freed with the window.
    if (!Route.hasAnyStream())
        return;
    Route.fadeOut();
    StopRecording();
    Route.closeRecordingDevice();
}
