// The recording's save dialog: Qt's own file dialog with a side panel for the output format.
#pragma once

#include "Acm.h"

#include <QFileDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace vt::ui {
class TMultiLineButton;
}

// The name with its last extension replaced by `extension` (which starts with a dot), or with
// it added when there is none.
QString ChangeFileExt(const QString& name, const QString& extension);

// The format records the recorder feeds the codec manager with: the chooser record, what the
// recorder puts in and what the user chose to get out. Made at start-up, kept for the run.
struct TRecorderFormats {
    DWORD MaxFormatSize = 0;             // the largest format record of any codec
    ACMFORMATCHOOSEA FormatChoose{};      // pwfx is DestFormat, pwfxEnum SourceFormat
    std::vector<uint8_t> DestFormat;     // MaxFormatSize bytes: a WAVEFORMATEX and its extra bytes
    std::vector<uint8_t> SourceFormat;   // 18 bytes: a WAVEFORMATEX

    WAVEFORMATEX& dest() { return *reinterpret_cast<WAVEFORMATEX*>(DestFormat.data()); }
    WAVEFORMATEX& source() { return *reinterpret_cast<WAVEFORMATEX*>(SourceFormat.data()); }
};

// Save dialog for a recording: names the file and chooses its format. The side panel offers
// "Select" (the codec manager's format chooser, whose choice is tested for conversion), the
// "32 bit float" box and a link to the MP3 help page. The file type list follows the format;
// the user cannot change it.
class TAcmSavedialog : public QFileDialog
{
    Q_OBJECT

public:
    // useFloat is the stream's sample type setting, read each time the dialog shows.
    TAcmSavedialog(QWidget* owner, TRecorderFormats& formats, const bool& useFloat);

    // Runs the dialog; true when the user confirmed a file name (after the overwrite question
    // where one was asked). FileName is then the chosen file.
    bool Execute();

    // The save dialog's properties.
    QString FileName;     // set before Execute to preset the name; the chosen file after it
    // 1 Wave files, 2 MP3 files, 3 FLAC files, 4 Opus files, 5 All files.
    int FilterIndex() const;
    void setFilterIndex(int index);
    bool FloatFile() const;  // "32 bit float" is ticked
    // True once an output format has been chosen for the current source format.
    bool FormatSelected = false;

    // The link's click (the main window opens the help page).
    std::function<void()> OnLabel2Click;

    // The dialog's own handlers.
    void DoShow();
    void checkbox1Click();
    void button1Click();

    // The format the recording will have, as the panel shows it: "MPEG Layer-3" and
    // "192 kBit/s, 48,000 Hz, Stereo" on two lines.
    QString formatText() const;

    // The side panel.
    QWidget* Panel1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* lblFormat; // the chosen format
    vt::ui::TMultiLineButton* button1;
    QCheckBox* checkbox1;

    // The file type of a format tag (1 Wave for every format kept in a WAVE file) and the
    // extension of a file type (".wav", ".mp3", ".flac", ".opus").
    static int filterIndexOf(WORD tag);
    static QString extensionOf(int filterIndex);
    // The extension the chosen format gives the file, whatever the user typed.
    QString formatExtension() const;
    // `name` with that extension in place of its own (or added to it).
    QString recordingName(const QString& name) const;

    // The file dialog's own file type list and file name box.
    QComboBox* fileTypeList() const;
    QLineEdit* fileNameBox() const;

    // n pixels at 96 dots per inch scaled to the screen, to the nearest (halves to even).
    int S(int n) const;

    // Confirming: the file the recording will really write (its extension set by the format)
    // is asked about before it is replaced; No keeps the dialog open.
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildPanel();
    // Setting the extension: a name with an extension in the name box takes the new one, and
    // so does FileName.
    void setExtension(const QString& extension);
    // Filter index and file type for the format now chosen.
    void followFormat();

    TRecorderFormats& FFormats;
    const bool& FUseFloat;
};
