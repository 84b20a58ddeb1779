// The Preferences dialog, on the user interface thread.
#include "PreferencesDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

// Builds the groups from top to bottom in the order of the addGroup calls, and sets each control
// from the given options. The full options are also kept in FOptions, so options() can pass on any
// field this dialog does not show without changing it.
TPreferencesDialog::TPreferencesDialog(const TProgramOptions& options, QWidget* parent)
    : QDialog(parent), FOptions(options)
{
    setObjectName("PreferencesDialog");
    setWindowTitle("Preferences");

    // Groups go into FGroups. The stretch sits between them and the buttons, so when the dialog
    // grows the groups stay at the top and the buttons stay at the bottom.
    auto* layout = new QVBoxLayout(this);
    FGroups = new QVBoxLayout;
    layout->addLayout(FGroups);
    layout->addStretch(1);

    // Living in the background.
    QVBoxLayout* background = addGroup("Background");
    FKeepInTray = new QCheckBox("Keep running in the tray when the window is closed", this);
    FKeepInTray->setObjectName("KeepInTray");
    FKeepInTray->setChecked(options.KeepInTray);
    background->addWidget(FKeepInTray);
    FStartWithSession = new QCheckBox("Start with the desktop session", this);
    FStartWithSession->setObjectName("StartWithSession");
    FStartWithSession->setChecked(options.StartWithSession);
    background->addWidget(FStartWithSession);
    // Recording: split into parts, by time and by size.
    {
        auto* form = new QFormLayout;
        addGroup("Recording to disk")->addLayout(form);
        FSplitMinutes = new QSpinBox(this);
        FSplitMinutes->setObjectName("spRecordSplitMinutes");
        // The range is 0 to 1440 minutes (one day). At the minimum of 0 the box shows "Never"
        // instead of "0 min". A stored value outside the range is clamped by setValue: 2000 shows
        // as 1440, and that is also what options() returns.
        FSplitMinutes->setRange(0, 24 * 60);
        FSplitMinutes->setSuffix(" min");
        FSplitMinutes->setSpecialValueText("Never");
        FSplitMinutes->setValue(options.RecordSplitMinutes);
        form->addRow("New file every:", FSplitMinutes);
        FSplitMiB = new QSpinBox(this);
        FSplitMiB->setObjectName("spRecordSplitMiB");
        // The range is 0 to 1048576 MiB (1 TiB). At 0 the box shows "No limit".
        FSplitMiB->setRange(0, 1024 * 1024);
        FSplitMiB->setSuffix(" MiB");
        FSplitMiB->setSpecialValueText("No limit");
        FSplitMiB->setValue(options.RecordSplitMiB);
        form->addRow("Files at most:", FSplitMiB);
    }
    // The level meters.
    FMeterScaleDb = new QCheckBox("Meters in dB (-60 to 0 dBFS) with a peak hold", this);
    FMeterScaleDb->setObjectName("MeterScaleDb");
    FMeterScaleDb->setChecked(options.MeterScaleDb);
    addGroup("Meters")->addWidget(FMeterScaleDb);

    // Live monitoring: the capture block.
    {
        auto* form = new QFormLayout;
        addGroup("Live monitoring")->addLayout(form);
        FCaptureBlock = new QComboBox(this);
        FCaptureBlock->setObjectName("cbCaptureBlockMs");
        // Each item carries its length in milliseconds as item data, and options() reads that data
        // back. So the order of the items and their text can change without changing the stored
        // value.
        for (int ms : {20, 10, 5})
            FCaptureBlock->addItem(QString("%1 ms").arg(ms), ms);
        // findData gives -1 for a length that is not one of the three. std::max turns that into
        // the first item, so a stored 15 selects 20 ms.
        FCaptureBlock->setCurrentIndex(std::max(0, FCaptureBlock->findData(options.CaptureBlockMs)));
        FCaptureBlock->setToolTip("Shorter blocks hear the input sooner and cost more processor time; "
                                  "taken at the next ON");
        form->addRow("Capture block:", FCaptureBlock);
    }

    FButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    FButtons->setObjectName("PreferencesButtons");
    // Accept and reject only close the dialog with its result. Nothing is applied here; the caller
    // reads options() itself.
    connect(FButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(FButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(FButtons);
}

// Starts from the copy kept at construction, then overwrites each field that has a control. The
// result reflects the controls whenever it is called, whether the dialog was accepted or not.
TProgramOptions TPreferencesDialog::options() const
{
    TProgramOptions edited = FOptions;
    edited.KeepInTray = FKeepInTray->isChecked();
    edited.StartWithSession = FStartWithSession->isChecked();
    edited.RecordSplitMinutes = FSplitMinutes->value();
    edited.RecordSplitMiB = FSplitMiB->value();
    edited.MeterScaleDb = FMeterScaleDb->isChecked();
    edited.CaptureBlockMs = FCaptureBlock->currentData().toInt();
    return edited;
}

// The box is a child of the dialog, and the returned layout lives inside the box. Controls the
// caller adds to it therefore appear under that box's title, and boxes stack in call order.
QVBoxLayout* TPreferencesDialog::addGroup(const QString& title)
{
    auto* box = new QGroupBox(title, this);
    auto* group = new QVBoxLayout(box);
    FGroups->addWidget(box);
    return group;
}
