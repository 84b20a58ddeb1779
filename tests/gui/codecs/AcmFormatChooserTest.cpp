// The format chooser under a real X server: what it lists, the format it opens on, and what OK
// and Cancel leave in the caller's record.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <functional>
#include <vector>

#include "Acm.h"
#include "AcmFormatTable.h"

using vt::codecs::TAcmFormatTable;

namespace {

using Record = TAcmFormatTable::Record;

const WAVEFORMATEX& fmt(const Record& r)
{
    return *reinterpret_cast<const WAVEFORMATEX*>(r.data());
}

// The caller's side as the recorder sets it up: a destination block of the largest format size
// and a 16-bit stereo source.
struct Chooser {
    // Builds the caller's side for one dialog run. The source is 16-bit stereo PCM at the given
    // rate, and the destination block starts as a copy of it. ACM_FORMATENUMF_CONVERT with
    // pwfxEnum limits the lists to formats the source converts to.
    // ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT makes the dialog open on whatever record pwfx holds.
    explicit Chooser(unsigned rate = 44100)
        : source(TAcmFormatTable::pcm(rate, 2, 16))
    {
        // ACM_METRIC_MAX_SIZE_FORMAT gives the largest format record in bytes. The block gets that
        // size and cbwfx declares it, so no listed format is left out for size here.
        DWORD max = 0;
        acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &max);
        destination.assign(max, 0);
        // The copy assumes the largest format size is at least the PCM record's size.
        std::memcpy(destination.data(), source.data(), source.size());
        choose.cbStruct = sizeof choose;
        choose.cbwfx = max;
        choose.pwfx = reinterpret_cast<WAVEFORMATEX*>(destination.data());
        choose.pwfxEnum = reinterpret_cast<WAVEFORMATEX*>(source.data());
        choose.fdwEnum = ACM_FORMATENUMF_CONVERT;
        choose.fdwStyle = ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT;
        choose.pszTitle = "Veltrane - Select output format";
    }
    // Zeroes the whole block first, so bytes from an earlier, longer record cannot trail behind a
    // shorter one; r must fit in the block.
    void setDestination(const Record& r)
    {
        std::fill(destination.begin(), destination.end(), 0);
        std::memcpy(destination.data(), r.data(), r.size());
    }
    // Returns only as many bytes as the header says the record takes, so comparing it with a table
    // record ignores the block's zero tail.
    Record chosen() const { return Record(destination.begin(), destination.begin() + long(TAcmFormatTable::recordSize(fmt(destination)))); }

    Record source;
    std::vector<uint8_t> destination;
    // Value-initialised, so hwndOwner, fdwStyle bits and the name buffers start as zero unless a
    // test sets them.
    ACMFORMATCHOOSEA choose{};
};

// Runs the chooser; `act` gets the dialog once it is shown and must close it.
MMRESULT runChooser(ACMFORMATCHOOSEA& choose, const std::function<void(QDialog&)>& act)
{
    // The timer keeps firing until the modal call returns, so this flag makes `act` run once only.
    bool acted = false;
    QTimer poll;
    // acmFormatChooseA blocks in its own modal loop; a 10 ms timer still fires inside that loop,
    // which is how the test reaches the dialog.
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // Skips ticks until the active modal widget is the chooser, found by object name, and it
        // is already visible.
        if (acted || !dialog || dialog->objectName() != "AcmFormatChooser" || !dialog->isVisible())
            return;
        acted = true;
        act(*dialog);
    });
    poll.start();
    const MMRESULT result = acmFormatChooseA(&choose);
    // Stopped here so no tick can reach a later dialog.
    poll.stop();
    return result;
}

// These lookups go by the dialog's object names, so a renamed widget in the dialog breaks every
// test.
QComboBox& tags(QDialog& d)
{
    return *d.findChild<QComboBox*>("cmbFormatTag");
}

QComboBox& rates(QDialog& d)
{
    return *d.findChild<QComboBox*>("cmbRate");
}

QComboBox& attributes(QDialog& d)
{
    return *d.findChild<QComboBox*>("cmbAttributes");
}

void click(QDialog& d, const char* name)
{
    QTest::mouseClick(d.findChild<QPushButton*>(name), Qt::LeftButton);
}

// Keeps the combo's order, because the tests compare whole ordered lists.
QStringList items(QComboBox& box)
{
    QStringList list;
    for (int i = 0; i < box.count(); ++i)
        list << box.itemText(i);
    return list;
}

// Each case starts from one format and cancels. The dialog must show the given title, the format's
// tag and attribute row, and return ACMERR_CANCELED.
TEST(TAcmFormatChooser, OpensOnTheGivenFormatAndCancelLeavesIt)
{
    struct Case {
        Record start;
        const char* tag;
        const char* attributes;
    } cases[] = {
        {TAcmFormatTable::pcm(44100, 2, 16), "PCM", "44,100 Hz, 16 Bit, Stereo"},
        {TAcmFormatTable::mpegLayer3(44100, 2, 128), "MPEG Layer-3", "128 kBit/s, 44,100 Hz, Stereo"},
        {TAcmFormatTable::gsm610(), "GSM 6.10", "8,000 Hz, Mono"},
        {TAcmFormatTable::msAdpcm(22050, 1), "Microsoft ADPCM", "22,050 Hz, 4 Bit, Mono"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        Chooser chooser;
        chooser.setDestination(c.start);
        // A snapshot of the whole block, zero tail included, so the check below also catches
        // writes past the record.
        const std::vector<uint8_t> before = chooser.destination;
        QString title, tag, attribute;
        const MMRESULT result = runChooser(chooser.choose, [&](QDialog& d) {
            title = d.windowTitle();
            tag = tags(d).currentText();
            attribute = attributes(d).currentText();
            click(d, "btnCancel");
        });
        EXPECT_EQ(result, ACMERR_CANCELED);
        EXPECT_EQ(title, "Veltrane - Select output format");
        EXPECT_EQ(tag, c.tag);
        EXPECT_EQ(attribute, c.attributes);
        EXPECT_EQ(chooser.destination, before);
    }
}

// Each case picks tag, rate and row, then confirms with OK. The block must then hold exactly the
// table's record, the name fields must match the combo texts, and the result must open as a
// conversion from the source.
TEST(TAcmFormatChooser, OkWritesTheChoice)
{
    struct Case {
        const char* tag;
        const char* rate;
        const char* attributes;
        Record expected;
    } cases[] = {
        {"IMA ADPCM", "22,050 Hz", "22,050 Hz, 4 Bit, Mono", TAcmFormatTable::imaAdpcm(22050, 1)},
        {"MPEG Layer-3", "48,000 Hz", "320 kBit/s, 48,000 Hz, Stereo", TAcmFormatTable::mpegLayer3(48000, 2, 320)},
        {"Microsoft ADPCM", "44,100 Hz", "44,100 Hz, 4 Bit, Stereo", TAcmFormatTable::msAdpcm(44100, 2)},
        {"CCITT u-Law", "8,000 Hz", "8,000 Hz, 8 Bit, Mono", TAcmFormatTable::g711(WAVE_FORMAT_MULAW, 8000, 1)},
        {"PCM", "96,000 Hz", "96,000 Hz, 8 Bit, Stereo", TAcmFormatTable::pcm(96000, 2, 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        Chooser chooser;
        bool found = false;
        const MMRESULT result = runChooser(chooser.choose, [&](QDialog& d) {
            // Tag first, then rate, then row, because each choice refills the next list: the
            // attribute list holds only the current rate's formats.
            tags(d).setCurrentIndex(tags(d).findText(c.tag));
            rates(d).setCurrentIndex(rates(d).findText(c.rate));
            const int at = attributes(d).findText(c.attributes);
            // Recorded instead of asserted inside the callback, where a failing ASSERT would
            // return before the click and leave the dialog open.
            found = at >= 0;
            attributes(d).setCurrentIndex(at);
            click(d, "btnOk");
        });
        ASSERT_TRUE(found);
        EXPECT_EQ(result, MMSYSERR_NOERROR);
        EXPECT_EQ(chooser.chosen(), c.expected);
        // OK also writes the chosen tag and attribute texts into szFormatTag and szFormat.
        EXPECT_STREQ(chooser.choose.szFormatTag, c.tag);
        EXPECT_STREQ(chooser.choose.szFormat, c.attributes);
        // What the chooser gives, the conversion takes.
        EXPECT_EQ(acmStreamOpen(nullptr, nullptr, &fmt(chooser.source), &fmt(chooser.chosen()), nullptr, 0, 0,
                      ACM_STREAMOPENF_QUERY), MMSYSERR_NOERROR);
    }
}

TEST(TAcmFormatChooser, ListsOnlyWhatFitsAndConverts)
{
    // Every tag's every listed format, confirmed, opens as a conversion from the source.
    Chooser chooser(32000);
    // Read at source rate 32000; the expected list fixes both the tags offered and their order.
    QStringList tagNames;
    runChooser(chooser.choose, [&](QDialog& d) {
        tagNames = items(tags(d));
        click(d, "btnCancel");
    });
    EXPECT_EQ(tagNames, QStringList({"PCM", "Microsoft ADPCM", "IMA ADPCM", "CCITT A-Law", "CCITT u-Law",
                            "GSM 6.10", "MPEG Layer-3", "FLAC", "Opus"}));
    for (const QString& tag : tagNames) {
        // 0 takes each tag's first rate and first row; -1 takes the last rate and then the last
        // row listed at that rate.
        for (int pick : {0, -1}) {  // the first and the last of each list (the rate's first)
            SCOPED_TRACE(tag.toStdString() + (pick ? " last" : " first"));
            Chooser c(32000);
            ASSERT_EQ(runChooser(c.choose, [&](QDialog& d) {
                tags(d).setCurrentIndex(tags(d).findText(tag));
                rates(d).setCurrentIndex(pick == 0 ? 0 : rates(d).count() - 1);
                attributes(d).setCurrentIndex(pick == 0 ? 0 : attributes(d).count() - 1);
                click(d, "btnOk");
            }), MMSYSERR_NOERROR);
            // Assumes TAcmFormatTable::tags() is in the dialog's order, so a name's index in the
            // list gives its expected wFormatTag.
            EXPECT_EQ(fmt(c.chosen()).wFormatTag, TAcmFormatTable::tags()[size_t(tagNames.indexOf(tag))]);
            // ACM_STREAMOPENF_QUERY only asks whether the conversion could be opened; no stream is
            // created.
            EXPECT_EQ(acmStreamOpen(nullptr, nullptr, &fmt(c.source), &fmt(c.chosen()), nullptr, 0, 0,
                          ACM_STREAMOPENF_QUERY), MMSYSERR_NOERROR);
        }
    }

    // A destination block of 20 bytes leaves out MS ADPCM (50) and MPEG Layer-3 (30).
    Chooser small;
    // Only the declared size shrinks here; the block itself stays at the largest size.
    small.choose.cbwfx = 20;
    QStringList smallTags;
    runChooser(small.choose, [&](QDialog& d) {
        smallTags = items(tags(d));
        click(d, "btnCancel");
    });
    EXPECT_EQ(smallTags, QStringList({"PCM", "IMA ADPCM", "CCITT A-Law", "CCITT u-Law", "GSM 6.10", "FLAC", "Opus"}));

    // MPEG Layer-3 offers no rate above 48000, whatever the source.
    Chooser high(96000);
    // A 96000 Hz source, so a rate list that merely followed the source would show 96,000 Hz.
    QStringList mp3;
    runChooser(high.choose, [&](QDialog& d) {
        tags(d).setCurrentIndex(tags(d).findText("MPEG Layer-3"));
        mp3 = items(rates(d));
        click(d, "btnCancel");
    });
    EXPECT_EQ(mp3, QStringList({"8,000 Hz", "11,025 Hz", "12,000 Hz", "16,000 Hz", "22,050 Hz", "24,000 Hz",
                                "32,000 Hz", "44,100 Hz", "48,000 Hz"}));
}

// The attributes list holds one rate's formats: a tag's rates are listed once each, the list
// shows only the chosen rate, and another rate keeps the bit rate and channels where it has them.
TEST(TAcmFormatChooser, TheFormatsAreGroupedByRate)
{
    Chooser chooser(48000);
    QStringList tagRates, atRate, afterChange;
    QString kept, nearest, opusRate;
    bool opusRateLocked = false;
    runChooser(chooser.choose, [&](QDialog& d) {
        // PCM's rate list is read first; switching to MPEG Layer-3 then refills rates and rows at
        // the source's 48000 Hz.
        tags(d).setCurrentIndex(tags(d).findText("PCM"));
        tagRates = items(rates(d));
        tags(d).setCurrentIndex(tags(d).findText("MPEG Layer-3"));
        atRate = items(attributes(d));
        // 192 kbit/s stereo, from 48000 to 44100, then to 8000 (which has at most 64 kbit/s).
        rates(d).setCurrentIndex(rates(d).findText("44,100 Hz"));
        kept = attributes(d).currentText();
        afterChange = items(attributes(d));
        rates(d).setCurrentIndex(rates(d).findText("8,000 Hz"));
        nearest = attributes(d).currentText();
        // Switching to Opus shows 48,000 Hz with the rate combo disabled, whatever rate was chosen
        // before.
        tags(d).setCurrentIndex(tags(d).findText("Opus"));
        opusRate = rates(d).currentText();
        opusRateLocked = !rates(d).isEnabled();
        click(d, "btnCancel");
    });
    // Equal sizes of list and set mean no rate appears twice.
    EXPECT_EQ(tagRates.size(), QSet<QString>(tagRates.begin(), tagRates.end()).size());
    EXPECT_TRUE(tagRates.contains("96,000 Hz"));
    ASSERT_FALSE(atRate.isEmpty());
    // Two rows per MPEG Layer-3 bit rate at 48000 Hz, as the mono and stereo texts elsewhere show.
    EXPECT_EQ(size_t(atRate.size()), 2 * TAcmFormatTable::mp3BitRates(48000).size());
    for (const QString& text : atRate)
        EXPECT_TRUE(text.contains(", 48,000 Hz, ")) << text.toStdString();
    for (const QString& text : afterChange)
        EXPECT_TRUE(text.contains(", 44,100 Hz, ")) << text.toStdString();
    EXPECT_EQ(kept, "192 kBit/s, 44,100 Hz, Stereo");
    EXPECT_EQ(nearest, "64 kBit/s, 8,000 Hz, Stereo");
    EXPECT_EQ(opusRate, "48,000 Hz");
    EXPECT_TRUE(opusRateLocked);

    // What is confirmed is the row shown, at the rate shown.
    Chooser pick(48000);
    // The row's own rate is chosen first, so what OK writes is the displayed row at the displayed
    // rate.
    ASSERT_EQ(runChooser(pick.choose, [&](QDialog& d) {
        tags(d).setCurrentIndex(tags(d).findText("MPEG Layer-3"));
        rates(d).setCurrentIndex(rates(d).findText("22,050 Hz"));
        attributes(d).setCurrentIndex(attributes(d).findText("64 kBit/s, 22,050 Hz, Mono"));
        click(d, "btnOk");
    }), MMSYSERR_NOERROR);
    EXPECT_EQ(pick.chosen(), TAcmFormatTable::mpegLayer3(22050, 1, 64));
}

// Neither run may show the dialog: a source with no conversion target gives ACMERR_NOTPOSSIBLE, a
// wrong cbStruct gives MMSYSERR_INVALPARAM. `shown` is shared and checked once at the end.
TEST(TAcmFormatChooser, NothingToOfferOrBadArgumentsShowNoDialog)
{
    Chooser floatSource;
    // Rewrites the source header as 32-bit float stereo: block align 2 channels × 4 bytes = 8,
    // byte rate 44100 × 8 = 352800.
    auto* f = reinterpret_cast<WAVEFORMATEX*>(floatSource.source.data());
    f->wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f->wBitsPerSample = 32;
    f->nBlockAlign = 8;
    f->nAvgBytesPerSec = 44100 * 8;
    bool shown = false;
    EXPECT_EQ(runChooser(floatSource.choose, [&](QDialog& d) {
        shown = true;
        d.reject();
    }), ACMERR_NOTPOSSIBLE);

    Chooser wrongSize;
    // One byte short of the structure size.
    wrongSize.choose.cbStruct = sizeof(ACMFORMATCHOOSEA) - 1;
    EXPECT_EQ(runChooser(wrongSize.choose, [&](QDialog& d) {
        shown = true;
        d.reject();
    }), MMSYSERR_INVALPARAM);
    EXPECT_FALSE(shown);
}

TEST(TAcmFormatChooser, StartingRecordLongerThanTheBlockIsNotReadPastIt)
{
    // A 20-byte block whose record claims 32 extra bytes: the chooser goes by the header only.
    Chooser chooser;
    // The block becomes 20 bytes, so pwfx and cbwfx are set again to describe it.
    chooser.destination.assign(20, 0);
    const Record start = TAcmFormatTable::imaAdpcm(22050, 1);
    std::memcpy(chooser.destination.data(), start.data(), 20);
    // The copied IMA ADPCM header now claims 32 extra bytes that the 20-byte block does not hold.
    reinterpret_cast<WAVEFORMATEX*>(chooser.destination.data())->cbSize = 32;
    chooser.choose.pwfx = reinterpret_cast<WAVEFORMATEX*>(chooser.destination.data());
    chooser.choose.cbwfx = 20;
    QString tag, attribute;
    runChooser(chooser.choose, [&](QDialog& d) {
        tag = tags(d).currentText();
        attribute = attributes(d).currentText();
        click(d, "btnCancel");
    });
    EXPECT_EQ(tag, "IMA ADPCM");
    EXPECT_EQ(attribute, "22,050 Hz, 4 Bit, Mono");
}

// Without ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT the MPEG record in the block is ignored and the
// dialog opens on the first tag's first row. A null title gives "Sound Selection", and hwndOwner
// becomes the dialog's parent widget.
TEST(TAcmFormatChooser, WithoutInitialFormatOpensOnTheFirstAndBelongsToItsOwner)
{
    QWidget owner;
    // Shown before the run so the owner exists as a visible window when the dialog takes it as
    // parent.
    owner.show();
    Chooser chooser;
    chooser.choose.fdwStyle = 0;
    chooser.setDestination(TAcmFormatTable::mpegLayer3(44100, 2, 128));
    chooser.choose.hwndOwner = &owner;
    chooser.choose.pszTitle = nullptr;
    QString tag, attribute, title;
    QWidget* parent = nullptr;
    runChooser(chooser.choose, [&](QDialog& d) {
        tag = tags(d).currentText();
        attribute = attributes(d).currentText();
        title = d.windowTitle();
        parent = d.parentWidget();
        click(d, "btnCancel");
    });
    EXPECT_EQ(tag, "PCM");
    EXPECT_EQ(attribute, "8,000 Hz, 8 Bit, Mono");
    EXPECT_EQ(title, "Sound Selection");
    EXPECT_EQ(parent, &owner);
}

}  // namespace
