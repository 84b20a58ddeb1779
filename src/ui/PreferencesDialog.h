#pragma once

#include "ProgramOptions.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QSpinBox;
class QVBoxLayout;

// The Preferences dialog: the one place for the program's own options. Edits a copy of the
// options; options() gives the edited copy once the dialog was accepted.
class TPreferencesDialog : public QDialog
{
    Q_OBJECT

public:
    TPreferencesDialog(const TProgramOptions& options, QWidget* parent = nullptr);

    // The options as the controls show them now.
    TProgramOptions options() const;

private:
    // One group of options, added in the order the dialog shows them.
    QVBoxLayout* addGroup(const QString& title);

    TProgramOptions FOptions;
    QVBoxLayout* FGroups;
    QDialogButtonBox* FButtons;
    // Background.
    QCheckBox* FKeepInTray;
    QCheckBox* FStartWithSession;
    QSpinBox* FSplitMinutes = nullptr;
    QSpinBox* FSplitMiB = nullptr;
    QCheckBox* FMeterScaleDb = nullptr;
    QComboBox* FCaptureBlock = nullptr;
};
