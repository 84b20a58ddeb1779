// The main window's mix, tone and input handlers.
#include "Main.h"

#include "DropDownList.h"
#include "MyTrackBar.h"
#include "Recorder.h"
#include "UpDown.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QList>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>

#include <cmath>
#include <exception>
#include <string>

using vt::engine::TToneBand;

void TMainForm::MyTrackBar1Change()
{
    Route.setInputLevel(MyTrackBar1->Position());
}

void TMainForm::MyTrackBar2Change()
{
    Route.setVolume(MyTrackBar2->Position());
}

void TMainForm::MyTrackBar3Change()
{
    Route.setPan(MyTrackBar3->Position());
}

void TMainForm::tbBassChange()
{
    Route.setToneBand(TToneBand::Bass, tbBass->Position());
}

void TMainForm::tbMiddleChange()
{
    Route.setToneBand(TToneBand::Middle, tbMiddle->Position());
}

void TMainForm::tbTrebleChange()
{
    Route.setToneBand(TToneBand::Treble, tbTreble->Position());
}

void TMainForm::CheckBox1Click()
{
    Route.State.FlipPhase.store(CheckBox1->isChecked());
}

void TMainForm::CheckBox2Click()
{
    Route.State.UseFloat = CheckBox2->isChecked();
}

void TMainForm::rbWASAPIblClick(QRadioButton* sender)
{
    const bool buffered = !rbWASAPIbl->isChecked();
    UpDown1->setEnabled(buffered);
    Edit1->setEnabled(buffered);
    Route.State.OutputApiMode = sender->property("Tag").toInt();
}

void TMainForm::Edit1Change()
{
    Route.State.BufferMs = UpDown1->Position();
    ShowOutputModeHints();
}

void TMainForm::ShowOutputModeHints()
{
    // Captured sound comes in 20 ms blocks; the buffer plays 5 ms longer than set; without a
    // buffer the stream renders with one update period and a 10 ms reserve.
    const int buffered = 20 + UpDown1->Position() + 5;
    rbDS->setToolTip(QString("The buffer is kept on top of the output device's own delay.\n"
                             "Delay: about %1 ms plus the device's own. The safest on a busy machine.")
                         .arg(buffered));
    rbWASAPI->setToolTip(QString("The sound server fits the output device's delay into the buffer.\n"
                                 "Delay: about %1 ms.")
                             .arg(buffered));
    rbWASAPIbl->setToolTip("The smallest buffer; Buffer(ms) is not used.\n"
                           "Delay: about 35 ms. May crackle on a loaded machine.");
}

void TMainForm::ComboBox3Change()
{
    try {
        Route.State.SampleRate = std::stoi(ComboBox3->currentText().toStdString());
    } catch (const std::exception&) {
        return; // no item chosen: the rate stays
    }
    // The next recording rebuilds its formats for the new rate.
    if (Recorder)
        Recorder->AcmDialog->FormatSelected = false;
}

void TMainForm::M0Click(QAction* item)
{
    Route.setInputSource(item->property("Tag").toInt());
}

void TMainForm::InputMenu1Popup()
{
    const QList<QAction*> items = InputMenu1->actions();
    const long number = long(Route.State.InputIndex) + 1;
    if (number < 0 || number >= items.size()) {
        Route.setInputSource(-1);
        for (QAction* item : items)
            item->setChecked(false);
        return;
    }
    items[number]->setChecked(true); // the radio group clears the others
}

void TMainForm::Timer1Timer()
{
    // A route that waits for its device has no input to read.
    if (ckActive->isChecked() && !Route.isWaiting())
        ReadBackInputLevel();
}

void TMainForm::ReadBackInputLevel()
{
    const float level = Route.readInputLevel();
    // Halves to even (the default rounding mode); the track bar clamps to 0..100.
    double position = std::nearbyint(double(level) * 100.0);
    if (!(position >= -1000.0))
        position = -1000.0;
    if (position > 1000.0)
        position = 1000.0;
    MyTrackBar1->setPosition(int(position));
}
