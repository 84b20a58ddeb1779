// The format chooser dialog: a "Format:" list of format tags, a "Rate:" list of the chosen
// tag's sample rates and an "Attributes:" list of its formats at that rate, so no list holds
// every rate's formats at once. acmFormatChooseA runs it.
#pragma once

#include <QDialog>
#include <vector>

#include "AcmFormatTable.h"

class QComboBox;
class QDialogButtonBox;

namespace vt::codecs {

class AcmFormatChooser : public QDialog {
    Q_OBJECT
public:
    // One group per tag, each with the formats the dialog may offer (no group may be empty).
    struct Group {
        WORD tag = 0;
        std::vector<AcmFormatTable::Record> formats;
    };

    // sourceRate (0: unknown) is the rate of the sound to convert: a tag chosen in the list
    // opens on a useful format at that rate.
    AcmFormatChooser(const QString& title, std::vector<Group> groups, QWidget* parent = nullptr,
                     unsigned sourceRate = 0);

    // Selects the format equal to this record, else the nearest of its tag; false if the tag
    // is not offered at all.
    bool selectFormat(const WAVEFORMATEX& format);
    // The format selected now.
    const AcmFormatTable::Record& selectedFormat() const;

private:
    void showTag(int groupIndex);
    // Lists the chosen tag's formats at the chosen rate and selects format `row` of the tag
    // (-1: the one nearest the format selected before, at the new rate).
    void showRate(int row = -1);
    // The row a tag opens on: MPEG Layer-3 at 192 kbit/s, FLAC at 16 bits and Opus at 128
    // kbit/s, stereo, nearest the source's rate; the first row for the other tags.
    int defaultRow(const Group& group) const;

    std::vector<Group> groups_;
    QComboBox* cmbFormatTag_ = nullptr;
    QComboBox* cmbRate_ = nullptr;       // item data: the rate
    QComboBox* cmbAttributes_ = nullptr; // item data: the format's row in its group
    QDialogButtonBox* buttons_ = nullptr;
    unsigned sourceRate_ = 0;
};

}  // namespace vt::codecs
