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
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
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
    Route.closeDevices();
    Platform::ShowMessage(message, "Veltrane", Platform::MessageIcon::Error);
    ckActive->setChecked(false); // released without running the click handler again
}

void TMainForm::startSequence()
{
    // After the server went, the one there now may list other devices: the lists are read
    // again, and the chosen devices found again by name.
    if (FServerLost && !findDevicesAgain()) {
        failStart("Cannot start selected recording/playback device!");
        return;
    }

    // Open the recording device, then the output device, in the chosen output mode.
    if (!Route.openDevices(ComboBox1->currentIndex(),
                           vt::engine::TRoute::outputDeviceOfListItem(ComboBox2->currentIndex()),
                           rbDS->isChecked())) {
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

bool TMainForm::findDevicesAgain()
{
    const std::vector<std::string> inputs = vt::engine::TRoute::recordingDeviceNames();
    // Still no server: the lists stay (the devices fail to open), and are read at the next ON.
    if (inputs.empty())
        return true;
    const std::vector<std::string> outputs = vt::engine::TRoute::outputDeviceNames();
    FServerLost = false;
    const QString input = ComboBox1->currentText();
    const QString output = ComboBox2->currentText();
    ComboBox1->clear();
    ComboBox2->clear();
    fillDeviceList(ComboBox1, inputs);
    fillDeviceList(ComboBox2, outputs);
    // A chosen device the server no longer has is left unchosen, and the start fails.
    const int in = input.isEmpty() ? -1 : ComboBox1->findText(input, Qt::MatchExactly);
    const int out = output.isEmpty() ? -1 : ComboBox2->findText(output, Qt::MatchExactly);
    SetComboItemIndex(ComboBox1, in);
    SetComboItemIndex(ComboBox2, out);
    return (input.isEmpty() || in >= 0) && (output.isEmpty() || out >= 0);
}

void TMainForm::RouteFault(uint32_t fault, int32_t channel)
{
    // Only a fault of the route running now: one of a route already stopped (by OFF, or by the
    // other channel's fault) is old news.
    const auto handle = static_cast<DWORD>(channel);
    if (!ckActive->isChecked() || handle == 0 ||
        (handle != Route.State.OutputStream && handle != Route.State.RecordChannel))
        return;
    QString message;
    switch (static_cast<vt::engine::TRouteFault>(fault)) {
    case vt::engine::TRouteFault::RecordingDeviceRemoved:
        message = "The recording device was removed.";
        break;
    case vt::engine::TRouteFault::PlaybackDeviceRemoved:
        message = "The playback device was removed.";
        break;
    case vt::engine::TRouteFault::ServerGone:
        message = "The sound server has gone. Press ON when it runs again.";
        FServerLost = true;
        break;
    default:
        return;
    }
    // The stop sequence, as a release of the button runs it; then the reason.
    ckActive->setChecked(false);
    ckActiveClick();
    Platform::ShowMessage(message, "Veltrane", Platform::MessageIcon::Error);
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
