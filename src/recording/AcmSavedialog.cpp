/*
 * A save-file dialog built on Qt's own file dialog, with a side panel that shows the recording
 * format and lets the user choose it. The destination format in FFormats decides the file type:
 * its format tag maps to a filter index, and that index maps to an extension. That extension is
 * applied to the name box, to FileName and to the name returned by Execute. The float check box
 * overrides this with a wave file and disables the format chooser. accept asks before overwriting
 * the name as it will actually be saved. DoShow runs on every show and syncs the check box, the
 * filter and the label with FUseFloat and the current format.
 */
#include "AcmSavedialog.h"

#include "MultiLineButton.h"
#include "RoundHalfEven.h"
#include "SettingsLocation.h"
#include "SystemServices.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>

#include <cstring>

namespace {

// The order matters: filterIndexOf and extensionOf use 1-based positions, where 1 is wave, 2 is
// MP3, 3 is FLAC and 4 is Opus.
const QStringList kFilters = {"Wave files (*.wav)", "MP3 files (*.mp3)", "FLAC files (*.flac)",
                              "Opus files (*.opus)", "All files (*)"};

// True only when the last dot lies after the last slash and is not the final character: "take.wav"
// is true, "take." is false, and "dir.x/take" is false (dot 3, slash 5).
bool HasExtension(const QString& name)
{
    const int slash = name.lastIndexOf('/');
    const int dot = name.lastIndexOf('.');
    return dot > slash && dot + 1 < name.size();
}

}  // namespace

// The extension carries its own dot, and the new one replaces everything from the last dot. A dot
// inside a folder name is kept: "a/b.c/rec" becomes "a/b.c/rec.wav".
QString ChangeFileExt(const QString& name, const QString& extension)
{
    const int slash = name.lastIndexOf('/');
    const int dot = name.lastIndexOf('.');
    if (dot > slash)
        return name.left(dot) + extension;
    return name + extension;
}

TAcmSavedialog::TAcmSavedialog(QWidget* owner, TRecorderFormats& formats, const bool& useFloat)
    : QFileDialog(owner)
    , FFormats(formats)
    , FUseFloat(useFloat)
{
    setObjectName("AcmDialog");
    // Qt's own dialog: the side panel joins its layout.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setNameFilters(kFilters);
    setDefaultSuffix("wav");
    // The dialog asks before overwriting the file the format names (accept), not Qt for the name
    // typed; the current directory is never changed; the dialog sizes.
    setOption(QFileDialog::DontConfirmOverwrite, true);
    setSizeGripEnabled(true);
    setDirectory(QString::fromStdString(TSettingsLocation::recordingFolder()));

    buildPanel();
    setFilterIndex(1);
}

// Scales a 96-dpi pixel size to the dialog's logical dpi, rounding half to even. At 144 dpi, S(81)
// is 121.5, which rounds to 122.
int TAcmSavedialog::S(int n) const
{
    return vt::ui::RoundHalfEven(double(n) * logicalDpiX() / 96.0);
}

void TAcmSavedialog::buildPanel()
{
    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    QFont panelFont;
    // Tahoma, or the narrow sans serif that stands in for it here.
    panelFont.setFamilies({"Tahoma", "Liberation Sans", "DejaVu Sans"});
    panelFont.setPointSize(8);
    Panel1->setFont(panelFont);
    // Border width 6; the strip the panel fills is 56 dialog units wide less its margins, and
    // as tall as the link at its bottom.
    const int border = 6;
    // The height is the link's top plus the link's height plus the format label's height plus one
    // border, so 81 by 194 at 96 dpi.
    Panel1->setFixedSize(S(81), S(92) + S(44) + S(52) + border);

    Label1 = new QLabel("Format / Compression:", Panel1);
    Label1->setObjectName("Label1");
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const int labelWidth = Panel1->width() - 2 * border;
    // heightForWidth makes the label exactly as tall as its wrapped caption needs at this width.
    Label1->setGeometry(border, border, labelWidth, Label1->heightForWidth(labelWidth));

    button1 = new vt::ui::TMultiLineButton("Select", Panel1);
    button1->setObjectName("button1");
    button1->setGeometry(4, S(34), S(72), S(24));
    button1->setCaption("Select");
    connect(button1, &QPushButton::clicked, this, [this] { button1Click(); });

    checkbox1 = new QCheckBox("32 bit float", Panel1);
    checkbox1->setObjectName("checkbox1");
    checkbox1->move(4, S(64));
    checkbox1->adjustSize();
    checkbox1->setToolTip("Save 32 bit float wave file.\nNot compatible with ACM codecs like mp3.");
    connect(checkbox1, &QCheckBox::toggled, this, [this] { checkbox1Click(); });

    Label2 = new QLabel("Read this how to enable MP3 record.", Panel1);
    Label2->setObjectName("Label2");
    Label2->setGeometry(4, S(92), S(76), S(44));
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont linkFont = Label2->font();
    linkFont.setUnderline(true);
    Label2->setFont(linkFont);
    QPalette blue = Label2->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    Label2->setPalette(blue);
    Label2->setCursor(Qt::PointingHandCursor);
    Label2->installEventFilter(this);

    lblFormat = new QLabel(Panel1);
    lblFormat->setObjectName("lblFormat");
    lblFormat->setGeometry(4, S(92) + S(44), S(76), S(52));
    lblFormat->setWordWrap(true);
    lblFormat->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // Beside the folder view, at its top, in the dialog's own grid.
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(Panel1, 1, grid->columnCount(), 1, 1, Qt::AlignTop);
}

QComboBox* TAcmSavedialog::fileTypeList() const
{
    // Found by the object name Qt gives the child in its non-native dialog; null when no such
    // child exists, and callers check for that.
    return findChild<QComboBox*>("fileTypeCombo");
}

QLineEdit* TAcmSavedialog::fileNameBox() const
{
    return findChild<QLineEdit*>("fileNameEdit");
}

int TAcmSavedialog::FilterIndex() const
{
    // Returns a 1-based index; a selected filter that is not in the list gives 0.
    return int(nameFilters().indexOf(selectedNameFilter())) + 1;
}

void TAcmSavedialog::setFilterIndex(int index)
{
    const QStringList filters = nameFilters();
    // An index outside 1..count is ignored and leaves the current filter unchanged.
    if (index >= 1 && index <= filters.size())
        selectNameFilter(filters[index - 1]);
}

bool TAcmSavedialog::FloatFile() const
{
    return checkbox1->isChecked();
}

bool TAcmSavedialog::Execute()
{
    // The preset name goes into the name box; a name with a folder opens that folder.
    const QFileInfo preset(FileName);
    // A bare name keeps the folder set in the constructor.
    if (FileName.contains('/'))
        setDirectory(preset.absolutePath());
    selectFile(preset.fileName());
    if (exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = selectedFiles();
    if (chosen.isEmpty())
        return false;
    // The caller receives the chosen name with the format's extension, whatever extension was
    // typed.
    FileName = recordingName(chosen.first());
    return true;
}

int TAcmSavedialog::filterIndexOf(WORD tag)
{
    switch (tag) {
    // Any other tag, PCM and the ADPCM and law codecs among them, is saved as a wave file.
    case WAVE_FORMAT_MPEGLAYER3: return 2;
    case WAVE_FORMAT_FLAC: return 3;
    case WAVE_FORMAT_OPUS: return 4;
    default: return 1;
    }
}

QString TAcmSavedialog::extensionOf(int filterIndex)
{
    switch (filterIndex) {
    case 2: return ".mp3";
    case 3: return ".flac";
    case 4: return ".opus";
    default: return ".wav";
    }
}

QString TAcmSavedialog::formatExtension() const
{
    // A float file is always a wave file, whatever format is chosen.
    if (checkbox1->isChecked())
        return ".wav";
    return extensionOf(filterIndexOf(FFormats.dest().wFormatTag));
}

QString TAcmSavedialog::recordingName(const QString& name) const
{
    return ChangeFileExt(name, formatExtension());
}

void TAcmSavedialog::accept()
{
    const QStringList chosen = selectedFiles();
    // Only a single file, not a folder, is checked. The check uses the name with the format's
    // extension, so "x.mp3" typed with a PCM format asks about "x.wav".
    if (chosen.size() == 1 && !QFileInfo(chosen.first()).isDir()) {
        const QString target = recordingName(chosen.first());
        if (QFileInfo::exists(target)) {
            const auto answer = QMessageBox::warning(
                this, windowTitle(),
                QString("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(target).fileName()),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            // Returning without calling the base accept keeps the dialog open for another name.
            if (answer != QMessageBox::Yes)
                return;
        }
    }
    QFileDialog::accept();
}

void TAcmSavedialog::showEvent(QShowEvent* event)
{
    // DoShow runs before the base show, so the controls are already in sync when the dialog first
    // appears.
    DoShow();
    QFileDialog::showEvent(event);
}

void TAcmSavedialog::DoShow()
{
    // The panel sits in the dialog's layout already. The float box is for float streams only;
    // clearing it runs its handler.
    checkbox1->setEnabled(FUseFloat);
    // Clearing the box emits toggled, so checkbox1Click re-enables the Select button and follows
    // the format.
    if (!FUseFloat)
        checkbox1->setChecked(false);

    // An MP3, FLAC or Opus format with no float file starts on its own file type.
    if (filterIndexOf(FFormats.dest().wFormatTag) != 1 && !checkbox1->isChecked())
        setFilterIndex(filterIndexOf(FFormats.dest().wFormatTag));

    // The file type follows the format: the user cannot pick it.
    if (QComboBox* types = fileTypeList())
        types->setEnabled(false);
    lblFormat->setText(formatText());
}

void TAcmSavedialog::checkbox1Click()
{
    // A float wave file takes no codec, so the format chooser stays disabled while the box is
    // checked.
    button1->setEnabled(!checkbox1->isChecked());
    if (checkbox1->isChecked()) {
        setFilterIndex(1);
        setExtension(".wav");
        lblFormat->setText(formatText());
    } else {
        followFormat();
    }
}

void TAcmSavedialog::button1Click()
{
    // Keep the format in force, for a choice that cannot be converted.
    std::vector<uint8_t> backup(FFormats.MaxFormatSize, 0);
    std::memcpy(backup.data(), FFormats.DestFormat.data(),
                std::min<size_t>(backup.size(), FFormats.DestFormat.size()));

    ACMFORMATCHOOSEA& choose = FFormats.FormatChoose;
    choose.hwndOwner = this;
    // cbwfx gives the chooser the size of the format buffer it may fill. The two text fields are
    // cleared so that it writes them afresh.
    choose.cbwfx = FFormats.MaxFormatSize;
    std::memset(choose.szFormatTag, 0, sizeof choose.szFormatTag);
    std::memset(choose.szFormat, 0, sizeof choose.szFormat);

    // Chosen or cancelled, the format now in DestFormat must convert.
    bool converts = false;
    try {
        acmFormatChooseA(&choose);
        HACMSTREAM test = nullptr;
        // A non-realtime conversion stream is opened from the capture format to the chosen format
        // only to prove that the conversion exists; it is closed at once.
        const MMRESULT result = acmStreamOpen(&test, nullptr, &FFormats.source(), &FFormats.dest(),
                                              nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME);
        converts = result == MMSYSERR_NOERROR && test;
        if (converts)
            acmStreamClose(test, 0);
    } catch (...) {
        // An exception from the chooser or the test open counts as a format that does not convert.
        converts = false;
    }
    if (!converts) {
        // Puts the previous format bytes back, so DestFormat still holds a format that converts.
        std::memcpy(FFormats.DestFormat.data(), backup.data(),
                    std::min(backup.size(), FFormats.DestFormat.size()));
        Platform::ShowMessage("Cannot convert to selected format. Please select another!",
                              "Veltrane", Platform::MessageIcon::Error);
    }

    FormatSelected = true;
    // Runs whether or not the choice was kept, so the filter, extension and label show the format
    // now in DestFormat.
    followFormat();
}

void TAcmSavedialog::followFormat()
{
    const int index = filterIndexOf(FFormats.dest().wFormatTag);
    setFilterIndex(index);
    setExtension(extensionOf(index));
    lblFormat->setText(formatText());
}

QString TAcmSavedialog::formatText() const
{
    // Rates with a thousands separator, as the chooser writes them.
    QLocale c = QLocale::c();
    // The C locale omits group separators by default; this turns them back on, so 44100 shows as
    // "44,100".
    c.setNumberOptions(QLocale::DefaultNumberOptions);
    const auto channels = [](unsigned n) { return QString(n == 1 ? "Mono" : "Stereo"); };
    // The float text uses the capture rate and always says Stereo, because the float file takes
    // the source stream as it is.
    if (checkbox1->isChecked())
        return QString("32 bit float\n%1 Hz, Stereo").arg(c.toString(FFormats.source().nSamplesPerSec));
    const WAVEFORMATEX& f = FFormats.dest();
    QString name;
    switch (f.wFormatTag) {
    case WAVE_FORMAT_PCM: name = "PCM"; break;
    case WAVE_FORMAT_ADPCM: name = "Microsoft ADPCM"; break;
    case WAVE_FORMAT_IMA_ADPCM: name = "IMA ADPCM"; break;
    case WAVE_FORMAT_ALAW: name = "CCITT A-Law"; break;
    case WAVE_FORMAT_MULAW: name = "CCITT u-Law"; break;
    case WAVE_FORMAT_GSM610: name = "GSM 6.10"; break;
    case WAVE_FORMAT_MPEGLAYER3: name = "MPEG Layer-3"; break;
    case WAVE_FORMAT_FLAC: name = "FLAC"; break;
    case WAVE_FORMAT_OPUS: name = "Opus"; break;
    // An unlisted tag leaves the format label empty.
    default: return {};
    }
    const QString rate = c.toString(f.nSamplesPerSec) + " Hz";
    // The rate in kbit/s comes from the average byte rate, so 16000 bytes/s shows as 128 kBit/s.
    if (f.wFormatTag == WAVE_FORMAT_MPEGLAYER3 || f.wFormatTag == WAVE_FORMAT_OPUS)
        return QString("%1\n%2 kBit/s, %3, %4").arg(name).arg(f.nAvgBytesPerSec * 8 / 1000).arg(rate, channels(f.nChannels));
    // GSM 6.10 shows no bit depth.
    if (f.wFormatTag == WAVE_FORMAT_GSM610)
        return QString("%1\n%2, %3").arg(name, rate, channels(f.nChannels));
    return QString("%1\n%2, %3 Bit, %4").arg(name, rate).arg(f.wBitsPerSample).arg(channels(f.nChannels));
}

void TAcmSavedialog::setExtension(const QString& extension)
{
    QLineEdit* box = fileNameBox();
    if (!box)
        return;
    const QString shown = box->text();
    // A name without an extension is left as typed.
    if (!HasExtension(shown))
        return;
    // The box holds only the file name, while FileName keeps its folder and changes only its
    // extension.
    box->setText(ChangeFileExt(QFileInfo(shown).fileName(), extension));
    FileName = ChangeFileExt(FileName, extension);
}

bool TAcmSavedialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Label2 && event->type() == QEvent::MouseButtonRelease) {
        if (OnLabel2Click)
            OnLabel2Click();
        // Consuming the release makes the label act as a link; with no handler set, the click does
        // nothing.
        return true;
    }
    return QFileDialog::eventFilter(watched, event);
}
