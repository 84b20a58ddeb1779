// The plug-in window of one effect slot (unit VSTForm).
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>

class QButtonGroup;
class QCheckBox;
class QFileDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolBar;
class QToolButton;
class TMyTrackBar;
namespace vt::ui {
class TUpDown;
}

// Plug-in window: picks the slot's plug-in library and priority, starts, pauses, resumes and
// stops the plug-in, and shows its own editor or the general parameter view. A view on the slot
// state: closing it leaves the plug-in running. Top-level, freed when closed.
class TfrmVST : public QWidget
{
public:
    // Builds the window for `slot` (its Tag) and runs FormCreate. A window that cannot serve
    // (no output stream, no host library) has closed itself when this returns: see isClosing().
    explicit TfrmVST(int slot);
    ~TfrmVST() override; // FormDestroy

    int Tag() const { return FTag; }
    bool isClosing() const { return FClosing; }

    // Handlers.
    void FormCreate();
    void FormShow();
    void FormClose();
    void FormDestroy();
    void Button1Click();
    void btnListClick();
    void Button2Click();
    void Button3Click();
    void SaveBtnClick();
    void LoadBtnClick();
    void VstUnloadTimerTimer();
    void startupTimer1Timer();
    void CheckBox1Click();
    void CheckBox2Click();
    void ListBox1Click();
    void ListBox2Click();
    void tbvalueChange();
    void btnUiClick();
    void Panel2Resize();

    // Window operations.
    void FitToEditor(int width, int height);
    void PickEditorColor();
    void ShowGeneralView();
    QString PluginCaption() const;

    // Controls, named as the design names them.
    QFrame* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* PluginEdit = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* btnList = nullptr; // the list of installed plug-ins (TfrmPluginList)
    QLineEdit* Edit1 = nullptr;
    vt::ui::TUpDown* UpDown1 = nullptr;
    QToolBar* tbTransport = nullptr;
    QToolButton* btnPlay = nullptr;
    QToolButton* btnStop = nullptr;
    QPushButton* LoadBtn = nullptr;
    QPushButton* SaveBtn = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QPushButton* btnUi = nullptr;
    QFrame* Bevel3 = nullptr;
    QFrame* Panel2 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label3 = nullptr;
    QListWidget* ListBox2 = nullptr;
    QLabel* Label2 = nullptr;
    QListWidget* ListBox1 = nullptr;
    TMyTrackBar* tbvalue = nullptr;
    QLabel* lblValue = nullptr;
    QTimer* VstUnloadTimer = nullptr;
    QTimer* startupTimer1 = nullptr;

    // Ticks of the unload poll.
    int32_t UnloadTicks = 0;

    // The File dialog's start folder and side bar (the program's VST folder first).
    static QString pluginDialogFolder();
    static QStringList pluginSideBarFolders();
    // Sets up the File dialog: filters, start folder and side bar (each folder once, the
    // program's own named as such, the others by their path).
    static void preparePluginDialog(QFileDialog& dialog);
    // Replaced by tests: the File dialog; returns the chosen file or an empty text.
    static QString (*ChoosePluginFile)(QWidget* parent, const QString& initialFile);
    // The folder the settings file dialogs open in (the program's VST folder for a portable copy).
    static QString settingsDialogFolder();
    // Replaced by tests: the settings file dialog of Save (save set) or Load; returns the chosen
    // file or an empty text.
    static QString (*ChooseSettingsFile)(QWidget* parent, const QString& initialFile, bool save);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void applyEnabledSet(bool running);
    void setPlayPicture(bool pauseShown);
    void showValueText(int index);
    void embedEditor();
    void closeEditor();
    void setWindowColor(const QColor& colour);
    // The client area's size; the window takes it, cut to its screen's free area (the client
    // area then scrolls), and stays on that screen.
    void setClientSize(int width, int height);
    void keepOnScreen();
    void setPanel2Size(int width, int height);
    void recreatePanel2();

    int FTag;
    QScrollArea* FScroll = nullptr;
    QWidget* FClient = nullptr;
    bool FClosing = false;
    bool FDestroyed = false;
    bool FShowingParam = false; // the slider is being set to a selected parameter's value
};

// Text routines of the window's unit.
QString FileVersionText(const QString& path);
QString ReplaceAll(const QString& text, const QString& find, const QString& replacement);
int SetAffinity(uint64_t mask);
// Reads a settings file into the slot's running plug-in (Load and the delayed reload after a
// Start): a raw chunk file, an opaque bank or a regular bank. Shows why when it fails, except for
// a bank of another format, which is passed over in silence.
bool ReadSettingsFile(int slot, const QString& path);
// Whether a slot's plug-in path names something to start: a file, or (with a URI scheme, such as
// "http://..." or "urn:...") an LV2 plug-in.
bool PluginPathUsable(const QString& path);
