#include "Recorder.h"

#include "SystemServices.h"

#include <QFile>
#include <QLocale>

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

QString WithExtension(const QString& name, const QString& extension)
{
    const int slash = name.lastIndexOf('/');
    const int dot = name.lastIndexOf('.');
    return (dot > slash ? name.left(dot) : name) + extension;
}

}  // namespace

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
}

TRecorder::~TRecorder()
{
    FWriter.close();
}

void TRecorder::presetFileName(const QDateTime& now)
{
    AcmDialog->FileName = "VT_Record_" + now.toString("yyyy-MM-dd_HH-mm-ss") + ".mp3";
    if (AcmDialog->FilterIndex() == 1)
        AcmDialog->FileName = WithExtension(AcmDialog->FileName, ".wav");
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

    // A 32-bit float file takes the blocks as they are.
    if (AcmDialog->FloatFile()) {
        FillFormat(Formats.source(), WAVE_FORMAT_IEEE_FLOAT, FState.SampleRate, 32);
        AcmDialog->FileName = WithExtension(AcmDialog->FileName, ".wav");
        AcmDialog->FormatSelected = false;
        AcmDialog->setFilterIndex(1);
        auto file = createFile(AcmDialog->FileName, Formats.SourceFormat.data(),
                               sizeof(WAVEFORMATEX), false);
        if (!file)
            return false;
        FWriter.publish(std::move(file), true, FState.UseFloat, FState.SampleRate);
        return true;
    }

    // Any other format goes through a conversion from 16-bit PCM, with its buffers and header.
    if (FWriter.openConversion(Formats.source(), Formats.dest()) != MMSYSERR_NOERROR) {
        ShowError("Cannot start recording: ACM error occured.");
        return false;
    }

    // The extension follows the format, whatever the user typed (the dialog asked before
    // replacing a file of that name).
    const bool mp3 = Formats.dest().wFormatTag == WAVE_FORMAT_MPEGLAYER3;
    AcmDialog->setFilterIndex(mp3 ? 2 : 1);
    AcmDialog->FileName = AcmDialog->recordingName(AcmDialog->FileName);

    // The file: the chosen format record in its "fmt " chunk, or plain MP3 frames.
    auto file = createFile(AcmDialog->FileName, Formats.DestFormat.data(),
                           sizeof(WAVEFORMATEX) + Formats.dest().cbSize, mp3);
    if (!file) {
        FWriter.close(); // releases the conversion
        return false;
    }
    FWriter.publish(std::move(file), false, FState.UseFloat, FState.SampleRate);
    return true;
}

std::unique_ptr<TWaveFileStream> TRecorder::createFile(const QString& fileName, const void* format,
                                                       size_t formatSize, bool headerless)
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
        ShowError(QString("Cannot create file \"%1\". %2")
                      .arg(fileName, QString::fromLocal8Bit(std::strerror(error ? error : EIO))));
    } catch (const std::exception& error) {
        ShowError(QString::fromLocal8Bit(error.what()));
    }
    return nullptr;
}

QString TRecorder::stop()
{
    const TRecordFault fault = FWriter.close();
    return fault == TRecordFault::None ? QString() : faultText(fault, FWriter.faultCode());
}

bool TRecorder::hasFault() const
{
    return FWriter.isOpen() && FWriter.fault() != TRecordFault::None;
}

QString TRecorder::syncHeader()
{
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
