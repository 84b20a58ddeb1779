// The main window's smaller commands: keys, mixer buttons, the credit link, the slot menu
// button and the device boxes' hints and list widths.
#include "Main.h"

#include "Recorder.h"

#include "DropDownList.h"
#include "ExeFolder.h"
#include "MultiLineButton.h"
#include "PreferencesDialog.h"
#include "SystemServices.h"
#include "cmpLedLadder.h"

#include <QFontMetrics>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>


void TMainForm::FormKeyDown(int key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        ckActive->setChecked(!ckActive->isChecked());
        ckActiveClick();
        break;
    case Qt::Key_Escape:
        ckActive->setChecked(false);
        ckActiveClick();
        break;
    default:
        break;
    }
}

// The system's sound settings: the volume control on its recording or playback tab, else the
// desktop's sound panel; when neither can be started, what to install.
void TMainForm::runMixerCommand(bool input)
{
    if (Platform::StartProgram("pavucontrol", {input ? "--tab=4" : "--tab=3"}))
        return;
    if (Platform::StartProgram("gnome-control-center", {"sound"}))
        return;
    Platform::ShowMessage("The volume control cannot be opened: the program pavucontrol is missing.\r\n"
                          "Install the Debian package pavucontrol.",
                          "Veltrane", Platform::MessageIcon::Warning);
}

void TMainForm::SpeedButton1Click()
{
    runMixerCommand(true);
}

void TMainForm::SpeedButton2Click()
{
    runMixerCommand(false);
}

void TMainForm::Label11Click()
{
    OpenHelpPage("veltrane.html");
}

void TMainForm::OpenHelpPage(const QString& page)
{
    // The desktop opens the page through xdg-open; without it nothing would show.
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(ExeFolder) + "help/" + page);
    if (Platform::OpenUrl(url))
        return;
    Platform::ShowMessage("The help page cannot be opened: the program xdg-open is missing.\r\n"
                          "Install the Debian package xdg-utils, or open " + url.toLocalFile() + " in a web browser.",
                          "Veltrane", Platform::MessageIcon::Warning);
}

void TMainForm::Button1MouseDown(const QPoint& pointInButton)
{
    BassVST1->popup(Button1->mapToGlobal(pointInButton));
}

void TMainForm::UpdateComboHint(QComboBox* box, int maxChars)
{
    const QString text = box->currentText().left(maxChars);
    const int width = QFontMetrics(font()).horizontalAdvance(text);
    box->setToolTip(width > box->width() - 23 ? text : QString());
}

void TMainForm::SetComboItemIndex(QComboBox* box, int index)
{
    if (box->currentIndex() != index) {
        const QSignalBlocker block(box);
        box->setCurrentIndex(index);
    }
    // Measured with the font of the window that owns the box.
    const QString text = box->currentText().left(127);
    const int width = QFontMetrics(box->window()->font()).horizontalAdvance(text);
    box->setToolTip(width > box->width() - 23 ? text : QString());
}

void TMainForm::ComboBox1Change(QComboBox* sender)
{
    if (sender->property("Tag").toInt() == -1)
        Route.setInputSource(-1);
    UpdateComboHint(sender, 95);
}

void TMainForm::ComboBox2DropDown(QComboBox* sender)
{
    const QFontMetrics metrics(font());
    int widest = 0;
    for (int i = 0; i < sender->count(); ++i) {
        const QString item = sender->itemText(i);
        if (item.size() > 96)
            continue;
        widest = std::max(widest, metrics.horizontalAdvance(item) + 8);
    }
    auto* list = static_cast<vt::ui::TDropDownList*>(sender);
    list->setDroppedWidth(sender->width() < widest ? widest : sender->width());
}

void TMainForm::showPreferences()
{
    TPreferencesDialog dialog(Options, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    Options = dialog.options();
    applyOptions();
}

// Options take effect as soon as they are accepted or loaded.
void TMainForm::applyOptions()
{
    applyBackgroundOptions();
    if (Recorder)
        Recorder->setSplit(Options.RecordSplitMinutes, Options.RecordSplitMiB);
    Route.State.CaptureBlockMs = vt::engine::CaptureBlockOf(Options.CaptureBlockMs);
    applyMeterScale();
}

// The meters' scale: dB with a peak hold, or the linear one without; the next block follows.
void TMainForm::applyMeterScale()
{
    Route.Meter.DbScale.store(Options.MeterScaleDb, std::memory_order_relaxed);
    for (TLedLadder* ladder : {LedLadder1, LedLadder2})
        ladder->setPeakHoldMs(Options.MeterScaleDb ? MeterPeakHoldMs : 0);
}
