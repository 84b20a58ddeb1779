#pragma once

#include "EffectChain.h"
#include "ProgramOptions.h"
#include "Route.h"

#include <QStringList>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTimer;
class QToolButton;
class TLedLadder;
class TMyTrackBar;
class TFaultMessageQueue;
class TRecorder;
class TTrayIcon;
class TWaveMessageQueue;

namespace vt::ui {
class TDropDownList;
class TMultiLineButton;
class TUpDown;
}  // namespace vt::ui

// The main window: device lists, route settings, the ON/OFF button, level meters and sliders.
// Building it runs FormCreate; destroying it runs FormDestroy.
class TMainForm : public QWidget
{
    Q_OBJECT

public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // The one main window of the process (the last one created), or null.
    static TMainForm* Instance();

    // Preferences in the INI file; an empty name means "Vltrn.ini" in ExeFolder.
    void LoadPreferences_ini(const std::string& fileName);
    void SavePreferences_ini(const std::string& fileName);

    // Sets a combo box's selection from code: changes it only if it differs, runs no change
    // handler, and refreshes the box's hint (up to 127 characters measured).
    void SetComboItemIndex(QComboBox* box, int index);

    // Window events.
    void FormCreate();
    void FormShow();
    void FormClose();
    void FormDestroy();
    void FormKeyDown(int key);

    // Engine start and stop.
    void ckActiveClick();
    void StartRecording();
    void StopRecording();
    void ApplyControlEnabling();
    // The server ended a channel of the route (wParam a TRouteFault, lParam the channel): a
    // running route stops as OFF stops it, and the window says why.
    void RouteFault(uint32_t fault, int32_t channel);
    // What the route waits for after a lost device or server (Nothing when it does not): while
    // it waits the window says so by name, and the route starts again as ON starts it once the
    // device or server is back. OFF ends the wait.
    const vt::engine::TRouteWait& routeWaiting() const { return Route.waitingFor(); }

    // Device news from the audio library's watch (a BASS_DEVICENOTIFY_* event): the lists follow
    // the server, a waiting route resumes, a route on "Default" follows the server's default.
    void DeviceNews(uint32_t event);
    // Reads both device lists again, keeping each box's chosen device by the server's name (a
    // chosen device the server does not have stays, shown as missing); false without a server.
    bool refreshDeviceLists();
    // Chooses the device of that server's name ("" = "Default") in a device box, adding it as
    // missing when the server does not have it.
    void SelectDevice(QComboBox* box, const QString& name, const QString& description = {});
    // The server's name of a device box's chosen device ("" = "Default" or none chosen).
    static QString DeviceNameOf(const QComboBox* box);
    // The description a device box listed its chosen device with.
    static QString DeviceDescriptionOf(const QComboBox* box);
    // What a device list shows for the server's devices: their descriptions, the second and
    // later of one description numbered "(2)", "(3)"...
    static QStringList DeviceListTexts(const vt::engine::TDeviceEntries& devices);

    // Meter message: wParam 999 sets the ladders from lParam's two halves.
    void WMWaveMsg(uint32_t wParam, int32_t lParam);

    // Mix, tone and input handlers.
    void MyTrackBar1Change();
    void MyTrackBar2Change();
    void MyTrackBar3Change();
    void tbBassChange();
    void tbMiddleChange();
    void tbTrebleChange();
    void CheckBox1Click();
    void CheckBox2Click();
    void rbWASAPIblClick(QRadioButton* sender);
    void Edit1Change();
    // The output modes' hints, with the delay each adds at the buffer length set now.
    void ShowOutputModeHints();
    void ComboBox3Change();
    void M0Click(QAction* item);
    void InputMenu1Popup();
    void Timer1Timer();
    void ReadBackInputLevel();

    // Window commands.
    void SpeedButton1Click();
    void SpeedButton2Click();
    void Label11Click();
    // Opens a page of the program's help folder in the desktop's browser, or says what is missing.
    void OpenHelpPage(const QString& page);
    void Button1MouseDown(const QPoint& pointInButton);
    void ComboBox1Change(QComboBox* sender);
    void ComboBox2DropDown(QComboBox* sender);
    void SpeedButton14Click();

    // Recording to disk: the link of the format dialog, a fault of the running recording
    // (stops it with its reason), and what the window shows while it records.
    void Label2Click();
    void recordingFault();
    void showRecordingStatus();
    void syncRecordingHeader();

    // The Preferences dialog, from the window's context menu: the options it accepts are kept
    // and take effect at once.
    void showPreferences();
    void applyOptions();
    // The meters' scale from the options; the dB scale holds each peak this long.
    void applyMeterScale();
    static constexpr int MeterPeakHoldMs = 1500;

    // Commands from outside the window: the tray and the session bus (MainBackground.cpp).
    void turnOn();
    void turnOff();
    bool isRouting() const;
    bool isWaiting() const;
    bool isRecording() const;
    // Starts a recording into fileName without the dialog (empty: the dialog's next name in
    // the folder it opens in); stops it. An empty text when done, else why not.
    QString startRecordingTo(const QString& fileName);
    QString stopRecordingFromOutside();
    QString recordingFile() const;
    double recordingSeconds() const;
    void showFromOutside();
    // Closing the window keeps the program in the tray: the option is on, a tray is there and
    // no quit was asked for (Quitting).
    bool closeToTray();
    void applyBackgroundOptions();
    TTrayIcon* Tray = nullptr;
    bool Quitting = false;
    bool AutostartWritten = false;

    // The combo box hint rule: the first maxChars characters of the shown text become the hint
    // when they are wider than the box less 23 pixels, else the hint is cleared.
    void UpdateComboHint(QComboBox* box, int maxChars);

    // Controls (objectName = the member's name).
    QPushButton* ckActive;
    QCheckBox* CheckBox1;
    QLabel* Label10;
    QLineEdit* Edit1;
    vt::ui::TUpDown* UpDown1;
    QRadioButton* rbDS;
    QRadioButton* rbWASAPI;
    QRadioButton* rbWASAPIbl;
    TLedLadder* LedLadder1;
    TLedLadder* LedLadder2;
    QLabel* Label9;
    vt::ui::TDropDownList* ComboBox3;
    QCheckBox* CheckBox2;
    QLabel* Label1;
    vt::ui::TDropDownList* ComboBox1;
    QToolButton* SpeedButton1;
    QLabel* Label4;
    TMyTrackBar* MyTrackBar1;
    QLabel* Label2;
    vt::ui::TDropDownList* ComboBox2;
    QToolButton* SpeedButton2;
    QLabel* Label5;
    TMyTrackBar* MyTrackBar2;
    QLabel* Label6;
    TMyTrackBar* MyTrackBar3;
    QLabel* Label3;
    TMyTrackBar* tbBass;
    QLabel* Label7;
    TMyTrackBar* tbMiddle;
    QLabel* Label8;
    TMyTrackBar* tbTreble;
    vt::ui::TMultiLineButton* Button1;
    QToolButton* SpeedButton14;
    QLabel* Label11;
    // Says what a route waits for, or why it stays where it is.
    QLabel* LabelWaiting;
    QTimer* Timer1;
    QMenu* BassVST1;
    QMenu* InputMenu1;
    // The window's own context menu.
    QMenu* MainMenu;

    // Entry k holds the input menu item of input k - 1 (entry 0 = master) while ON.
    std::array<QAction*, 32> InputMenuItems{};
    // One settings-reload timer per effect slot (50 ms, disabled until a slot enables it).
    std::array<QTimer*, 4> SlotSettingsTimers{};

    // The program's own options (the Preferences dialog's), kept with the preferences.
    TProgramOptions Options;

    // The route this window controls; its meter posts to WaveQueue.
    vt::engine::TRoute Route;
    // The plug-ins of the effect slots, on the route's output stream while ON.
    vt::effects::TEffectChain Chain;
    // Carries the meter messages from the playback thread to this window.
    TWaveMessageQueue* WaveQueue;
    // Carries the route's faults from the audio threads to this window.
    TFaultMessageQueue* FaultQueue;
    // The disk recorder (made in FormCreate), with the timers of a running recording: the
    // status shown each second and the file header brought up to date every 2 s.
    std::unique_ptr<TRecorder> Recorder;
    QTimer* RecordStatusTimer;
    QTimer* RecordSyncTimer;
    // The route's delay and drop-outs, in the ON/OFF button's hint and, while nothing is
    // recorded, in the credit label's place; also for the tray and the bus (MainRouteStatus.cpp).
    vt::engine::TRouteStatus routeStatus() const;
    QString routeStatusText() const; // "" while OFF or not measured yet
    void showRouteStatus();
    QTimer* RouteStatusTimer;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    TMyTrackBar* makeTrackBar(const char* name, int x, int y, int min, int max, int page,
                              int line = 1);
    QLabel* makeLabel(const char* name, const QString& caption, int x, int y);
    void startSequence();
    void stopSequence();
    void buildInputMenu();
    void clearInputMenu();
    void failStart(const QString& message);
    void refillDeviceList(QComboBox* box, const vt::engine::TDeviceEntries& devices);
    void startDeviceNews();
    void stopDeviceNews();
    void handleDeviceNews();
    void suspendRoute();
    void tryResume();
    void followDefaults();
    void showWaiting();
    void runMixerCommand(bool input);
    void buildRecorderTimers();
    void setRecordingShown(bool recording);
    void buildRouteStatusTimer();

    QActionGroup* FInputGroup;
    QTimer* FDeviceNewsTimer;  // gathers a burst of device news into one reading of the lists
    QTimer* FResumeTimer;      // tries a failed resume again
    uint32_t FDeviceNews = 0;  // bit n: news n since the lists were last read
    int FResumePauseMs = 0;
    bool FResuming = false;    // a start run by a resume: its failures keep the route waiting
    QString FNote;             // why a route on "Default" stays where it is
    QString FNoteKey;          // the defaults that note was said for, so it is said once
    bool FDestroyed = false;
    bool FKeyInFlight = false; // a key is being delivered after FormKeyDown saw it
    QString FCreditText;       // the credit label's text, while it shows a recording
    QString FCreditCaption;    // the credit itself, which the route's status stands in for
};
