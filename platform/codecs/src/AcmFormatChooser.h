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

class TAcmFormatChooser : public QDialog {
    Q_OBJECT
public:
    // One group per tag, each with the formats the dialog may offer (no group may be empty).
    struct Group {
        WORD tag = 0;
        std::vector<TAcmFormatTable::Record> formats;
    };

    // sourceRate (0: unknown) is the rate of the sound to convert: a tag chosen in the list
    // opens on a useful format at that rate.
    TAcmFormatChooser(const QString& title, std::vector<Group> groups, QWidget* parent = nullptr,
                     unsigned sourceRate = 0);

    // Selects the format equal to this record, else the nearest of its tag; false if the tag
    // is not offered at all.
    bool selectFormat(const WAVEFORMATEX& format);
    // The format selected now.
    const TAcmFormatTable::Record& selectedFormat() const;

private:
    void showTag(int groupIndex);
    // Lists the chosen tag's formats at the chosen rate and selects format `row` of the tag
    // (-1: the one nearest the format selected before, at the new rate).
    void showRate(int row = -1);
    // The row a tag opens on: MPEG Layer-3 at 192 kbit/s, FLAC at 16 bits and Opus at 128
    // kbit/s, stereo, nearest the source's rate; the first row for the other tags.
    int defaultRow(const Group& group) const;

    std::vector<Group> FGroups;
    QComboBox* FCmbFormatTag = nullptr;
    QComboBox* FCmbRate = nullptr;       // item data: the rate
    QComboBox* FCmbAttributes = nullptr; // item data: the format's row in its group
    QDialogButtonBox* FButtons = nullptr;
    unsigned FSourceRate = 0;
};

}  // namespace vt::codecs
