#include "Recorder.h"

#include "SystemServices.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>

using vt::engine::TRecordFault;

namespace {

void ShowError(const QString& text)
{
    Platform::ShowMessage(text, "Veltrane", Platform::MessageIcon::Error);
}

// The two formats the recorder builds: stereo at the rate, 16-bit PCM or 32-bit float.
void FillFormat(WAVEFORMATEX& format, WORD tag, int32_t rate, WORD bits)
{
    format.wFormatTag = tag;
    format.nChannels = 2;
    format.nSamplesPerSec = DWORD(rate);
    format.nBlockAlign = WORD(2 * bits / 8);
    format.nAvgBytesPerSec = DWORD(rate) * format.nBlockAlign;
    format.wBitsPerSample = bits;
    format.cbSize = 0;
}

// MP3 for a recording made without the dialog: stereo at 128 kbit/s, at the stream's rate where
// MPEG audio has it (96000 is recorded at 48000).
void FillMp3Format(std::vector<uint8_t>& record, int32_t streamRate)
{
    const DWORD rate = streamRate > 48000 ? 48000 : DWORD(streamRate);
    const DWORD kbps = 128;
    MPEGLAYER3WAVEFORMAT format{};
    format.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    format.wfx.nChannels = 2;
    format.wfx.nSamplesPerSec = rate;
    format.wfx.nAvgBytesPerSec = kbps * 1000 / 8;
    format.wfx.nBlockAlign = 1;
    format.wfx.wBitsPerSample = 0;
    format.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
    format.wID = MPEGLAYER3_ID_MPEG;
    format.fdwFlags = MPEGLAYER3_FLAG_PADDING_ISO;
    format.nBlockSize = WORD((rate >= 32000 ? 1152 : 576) / 8 * kbps * 1000 / rate);
    format.nFramesPerBlock = 1;
    format.nCodecDelay = 1105;
    record.assign(std::max(record.size(), sizeof format), 0);
    std::memcpy(record.data(), &format, sizeof format);
}

}  // namespace

TRecordingKind RecordingKindOf(const QString& fileName)
{
    const QString extension = QFileInfo(fileName).suffix().toLower();
    if (extension == "wav")
        return TRecordingKind::Wave;
    if (extension == "mp3")
        return TRecordingKind::Mp3;
    if (extension == "flac")
        return TRecordingKind::Flac;
    if (extension == "opus")
        return TRecordingKind::Opus;
    return TRecordingKind::LastChosen;
}

TRecorder::TRecorder(QWidget* owner, vt::engine::TDiskRecorder& writer,
                     const vt::engine::TEngineState& state)
    : FWriter(writer)
    , FState(state)
{
    // The dialog, owned by the window.
    AcmDialog = new TAcmSavedialog(owner, Formats, state.UseFloat);

    // The largest format record of any codec sizes the chosen format.
    acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &Formats.MaxFormatSize);
    Formats.FormatChoose.cbStruct = sizeof(ACMFORMATCHOOSEA);
    Formats.FormatChoose.cbwfx = Formats.MaxFormatSize;
    Formats.DestFormat.assign(std::max<size_t>(Formats.MaxFormatSize, sizeof(WAVEFORMATEX)), 0);
    Formats.FormatChoose.pwfx = &Formats.dest();
    Formats.SourceFormat.assign(sizeof(WAVEFORMATEX), 0);
    Formats.FormatChoose.pwfxEnum = &Formats.source();

    // A split recording's parts are served a few times a second; a fault there stops the
    // recording through the writer's fault, which the window watches.
    FPartTimer = std::make_unique<QTimer>();
    FPartTimer->setInterval(250);
    QObject::connect(FPartTimer.get(), &QTimer::timeout, [this] { serviceParts(); });
}

TRecorder::~TRecorder()
{
    FPartTimer->stop();
    FWriter.close();
}

void TRecorder::presetFileName(const QDateTime& now)
{
    AcmDialog->FileName = "VT_Record_" + now.toString("yyyy-MM-dd_HH-mm-ss") + ".mp3";
    if (AcmDialog->FilterIndex() == 1)
        AcmDialog->FileName = ChangeFileExt(AcmDialog->FileName, ".wav");
    else if (AcmDialog->FilterIndex() == 3 || AcmDialog->FilterIndex() == 4)
        AcmDialog->FileName = ChangeFileExt(AcmDialog->FileName, TAcmSavedialog::extensionOf(AcmDialog->FilterIndex()));
}

bool TRecorder::start()
{
    // Without a format chosen for this source, start from 16-bit PCM at the stream's rate; the
    // chooser lists what that converts to and opens on it.
    if (!AcmDialog->FormatSelected) {
        FillFormat(Formats.source(), WAVE_FORMAT_PCM, FState.SampleRate, 16);
        std::memcpy(Formats.DestFormat.data(), Formats.SourceFormat.data(), sizeof(WAVEFORMATEX));
        Formats.FormatChoose.fdwEnum = ACM_FORMATENUMF_CONVERT;
        Formats.FormatChoose.pszTitle = "Veltrane - Select output format";
        Formats.FormatChoose.fdwStyle = ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT;
    }

    // The dialog; cancelled, nothing changes.
    if (!AcmDialog->Execute())
        return false;

    // A 32-bit float file takes the blocks as they are; any other format goes through a
    // conversion, and the extension follows the format, whatever the user typed (the dialog
    // asked before replacing a file of that name).
    const bool floatFile = AcmDialog->FloatFile();
    if (floatFile) {
        AcmDialog->FormatSelected = false;
        AcmDialog->setFilterIndex(1);
        AcmDialog->FileName = ChangeFileExt(AcmDialog->FileName, ".wav");
    } else {
        AcmDialog->setFilterIndex(TAcmSavedialog::filterIndexOf(Formats.dest().wFormatTag));
        AcmDialog->FileName = AcmDialog->recordingName(AcmDialog->FileName);
    }
    const QString refused = openRecording(AcmDialog->FileName, floatFile ? nullptr : &Formats.dest());
    if (!refused.isEmpty()) {
        ShowError(refused);
        return false;
    }
    FHasLast = true;
    return true;
}

QString TRecorder::openRecording(const QString& fileName, const WAVEFORMATEX* destination)
{
    // A float file: the blocks as they are, in a "fmt " chunk of their own.
    WAVEFORMATEX source{};
    if (!destination) {
        FillFormat(source, WAVE_FORMAT_IEEE_FLOAT, FState.SampleRate, 32);
        FPartFormat.assign(reinterpret_cast<const uint8_t*>(&source),
                           reinterpret_cast<const uint8_t*>(&source) + sizeof source);
        FPartHeaderless = false;
    } else {
        // Any other format converts from 16-bit PCM at the stream's rate; 24-bit FLAC takes its
        // samples at 24 bits, in 32-bit PCM.
        const bool deep = destination->wFormatTag == WAVE_FORMAT_FLAC && destination->wBitsPerSample == 24;
        FillFormat(source, WAVE_FORMAT_PCM, FState.SampleRate, deep ? 32 : 16);
        FPartFormat.assign(reinterpret_cast<const uint8_t*>(destination),
                           reinterpret_cast<const uint8_t*>(destination) + sizeof(WAVEFORMATEX)
                               + destination->cbSize);
        // The chosen record in a "fmt " chunk, or the codec's own stream (MP3 frames, a FLAC
        // stream, Opus in Ogg).
        FPartHeaderless = TAcmSavedialog::filterIndexOf(destination->wFormatTag) != 1;
        if (FWriter.openConversion(source, *destination) != MMSYSERR_NOERROR)
            return "Cannot start recording: ACM error occured.";
    }
    FPartSource = source;

    // The file (outside RecordLock: nothing is published yet).
    QString failure;
    auto file = createFile(fileName, FPartFormat.data(), FPartFormat.size(), FPartHeaderless, failure);
    if (!file) {
        FWriter.close(); // releases the conversion
        return failure;
    }

    // Published with its parts planned; the second part is made at once.
    FFirstPart = fileName;
    FNextPart = 2;
    FPartsFailed = false;
    FWriter.setSplit(uint64_t(FSplitMinutes) * 60 * uint64_t(std::max(FState.SampleRate, 0)),
                     uint64_t(FSplitMiB) * 1024 * 1024);
    if (FSplitMinutes || FSplitMiB)
        FPartTimer->start();
    FWriter.publish(std::move(file), !destination, FState.UseFloat, FState.SampleRate);
    prepareNextPart();
    return {};
}

QString TRecorder::lastFolder() const
{
    return AcmDialog->directory().absolutePath();
}

QString TRecorder::lastFormatText() const
{
    if (!AcmDialog->FormatSelected)
        return {};
    auto& formats = const_cast<TRecorderFormats&>(Formats);
    const size_t size = sizeof(WAVEFORMATEX) + formats.dest().cbSize;
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(formats.DestFormat.data()), qsizetype(size)).toHex());
}

bool TRecorder::lastFloatFile() const
{
    return AcmDialog->FloatFile();
}

void TRecorder::restoreLast(const QString& folder, const QString& formatText, bool floatFile)
{
    FHasLast = FHasLast || !folder.isEmpty() || !formatText.isEmpty() || floatFile;
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        AcmDialog->setDirectory(folder);
    if (floatFile && FState.UseFloat)
        AcmDialog->checkbox1->setChecked(true);

    const QByteArray record = QByteArray::fromHex(formatText.toLatin1());
    if (record.size() < qsizetype(sizeof(WAVEFORMATEX)) || size_t(record.size()) > Formats.DestFormat.size())
        return;
    WAVEFORMATEX source{};
    FillFormat(source, WAVE_FORMAT_PCM, FState.SampleRate, 16);
    const auto& chosen = *reinterpret_cast<const WAVEFORMATEX*>(record.data());
    if (size_t(record.size()) != sizeof(WAVEFORMATEX) + chosen.cbSize)
        return;
    HACMSTREAM test = nullptr;
    if (acmStreamOpen(&test, nullptr, &source, &chosen, nullptr, 0, 0, ACM_STREAMOPENF_QUERY)
        != MMSYSERR_NOERROR)
        return;
    // As a Select would leave them: the chosen format for this source, and the chooser set up.
    Formats.source() = source;
    std::fill(Formats.DestFormat.begin(), Formats.DestFormat.end(), 0);
    std::memcpy(Formats.DestFormat.data(), record.data(), size_t(record.size()));
    Formats.FormatChoose.fdwEnum = ACM_FORMATENUMF_CONVERT;
    Formats.FormatChoose.pszTitle = "Veltrane - Select output format";
    Formats.FormatChoose.fdwStyle = ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT;
    AcmDialog->FormatSelected = true;
    AcmDialog->setFilterIndex(floatFile && FState.UseFloat ? 1 : TAcmSavedialog::filterIndexOf(chosen.wFormatTag));
}

void TRecorder::setSplit(int minutes, int mib)
{
    FSplitMinutes = std::max(minutes, 0);
    FSplitMiB = std::max(mib, 0);
}

QString TRecorder::partName(const QString& first, int n)
{
    const int slash = first.lastIndexOf('/');
    const int dot = first.lastIndexOf('.');
    const QString stem = dot > slash ? first.left(dot) : first;
    const QString extension = dot > slash ? first.mid(dot) : QString();
    QString name;
    do {
        name = QString("%1-%2%3").arg(stem).arg(n++).arg(extension);
    } while (QFile::exists(name));
    return name;
}

void TRecorder::prepareNextPart()
{
    if (FPartsFailed || !FWriter.wantsNextPart())
        return;
    const QString name = partName(FFirstPart, FNextPart);
    QString failure;
    auto file = createFile(name, FPartFormat.data(), FPartFormat.size(), FPartHeaderless, failure);
    if (!file)
        ShowError(failure);
    else {
        const bool converted = !FWriter.FloatFile;
        if (FWriter.prepareNextPart(std::move(file), converted ? &FPartSource : nullptr,
                                    converted ? reinterpret_cast<const WAVEFORMATEX*>(FPartFormat.data()) : nullptr)
            == MMSYSERR_NOERROR) {
            // The number after the one taken now.
            FNextPart = name.section('-', -1).section('.', 0, 0).toInt() + 1;
            return;
        }
        QFile::remove(name);
        ShowError("Cannot start the next part of the recording: ACM error occured.");
    }
    // The recording goes on in the part it writes; no further part is tried.
    FPartsFailed = true;
}

QString TRecorder::serviceParts()
{
    if (!FWriter.isOpen())
        return {};
    const TRecordFault fault = FWriter.finishLeftPart();
    if (fault != TRecordFault::None)
        return faultText(fault, FWriter.faultCode());
    prepareNextPart();
    return {};
}

std::unique_ptr<TWaveFileStream> TRecorder::createFile(const QString& fileName, const void* format,
                                                       size_t formatSize, bool headerless,
                                                       QString& failure)
{
    const std::string name = QFile::encodeName(fileName).toStdString();
    std::unique_ptr<TWaveFileStream> file;
    try {
        file = std::make_unique<TWaveFileStream>(name, fmCreate);
        file->SetFormatSize(int32_t(formatSize));
        std::memcpy(file->GetFormat(), format, formatSize);
        file->FHeaderless = headerless;
        file->Open(true);
        return file;
    } catch (const EWriteError&) {
        // The headers did not fit on the disk: the system's reason.
        const int error = file ? file->FileStream().LastError() : 0;
        failure = QString("Cannot create file \"%1\". %2")
                      .arg(fileName, QString::fromLocal8Bit(std::strerror(error ? error : EIO)));
    } catch (const std::exception& error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    return nullptr;
}

QString TRecorder::stop()
{
    FPartTimer->stop();
    const TRecordFault fault = FWriter.close();
    return fault == TRecordFault::None ? QString() : faultText(fault, FWriter.faultCode());
}

bool TRecorder::hasFault() const
{
    return FWriter.isOpen() && FWriter.fault() != TRecordFault::None;
}

QString TRecorder::syncHeader()
{
    const QString partFault = serviceParts();
    if (!partFault.isEmpty())
        return partFault;
    const TRecordFault fault = FWriter.syncHeader();
    return fault == TRecordFault::None ? QString() : faultText(fault, FWriter.faultCode());
}

QString TRecorder::faultText(TRecordFault fault, int32_t code)
{
    QString reason;
    if (fault == TRecordFault::Write)
        reason = QString::fromLocal8Bit(std::strerror(code));
    else
        reason = QString("The codec failed to convert the sound (error 0x%1).")
                     .arg(uint32_t(code), 4, 16, QChar('0'));
    return "Recording stopped: " + reason;
}

QString TRecorder::elapsedText() const
{
    const int32_t rate = FWriter.frameRate();
    const uint64_t seconds = rate > 0 ? FWriter.framesGiven() / uint64_t(rate) : 0;
    return QString("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QChar('0'))
        .arg(seconds % 60, 2, 10, QChar('0'));
}

QString TRecorder::sizeText() const
{
    return QLocale::c().formattedDataSize(qint64(FWriter.fileBytes()), 1,
                                          QLocale::DataSizeTraditionalFormat);
}

QString TRecorder::startFile(const QString& fileName)
{
    if (FWriter.isOpen())
        return "A recording is running already.";
    // A file that cannot be made is refused before anything opens.
    {
        QFile probe(fileName);
        if (!probe.open(QIODevice::WriteOnly))
            return QString("Cannot create file \"%1\". %2").arg(fileName, probe.errorString());
    }

    // The format: the extension's, else the dialog's last choice (16-bit PCM when none was made).
    const TRecordingKind kind = RecordingKindOf(fileName);
    FillFormat(Formats.source(), WAVE_FORMAT_PCM, FState.SampleRate, 16);
    std::vector<uint8_t> dest = Formats.DestFormat;
    bool floatFile = false;
    switch (kind) {
    case TRecordingKind::Wave:
        floatFile = FState.UseFloat;
        std::memcpy(dest.data(), Formats.SourceFormat.data(), sizeof(WAVEFORMATEX));
        break;
    case TRecordingKind::Mp3:
        FillMp3Format(dest, FState.SampleRate);
        break;
    case TRecordingKind::Flac: // 16 bit at the route's rate, as the dialog opens on
        FillFormat(*reinterpret_cast<WAVEFORMATEX*>(dest.data()), WAVE_FORMAT_FLAC, FState.SampleRate, 16);
        break;
    case TRecordingKind::Opus: { // 128 kbit/s, as the dialog opens on; Opus codes at 48 kHz
        auto& opus = *reinterpret_cast<WAVEFORMATEX*>(dest.data());
        FillFormat(opus, WAVE_FORMAT_OPUS, 48000, 0);
        opus.nBlockAlign = 1;
        opus.nAvgBytesPerSec = 128000 / 8;
        break;
    }
    case TRecordingKind::LastChosen:
        floatFile = FState.UseFloat && AcmDialog->FloatFile();
        if (!AcmDialog->FormatSelected)
            std::memcpy(dest.data(), Formats.SourceFormat.data(), sizeof(WAVEFORMATEX));
        break;
    }
    AcmDialog->FileName = fileName;
    return openRecording(fileName, floatFile ? nullptr : reinterpret_cast<const WAVEFORMATEX*>(dest.data()));
}
