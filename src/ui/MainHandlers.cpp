// The main window's mix, tone and input handlers.
#include "Main.h"

#include "DropDownList.h"
#include "EngineState.h"
#include "MyTrackBar.h"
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

namespace {

// Shared by the three tone handlers; each fills every field before use.
BASS_DX8_PARAMEQ EqParams;

// The format dialog's chosen format belongs to the disk recorder, not part of this build yet.
void ClearFormatSelected_NotBuiltYet() {}

}  // namespace

void TMainForm::MyTrackBar1Change()
{
    BASS_RecordSetInput(InputIndex, BASS_INPUT_ON, float(MyTrackBar1->Position()) / 100.0f);
}

void TMainForm::MyTrackBar2Change()
{
    const float volume = float(MyTrackBar2->Position()) * 0.01f;
    BASS_ChannelSetAttribute(OutputStream, BASS_ATTRIB_VOL, volume);
    TargetVolume.store(volume);
}

void TMainForm::MyTrackBar3Change()
{
    BASS_ChannelSetAttribute(OutputStream, BASS_ATTRIB_PAN, float(MyTrackBar3->Position()) / 100.0f);
}

void TMainForm::applyToneBand(HFX fx, float center, int gain)
{
    EqParams.fCenter = center;
    EqParams.fBandwidth = 24.0f;
    EqParams.fGain = float(gain);
    BASS_FXSetParameters(fx, &EqParams);
}

void TMainForm::tbBassChange()
{
    applyToneBand(EqBassFx, 110.0f, tbBass->Position());
}

void TMainForm::tbMiddleChange()
{
    applyToneBand(EqMiddleFx, 1000.0f, tbMiddle->Position());
}

void TMainForm::tbTrebleChange()
{
    applyToneBand(EqTrebleFx, 11000.0f, tbTreble->Position());
}

void TMainForm::CheckBox1Click()
{
    FlipPhase.store(CheckBox1->isChecked());
}

void TMainForm::CheckBox2Click()
{
    UseFloat = CheckBox2->isChecked();
}

void TMainForm::rbWASAPIblClick(QRadioButton* sender)
{
    const bool buffered = !rbWASAPIbl->isChecked();
    UpDown1->setEnabled(buffered);
    Edit1->setEnabled(buffered);
    OutputApiMode = sender->property("Tag").toInt();
}

void TMainForm::Edit1Change()
{
    BufferMs = UpDown1->Position();
}

void TMainForm::ComboBox3Change()
{
    try {
        SampleRate = std::stoi(ComboBox3->currentText().toStdString());
    } catch (const std::exception&) {
        return; // no item chosen: the rate stays
    }
    ClearFormatSelected_NotBuiltYet();
}

void TMainForm::M0Click(QAction* item)
{
    InputIndex = item->property("Tag").toInt();
}

void TMainForm::InputMenu1Popup()
{
    const QList<QAction*> items = InputMenu1->actions();
    const long number = long(InputIndex) + 1;
    if (number < 0 || number >= items.size()) {
        InputIndex = -1;
        for (QAction* item : items)
            item->setChecked(false);
        return;
    }
    items[number]->setChecked(true); // the radio group clears the others
}

void TMainForm::Timer1Timer()
{
    if (ckActive->isChecked())
        ReadBackInputLevel();
}

void TMainForm::ReadBackInputLevel()
{
    float level = 0.0f;
    BASS_RecordGetInput(InputIndex, &level);
    if (level == -1.0f) {
        BASS_RecordGetInput(0, &level);
        InputIndex = 0;
        if (level == -1.0f) {
            BASS_RecordGetInput(-1, &level);
            InputIndex = -1;
        }
    }
    // Halves to even (the default rounding mode); the track bar clamps to 0..100.
    double position = std::nearbyint(double(level) * 100.0);
    if (!(position >= -1000.0))
        position = -1000.0;
    if (position > 1000.0)
        position = 1000.0;
    MyTrackBar1->setPosition(int(position));
}
