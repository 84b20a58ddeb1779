/*
 * Runs a modal Qt dialog that picks one format record from the format table, and the exported
 * acmFormatChooseA that fills it and copies the choice back. acmFormatChooseA checks the caller's
 * structure and groups the table's records by tag, keeping those that fit the caller's buffer and,
 * when asked, that the given source converts to. Picking a tag runs showTag, which fills the rate
 * list and hands over to showRate; picking a rate runs showRate, which lists that rate's formats.
 * Each attributes item stores its format's row in the group, which selectedFormat reads back, and
 * distance decides which row is preselected.
 */
#include "AcmFormatChooser.h"
#include "AcmGuard.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cstdlib>
#include <cstring>

namespace vt::codecs {

namespace {

const WAVEFORMATEX& header(const TAcmFormatTable::Record& record)
{
    // Every record starts with a WAVEFORMATEX, so its first bytes can be read as one.
    return *reinterpret_cast<const WAVEFORMATEX*>(record.data());
}

// How far a format lies from a wanted one: channels and bits first, then the rate, then the
// bit rate.
long long distance(const WAVEFORMATEX& a, const WAVEFORMATEX& b)
{
    // The weights rank the fields: a channel mismatch outweighs a bits mismatch, which outweighs
    // any rate gap between 8000 and 96000 Hz (at most 88000 × 10^6). Each hertz of rate gap
    // outweighs any byte-rate gap in the table. For example, 44100 Hz against a wanted 48000 Hz
    // costs 3.9 × 10^9.
    return (a.nChannels != b.nChannels) * 1000000000000LL + (a.wBitsPerSample != b.wBitsPerSample) * 100000000000LL
        + std::llabs(int64_t(a.nSamplesPerSec) - int64_t(b.nSamplesPerSec)) * 1000000LL
        + std::llabs(int64_t(a.nAvgBytesPerSec) - int64_t(b.nAvgBytesPerSec));
}

// Copies text into a fixed char array and truncates it to capacity - 1 characters so the
// terminator fits. With a capacity of 32 and 40 characters of text, 31 are copied. The capacity
// must be at least 1.
void copyText(char* to, size_t capacity, const std::string& text)
{
    const size_t n = std::min(capacity - 1, text.size());
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

}  // namespace

TAcmFormatChooser::TAcmFormatChooser(const QString& title, std::vector<Group> groups, QWidget* parent,
                                   unsigned sourceRate)
    : QDialog(parent)
    , FGroups(std::move(groups))
    , FSourceRate(sourceRate)
{
    setObjectName("AcmFormatChooser");
    setWindowTitle(title);
    setModal(true);

    FCmbFormatTag = new QComboBox(this);
    FCmbFormatTag->setObjectName("cmbFormatTag");
    for (const Group& group : FGroups)
        FCmbFormatTag->addItem(QString::fromStdString(TAcmFormatTable::tagName(group.tag)), int(group.tag));
    FCmbRate = new QComboBox(this);
    FCmbRate->setObjectName("cmbRate");
    FCmbAttributes = new QComboBox(this);
    FCmbAttributes->setObjectName("cmbAttributes");
    FCmbAttributes->setMinimumContentsLength(30);

    auto* form = new QFormLayout;
    form->addRow(tr("&Format:"), FCmbFormatTag);
    form->addRow(tr("&Rate:"), FCmbRate);
    form->addRow(tr("&Attributes:"), FCmbAttributes);

    FButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    FButtons->button(QDialogButtonBox::Ok)->setObjectName("btnOk");
    FButtons->button(QDialogButtonBox::Cancel)->setObjectName("btnCancel");
    connect(FButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(FButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(FButtons);

    // Both connections are made after the tag list is filled, so adding its first item does not
    // call showTag. The explicit call below fills the other two lists for the tag that is current.
    connect(FCmbFormatTag, &QComboBox::currentIndexChanged, this, &TAcmFormatChooser::showTag);
    connect(FCmbRate, &QComboBox::currentIndexChanged, this, [this] { showRate(); });
    showTag(FCmbFormatTag->currentIndex());
}

void TAcmFormatChooser::showTag(int groupIndex)
{
    // Filling the rate list changes its current index. Blocking it keeps the rate lambda from
    // calling showRate while the list is half built.
    const QSignalBlocker quiet(FCmbRate);
    FCmbRate->clear();
    FCmbAttributes->clear();
    if (groupIndex < 0 || size_t(groupIndex) >= FGroups.size())
        return;
    // The tag's rates, each once, in the table's order.
    QLocale c = QLocale::c();
    // With the default number options, the C locale groups thousands with a comma, so 44100 reads
    // "44,100 Hz", as describe writes it.
    c.setNumberOptions(QLocale::DefaultNumberOptions);
    for (const auto& record : FGroups[size_t(groupIndex)].formats) {
        const DWORD rate = header(record).nSamplesPerSec;
        if (FCmbRate->findData(uint(rate)) < 0)
            FCmbRate->addItem(c.toString(uint(rate)) + " Hz", uint(rate));
    }
    // A tag that has only one rate, such as Opus or GSM 6.10, leaves the rate list disabled.
    FCmbRate->setEnabled(FCmbRate->count() > 1);
    // The attributes were cleared above, so showRate is given the tag's default row instead of a
    // nearest match.
    showRate(defaultRow(FGroups[size_t(groupIndex)]));
}

void TAcmFormatChooser::showRate(int row)
{
    const auto& formats = FGroups[size_t(std::max(FCmbFormatTag->currentIndex(), 0))].formats;
    // Setting the rate below would otherwise emit currentIndexChanged and call showRate again
    // through the rate lambda.
    const QSignalBlocker quiet(FCmbRate);
    if (row >= 0)
        FCmbRate->setCurrentIndex(FCmbRate->findData(uint(header(formats[size_t(row)]).nSamplesPerSec)));
    // Another rate keeps what else was chosen as far as it is offered there.
    WAVEFORMATEX wanted = FCmbAttributes->count() > 0 ? header(selectedFormat()) : WAVEFORMATEX{};
    const DWORD rate = FCmbRate->currentData().toUInt();
    wanted.nSamplesPerSec = rate;
    FCmbAttributes->clear();
    int selected = -1;
    for (size_t i = 0; i < formats.size(); ++i) {
        if (header(formats[i]).nSamplesPerSec != rate)
            continue;
        FCmbAttributes->addItem(QString::fromStdString(TAcmFormatTable::describe(header(formats[i]))), int(i));
        // This is the group row of the best candidate so far. It is used only once selected is
        // set, because the || below short-circuits while selected is -1.
        const int best = selected < 0 ? -1 : FCmbAttributes->itemData(selected).toInt();
        if (row >= 0 ? int(i) == row
                     : selected < 0 || distance(header(formats[i]), wanted) < distance(header(formats[size_t(best)]), wanted))
            selected = FCmbAttributes->count() - 1;
    }
    // If the given row has another rate, nothing matches, and the first item is shown.
    FCmbAttributes->setCurrentIndex(std::max(selected, 0));
}

int TAcmFormatChooser::defaultRow(const Group& group) const
{
    WAVEFORMATEX wanted{};
    wanted.wFormatTag = group.tag;
    wanted.nChannels = 2;
    // Without a known source rate, 48000 Hz is wanted. For example, a 44100 Hz source opens MP3 on
    // 44100 Hz stereo 192 kbit/s, and a 96000 Hz source opens it on 48000 Hz, the nearest rate MP3
    // has.
    wanted.nSamplesPerSec = FSourceRate ? FSourceRate : 48000;
    switch (group.tag) {
    case WAVE_FORMAT_MPEGLAYER3: wanted.nAvgBytesPerSec = 192000 / 8; break;
    // Opus records are all at 48000 Hz, so the source rate is ignored for them.
    case WAVE_FORMAT_OPUS: wanted.nAvgBytesPerSec = 128000 / 8; wanted.nSamplesPerSec = 48000; break;
    case WAVE_FORMAT_FLAC:
        wanted.wBitsPerSample = 16;
        // Stereo 16-bit PCM takes 4 bytes per sample frame, which is the byte rate of the table's
        // FLAC records.
        wanted.nAvgBytesPerSec = wanted.nSamplesPerSec * 4;
        break;
    default: return 0;
    }
    int best = 0;
    for (size_t i = 0; i < group.formats.size(); ++i)
        if (distance(header(group.formats[i]), wanted) < distance(header(group.formats[size_t(best)]), wanted))
            best = int(i);
    return best;
}

bool TAcmFormatChooser::selectFormat(const WAVEFORMATEX& format)
{
    // Prefers a byte-for-byte equal record and stops at it. Failing that, it keeps the nearest by
    // distance, and the first one wins a tie.
    for (size_t g = 0; g < FGroups.size(); ++g) {
        if (FGroups[g].tag != format.wFormatTag)
            continue;
        const auto& formats = FGroups[g].formats;
        size_t best = 0;
        for (size_t i = 0; i < formats.size(); ++i) {
            const size_t size = TAcmFormatTable::recordSize(format);
            if (formats[i].size() == size && std::memcmp(formats[i].data(), &format, size) == 0) {
                best = i;
                break;
            }
            if (distance(header(formats[i]), format) < distance(header(formats[best]), format))
                best = i;
        }
        // Changing the tag runs showTag through the signal, and that selects the tag's default
        // row. showRate(best) then replaces that selection.
        if (FCmbFormatTag->currentIndex() != int(g))
            FCmbFormatTag->setCurrentIndex(int(g));
        showRate(int(best));
        return true;
    }
    return false;
}

const TAcmFormatTable::Record& TAcmFormatChooser::selectedFormat() const
{
    // FGroups must not be empty. The clamps turn a current index of -1 (an empty list) into row 0.
    const auto& formats = FGroups[size_t(std::max(FCmbFormatTag->currentIndex(), 0))].formats;
    return formats[size_t(std::max(FCmbAttributes->currentData().toInt(), 0))];
}

}  // namespace vt::codecs

using namespace vt::codecs;

extern "C" MMRESULT acmFormatChooseA(ACMFORMATCHOOSEA* pafmtc)
{
    return acmGuarded([&]() -> MMRESULT {
        if (!pafmtc || pafmtc->cbStruct < sizeof(ACMFORMATCHOOSEA) || !pafmtc->pwfx
            || pafmtc->cbwfx < sizeof(WAVEFORMATEX))
            return MMSYSERR_INVALPARAM;
        // Only the init-to-structure style is accepted: any other style bit is refused.
        if (pafmtc->fdwStyle & ~DWORD(ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT))
            return MMSYSERR_INVALFLAG;  // no templates and no hooks
        if (pafmtc->fdwEnum & ~DWORD(ACM_FORMATENUMF_CONVERT))
            return MMSYSERR_INVALFLAG;
        const bool convertOnly = pafmtc->fdwEnum & ACM_FORMATENUMF_CONVERT;
        if (convertOnly && !pafmtc->pwfxEnum)
            return MMSYSERR_INVALPARAM;
        // The dialog needs a widgets application. When there is none, or it is only a
        // QCoreApplication, the cast yields null.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            return MMSYSERR_NOTSUPPORTED;

        // Only formats that fit the caller's block and, when asked, that the source converts to.
        std::vector<TAcmFormatChooser::Group> groups;
        for (WORD tag : TAcmFormatTable::tags()) {
            TAcmFormatChooser::Group group{tag, {}};
            for (auto& record : TAcmFormatTable::formatsOfTag(tag)) {
                // Records larger than the caller's cbwfx block are skipped, so the copy into pwfx
                // at the end fits.
                if (record.size() > pafmtc->cbwfx)
                    continue;
                if (convertOnly && !TAcmFormatTable::canConvert(*pafmtc->pwfxEnum, header(record)))
                    continue;
                group.formats.push_back(std::move(record));
            }
            if (!group.formats.empty())
                groups.push_back(std::move(group));
        }
        if (groups.empty())
            return ACMERR_NOTPOSSIBLE;

        const QString title = pafmtc->pszTitle ? QString::fromLocal8Bit(pafmtc->pszTitle) : QStringLiteral("Sound Selection");
        TAcmFormatChooser dialog(title, std::move(groups), static_cast<QWidget*>(pafmtc->hwndOwner),
                                pafmtc->pwfxEnum ? unsigned(pafmtc->pwfxEnum->nSamplesPerSec) : 0u);
        if (pafmtc->fdwStyle & ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT) {
            // Compared only within the caller's block: a cbSize that runs past it counts as none.
            std::vector<uint8_t> start(pafmtc->cbwfx);
            std::memcpy(start.data(), pafmtc->pwfx, start.size());
            auto& startFormat = *reinterpret_cast<WAVEFORMATEX*>(start.data());
            // A cbSize that runs past the copied block is set to 0. Then selectFormat compares
            // only the bytes that were copied.
            if (TAcmFormatTable::recordSize(startFormat) > start.size())
                startFormat.cbSize = 0;
            dialog.selectFormat(startFormat);
        }
        if (dialog.exec() != QDialog::Accepted)
            return ACMERR_CANCELED;

        const auto& chosen = dialog.selectedFormat();
        // The chosen record came from the size-filtered groups, so it fits in cbwfx bytes.
        std::memcpy(pafmtc->pwfx, chosen.data(), chosen.size());
        copyText(pafmtc->szFormatTag, sizeof pafmtc->szFormatTag, TAcmFormatTable::tagName(header(chosen).wFormatTag));
        copyText(pafmtc->szFormat, sizeof pafmtc->szFormat, TAcmFormatTable::describe(header(chosen)));
        return MMSYSERR_NOERROR;
    });
}
