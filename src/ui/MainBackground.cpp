// The main window driven from outside it: the tray icon's menu and the session bus turn the
// route ON and OFF, record, show the window and read the state; the options that let the
// program live in the background.
#include "Main.h"

#include "Autostart.h"
#include "Recorder.h"
#include "TrayIcon.h"

#include <QDir>
#include <QPushButton>
#include <QToolButton>

void TMainForm::turnOn()
{
    if (ckActive->isChecked())
        return;
    ckActive->setChecked(true);
    ckActiveClick();
}

void TMainForm::turnOff()
{
    if (!ckActive->isChecked())
        return;
    ckActive->setChecked(false);
    ckActiveClick();
}

bool TMainForm::isRouting() const
{
    return ckActive->isChecked() && !isWaiting();
}

// ON was asked for, and the route waits for its devices or the sound server to come back.
bool TMainForm::isWaiting() const
{
    return ckActive->isChecked() && Route.isWaiting();
}

bool TMainForm::isRecording() const
{
    return Recorder && Recorder->isOpen();
}

QString TMainForm::startRecordingTo(const QString& fileName)
{
    if (!Recorder)
        return "The recorder is not ready.";
    if (Recorder->isOpen())
        return "A recording is running already.";
    // The record button is down while its dialog asks for a file.
    if (SpeedButton14->isChecked())
        return "The recording dialog is open.";
    // Without a name: the one the dialog would offer, in the folder it opens in.
    QString name = fileName;
    if (name.isEmpty()) {
        Recorder->presetFileName();
        name = QDir(Recorder->AcmDialog->directory()).filePath(Recorder->AcmDialog->FileName);
    }
    const QString refused = Recorder->startFile(name);
    if (!refused.isEmpty())
        return refused;
    // The record button shows it, as if it had been pressed.
    SpeedButton14->setChecked(true);
    SpeedButton14->setToolTip("Stop Recording to Disk");
    setRecordingShown(true);
    ApplyControlEnabling();
    return {};
}

QString TMainForm::stopRecordingFromOutside()
{
    if (!isRecording())
        return "No recording is running.";
    SpeedButton14->setChecked(false);
    SpeedButton14Click();
    return {};
}

QString TMainForm::recordingFile() const
{
    return isRecording() ? Recorder->AcmDialog->FileName : QString();
}

double TMainForm::recordingSeconds() const
{
    const int32_t rate = Route.Recorder.frameRate();
    if (!isRecording() || rate <= 0)
        return 0.0;
    return double(Route.Recorder.framesGiven()) / rate;
}

void TMainForm::showFromOutside()
{
    show();
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

bool TMainForm::closeToTray()
{
    if (Quitting || !Options.KeepInTray || !Tray || !TTrayIcon::available())
        return false;
    Tray->hideToTray();
    return true;
}

// The autostart entry follows the option: written while it is on (so it names this executable),
// removed when it is turned off here. An entry of the user's own is left alone otherwise.
void TMainForm::applyBackgroundOptions()
{
    if (Options.StartWithSession || AutostartWritten)
        vt::ui::Autostart::set(Options.StartWithSession);
    AutostartWritten = Options.StartWithSession;
}
