// The recording's save dialog under Xvfb: its side panel and the states of its controls, the
// file type and extension that follow the format, the conversion test of Select, and cancel.
#include "RecordingDriver.h"
#include "gui/mainwindow/MainWindowFixture.h"

#include "AcmFormatTable.h"
#include "Recorder.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <cstring>

namespace {

using vt::codecs::TAcmFormatTable;
using vt::test::whenShown;

class AcmSavedialogTest : public MainWindowTest {
protected:
    // Opens the window's dialog the way the record button does (formats prepared), runs `act`
    // in it, then cancels it. The record button goes back up.
    void inDialog(std::function<void(TAcmSavedialog&)> act)
    {
        TMainForm& f = form ? *form : makeForm();
        bool ran = false;
        whenShown<TAcmSavedialog>([&](TAcmSavedialog& dialog) {
            act(dialog);
            ran = true;
            dialog.reject();
        });
        QTest::mouseClick(f.SpeedButton14, Qt::LeftButton);
        EXPECT_TRUE(ran);
        EXPECT_FALSE(f.SpeedButton14->isChecked());
    }

    TRecorderFormats& formats() { return form->Recorder->Formats; }
};

TEST_F(AcmSavedialogTest, ThePanelSitsInQtsOwnDialogWithTheDesignedControls)
{
    makeForm();
    inDialog([](TAcmSavedialog& d) {
        EXPECT_TRUE(d.testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(d.acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(d.nameFilters(),
                  QStringList({"Wave files (*.wav)", "MP3 files (*.mp3)", "FLAC files (*.flac)", "Opus files (*.opus)", "All files (*)"}));
        EXPECT_EQ(d.defaultSuffix(), "wav");
        // The dialog asks itself, about the file the format names.
        EXPECT_TRUE(d.testOption(QFileDialog::DontConfirmOverwrite));

        // Joined into the dialog's own grid, beside the folder view, and shown with it.
        auto* grid = qobject_cast<QGridLayout*>(d.layout());
        ASSERT_NE(grid, nullptr);
        EXPECT_GE(grid->indexOf(d.Panel1), 0);
        EXPECT_TRUE(d.Panel1->isVisible());
        auto* view = d.findChild<QWidget*>("stackedWidget");
        ASSERT_NE(view, nullptr);
        EXPECT_GE(d.Panel1->mapTo(&d, QPoint(0, 0)).x(),
                  view->mapTo(&d, QPoint(view->width(), 0)).x());

        // Captions, places (scaled from 96 dots per inch) and the link's look.
        EXPECT_EQ(d.Label1->text(), "Format / Compression:");
        EXPECT_EQ(d.button1->Caption(), "Select");
        EXPECT_EQ(d.button1->geometry(), QRect(4, d.S(34), d.S(72), d.S(24)));
        EXPECT_EQ(d.checkbox1->text(), "32 bit float");
        EXPECT_EQ(d.checkbox1->pos(), QPoint(4, d.S(64)));
        EXPECT_EQ(d.checkbox1->toolTip(),
                  "Save 32 bit float wave file.\nNot compatible with ACM codecs like mp3.");
        EXPECT_EQ(d.Label2->text(), "Read this how to enable MP3 record.");
        EXPECT_EQ(d.Label2->geometry(), QRect(4, d.S(92), d.S(76), d.S(44)));
        EXPECT_TRUE(d.Label2->font().underline());
        EXPECT_EQ(d.Label2->palette().color(QPalette::WindowText), QColor(Qt::blue));
        EXPECT_EQ(d.Label2->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_TRUE(d.Label1->geometry().bottom() < d.button1->y());
    });
}

TEST_F(AcmSavedialogTest, OpensInTheProgramFolderOnTheTimeStampedName)
{
    makeForm();
    inDialog([](TAcmSavedialog& d) {
        EXPECT_EQ(QDir(d.directory()).absolutePath(),
                  QDir(QCoreApplication::applicationDirPath()).absolutePath());
        EXPECT_TRUE(QRegularExpression("^VT_Record_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.wav$")
                        .match(d.fileNameBox()->text())
                        .hasMatch())
            << d.fileNameBox()->text().toStdString();
        EXPECT_EQ(d.FilterIndex(), 1);
    });
}

TEST_F(AcmSavedialogTest, WithoutFloatSamplesTheFloatBoxIsOffAndSelectIsOn)
{
    TMainForm& f = makeForm();
    f.CheckBox2->setChecked(true);
    inDialog([](TAcmSavedialog& d) { d.checkbox1->click(); });
    f.CheckBox2->setChecked(false);
    inDialog([](TAcmSavedialog& d) {
        EXPECT_FALSE(d.checkbox1->isEnabled());
        EXPECT_FALSE(d.checkbox1->isChecked());
        EXPECT_TRUE(d.button1->isEnabled());
        EXPECT_FALSE(d.fileTypeList()->isEnabled());
    });
}

TEST_F(AcmSavedialogTest, TheFloatBoxAndSelectSetTheFileTypeAndTheExtension)
{
    TMainForm& f = makeForm();
    f.CheckBox2->setChecked(true);
    inDialog([this](TAcmSavedialog& d) {
        // MPEG Layer-3 chosen with Select: the MP3 type and ".mp3".
        vt::test::chooseFormat(d, TAcmFormatTable::mpegLayer3(44100, 2, 128));
        EXPECT_EQ(formats().dest().wFormatTag, WAVE_FORMAT_MPEGLAYER3);
        EXPECT_TRUE(d.FormatSelected);
        EXPECT_EQ(d.FilterIndex(), 2);
        EXPECT_EQ(d.fileTypeList()->currentIndex(), 1);
        EXPECT_TRUE(d.fileNameBox()->text().endsWith(".mp3"));
        EXPECT_TRUE(d.FileName.endsWith(".mp3"));

        // Ticking the float box: Select off, the Wave type, ".wav".
        d.checkbox1->click();
        EXPECT_FALSE(d.button1->isEnabled());
        EXPECT_EQ(d.fileTypeList()->currentIndex(), 0);
        EXPECT_TRUE(d.fileNameBox()->text().endsWith(".wav"));
        // Clearing it again: back to MP3, which is still the format.
        d.checkbox1->click();
        EXPECT_TRUE(d.button1->isEnabled());
        EXPECT_EQ(d.fileTypeList()->currentIndex(), 1);
        EXPECT_TRUE(d.fileNameBox()->text().endsWith(".mp3"));

        // Any other format: back to the Wave type and ".wav".
        vt::test::chooseFormat(d, TAcmFormatTable::imaAdpcm(44100, 2));
        EXPECT_EQ(formats().dest().wFormatTag, WAVE_FORMAT_IMA_ADPCM);
        EXPECT_EQ(d.fileTypeList()->currentIndex(), 0);
        EXPECT_TRUE(d.fileNameBox()->text().endsWith(".wav"));

        // A name without an extension is left alone.
        d.fileNameBox()->setText("take");
        vt::test::chooseFormat(d, TAcmFormatTable::mpegLayer3(44100, 2, 128));
        EXPECT_EQ(d.fileNameBox()->text(), "take");
        EXPECT_EQ(d.FilterIndex(), 2);

        // The file type list is never the user's to change.
        EXPECT_FALSE(d.fileTypeList()->isEnabled());
    });
}

TEST_F(AcmSavedialogTest, ADialogOpenedOnAnMp3FormatStartsOnTheMp3Type)
{
    makeForm();
    inDialog([](TAcmSavedialog& d) { vt::test::chooseFormat(d, TAcmFormatTable::mpegLayer3(44100, 2, 64)); });
    inDialog([](TAcmSavedialog& d) {
        EXPECT_EQ(d.FilterIndex(), 2);
        EXPECT_EQ(d.fileTypeList()->currentIndex(), 1);
        EXPECT_TRUE(d.fileNameBox()->text().endsWith(".mp3")) << d.fileNameBox()->text().toStdString();
        EXPECT_FALSE(d.fileTypeList()->isEnabled());
    });
}

TEST_F(AcmSavedialogTest, CancellingTheChooserPassesTheTestAndSetsFormatSelected)
{
    makeForm();
    inDialog([this](TAcmSavedialog& d) {
        EXPECT_FALSE(d.FormatSelected);
        const std::vector<uint8_t> before = formats().DestFormat;
        whenShown<vt::codecs::TAcmFormatChooser>([](vt::codecs::TAcmFormatChooser& c) { c.reject(); });
        QTest::mouseClick(d.button1, Qt::LeftButton);
        EXPECT_EQ(formats().DestFormat, before);
        EXPECT_TRUE(d.FormatSelected);
        EXPECT_TRUE(shown.empty());
    });
}

TEST_F(AcmSavedialogTest, AFormatThatDoesNotConvertIsRefusedAndTheOldOneStays)
{
    makeForm();
    inDialog([this](TAcmSavedialog& d) {
        // A record no codec offers stands in DestFormat; the chooser is cancelled on it.
        WAVEFORMATEX& dest = formats().dest();
        dest.wFormatTag = 0x9999;
        const std::vector<uint8_t> before = formats().DestFormat;
        whenShown<vt::codecs::TAcmFormatChooser>([](vt::codecs::TAcmFormatChooser& c) { c.reject(); }, 1000);
        QTest::mouseClick(d.button1, Qt::LeftButton);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, "Cannot convert to selected format. Please select another!");
        EXPECT_EQ(shown[0].title, "Veltrane");
        EXPECT_EQ(shown[0].icon, Platform::MessageIcon::Error);
        EXPECT_EQ(formats().DestFormat, before);
        EXPECT_TRUE(d.FormatSelected);
    });
}

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

TEST_F(AcmSavedialogTest, TheLinkOpensTheMp3HelpPageOfTheProgramFolder)
{
    makeForm();
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    inDialog([](TAcmSavedialog& d) { QTest::mouseClick(d.Label2, Qt::LeftButton); });
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0].toLocalFile(),
              QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("help/mp3.html"));
}

}  // namespace

#include "AcmSavedialogTest.moc"
