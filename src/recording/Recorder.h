// The recorder's steps on the user interface thread: set-up at start-up, the start and stop of
// a recording, the header kept true while it runs, and the teardown at shutdown.
#pragma once

#include "AcmSavedialog.h"
#include "DiskRecorder.h"
#include "EngineState.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <vector>

class QTimer;
class QWidget;

// What a file name's extension asks of a recording made without the dialog: a format the
// program writes, or the last one chosen in the dialog. A new file format adds its extension
// in RecordingKindOf and its format in TRecorder::startFile.
enum class TRecordingKind { LastChosen, Wave, Mp3, Flac, Opus };
TRecordingKind RecordingKindOf(const QString& fileName);

// Records the route's processed output to a file: the format dialog, the formats it builds and
// the writer the playback thread writes through. The window owns it and runs its steps from the
// record button, OFF and shutdown; it shows the messages of its own failures.
class TRecorder
{
public:
    // Start-up set-up: AcmDialog (owned by `owner`), MaxFormatSize, FormatChoose, DestFormat
    // and SourceFormat. The writer's input buffer is made with the writer.
    TRecorder(QWidget* owner, vt::engine::TDiskRecorder& writer,
              const vt::engine::TEngineState& state);
    // Shutdown teardown: a recording still open is completed.
    ~TRecorder();
    TRecorder(const TRecorder&) = delete;
    TRecorder& operator=(const TRecorder&) = delete;

    // Every click of the record button first presets the dialog's file name:
    // "VT_Record_YYYY-MM-DD_hh-mm-ss" with ".wav" for filter index 1, else ".mp3".
    void presetFileName(const QDateTime& now = QDateTime::currentDateTime());
    // The start steps (the dialog, the formats, the conversion, the file). True when a
    // recording is open; false when cancelled or failed (a failure's message is shown, and
    // nothing stays open).
    bool start();
    // The stop step: what was heard last is converted and written, the file completed and the
    // conversion closed. Returns "Recording stopped: <reason>" when a fault ended the
    // recording, else an empty text.
    QString stop();
    // A recording without the dialog, for commands from outside the window: into fileName, in
    // the format RecordingKindOf names (.wav: the stream's sample type, 32-bit float or 16-bit
    // PCM; .mp3: stereo MP3 at 128 kbit/s; .flac and .opus: the dialog's defaults for them),
    // else in the last format chosen in the dialog; split into parts as the dialog's are.
    // Shows nothing: returns an empty text when the recording is open, else why it is not.
    QString startFile(const QString& fileName);
    // A recording is open.
    bool isOpen() const { return FWriter.isOpen(); }
    // The disk branch has stopped writing because of a fault: the window stops the recording.
    bool hasFault() const;
    // Brings the file's header up to the data written so far and waits until it is on the
    // disk; "Recording stopped: <reason>" when that failed, else an empty text.
    QString syncHeader();

    // Time recorded and the file's size, for the main window: "0:01:23" and "1.4 MB".
    QString elapsedText() const;
    QString sizeText() const;

    // What the dialog opens on next time, kept in the settings: the folder of the last
    // recording, the last format chosen (its record as hex, empty for none) and the float box.
    // True once there is something to keep: a recording started, or values restored.
    bool hasLast() const { return FHasLast; }
    QString lastFolder() const;
    QString lastFormatText() const;
    bool lastFloatFile() const;
    // Restores them at start-up: a folder that exists; a format the codec manager offers and
    // that 16-bit PCM at the stream's rate converts to. Anything else is left out.
    void restoreLast(const QString& folder, const QString& formatText, bool floatFile);

    // Split recording: a new part every `minutes` minutes and before a part passes `mib` MiB
    // (0: no limit of that kind). Takes effect at the next start.
    void setSplit(int minutes, int mib);
    // The name of part n (2, 3, ...) of a recording named `first`: "take-2.wav". A name taken
    // by an existing file is passed over, so no part replaces a file.
    static QString partName(const QString& first, int n);

    // The reason of a fault as the user reads it.
    static QString faultText(vt::engine::TRecordFault fault, int32_t code);

    TRecorderFormats Formats;
    TAcmSavedialog* AcmDialog;

private:
    // The start's steps after the format is known, for the dialog and for startFile alike:
    // the conversion (none for a float file, destination null), the file, the recording
    // published with its split planned, and the second part made. An empty text when the
    // recording is open, else why it is not (and nothing stays open).
    QString openRecording(const QString& fileName, const WAVEFORMATEX* destination);
    // Creates and opens the file for writing (outside RecordLock: nothing is published yet).
    // Null on failure, with the file system's message in `failure`.
    std::unique_ptr<TWaveFileStream> createFile(const QString& fileName, const void* format,
                                                size_t formatSize, bool headerless, QString& failure);
    // Completes a part the disk branch has left and prepares the next one; the fault text when
    // that failed.
    QString serviceParts();
    void prepareNextPart();

    vt::engine::TDiskRecorder& FWriter;
    const vt::engine::TEngineState& FState;

    // Split recording: the preference, and for the recording open the formats its parts are
    // made with, their first name and the number of the next.
    int FSplitMinutes = 0;
    int FSplitMiB = 0;
    WAVEFORMATEX FPartSource{};
    std::vector<uint8_t> FPartFormat;
    bool FPartHeaderless = false;
    QString FFirstPart;
    int FNextPart = 2;
    bool FPartsFailed = false;
    bool FHasLast = false;
    // Completes a part left and prepares the next soon after the disk branch moves on.
    std::unique_ptr<QTimer> FPartTimer;
};
