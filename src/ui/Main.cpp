// The main window: its controls, program start-up (FormCreate) and shutdown (FormDestroy).
#include "Main.h"

#include "ButtonPictures.h"
#include "Dynamic_Bassvst.h"
#include "EffectSlots.h"
#include "DropDownList.h"
#include "ExeFolder.h"
#include "FaultMessageQueue.h"
#include "MultiLineButton.h"
#include "MyTrackBar.h"
#include "Recorder.h"
#include "SystemServices.h"
#include "UpDown.h"
#include "WaveMessageQueue.h"
#include "cmpLedLadder.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>

#include <exception>
#include <unistd.h>


using vt::ui::TDropDownList;
using vt::ui::TMultiLineButton;
using vt::ui::TUpDown;
namespace ButtonPictures = vt::ui::ButtonPictures;

namespace {

TMainForm* gMainForm = nullptr;

// The window's font: Arial 8 pt, or its metric twin where Arial is not installed.
QFont WindowFont()
{
    QFont font;
    font.setFamilies({"Arial", "Liberation Sans"});
    if (!QFontDatabase::hasFamily("Arial"))
        font.setFamilies({"Liberation Sans"});
    font.setPointSize(8);
    return font;
}

// Hands a meter message from the playback thread to the window's queue.
void PostToWaveQueue(void* context, uint32_t wParam, uint32_t lParam) noexcept
{
    static_cast<TWaveMessageQueue*>(context)->Post(wParam, static_cast<int32_t>(lParam));
}

// Hands a route fault from an audio thread to the window's fault queue.
void PostToFaultQueue(void* context, vt::engine::TRouteFault fault, DWORD channel) noexcept
{
    static_cast<TFaultMessageQueue*>(context)->Post(static_cast<uint32_t>(fault),
                                                    static_cast<int32_t>(channel));
}

}  // namespace

TMainForm* TMainForm::Instance()
{
    return gMainForm;
}

TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint)
{
    gMainForm = this;
    setObjectName("MainForm");
    setWindowTitle("Veltrane 2.1");
    setFont(WindowFont());
    setFixedSize(307, 437);
    move(626, 274);

    WaveQueue = new TWaveMessageQueue(256, this);
    connect(WaveQueue, &TWaveMessageQueue::Message, this, &TMainForm::WMWaveMsg);
    Route.Meter.Post = &PostToWaveQueue;
    Route.Meter.PostContext = WaveQueue;
    Route.Recorder.FaultPost = &PostToWaveQueue;
    Route.Recorder.FaultPostContext = WaveQueue;
    FaultQueue = new TFaultMessageQueue(32, this);
    connect(FaultQueue, &TFaultMessageQueue::Message, this, &TMainForm::RouteFault);
    Route.FaultPost = &PostToFaultQueue;
    Route.FaultPostContext = FaultQueue;

    FDeviceNewsTimer = new QTimer(this);
    FDeviceNewsTimer->setSingleShot(true);
    FDeviceNewsTimer->setInterval(20);
    connect(FDeviceNewsTimer, &QTimer::timeout, this, &TMainForm::handleDeviceNews);
    FResumeTimer = new QTimer(this);
    FResumeTimer->setSingleShot(true);
    connect(FResumeTimer, &QTimer::timeout, this, &TMainForm::tryResume);

    SlotHost.MainWindow = this;
    SlotHost.Chain = &Chain;
    buildControls();
    buildRecorderTimers();
    buildRouteStatusTimer();
    // Keys reach the window before the focused control.
    qApp->installEventFilter(this);

    // An error inside FormCreate ends it there; the error is shown and the program runs on.
    try {
        FormCreate();
    } catch (const std::exception& error) {
        Platform::ShowMessage(QString::fromLocal8Bit(error.what()), "Veltrane",
                              Platform::MessageIcon::Error);
    }
}

TMainForm::~TMainForm()
{
    qApp->removeEventFilter(this);
    FormDestroy();
    if (gMainForm == this)
        gMainForm = nullptr;
}

QLabel* TMainForm::makeLabel(const char* name, const QString& caption, int x, int y)
{
    auto* label = new QLabel(caption, this);
    label->setObjectName(name);
    label->move(x, y);
    label->adjustSize();
    return label;
}

TMyTrackBar* TMainForm::makeTrackBar(const char* name, int x, int y, int min, int max, int page,
                                     int line)
{
    auto* bar = new TMyTrackBar(this);
    bar->setObjectName(name);
    bar->setOrientation(Qt::Horizontal);
    bar->setGeometry(x, y, 153, 25);
    bar->setMin(min);
    bar->setMax(max);
    bar->setPageSize(page);
    bar->setLineSize(line);
    bar->setTag(1);
    bar->setTooltips(true);
    bar->setSelection(false);
    bar->setTickPosition(QSlider::NoTicks);
    bar->setEnabled(false);
    return bar;
}

void TMainForm::buildControls()
{
    ckActive = new QPushButton("ON/OFF", this);
    ckActive->setObjectName("ckActive");
    ckActive->setCheckable(true);
    ckActive->setGeometry(14, 10, 52, 25);
    QFont bold = font();
    bold.setBold(true);
    ckActive->setFont(bold);
    connect(ckActive, &QPushButton::clicked, this, [this] { ckActiveClick(); });

    CheckBox1 = new QCheckBox("Change Phase", this);
    CheckBox1->setObjectName("CheckBox1");
    CheckBox1->setGeometry(76, 15, 97, 17);
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });

    Label10 = makeLabel("Label10", "Buffer(ms)", 183, 16);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setGeometry(242, 12, 33, 22);
    Edit1->setMaxLength(3);
    UpDown1 = new TUpDown(this);
    UpDown1->setObjectName("UpDown1");
    UpDown1->setGeometry(275, 12, 18, 22);
    UpDown1->setRange(30, 200);
    UpDown1->setIncrement(5);
    // The buffer stops at its ends, and a length can be typed (taken on Enter or leaving).
    UpDown1->setWrap(false);
    UpDown1->setPosition(75);
    UpDown1->setAssociate(Edit1);
    UpDown1->setTypable(true);
    // The buffer follows the up-down's position (a typed number counts once it is taken).
    connect(UpDown1, &TUpDown::changed, this, [this] { Edit1Change(); });

    const struct {
        QRadioButton** button;
        const char* name;
        const char* caption;
        int x;
        int width;
        int tag;
    } radios[] = {{&rbDS, "rbDS", "Safe buffer", 16, 86, 1},
                  {&rbWASAPI, "rbWASAPI", "Low lag", 104, 70, 2},
                  {&rbWASAPIbl, "rbWASAPIbl", "No buffer", 176, 125, 3}};
    for (const auto& r : radios) {
        auto* button = new QRadioButton(r.caption, this);
        button->setObjectName(r.name);
        button->setGeometry(r.x, 44, r.width, 17);
        button->setProperty("Tag", r.tag);
        *r.button = button;
        // A radio button's handler runs when it turns on.
        connect(button, &QRadioButton::toggled, this, [this, button](bool on) {
            if (on)
                rbWASAPIblClick(button);
        });
    }
    {
        const QSignalBlocker block(rbDS);
        rbDS->setChecked(true);
    }
    ShowOutputModeHints();

    const struct {
        TLedLadder** ladder;
        const char* name;
        int y;
    } ladders[] = {{&LedLadder1, "LedLadder1", 70}, {&LedLadder2, "LedLadder2", 98}};
    for (const auto& l : ladders) {
        auto* ladder = new TLedLadder(this);
        ladder->setObjectName(l.name);
        ladder->setOrientation(Qt::Horizontal);
        ladder->setLedCount(35);
        ladder->setBorderStyle(TLedLadder::bsNone);
        ladder->setSpacing(0);
        ladder->setMin(0);
        ladder->setMax(100);
        ladder->setGeometry(14, l.y, 285, 25);
        *l.ladder = ladder;
    }

    Label9 = makeLabel("Label9", "Freq.: ", 14, 134);
    ComboBox3 = new TDropDownList(this);
    ComboBox3->setObjectName("ComboBox3");
    ComboBox3->setGeometry(58, 128, 64, 22);
    ComboBox3->addItems({"22050", "32000", "44100", "48000", "96000"});
    ComboBox3->setCurrentIndex(2);
    connect(ComboBox3, &QComboBox::activated, this, [this] { ComboBox3Change(); });

    CheckBox2 = new QCheckBox("Use 32-bit float sample data", this);
    CheckBox2->setObjectName("CheckBox2");
    CheckBox2->setGeometry(140, 131, 160, 17);
    connect(CheckBox2, &QCheckBox::toggled, this, [this] { CheckBox2Click(); });

    Label1 = makeLabel("Label1", "Input: ", 14, 162);
    ComboBox1 = new TDropDownList(this);
    ComboBox1->setObjectName("ComboBox1");
    ComboBox1->setGeometry(58, 158, 193, 22);
    ComboBox1->setMaxVisibleItems(16);
    ComboBox1->setTag(-1);
    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName("SpeedButton1");
    SpeedButton1->setGeometry(264, 157, 28, 24);
    SpeedButton1->setIcon(ButtonPictures::Mixer(true));
    SpeedButton1->setToolTip("Input Mixer");
    SpeedButton1->setAutoRaise(true);
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });

    Label4 = makeLabel("Label4", "Input Level: ", 14, 186);
    MyTrackBar1 = makeTrackBar("MyTrackBar1", 78, 182, 0, 100, 10);
    MyTrackBar1->setPosition(50);
    MyTrackBar1->setContextMenuPolicy(Qt::CustomContextMenu);

    Label2 = makeLabel("Label2", "Output: ", 14, 216);
    ComboBox2 = new TDropDownList(this);
    ComboBox2->setObjectName("ComboBox2");
    ComboBox2->setGeometry(58, 212, 193, 22);
    ComboBox2->setMaxVisibleItems(16);
    SpeedButton2 = new QToolButton(this);
    SpeedButton2->setObjectName("SpeedButton2");
    SpeedButton2->setGeometry(264, 211, 28, 24);
    SpeedButton2->setIcon(ButtonPictures::Mixer(false));
    SpeedButton2->setToolTip("Output Mixer");
    SpeedButton2->setAutoRaise(true);
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });

    for (TDropDownList* box : {ComboBox1, ComboBox2}) {
        connect(box, &QComboBox::activated, this, [this, box] { ComboBox1Change(box); });
        connect(box, &TDropDownList::dropDown, this, &TMainForm::ComboBox2DropDown);
    }

    Label5 = makeLabel("Label5", "Volume: ", 14, 248);
    MyTrackBar2 = makeTrackBar("MyTrackBar2", 78, 244, 0, 100, 10);
    MyTrackBar2->setPosition(100);
    Label6 = makeLabel("Label6", "Balance:", 14, 276);
    MyTrackBar3 = makeTrackBar("MyTrackBar3", 78, 272, -100, 100, 20, 2);
    MyTrackBar3->setPosition(0);
    Label3 = makeLabel("Label3", "Bass:", 14, 310);
    tbBass = makeTrackBar("tbBass", 78, 306, -15, 15, 5);
    Label7 = makeLabel("Label7", "Middle:", 14, 338);
    tbMiddle = makeTrackBar("tbMiddle", 78, 334, -15, 15, 5);
    Label8 = makeLabel("Label8", "Treble:", 14, 366);
    tbTreble = makeTrackBar("tbTreble", 78, 362, -15, 15, 5);
    for (TMyTrackBar* bar : {tbBass, tbMiddle, tbTreble})
        bar->setPosition(0);

    // Handlers connect after the start positions, so building runs none of them.
    connect(MyTrackBar1, &TMyTrackBar::OnChange, this, [this] { MyTrackBar1Change(); });
    connect(MyTrackBar2, &TMyTrackBar::OnChange, this, [this] { MyTrackBar2Change(); });
    connect(MyTrackBar3, &TMyTrackBar::OnChange, this, [this] { MyTrackBar3Change(); });
    connect(tbBass, &TMyTrackBar::OnChange, this, [this] { tbBassChange(); });
    connect(tbMiddle, &TMyTrackBar::OnChange, this, [this] { tbMiddleChange(); });
    connect(tbTreble, &TMyTrackBar::OnChange, this, [this] { tbTrebleChange(); });
    connect(MyTrackBar1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { InputMenu1->popup(MyTrackBar1->mapToGlobal(at)); });

    Button1 = new TMultiLineButton("VST Plugins", this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(244, 286, 48, 37);
    Button1->setCaption("VST Plugins"); // wrapped for the width just set
    Button1->setEnabled(false);
    Button1->installEventFilter(this);

    SpeedButton14 = new QToolButton(this);
    SpeedButton14->setObjectName("SpeedButton14");
    SpeedButton14->setGeometry(252, 347, 32, 32);
    SpeedButton14->setCheckable(true);
    SpeedButton14->setIcon(ButtonPictures::Record());
    SpeedButton14->setIconSize(QSize(24, 24));
    SpeedButton14->setToolTip("Start Recording to Disk");
    connect(SpeedButton14, &QToolButton::clicked, this, [this] { SpeedButton14Click(); });

    Label11 = new QLabel(this);
    Label11->setObjectName("Label11");
    Label11->setGeometry(68, 396, 172, 26);
    Label11->setAlignment(Qt::AlignCenter);
    Label11->setText("Veltrane 2.1 x86_64\nby the Veltrane developers");
    QFont labelFont;
    labelFont.setFamilies({"Tahoma", "DejaVu Sans", "Liberation Sans"});
    labelFont.setPointSize(8);
    labelFont.setBold(true);
    Label11->setFont(labelFont);
    QPalette blue = Label11->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    Label11->setPalette(blue);
    Label11->setCursor(Qt::PointingHandCursor);
    Label11->installEventFilter(this);

    // Between the tone bars and the credit: shown only while the route waits or has a note.
    LabelWaiting = new QLabel(this);
    LabelWaiting->setObjectName("LabelWaiting");
    LabelWaiting->setGeometry(14, 381, 236, 15);
    QPalette red = LabelWaiting->palette();
    red.setColor(QPalette::WindowText, QColor(200, 0, 0));
    LabelWaiting->setPalette(red);
    LabelWaiting->hide();

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(55);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    Timer1->start();

    BassVST1 = new QMenu(this);
    BassVST1->setObjectName("BassVST1");
    for (int slot = 0; slot < 4; ++slot) {
        const QString name = QString("Effect_%1").arg(slot + 1);
        QAction* item = BassVST1->addAction(name);
        item->setObjectName(name);
        item->setProperty("Tag", slot);
        connect(item, &QAction::triggered, this, [item] { Effect_4Click(item); });
        SlotHost.MenuItems[slot] = item;
    }

    InputMenu1 = new QMenu(this);
    InputMenu1->setObjectName("InputMenu1");
    FInputGroup = new QActionGroup(InputMenu1);
    FInputGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    connect(InputMenu1, &QMenu::aboutToShow, this, &TMainForm::InputMenu1Popup);
    connect(FInputGroup, &QActionGroup::triggered, this, &TMainForm::M0Click);

    MainMenu = new QMenu(this);
    MainMenu->setObjectName("MainMenu");
    QAction* preferences = MainMenu->addAction("Preferences...");
    preferences->setObjectName("actPreferences");
    connect(preferences, &QAction::triggered, this, &TMainForm::showPreferences);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { MainMenu->popup(mapToGlobal(at)); });
}

void TMainForm::FormCreate()
{
    // Floating-point mode for everything computed later (meters, plug-ins).
    Platform::SetFpuControlWord();

    // Output mode default by the system version.
    if (Platform::GetOsVersion().major >= 6) {
        Route.State.OutputApiMode = vt::engine::OutputModeWasapi;
    } else {
        MyTrackBar1->setToolTip("Right Click -> Select Input Src");
        rbWASAPI->setEnabled(false);
        rbWASAPIbl->setEnabled(false);
        Route.State.OutputApiMode = vt::engine::OutputModeDirectSound;
    }

    // The program folder, also the current directory.
    ExeFolder = ExecutableFolder();
    if (::chdir(ExeFolder.c_str()) != 0) {
        // A folder we cannot enter leaves relative paths on the old current directory.
    }

    // Cursors: only the hand over the credit label is visible here (set with the label).

    // One settings-reload timer per effect slot.
    for (int slot = 0; slot < 4; ++slot) {
        auto* timer = new QTimer(this);
        timer->setInterval(50);
        timer->setProperty("Tag", slot);
        connect(timer, &QTimer::timeout, this, [timer] { LoadVSTSettingsTimersTimer(timer); });
        SlotSettingsTimers[slot] = timer;
        SlotHost.Timers[slot] = timer;
    }

    // Process priority.
    Platform::RaiseProcessPriority();

    // Recording devices, and output devices without the no-sound device, as the server has them
    // now; from here on the lists follow the server's news.
    refreshDeviceLists();
    startDeviceNews();

    // Start selections, set from code: no change handler, hints refreshed.
    ComboBox1->setCurrentIndex(-1);
    ComboBox2->setCurrentIndex(-1);
    SetComboItemIndex(ComboBox1, 0);
    SetComboItemIndex(ComboBox2, 0);
    SetComboItemIndex(ComboBox3, 2);

    // Meter state.
    Route.Meter.Reset();

    // Disk recorder: the format dialog and the formats; its link opens the MP3 help page.
    Recorder = std::make_unique<TRecorder>(this, Route.Recorder, Route.State);
    Recorder->AcmDialog->OnLabel2Click = [this] { Label2Click(); };

    // Preferences; they may move the window, select devices and set controls.
    LoadPreferences_ini("");
}

void TMainForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    FormShow();
}

void TMainForm::FormShow()
{
    // Line the up-down up with the edit.
    UpDown1->setGeometry(UpDown1->x(), 11, UpDown1->width(), 25);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    if (closeToTray()) {
        event->ignore();
        return;
    }
    FormClose();
    // The slot windows go now, storing what the user saw (shown or not, and where): the quit
    // that follows the main window's close closes every window still open, which would mark
    // them all as closed by the user.
    DestroySlotWindows();
    QWidget::closeEvent(event);
}

void TMainForm::FormDestroy()
{
    if (FDestroyed)
        return;
    FDestroyed = true;
    stopDeviceNews();
    // The slot windows go first, storing their position, path and priority.
    DestroySlotWindows();
    // Preferences.
    SavePreferences_ini("");
    // A recording still open is completed; the recorder's formats are released.
    Recorder.reset();
    // The audio library.
    Route.closeOutputDevice();
    // The plug-in host library.
    UnloadBassVstLibrary();
    SlotHost = TSlotHost{};
}

void TMainForm::WMWaveMsg(uint32_t wParam, int32_t lParam)
{
    if (wParam == vt::engine::WaveMsgRecordFault) {
        recordingFault();
        return;
    }
    if (wParam != vt::engine::WaveMsgLevels)
        return;
    const auto bits = static_cast<uint32_t>(lParam);
    LedLadder1->setPosition(static_cast<int>(bits >> 16));
    LedLadder2->setPosition(static_cast<int>(bits & 0xFFFF));
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        // The window sees a key before the control it is meant for: run FormKeyDown, then
        // deliver the key (and its propagation to the parents) as usual, seen here only once.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (FKeyInFlight || !widget || widget->window() != this)
            return false;
        // Enter in the buffer field takes the typed length; it does not switch the redirect.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (!(watched == Edit1 && (key == Qt::Key_Return || key == Qt::Key_Enter)))
            FormKeyDown(key);
        FKeyInFlight = true;
        QCoreApplication::sendEvent(watched, event);
        FKeyInFlight = false;
        event->accept(); // delivered; the outer delivery must not propagate it again
        return true;
    }
    case QEvent::MouseButtonPress:
        if (watched == Button1) {
            Button1MouseDown(static_cast<QMouseEvent*>(event)->position().toPoint());
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (watched == Label11) {
            Label11Click();
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
