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
    void Button2Click();
    void Button3Click();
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
    QFrame* Panel1;
    QLabel* Label1;
    QLineEdit* PluginEdit;
    QPushButton* Button1;
    QLineEdit* Edit1;
    vt::ui::TUpDown* UpDown1;
    QToolBar* tbTransport;
    QToolButton* btnPlay;
    QToolButton* btnStop;
    QPushButton* LoadBtn;
    QPushButton* SaveBtn;
    QCheckBox* CheckBox1;
    QCheckBox* CheckBox2;
    QPushButton* btnUi;
    QFrame* Bevel3;
    QFrame* Panel2;
    QGroupBox* GroupBox1;
    QLabel* Label3;
    QListWidget* ListBox2;
    QLabel* Label2;
    QListWidget* ListBox1;
    TMyTrackBar* tbvalue;
    QLabel* lblValue;
    QTimer* VstUnloadTimer;
    QTimer* startupTimer1;

    // Ticks of the unload poll.
    int32_t UnloadTicks = 0;

    // The File dialog's start folder and side bar (the program's VST folder first).
    static QString pluginDialogFolder();
    static QStringList pluginSideBarFolders();
    // Replaced by tests: the File dialog; returns the chosen file or an empty text.
    static QString (*ChoosePluginFile)(QWidget* parent, const QString& initialFile);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void applyEnabledSet(bool running);
    void setPlayPicture(bool pauseShown);
    void showValueText(int index);
    void embedEditor();
    void closeEditor();
    void setWindowColor(const QColor& colour);
    void setClientSize(int width, int height);
    void setPanel2Size(int width, int height);
    void recreatePanel2();

    int FTag;
    bool FClosing = false;
    bool FDestroyed = false;
};

// Text routines of the window's unit.
QString FileVersionText(const QString& path);
QString ReplaceAll(const QString& text, const QString& find, const QString& replacement);
int SetAffinity(uint64_t mask);
