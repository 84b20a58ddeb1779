// The record button without a sound server: a recording started while OFF, the formats a start
// rebuilds, the failures a start reports, and what the window locks and shows meanwhile.
#include "RecordingDriver.h"
#include "gui/mainwindow/MainWindowFixture.h"
#include "support/TestFiles.h"

#include "AcmFormatTable.h"
#include "DropDownList.h"
#include "Recorder.h"

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using vt::codecs::TAcmFormatTable;
using vt::test::pressRecord;

class RecorderWindowTest : public MainWindowTest {
protected:
    QString file(const char* name) const { return QString::fromStdString(folder + "/" + name); }
    TRecorderFormats& formats() { return form->Recorder->Formats; }

    vt::test::TTempFolder temp{"vt-recorder"};
    std::string folder = temp.path().string();
};

TEST_F(RecorderWindowTest, ARecordingStartedAndStoppedWhileOffHoldsHeadersOnly)
{
    TMainForm& f = makeForm();
    f.CheckBox2->setChecked(true);

    // A float file: the RIFF, reserved "JUNK", "fmt " and "data" headers, 82 bytes.
    pressRecord(f, file("off.wav"), vt::test::tickFloat);
    ASSERT_TRUE(f.SpeedButton14->isChecked());
    EXPECT_TRUE(f.Recorder->isOpen());
    QTest::mouseClick(f.SpeedButton14, Qt::LeftButton);
    EXPECT_FALSE(f.Recorder->isOpen());
    EXPECT_EQ(std::filesystem::file_size(file("off.wav").toStdString()), 82u);

    // MP3: nothing at all, not even what an encoder gives for no sound.
    pressRecord(f, file("off.mp3"), [](TAcmSavedialog& d) {
        d.checkbox1->click();
        vt::test::chooseFormat(d, TAcmFormatTable::mpegLayer3(44100, 2, 128));
    });
    ASSERT_TRUE(f.SpeedButton14->isChecked());
    QTest::mouseClick(f.SpeedButton14, Qt::LeftButton);
    EXPECT_EQ(std::filesystem::file_size(file("off.mp3").toStdString()), 0u);
    EXPECT_TRUE(shown.empty());
}

TEST_F(RecorderWindowTest, AFloatRecordingAndARateChangeClearTheChosenFormat)
{
    TMainForm& f = makeForm();
    f.CheckBox2->setChecked(true);
    const auto mp3 = TAcmFormatTable::mpegLayer3(44100, 2, 128);

    // Chosen MP3, then a float recording: the next start is back on 16-bit PCM.
    pressRecord(f, file("a.wav"), [&](TAcmSavedialog& d) {
        vt::test::chooseFormat(d, mp3);
        d.checkbox1->click();
    });
    EXPECT_FALSE(f.Recorder->AcmDialog->FormatSelected);
    QTest::mouseClick(f.SpeedButton14, Qt::LeftButton);
    vt::test::whenShown<TAcmSavedialog>([this](TAcmSavedialog& d) {
        EXPECT_EQ(formats().dest().wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(formats().dest().nSamplesPerSec, 44100u);
        EXPECT_EQ(formats().source().wBitsPerSample, 16);
        d.reject();
    });
    QTest::mouseClick(f.SpeedButton14, Qt::LeftButton);

    // Chosen MP3 and kept: the next start keeps it, until the rate changes.
    f.CheckBox2->setChecked(false);
    pressRecord(f, file("b.mp3"), [&](TAcmSavedialog& d) { vt::test::chooseFormat(d, mp3); });
    QTest::mouseClick(f.SpeedButton14, Qt::LeftButton);
    EXPECT_TRUE(f.Recorder->AcmDialog->FormatSelected);
    f.SetComboItemIndex(f.ComboBox3, f.ComboBox3->findText("48000"));
    f.ComboBox3Change();
    EXPECT_FALSE(f.Recorder->AcmDialog->FormatSelected);
    vt::test::whenShown<TAcmSavedialog>([this](TAcmSavedialog& d) {
        EXPECT_EQ(formats().dest().wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(formats().dest().nSamplesPerSec, 48000u);
        EXPECT_EQ(formats().source().nSamplesPerSec, 48000u);
        EXPECT_EQ(formats().source().nAvgBytesPerSec, 48000u * 4);
        d.reject();
    });
    QTest::mouseClick(f.SpeedButton14, Qt::LeftButton);
}

TEST_F(RecorderWindowTest, TheExtensionFollowsTheFormatWhateverWasTyped)
{
    TMainForm& f = makeForm();
    pressRecord(f, file("typed.wav"), [](TAcmSavedialog& d) {
        vt::test::chooseFormat(d, TAcmFormatTable::mpegLayer3(44100, 2, 128));
    });
    QTest::mouseClick(f.SpeedButton14, Qt::LeftButton);
    // Typed after Select: the name box says ".wav", the file is MP3 and named so.
    EXPECT_TRUE(std::filesystem::exists(file("typed.mp3").toStdString()));
    EXPECT_FALSE(std::filesystem::exists(file("typed.wav").toStdString()));
    EXPECT_EQ(f.Recorder->AcmDialog->FilterIndex(), 2);
}

TEST_F(RecorderWindowTest, AFileThatCannotBeCreatedIsReportedAndLeavesNothingOpen)
{
    TMainForm& f = makeForm();
    // Running as root, a path under a regular file is what the system refuses (the dialog
    // itself opens a folder named as the file instead of saving onto it).
    std::ofstream(folder + "/plain") << "x";
    pressRecord(f, file("plain/under.wav"), [](TAcmSavedialog& d) {
        vt::test::chooseFormat(d, TAcmFormatTable::mpegLayer3(44100, 2, 128));
    });
    EXPECT_FALSE(f.SpeedButton14->isChecked());
    EXPECT_EQ(f.SpeedButton14->toolTip(), "Start Recording to Disk");
    EXPECT_FALSE(f.Recorder->isOpen());
    EXPECT_EQ(f.Route.Recorder.AcmStream, nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Cannot create file \"" + file("plain/under.mp3") + "\". " +
                                 QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    EXPECT_EQ(shown[0].icon, Platform::MessageIcon::Error);
}

TEST_F(RecorderWindowTest, AConversionThatCannotOpenIsReportedAndCreatesNoFile)
{
    TMainForm& f = makeForm();
    f.Recorder->AcmDialog->FormatSelected = true; // the formats of "the last start" stand
    formats().source() = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
    formats().dest() = WAVEFORMATEX{0x9999, 2, 44100, 44100 * 4, 4, 16, 0};
    pressRecord(f, file("never.wav"));
    EXPECT_FALSE(f.SpeedButton14->isChecked());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Cannot start recording: ACM error occured.");
    EXPECT_FALSE(std::filesystem::exists(file("never.wav").toStdString()));
    EXPECT_EQ(f.Route.Recorder.AcmStream, nullptr);
}

TEST_F(RecorderWindowTest, RateAndSampleTypeAreLockedWhileARecordingIsOpen)
{
    TMainForm& f = makeForm();
    const QString credit = f.Label11->text();
    const QIcon::State up = f.SpeedButton14->isChecked() ? QIcon::On : QIcon::Off;
    EXPECT_EQ(up, QIcon::Off);
    pressRecord(f, file("locked.wav"));
    ASSERT_TRUE(f.SpeedButton14->isChecked());
    EXPECT_FALSE(f.ComboBox3->isEnabled());
    EXPECT_FALSE(f.CheckBox2->isEnabled());
    EXPECT_TRUE(f.ComboBox1->isEnabled());
    // The picture of a recording differs from the idle one, and the status replaces the credit.
    const QImage idle = f.SpeedButton14->icon().pixmap(24, 24, QIcon::Normal, QIcon::Off).toImage();
    const QImage recording = f.SpeedButton14->icon().pixmap(24, 24, QIcon::Normal, QIcon::On).toImage();
    EXPECT_NE(idle, recording);
    EXPECT_TRUE(f.Label11->text().startsWith(QString::fromUtf8("\u25CF Recording 0:00:00")))
        << f.Label11->text().toStdString();

    QTest::mouseClick(f.SpeedButton14, Qt::LeftButton);
    EXPECT_TRUE(f.ComboBox3->isEnabled());
    EXPECT_TRUE(f.CheckBox2->isEnabled());
    EXPECT_EQ(f.Label11->text(), credit);
}

TEST_F(RecorderWindowTest, AnExistingFileIsReplacedOnlyWhenTheUserSaysSo)
{
    TMainForm& f = makeForm();
    const std::string path = folder + "/exists.wav";
    std::ofstream(path) << std::string(1000, 'x');

    // No: the dialog stays, the file is untouched; then cancelled.
    vt::test::whenShown<TAcmSavedialog>([&](TAcmSavedialog& d) {
        d.fileNameBox()->setText(QString::fromStdString(path));
        vt::test::whenShown<QMessageBox>([](QMessageBox& box) {
            EXPECT_TRUE(box.text().contains("exists.wav")) << box.text().toStdString();
            box.button(QMessageBox::No)->click();
        });
        d.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Save)->click();
        EXPECT_TRUE(d.isVisible());
        d.reject();
    });
    QTest::mouseClick(f.SpeedButton14, Qt::LeftButton);
    EXPECT_FALSE(f.SpeedButton14->isChecked());
    EXPECT_EQ(std::filesystem::file_size(path), 1000u);

    // Yes: the recording replaces it.
    vt::test::whenShown<QMessageBox>([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
    pressRecord(f, QString::fromStdString(path));
    ASSERT_TRUE(f.SpeedButton14->isChecked());
    QTest::mouseClick(f.SpeedButton14, Qt::LeftButton);
    EXPECT_EQ(std::filesystem::file_size(path), 82u);
}

TEST_F(RecorderWindowTest, CancellingTheDialogChangesNothing)
{
    TMainForm& f = makeForm();
    vt::test::whenShown<TAcmSavedialog>([](TAcmSavedialog& d) { d.reject(); });
    QTest::mouseClick(f.SpeedButton14, Qt::LeftButton);
    EXPECT_FALSE(f.SpeedButton14->isChecked());
    EXPECT_FALSE(f.Recorder->isOpen());
    EXPECT_EQ(f.SpeedButton14->toolTip(), "Start Recording to Disk");
    EXPECT_TRUE(shown.empty());
}

// The name typed ends in ".wav" but MP3 is chosen: the file written is "x.mp3", and the
// dialog asks before replacing that one, though no "x.wav" exists. No keeps the dialog and the
// file as they were.
TEST_F(RecorderWindowTest, ChangingTheExtensionAsksBeforeReplacingTheFileOfTheNewName)
{
    TMainForm& f = makeForm();
    const std::string mp3 = folder + "/x.mp3";
    std::ofstream(mp3) << std::string(1000, 'm');

    bool asked = false;
    vt::test::whenShown<TAcmSavedialog>([&](TAcmSavedialog& d) {
        vt::test::chooseFormat(d, TAcmFormatTable::mpegLayer3(44100, 2, 128));
        d.fileNameBox()->setText(file("x.wav"));
        vt::test::whenShown<QMessageBox>([&asked](QMessageBox& box) {
            asked = true;
            EXPECT_TRUE(box.text().startsWith("x.mp3 already exists.")) << box.text().toStdString();
            box.button(QMessageBox::No)->click();
        });
        d.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Save)->click();
        EXPECT_TRUE(d.isVisible());
        d.reject();
    });
    QTest::mouseClick(f.SpeedButton14, Qt::LeftButton);
    EXPECT_TRUE(asked);
    EXPECT_FALSE(f.SpeedButton14->isChecked());
    EXPECT_FALSE(f.Recorder->isOpen());
    EXPECT_EQ(std::filesystem::file_size(mp3), 1000u);
    EXPECT_FALSE(std::filesystem::exists(folder + "/x.wav"));

    // Yes: the recording replaces "x.mp3" (an MP3 recording made while OFF holds nothing).
    vt::test::whenShown<QMessageBox>([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
    pressRecord(f, file("x.wav"));
    ASSERT_TRUE(f.SpeedButton14->isChecked());
    QTest::mouseClick(f.SpeedButton14, Qt::LeftButton);
    EXPECT_EQ(std::filesystem::file_size(mp3), 0u);
    EXPECT_FALSE(std::filesystem::exists(folder + "/x.wav"));
}

// The dialog opens where the last recording went and on its format (kept in the settings), shows
// that format in its panel, and the chooser opens MPEG Layer-3 on 192 kbit/s, stereo, at the
// stream's rate, not on the list's first row.
TEST_F(RecorderWindowTest, TheDialogOpensOnTheLastFolderAndFormatAndShowsIt)
{
    TMainForm& f = makeForm();
    ASSERT_EQ(f.Route.State.SampleRate, 44100);
    const std::string last = folder + "/last";
    std::filesystem::create_directories(last);
    const std::vector<uint8_t> adpcm = TAcmFormatTable::imaAdpcm(44100, 2);
    const QString hex = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(adpcm.data()), qsizetype(adpcm.size())).toHex());

    // What cannot be a format the stream converts to is left out.
    for (const QString& bad : {QString("zz"), QString("0100"), hex + "00", QString()}) {
        SCOPED_TRACE(bad.toStdString());
        f.Recorder->restoreLast({}, bad, false);
        EXPECT_FALSE(f.Recorder->AcmDialog->FormatSelected);
    }
    f.Recorder->restoreLast(QString::fromStdString(last), hex, false);
    EXPECT_TRUE(f.Recorder->AcmDialog->FormatSelected);
    EXPECT_EQ(f.Recorder->lastFormatText(), hex);

    QString mp3Default;
    vt::test::whenShown<TAcmSavedialog>([&](TAcmSavedialog& d) {
        EXPECT_EQ(d.directory().absolutePath(), QString::fromStdString(last));
        EXPECT_EQ(d.lblFormat->text(), "IMA ADPCM\n44,100 Hz, 4 Bit, Stereo");
        vt::test::whenShown<vt::codecs::TAcmFormatChooser>([&](vt::codecs::TAcmFormatChooser& chooser) {
            auto* tags = chooser.findChild<QComboBox*>("cmbFormatTag");
            auto* attributes = chooser.findChild<QComboBox*>("cmbAttributes");
            EXPECT_EQ(tags->currentText(), "IMA ADPCM");
            tags->setCurrentIndex(tags->findText("MPEG Layer-3"));
            mp3Default = attributes->currentText();
            chooser.accept();
        });
        QTest::mouseClick(d.button1, Qt::LeftButton);
        EXPECT_EQ(d.lblFormat->text(), "MPEG Layer-3\n192 kBit/s, 44,100 Hz, Stereo");
        EXPECT_EQ(d.FilterIndex(), 2);
        d.reject();
    });
    QTest::mouseClick(f.SpeedButton14, Qt::LeftButton);
    EXPECT_EQ(mp3Default, "192 kBit/s, 44,100 Hz, Stereo");
}

}  // namespace
