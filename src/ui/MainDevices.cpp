// The main window's device lists as the server has them, and a route that comes back by itself:
// the lists follow the server's news, a route that lost its device or server waits for it by
// name and starts again as ON starts it, and a route on "Default" follows the server's default.
#include "Main.h"

#include "DropDownList.h"
#include "EffectSlots.h"
#include "Recorder.h"
#include "WaveMessageQueue.h"

#include <QComboBox>
#include <QHash>
#include <QSet>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <algorithm>
#include <utility>

using vt::engine::TDeviceEntries;
using vt::engine::TDeviceEntry;
using vt::engine::TRoute;
using vt::engine::TRouteWait;
using vt::engine::TRouteWaitFor;

namespace {

// The item data of a device box: the server's name ("" for "Default"), and the description it
// was listed with, for a device shown as missing.
constexpr int NameRole = Qt::UserRole;
constexpr int DescriptionRole = Qt::UserRole + 1;

// The window whose callback the library's device watch calls.
TMainForm* gDeviceNewsWindow = nullptr;

// A failed resume is tried again after growing pauses, up to this one.
constexpr int FirstResumePauseMs = 250;
constexpr int LongestResumePauseMs = 2000;

void PostDeviceNews(DWORD event, void* self)
{
    // On the library's watch thread: hand over to the window's thread.
    auto* form = static_cast<TMainForm*>(self);
    QMetaObject::invokeMethod(form, [form, event] { form->DeviceNews(event); }, Qt::QueuedConnection);
}

}  // namespace

void TMainForm::startDeviceNews()
{
    gDeviceNewsWindow = this;
    BASS_SetDeviceNotify(&PostDeviceNews, this);
}

void TMainForm::stopDeviceNews()
{
    // Once this returns the watch calls no more; news already posted goes with the window.
    if (gDeviceNewsWindow != this)
        return;
    BASS_SetDeviceNotify(nullptr, nullptr);
    gDeviceNewsWindow = nullptr;
}

QString TMainForm::DeviceNameOf(const QComboBox* box)
{
    return box->currentIndex() < 0 ? QString() : box->currentData(NameRole).toString();
}

QString TMainForm::DeviceDescriptionOf(const QComboBox* box)
{
    return box->currentIndex() < 0 ? QString() : box->currentData(DescriptionRole).toString();
}

bool TMainForm::refreshDeviceLists()
{
    // Without a server the lists stay as they were: the devices are chosen by name, and the
    // server that comes back is read again.
    const std::optional<TDeviceEntries> inputs = TRoute::recordingDevices();
    if (!inputs)
        return false;
    const std::optional<TDeviceEntries> outputs = TRoute::outputDevices();
    if (!outputs)
        return false;
    refillDeviceList(ComboBox1, *inputs);
    refillDeviceList(ComboBox2, *outputs);
    return true;
}

QStringList TMainForm::DeviceListTexts(const TDeviceEntries& devices)
{
    // Devices of one description are told apart: the second and later get a number, "(2)",
    // "(3)", in the server's order.
    // A numbered text that another device has as its own description takes the next number.
    QStringList texts;
    QHash<QString, int> seen;
    QSet<QString> used;
    for (const TDeviceEntry& device : devices) {
        const QString description = QString::fromStdString(device.Description);
        int count = ++seen[description];
        QString text = count == 1 ? description : QString("%1 (%2)").arg(description).arg(count);
        while (used.contains(text)) {
            count = ++seen[description];
            text = QString("%1 (%2)").arg(description).arg(count);
        }
        used.insert(text);
        texts << text;
    }
    return texts;
}

void TMainForm::refillDeviceList(QComboBox* box, const TDeviceEntries& devices)
{
    // A list read for the first time (the program started without a server) starts on
    // "Default", as at start-up.
    const bool chosen = box->currentIndex() >= 0 || box->count() == 0;
    const QString name = DeviceNameOf(box);
    const QString description = DeviceDescriptionOf(box);
    {
        const QSignalBlocker block(box);
        box->clear();
        const QStringList shownTexts = DeviceListTexts(devices);
        for (size_t i = 0; i < devices.size(); ++i) {
            const QString& shown = shownTexts[qsizetype(i)];
            box->addItem(shown);
            // Entry 0 is "Default": it stands for whichever device the server has as default.
            box->setItemData(int(i), i == 0 ? QString() : QString::fromStdString(devices[i].Name), NameRole);
            box->setItemData(int(i), shown, DescriptionRole);
            // The hint names the device as the server does.
            box->setItemData(int(i), i == 0 ? QString() : QString::fromStdString(devices[i].Name), Qt::ToolTipRole);
        }
        box->setCurrentIndex(-1);
    }
    if (chosen)
        SelectDevice(box, name, description);
    else
        SetComboItemIndex(box, -1);
}

void TMainForm::SelectDevice(QComboBox* box, const QString& name, const QString& description)
{
    int index = name.isEmpty() ? (box->count() > 0 ? 0 : -1) : -1;
    for (int i = 1; !name.isEmpty() && i < box->count(); ++i)
        if (box->itemData(i, NameRole).toString() == name) {
            index = i;
            break;
        }
    if (index < 0) {
        // Not there now: it stays chosen, shown as missing, never replaced by another device.
        const QString shown = description.isEmpty() ? (name.isEmpty() ? QString("Default") : name) : description;
        const QSignalBlocker block(box);
        box->addItem(shown + " (missing)");
        index = box->count() - 1;
        box->setItemData(index, name, NameRole);
        box->setItemData(index, shown, DescriptionRole);
    }
    SetComboItemIndex(box, index);
}

void TMainForm::DeviceNews(uint32_t event)
{
    // A device plugged in or a server restarting sends a burst: read the lists once after it.
    if (event < 32)
        FDeviceNews |= 1u << event;
    if (!FDeviceNewsTimer->isActive())
        FDeviceNewsTimer->start();
}

void TMainForm::handleDeviceNews()
{
    const uint32_t news = std::exchange(FDeviceNews, 0);
    const bool listed = refreshDeviceLists();
    if (Route.isWaiting()) {
        tryResume();
        return;
    }
    const uint32_t moves = (1u << BASS_DEVICENOTIFY_DEFAULTS) | (1u << BASS_DEVICENOTIFY_LISTS);
    if (listed && (news & moves) && ckActive->isChecked())
        followDefaults();
}

void TMainForm::suspendRoute()
{
    // The stop sequence without the button: the input menu, the fade, the plug-ins, the
    // streams and the devices. An open recording stays open; nothing reaches it until the route
    // plays again.
    clearInputMenu();
    Route.fadeOut();
    StopSlotsAtOff();
    StopRecording();
    Route.closeDevices();
    WaveQueue->Post(vt::engine::WaveMsgLevels, 0);
}

void TMainForm::tryResume()
{
    if (!Route.isWaiting() || !ckActive->isChecked())
        return;
    // What is still missing: the server, or a chosen device by its name.
    TRouteWait missing = Route.missingDevice(TRoute::recordingDevices(), TRoute::outputDevices());
    if (missing.For != TRouteWaitFor::Nothing) {
        // The server's news brings the next try.
        FResumeTimer->stop();
        const TRouteWait& before = Route.waitingFor();
        if (missing.For == before.For && missing.Device == before.Device)
            missing.Description = before.Description;
        Route.waitFor(std::move(missing));
        showWaiting();
        return;
    }

    // Everything is there: the start sequence, as ON runs it.
    FResuming = true;
    ckActiveClick();
    FResuming = false;
    if (Route.hasStreams()) {
        FResumePauseMs = 0;
        FResumeTimer->stop();
        Route.stopWaiting();
        showWaiting();
        return;
    }
    // Listed but not opened (the server is still setting it up): again after a pause.
    FResumePauseMs = std::clamp(FResumePauseMs * 2, FirstResumePauseMs, LongestResumePauseMs);
    FResumeTimer->start(FResumePauseMs);
}

void TMainForm::followDefaults()
{
    if (!Route.hasStreams() || Route.isWaiting())
        return;
    const bool inputDefault = Route.chosenRecordingDevice().empty();
    const bool outputDefault = Route.chosenOutputDevice().empty();
    if (!inputDefault && !outputDefault)
        return;
    const std::optional<TDeviceEntries> inputs = TRoute::recordingDevices();
    const std::optional<TDeviceEntries> outputs = TRoute::outputDevices();
    if (!inputs || !outputs)
        return;
    const int in = TRoute::findDevice(*inputs, Route.chosenRecordingDevice());
    const int out = TRoute::findDevice(*outputs, Route.chosenOutputDevice());
    // A chosen device that went is the route fault's business.
    if (in < 0 || out < 0)
        return;
    const TDeviceEntry& input = (*inputs)[size_t(in)];
    const TDeviceEntry& output = (*outputs)[size_t(out)];
    const std::string openInput = TRoute::openRecordingDevice();
    const std::string openOutput = TRoute::openOutputDevice();
    if (input.Name.empty() || output.Name.empty() || (input.Name == openInput && output.Name == openOutput))
        return;

    // The input would carry what the output plays: stay, and say why once for these defaults.
    if (TRoute::wouldFeedBack(input, output)) {
        const QString key = QString::fromStdString(input.Name + "\n" + output.Name);
        if (FNoteKey != key) {
            FNoteKey = key;
            FNote = QString("Stays on %1: the new default would feed the output back into itself.")
                        .arg(QString::fromStdString(input.Name == openInput ? openOutput : openInput));
            showWaiting();
        }
        return;
    }

    // The route moves as a resume does: it stops with its fade and starts on the new default.
    FNote.clear();
    FNoteKey.clear();
    suspendRoute();
    Route.waitFor({input.Name != openInput ? TRouteWaitFor::RecordingDevice : TRouteWaitFor::PlaybackDevice,
                   "", "Default"});
    tryResume();
    showWaiting();
}

void TMainForm::showWaiting()
{
    const TRouteWait& wait = Route.waitingFor();
    const QString device = QString::fromStdString(wait.Description.empty()
                                                      ? (wait.Device.empty() ? std::string("Default") : wait.Device)
                                                      : wait.Description);
    QString text;
    switch (wait.For) {
    case TRouteWaitFor::RecordingDevice: text = QString("Waiting for the recording device %1").arg(device); break;
    case TRouteWaitFor::PlaybackDevice: text = QString("Waiting for the playback device %1").arg(device); break;
    case TRouteWaitFor::Server: text = "Waiting for the sound server"; break;
    case TRouteWaitFor::Nothing: text = ckActive->isChecked() ? FNote : QString(); break;
    }
    LabelWaiting->setText(text);
    LabelWaiting->setToolTip(text);
    LabelWaiting->setVisible(!text.isEmpty());
    // The recording's status says it is paused.
    if (Recorder && Recorder->isOpen())
        showRecordingStatus();
}
