// The main window's side of recording to disk: the record button, what the window shows while
// a recording runs, the header kept up to date, and a recording stopped by a fault.
#include "Main.h"

#include "ExeFolder.h"
#include "Recorder.h"
#include "SystemServices.h"

#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

void TMainForm::buildRecorderTimers()
{
    RecordStatusTimer = new QTimer(this);
    RecordStatusTimer->setObjectName("RecordStatusTimer");
    RecordStatusTimer->setInterval(1000);
    connect(RecordStatusTimer, &QTimer::timeout, this, [this] { showRecordingStatus(); });

    RecordSyncTimer = new QTimer(this);
    RecordSyncTimer->setObjectName("RecordSyncTimer");
    RecordSyncTimer->setInterval(2000);
    connect(RecordSyncTimer, &QTimer::timeout, this, [this] { syncRecordingHeader(); });
}

void TMainForm::SpeedButton14Click()
{
    if (!Recorder) {
        SpeedButton14->setChecked(false);
        return;
    }
    // Every click presets the next file name.
    Recorder->presetFileName();

    if (SpeedButton14->isChecked()) {
        // Start: cancelled or failed, the button goes back up.
        if (!Recorder->start()) {
            SpeedButton14->setChecked(false);
            return;
        }
        SpeedButton14->setToolTip("Stop Recording to Disk");
        setRecordingShown(true);
        ApplyControlEnabling();
        return;
    }

    // Stop.
    const QString fault = Recorder->stop();
    SpeedButton14->setToolTip("Start Recording to Disk");
    setRecordingShown(false);
    ApplyControlEnabling();
    if (!fault.isEmpty())
        Platform::ShowMessage(fault, "Veltrane", Platform::MessageIcon::Error);
}

void TMainForm::Label2Click()
{
    OpenHelpPage("mp3.html");
}

void TMainForm::recordingFault()
{
    // The button comes up and the stop step reports the reason.
    if (!Recorder || !Recorder->isOpen())
        return;
    SpeedButton14->setChecked(false);
    SpeedButton14Click();
}

void TMainForm::syncRecordingHeader()
{
    if (!Recorder || !Recorder->isOpen())
        return;
    const QString fault = Recorder->syncHeader();
    if (!fault.isEmpty())
        recordingFault();
}

// The credit label shows the time recorded and the file's size while a recording runs, in red;
// the window has no other place for it.
void TMainForm::setRecordingShown(bool recording)
{
    QPalette palette = Label11->palette();
    if (recording) {
        if (FCreditText.isEmpty())
            FCreditText = Label11->text();
        palette.setColor(QPalette::WindowText, QColor(200, 0, 0));
        Label11->setPalette(palette);
        showRecordingStatus();
        RecordStatusTimer->start();
        RecordSyncTimer->start();
    } else {
        RecordStatusTimer->stop();
        RecordSyncTimer->stop();
        palette.setColor(QPalette::WindowText, Qt::blue);
        Label11->setPalette(palette);
        if (!FCreditText.isEmpty())
            Label11->setText(FCreditText);
        FCreditText.clear();
    }
}

void TMainForm::showRecordingStatus()
{
    if (!Recorder || !Recorder->isOpen())
        return;
    // A fault whose message did not get through the meter queue is caught here.
    if (Recorder->hasFault()) {
        recordingFault();
        return;
    }
    // A route that waits for its device writes nothing: the recording is paused.
    Label11->setText(QString::fromUtf8(Route.isWaiting() ? "\u275A\u275A Paused %1\n%2" : "\u25CF Recording %1\n%2")
                         .arg(Recorder->elapsedText(), Recorder->sizeText()));
}
