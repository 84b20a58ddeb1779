// The plug-in window of one effect slot: header, transport, editor panel and general view.
#include "VSTForm.h"

#include "DVstFxStore.h"
#include "Dynamic_Bassvst.h"
#include "EffectSlotState.h"
#include "EditorWindow.h"
#include "EffectSlots.h"
#include "ExeFolder.h"
#include "FileReplace.h"
#include "MyTrackBar.h"
#include "SettingsLocation.h"
#include "SystemServices.h"
#include "TransportPictures.h"
#include "UpDown.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QRegularExpression>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QAction>
#include <QUrl>


#include <algorithm>
#include <cstring>
#include <exception>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int MinClientWidth = 468;
constexpr int GeneralClientHeight = 278;
constexpr int StoppedPanel2Height = 223;
constexpr int ImageStop = 0;
constexpr int ImageStart = 1;
constexpr int ImagePause = 2;

void waitMs(int ms)
{
    QThread::msleep(static_cast<unsigned long>(ms));
}

// A text field of the information record: at most `size` bytes up to the first zero.
QString infoText(const char* field, size_t size)
{
    return QString::fromUtf8(field, static_cast<qsizetype>(strnlen(field, size)));
}

QString messageSlot(int slot)
{
    return QString("VST Plugin_%1").arg(slot + 1);
}

void warn(const QString& text)
{
    Platform::ShowMessage(text, "Veltrane", Platform::MessageIcon::Warning);
}

// What a file dialog opens on: a path with a folder part (absolute), or one that names an
// existing file.
QString dialogInitialFile(const QString& path)
{
    return QDir::isAbsolutePath(path) || QFileInfo(path).isFile() ? path : QString();
}

QString defaultChoosePluginFile(QWidget* parent, const QString& initialFile)
{
    QFileDialog dialog(parent, "Open");
    dialog.setOption(QFileDialog::DontUseNativeDialog); // the side bar below is Qt's own
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({"VST plugin (*.so)", "All Files (*)"});
    dialog.setDirectory(TfrmVST::pluginDialogFolder());
    QList<QUrl> places;
    for (const QString& folder : TfrmVST::pluginSideBarFolders())
        places << QUrl::fromLocalFile(folder);
    dialog.setSidebarUrls(places);
    if (!initialFile.isEmpty())
        dialog.selectFile(initialFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

QString defaultChooseSettingsFile(QWidget* parent, const QString& initialFile, bool save)
{
    QFileDialog dialog(parent, save ? "Save As" : "Open");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilters({"Plugin settings file (*.fxb *.bin)", "All Files (*)"});
    dialog.setDirectory(TfrmVST::settingsDialogFolder());
    dialog.setSizeGripEnabled(true);
    if (save)
        dialog.setDefaultSuffix("fxb"); // and an existing file is overwritten only when confirmed
    if (!initialFile.isEmpty())
        dialog.selectFile(initialFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

// One program's K values for a regular bank: the library's, or, where it gives none or another
// count, the values the plug-in shows for that program, read one by one. So the record always
// holds the K values its header announces.
std::vector<float> programValues(DWORD vst, int program, int params)
{
    DWORD count = 0;
    const float* values = BASS_VST_GetProgramParam(vst, program, &count);
    if (values && count == DWORD(params))
        return std::vector<float>(values, values + count);
    std::vector<float> read(size_t(params), 0.0f);
    const int current = BASS_VST_GetProgram(vst);
    const bool visit = BASS_VST_GetProgramCount(vst) > 0 && program != current;
    if (visit)
        BASS_VST_SetProgram(vst, program);
    for (int i = 0; i < params; ++i)
        read[size_t(i)] = BASS_VST_GetParam(vst, i);
    if (visit)
        BASS_VST_SetProgram(vst, current);
    return read;
}

// The settings file reader's calls on a slot's running plug-in.
class TSlotPluginTarget : public TSettingsTarget {
public:
    explicit TSlotPluginTarget(DWORD vst) : FVst(vst) {}
    void SetChunk(const uint8_t* data, uint32_t length) override
    {
        BASS_VST_SetChunk(FVst, 0, data, length);
    }
    void SetProgramParam(uint32_t program, const float* values, uint32_t count) override
    {
        BASS_VST_SetProgramParam(FVst, int(program), values, count);
    }

private:
    DWORD FVst;
};

}  // namespace

QString (*TfrmVST::ChoosePluginFile)(QWidget*, const QString&) = defaultChoosePluginFile;
QString (*TfrmVST::ChooseSettingsFile)(QWidget*, const QString&, bool) = defaultChooseSettingsFile;

// ---- unit routines

QString FileVersionText(const QString& path)
{
    return Platform::FileVersionText(path);
}

QString ReplaceAll(const QString& text, const QString& find, const QString& replacement)
{
    if (find.isEmpty())
        return text;
    QString result;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(find, from);
        if (at < 0)
            break;
        result += text.mid(from, at - from);
        result += replacement;
        from = at + find.size();
    }
    result += text.mid(from);
    return result;
}

int SetAffinity(uint64_t mask)
{
    return Platform::SetProcessAffinity(mask);
}

bool PluginPathUsable(const QString& path)
{
    static const QRegularExpression uri("^[A-Za-z][A-Za-z0-9+.-]+:.");
    return QFileInfo(path).isFile() || uri.match(path).hasMatch();
}

namespace {

// The bundle folder a chosen settings path means: the folder itself, or the folder of a file
// chosen inside it (the file dialog picks files).
QString settingsBundleFolder(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.dir().dirName().endsWith(".lv2") ? info.absolutePath() : path;
}

bool keepsSettingsBundle(DWORD vst)
{
    return BASS_VST_GetSettingsForm && BASS_VST_GetSettingsForm(vst) == 1;
}

}  // namespace

bool ReadSettingsFile(int slot, const QString& path)
{
    const TSlotRun& run = SlotRun[slot];
    const QString cannotLoad = "Cannot load " + messageSlot(slot) + " settings!";
    // A plug-in that keeps its settings as a bundle folder (LV2: a preset bundle) reads it itself,
    // refusing a damaged one whole.
    if (keepsSettingsBundle(run.SlotPluginHandle)) {
        const QByteArray folder = QFile::encodeName(settingsBundleFolder(path));
        if (!BASS_VST_LoadSettingsBundle || !BASS_VST_LoadSettingsBundle(run.SlotPluginHandle, folder.constData())) {
            warn(cannotLoad);
            return false;
        }
        return true;
    }
    try {
        // Open the file and read its S bytes. Only a regular file is read: a pipe or a device
        // would never end.
        QFile file(path);
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
            warn(cannotLoad);
            return false;
        }
        const qint64 size = file.size();
        const QByteArray bytes = file.read(size);
        file.close();
        if (bytes.size() != size) {
            warn(cannotLoad);
            return false;
        }

        // A raw chunk file, an opaque bank or a regular bank, checked whole before the plug-in
        // gets anything.
        TSlotPluginTarget plugin(run.SlotPluginHandle);
        const auto data = std::span(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
        switch (ReadSettingsData(data, run.SlotPluginInfo.uniqueID, plugin)) {
        case TSettingsRead::Applied:
            return true;
        case TSettingsRead::NotForPlugin:
            warn("The settings file " + QFileInfo(path).fileName() + " is not for " + messageSlot(slot) + " !");
            return false;
        case TSettingsRead::OtherFormat:
            return false;
        case TSettingsRead::Unreadable:
            break;
        }
    } catch (const std::exception&) {
        // Memory for the file's bytes ran out.
    }
    warn(cannotLoad);
    return false;
}

// ---- the window

TfrmVST::TfrmVST(int slot)
    : QWidget(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), FTag(slot)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // The program ends with its main window, whatever slot windows are open.
    setAttribute(Qt::WA_QuitOnClose, false);
    setObjectName(QString("frmVST%1").arg(slot + 1));
    setWindowTitle("VST");
    QFont font = QApplication::font();
    font.setPixelSize(11);
    setFont(font);
    buildControls();
    FormCreate();
}

TfrmVST::~TfrmVST()
{
    FormDestroy();
}

void TfrmVST::buildControls()
{
    setClientSize(MinClientWidth, GeneralClientHeight);

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setGeometry(0, 0, MinClientWidth, 54);

    Label1 = new QLabel("VST Plugin", Panel1);
    Label1->setObjectName("Label1");
    Label1->setGeometry(10, 6, 100, 14);

    CheckBox1 = new QCheckBox("Autoload Last Used Settings File", Panel1);
    CheckBox1->setObjectName("CheckBox1");
    CheckBox1->setGeometry(96, 4, 212, 17);
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });

    CheckBox2 = new QCheckBox("Autoload at On State", Panel1);
    CheckBox2->setObjectName("CheckBox2");
    CheckBox2->setGeometry(312, 4, 152, 17);
    connect(CheckBox2, &QCheckBox::toggled, this, [this] { CheckBox2Click(); });

    PluginEdit = new QLineEdit(Panel1);
    PluginEdit->setObjectName("PluginEdit");
    PluginEdit->setGeometry(8, 26, 209, 23);

    Button1 = new QPushButton("File", Panel1);
    Button1->setObjectName("Button1");
    Button1->setGeometry(220, 25, 38, 25);
    Button1->setToolTip("Select VST plugin library");
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    Edit1 = new QLineEdit("2", Panel1);
    Edit1->setObjectName("Edit1");
    Edit1->setGeometry(262, 26, 22, 23);
    Edit1->setReadOnly(true);
    Edit1->setToolTip("Priority");
    UpDown1 = new vt::ui::TUpDown(Panel1);
    UpDown1->setObjectName("UpDown1");
    UpDown1->setGeometry(284, 26, 16, 23);
    UpDown1->setRange(0, 9);
    UpDown1->setWrap(true);
    UpDown1->setAssociate(Edit1);
    UpDown1->setPosition(2);
    UpDown1->setToolTip("Priority");

    tbTransport = new QToolBar(Panel1);
    tbTransport->setObjectName("tbTransport");
    tbTransport->setGeometry(302, 25, 56, 26);
    tbTransport->setIconSize(QSize(16, 16));
    tbTransport->setMovable(false);
    tbTransport->setFloatable(false);
    tbTransport->setContentsMargins(0, 0, 0, 0);
    tbTransport->layout()->setContentsMargins(0, 0, 0, 0);
    tbTransport->layout()->setSpacing(2);
    auto* transportGroup = new QButtonGroup(this);
    transportGroup->setExclusive(true);
    btnPlay = new QToolButton(tbTransport);
    btnPlay->setObjectName("btnPlay");
    btnPlay->setCheckable(true);
    btnPlay->setAutoRaise(true);
    tbTransport->addWidget(btnPlay);
    btnStop = new QToolButton(tbTransport);
    btnStop->setObjectName("btnStop");
    btnStop->setCheckable(true);
    btnStop->setAutoRaise(true);
    btnStop->setIcon(vt::vst::TransportPicture(ImageStop));
    btnStop->setToolTip("Stop");
    tbTransport->addWidget(btnStop);
    transportGroup->addButton(btnPlay);
    transportGroup->addButton(btnStop);
    setPlayPicture(false);
    btnStop->setChecked(true);
    connect(btnPlay, &QToolButton::clicked, this, [this] { Button2Click(); });
    connect(btnStop, &QToolButton::clicked, this, [this] { Button3Click(); });

    LoadBtn = new QPushButton("Load", Panel1);
    LoadBtn->setObjectName("LoadBtn");
    LoadBtn->setGeometry(360, 25, 36, 25);
    LoadBtn->setToolTip("Load VST plugin settings");
    LoadBtn->setEnabled(false);
    connect(LoadBtn, &QPushButton::clicked, this, [this] { LoadBtnClick(); });

    SaveBtn = new QPushButton("Save", Panel1);
    SaveBtn->setObjectName("SaveBtn");
    SaveBtn->setGeometry(397, 25, 36, 25);
    SaveBtn->setToolTip("Save VST plugin settings");
    SaveBtn->setEnabled(false);
    connect(SaveBtn, &QPushButton::clicked, this, [this] { SaveBtnClick(); });

    btnUi = new QPushButton("UI", Panel1);
    btnUi->setObjectName("btnUi");
    btnUi->setGeometry(434, 25, 28, 25);
    btnUi->setToolTip("Switch between Plugin Editor and General UI");
    btnUi->setEnabled(false);
    connect(btnUi, &QPushButton::clicked, this, [this] { btnUiClick(); });

    Bevel3 = new QFrame(this);
    Bevel3->setObjectName("Bevel3");
    Bevel3->setFrameShape(QFrame::HLine);
    Bevel3->setFrameShadow(QFrame::Sunken);
    Bevel3->setGeometry(0, 54, MinClientWidth, 1);

    Panel2 = nullptr;
    recreatePanel2();
    Panel2->setGeometry(0, 55, MinClientWidth, StoppedPanel2Height);

    GroupBox1 = new QGroupBox("Plugin Settings", this);
    GroupBox1->setObjectName("GroupBox1");
    GroupBox1->setGeometry(6, 57, 456, 215);
    GroupBox1->hide();

    Label3 = new QLabel("Programs:", GroupBox1);
    Label3->setObjectName("Label3");
    Label3->move(12, 18);
    ListBox2 = new QListWidget(GroupBox1);
    ListBox2->setObjectName("ListBox2");
    ListBox2->setGeometry(12, 34, 145, 172);
    ListBox2->setUniformItemSizes(true);
    connect(ListBox2, &QListWidget::itemClicked, this, [this] { ListBox2Click(); });

    Label2 = new QLabel("Parameters:", GroupBox1);
    Label2->setObjectName("Label2");
    Label2->move(168, 18);
    ListBox1 = new QListWidget(GroupBox1);
    ListBox1->setObjectName("ListBox1");
    ListBox1->setGeometry(168, 34, 169, 172);
    ListBox1->setUniformItemSizes(true);
    connect(ListBox1, &QListWidget::itemClicked, this, [this] { ListBox1Click(); });

    tbvalue = new TMyTrackBar(GroupBox1);
    tbvalue->setObjectName("tbvalue");
    tbvalue->setOrientation(Qt::Vertical);
    tbvalue->setGeometry(338, 34, 38, 172);
    tbvalue->setMin(0);
    tbvalue->setMax(1000);
    tbvalue->setPosition(500);
    tbvalue->setLineSize(10);
    tbvalue->setPageSize(100);
    tbvalue->setFrequency(500);
    tbvalue->setThumbLength(19);
    tbvalue->setTickPosition(QSlider::TicksBothSides);
    tbvalue->setTag(10);
    tbvalue->setTooltips(false);
    tbvalue->setSelection(false);
    connect(tbvalue, &TMyTrackBar::OnChange, this, [this] { tbvalueChange(); });

    lblValue = new QLabel(GroupBox1);
    lblValue->setObjectName("lblValue");
    lblValue->setGeometry(377, 113, 76, 27);
    lblValue->setWordWrap(true);

    VstUnloadTimer = new QTimer(this);
    VstUnloadTimer->setObjectName("VstUnloadTimer");
    VstUnloadTimer->setInterval(100);
    connect(VstUnloadTimer, &QTimer::timeout, this, [this] { VstUnloadTimerTimer(); });

    startupTimer1 = new QTimer(this);
    startupTimer1->setObjectName("startupTimer1");
    startupTimer1->setInterval(100);
    connect(startupTimer1, &QTimer::timeout, this, [this] { startupTimer1Timer(); });

    // Ctrl+M minimises the application wherever the focus is in this window.
    auto* minimise = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_M), this);
    connect(minimise, &QShortcut::activated, this, [] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible())
                window->showMinimized();
        }
    });
}

void TfrmVST::recreatePanel2()
{
    // A new native window: the old one goes, and with it every X11 child it still held.
    QRect geometry(0, 55, MinClientWidth, StoppedPanel2Height);
    bool visible = true;
    if (Panel2) {
        geometry = Panel2->geometry();
        visible = !Panel2->isHidden();
        delete Panel2;
    }
    Panel2 = new QFrame(this);
    Panel2->setObjectName("Panel2");
    Panel2->setAttribute(Qt::WA_NativeWindow);
    Panel2->setGeometry(geometry);
    Panel2->setVisible(visible);
    if (GroupBox1 && !GroupBox1->isHidden())
        Panel2->lower();
}

void TfrmVST::setClientSize(int width, int height)
{
    setFixedSize(width, height);
}

void TfrmVST::setPanel2Size(int width, int height)
{
    if (Panel2->size() == QSize(width, height))
        return;
    Panel2->resize(width, height);
    Panel2Resize();
}

void TfrmVST::setWindowColor(const QColor& colour)
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colour);
    setPalette(palette);
    setAutoFillBackground(true);
}

void TfrmVST::setPlayPicture(bool pauseShown)
{
    btnPlay->setIcon(vt::vst::TransportPicture(pauseShown ? ImagePause : ImageStart));
    btnPlay->setToolTip(pauseShown ? "Pause" : "Start");
    btnPlay->setProperty("ImageIndex", pauseShown ? ImagePause : ImageStart);
}

void TfrmVST::applyEnabledSet(bool running)
{
    PluginEdit->setEnabled(!running);
    Button1->setEnabled(!running);
    Edit1->setEnabled(!running);
    UpDown1->setEnabled(!running);
    LoadBtn->setEnabled(running);
    SaveBtn->setEnabled(running);
    btnUi->setEnabled(running && SlotRun[FTag].SlotPluginInfo.hasEditor != 0);
    if (running)
        btnPlay->setChecked(true);
    else
        btnStop->setChecked(true);
}

void TfrmVST::embedEditor()
{
    BASS_VST_EmbedEditor(SlotRun[FTag].SlotPluginHandle, static_cast<uintptr_t>(Panel2->winId()));
}

void TfrmVST::closeEditor()
{
    BASS_VST_EmbedEditor(SlotRun[FTag].SlotPluginHandle, 0);
}

QString TfrmVST::pluginDialogFolder()
{
    return QString::fromStdString(SettingsLocation::pluginFolder());
}

QString TfrmVST::settingsDialogFolder()
{
    return QString::fromStdString(SettingsLocation::banksFolder());
}

QStringList TfrmVST::pluginSideBarFolders()
{
    QStringList folders{pluginDialogFolder()};
    for (const QString& folder :
         {QString("/usr/lib/vst"), QString("/usr/local/lib/vst"), QDir::homePath() + "/.vst"}) {
        if (QFileInfo(folder).isDir())
            folders << folder;
    }
    return folders;
}

// ---- creation, showing, closing

void TfrmVST::FormCreate()
{
    TEffectSlot& slot = EffectSlot[FTag];
    TSlotRun& run = SlotRun[FTag];

    // Colour and place.
    setWindowColor(SlotWindowColor(FTag));
    if (slot.SlotWindowPosValid) {
        move(slot.SlotWindowPos);
    } else if (SlotHost.MainWindow) {
        const QRect main = SlotHost.MainWindow->frameGeometry();
        move(main.center() - QPoint(width() / 2, height() / 2));
    }

    // Path and priority of the slot.
    PluginEdit->setText(QString::fromStdString(slot.SlotPluginPath));
    UpDown1->setPosition(slot.SlotPriority);

    // The plug-ins go on the output stream; without it there is nothing to do.
    if (SlotOutputStream() == 0) {
        warn("VST Plugins cannot be used!\r\nBass is not initialized.");
        FClosing = true;
        FormClose();
        deleteLater();
        return;
    }
    if (!LoadBassVstLibrary(ExeFolder + "bass_vst.so")) {
        warn("Bass_vst.so cannot be loaded!");
        FClosing = true;
        FormClose();
        deleteLater();
        return;
    }
    // Plug-in trial verdicts go where this copy of the program keeps its caches.
    if (BASS_VST_SetProbeCacheFolder)
        BASS_VST_SetProbeCacheFolder(SettingsLocation::pluginCacheFolder().c_str());

    UnloadTicks = 0;
    UpDown1->setGeometry(UpDown1->x(), 23, UpDown1->width(), 25);
    CheckBox1->setChecked(slot.SlotAutoloadSettings);
    CheckBox2->setChecked(slot.SlotAutoloadAtOn);

    // A window reopened for a running plug-in shows it again.
    if (SlotRunning(FTag)) {
        const BASS_VST_INFO& info = run.SlotPluginInfo;
        if (info.hasEditor) {
            FitToEditor(int(info.editorWidth), int(info.editorHeight));
            GroupBox1->hide();
            Panel2->show();
            waitMs(20);
            embedEditor();
        }
        if (!info.hasEditor || run.SlotGeneralView)
            ShowGeneralView();
        setWindowTitle(PluginCaption());
        applyEnabledSet(true);
        setPlayPicture(BASS_VST_GetBypass(run.SlotPluginHandle) == 0);
        btnPlay->setChecked(true);
    }
}

void TfrmVST::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfrmVST::FormShow()
{
    UpDown1->setGeometry(UpDown1->x(), 23, UpDown1->width(), 25);
    startupTimer1->start();
    EffectSlot[FTag].SlotVisible = true;
}

void TfrmVST::startupTimer1Timer()
{
    startupTimer1->stop();
    if (!SlotRun[FTag].SlotGeneralView)
        PickEditorColor();
}

void TfrmVST::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept();
}

void TfrmVST::FormClose()
{
    if (SlotRunning(FTag))
        closeEditor();
    EffectSlot[FTag].SlotVisible = false;
}

void TfrmVST::FormDestroy()
{
    if (FDestroyed)
        return;
    FDestroyed = true;
    TEffectSlot& slot = EffectSlot[FTag];
    slot.SlotWindowPos = pos();
    slot.SlotWindowPosValid = true;
    VstUnloadTimer->stop();
    slot.SlotPluginPath = PluginEdit->text().toStdString();
    slot.SlotPriority = static_cast<int16_t>(UpDown1->Position());
    if (SlotRun[FTag].SlotWindow == this)
        SlotRun[FTag].SlotWindow = nullptr;
    // The plug-in keeps running without its editor.
    if (SlotRunning(FTag))
        closeEditor();
}

// ---- header

void TfrmVST::Button1Click()
{
    const QString chosen = ChoosePluginFile(this, dialogInitialFile(PluginEdit->text()));
    if (!chosen.isEmpty())
        PluginEdit->setText(chosen);
}

void TfrmVST::CheckBox1Click()
{
    EffectSlot[FTag].SlotAutoloadSettings = CheckBox1->isChecked();
}

void TfrmVST::CheckBox2Click()
{
    EffectSlot[FTag].SlotAutoloadAtOn = CheckBox2->isChecked();
}

// ---- transport

void TfrmVST::Button2Click()
{
    TEffectSlot& slot = EffectSlot[FTag];
    TSlotRun& run = SlotRun[FTag];

    // A start cancels the unload poll.
    UnloadTicks = 0;
    VstUnloadTimer->stop();
    Label1->setText("VST Plugin");

    const QString path = PluginEdit->text();
    if (SlotOutputStream() == 0 || !PluginPathUsable(path)) {
        // Nothing starts; the pressed button goes back to the slot's state.
        if (SlotRunning(FTag))
            btnPlay->setChecked(true);
        else
            btnStop->setChecked(true);
        return;
    }

    SetAffinity(1);
    try {
        if (SlotRunning(FTag)) {
            // Pause or resume.
            if (BASS_VST_GetBypass(run.SlotPluginHandle) != 0) {
                setPlayPicture(true);
                btnPlay->setChecked(true);
                BASS_VST_SetBypass(run.SlotPluginHandle, 0);
            } else {
                setPlayPicture(false);
                btnPlay->setChecked(true);
                BASS_VST_SetBypass(run.SlotPluginHandle, -1);
            }
            waitMs(10);
        } else {
            // Start.
            std::memset(&run.SlotPluginInfo, 0, sizeof run.SlotPluginInfo);
            const QByteArray file = path.toLocal8Bit();
            run.SlotPluginHandle = BASS_VST_ChannelSetDSP(SlotOutputStream(), file.constData(), 0,
                                                          UpDown1->Position());
            slot.SlotPluginPath = path.toStdString();
            slot.SlotPriority = static_cast<int16_t>(UpDown1->Position());
            waitMs(10);
            if (run.SlotPluginHandle == 0) {
                btnStop->setChecked(true);
                QString why;
                if (BASS_VST_ErrorGetText && BASS_VST_ErrorGetText() && *BASS_VST_ErrorGetText()
                    && BASS_VST_ErrorGetCode && BASS_VST_ErrorGetCode() == BASS_VST_ERROR_FEATURE)
                    why = "\r\nIt requires a host feature Veltrane lacks: " + QString::fromUtf8(BASS_VST_ErrorGetText());
                warn(messageSlot(FTag) + " cannot be loaded!\r\n"
                     "Make sure you selected a valid 64 bit VST plugin." + why);
                SetAffinity(Platform::AllProcessorsMask());
                return;
            }
            BASS_VST_GetInfo(run.SlotPluginHandle, &run.SlotPluginInfo);
            BASS_VST_INFO& info = run.SlotPluginInfo;

            // An editor as large as the screen is not fitted before it opens.
            const QSize screen = QGuiApplication::primaryScreen()->size();
            if (!(info.editorWidth < DWORD(screen.width()) && info.editorHeight < DWORD(screen.height()))) {
                info.editorWidth = 0;
                info.editorHeight = 0;
            }
            if (info.editorWidth != 0 && info.editorHeight != 0 && info.hasEditor) {
                FitToEditor(int(info.editorWidth), int(info.editorHeight));
                waitMs(10);
            }
            if (info.hasEditor) {
                GroupBox1->hide();
                Panel2->show();
                embedEditor();
                BASS_VST_GetInfo(run.SlotPluginHandle, &info);
                if (int(info.editorWidth) != Panel2->width() || int(info.editorHeight) != Panel2->height()) {
                    BASS_VST_GetInfo(run.SlotPluginHandle, &info);
                    FitToEditor(int(info.editorWidth), int(info.editorHeight));
                    waitMs(10);
                }
            }
            if (!info.hasEditor || run.SlotGeneralView)
                ShowGeneralView();

            setWindowTitle(PluginCaption());
            if (QAction* item = SlotHost.MenuItems[FTag])
                item->setText(ReplaceAll(windowTitle(), "&", "&&"));

            setPlayPicture(true);
            btnPlay->setChecked(true);
            applyEnabledSet(true);
            waitMs(10);

            // The last settings file follows the start.
            const QString settingsFile = QString::fromStdString(slot.SlotSettingsFile);
            if (!settingsFile.isEmpty() && (QFileInfo(settingsFile).isFile() || QFileInfo(settingsFile).isDir())
                && slot.SlotAutoloadSettings) {
                if (QTimer* timer = SlotHost.Timers[FTag])
                    timer->start();
            }

            QCoreApplication::processEvents();
            if (!run.SlotGeneralView)
                PickEditorColor();
        }
    } catch (const std::exception&) {
        // Swallowed: the slot shows what it reached.
    }
    SetAffinity(Platform::AllProcessorsMask());
}

void TfrmVST::Button3Click()
{
    TSlotRun& run = SlotRun[FTag];
    if (!SlotRunning(FTag)) {
        btnStop->setChecked(true);
        return;
    }
    SetAffinity(1);
    try {
        GroupBox1->hide();
        Panel2->show();
        setClientSize(MinClientWidth, GeneralClientHeight);
        applyEnabledSet(false);
        std::memset(&run.SlotPluginInfo, 0, sizeof run.SlotPluginInfo);

        QAction* item = SlotHost.MenuItems[FTag];
        const QString name = item ? item->objectName() : QString("Effect_%1").arg(FTag + 1);
        setWindowTitle(name);
        if (item)
            item->setText(name);

        setPlayPicture(false);
        btnStop->setChecked(true);
        closeEditor();
        waitMs(5);

        recreatePanel2();
        setPanel2Size(MinClientWidth, StoppedPanel2Height);
        setClientSize(MinClientWidth, GeneralClientHeight);
        waitMs(5);

        BASS_VST_ChannelRemoveDSP(SlotOutputStream(), run.SlotPluginHandle);
        waitMs(5);

        VstUnloadTimer->start();
        Label1->setText("Unload pending...");
    } catch (const std::exception&) {
        warn(messageSlot(FTag) + " cannot be properly unloaded!");
    }
    SetAffinity(Platform::AllProcessorsMask());
}

void TfrmVST::VstUnloadTimerTimer()
{
    UnloadTicks += 1;
    const QString path = QString::fromStdString(EffectSlot[FTag].SlotPluginPath);
    // A library kept mapped for a thread its plug-in left running counts as gone.
    const bool kept = BASS_VST_IsLibraryKept && BASS_VST_IsLibraryKept(path.toLocal8Bit().constData());
    if (!Platform::IsLibraryLoaded(path) || kept || UnloadTicks >= 200) {
        VstUnloadTimer->stop();
        Label1->setText("VST Plugin");
        UnloadTicks = 0;
    }
}

// ---- settings files

void TfrmVST::SaveBtnClick()
{
    TEffectSlot& slot = EffectSlot[FTag];
    const TSlotRun& run = SlotRun[FTag];

    // The dialog starts on the remembered file.
    const QString chosen = ChooseSettingsFile(this, dialogInitialFile(QString::fromStdString(slot.SlotSettingsFile)), true);
    if (chosen.isEmpty())
        return;

    try {
        const DWORD vst = run.SlotPluginHandle;
        if (keepsSettingsBundle(vst)) {
            // A bundle folder NAME.lv2 with manifest.ttl and NAME.ttl (a bank suffix the dialog
            // added gives way).
            QString folder = settingsBundleFolder(chosen);
            if (folder.endsWith(".fxb") || folder.endsWith(".bin"))
                folder.chop(4);
            if (!folder.endsWith(".lv2"))
                folder += ".lv2";
            if (!BASS_VST_SaveSettingsBundle
                || !BASS_VST_SaveSettingsBundle(vst, QFile::encodeName(folder).constData()))
                throw std::runtime_error("settings bundle not written");
            slot.SlotSettingsFile = folder.toStdString();
            return;
        }
        const uint32_t id = run.SlotPluginInfo.uniqueID;
        const uint32_t version = run.SlotPluginInfo.effectVersion;
        const int programs = std::max(0, BASS_VST_GetProgramCount(vst));
        TBankBytes file;
        DWORD length = 0;
        if (const char* data = BASS_VST_GetChunk(vst, 0, &length)) {
            // The plug-in's own data, behind an opaque bank header.
            AppendOpaqueBankHeader(file, id, version, uint32_t(programs), length);
            file.insert(file.end(), data, data + length);
        } else {
            // Every program, its name and its values, behind a regular bank header.
            const int params = std::max(0, BASS_VST_GetParamCount(vst));
            AppendRegularBankHeader(file, id, version, uint32_t(programs), uint32_t(params));
            for (int p = 0; p < programs; ++p) {
                const char* name = BASS_VST_GetProgramName(vst, p);
                AppendProgramRecordHeader(file, id, version, uint32_t(params), name ? name : "");
                const std::vector<float> values = programValues(vst, p, params);
                AppendBigEndianFloats(file, values.data(), values.size());
            }
        }
        // Written beside the chosen file and renamed over it: a failed save keeps the old file.
        const std::string_view bytes(reinterpret_cast<const char*>(file.data()), file.size());
        if (ReplaceFile(QFile::encodeName(chosen).toStdString(), bytes))
            throw std::runtime_error("settings file not written");
        slot.SlotSettingsFile = chosen.toStdString();
    } catch (const std::exception&) {
        warn("Cannot save " + messageSlot(FTag) + " settings!");
    }
}

void TfrmVST::LoadBtnClick()
{
    TEffectSlot& slot = EffectSlot[FTag];
    const QString chosen = ChooseSettingsFile(this, dialogInitialFile(QString::fromStdString(slot.SlotSettingsFile)), false);
    if (chosen.isEmpty())
        return;
    if (!ReadSettingsFile(FTag, chosen))
        return;
    slot.SlotSettingsFile = chosen.toStdString();
    ListBox1Click();
}

// ---- sizing and colour

void TfrmVST::FitToEditor(int width, int height)
{
    setPanel2Size(width, height);
    setClientSize(std::max(width, MinClientWidth), height + Panel1->height() + Bevel3->height());
}

void TfrmVST::Panel2Resize()
{
    const int clientWidth = std::max(MinClientWidth, Panel2->width());
    setClientSize(clientWidth, Panel1->height() + Bevel3->height() + Panel2->height());
    Panel2->move((clientWidth - Panel2->width()) / 2, Panel2->y());
}

void TfrmVST::PickEditorColor()
{
    const unsigned long editor = vt::vst::FirstChildWindow(static_cast<unsigned long>(Panel2->winId()));
    if (!editor)
        return;
    QColor colour;
    if (!Platform::ReadWindowPixel(editor, 3, 3, &colour))
        return;
    setWindowColor(colour);
    SlotRun[FTag].SlotColor = colour;
}

QString TfrmVST::PluginCaption() const
{
    const BASS_VST_INFO& info = SlotRun[FTag].SlotPluginInfo;
    QString name = infoText(info.productName, sizeof info.productName);
    if (name.isEmpty())
        name = infoText(info.effectName, sizeof info.effectName);
    if (name.isEmpty())
        name = infoText(info.vendorName, sizeof info.vendorName);
    if (name.isEmpty())
        return windowTitle();
    const QString version = FileVersionText(QString::fromStdString(EffectSlot[FTag].SlotPluginPath));
    return version.isEmpty() ? name : name + " " + version;
}

// ---- general view

void TfrmVST::ShowGeneralView()
{
    const DWORD vst = SlotRun[FTag].SlotPluginHandle;
    setWindowColor(QApplication::palette().color(QPalette::Button));
    Panel2->hide();
    GroupBox1->show();
    GroupBox1->raise();
    setClientSize(MinClientWidth, GeneralClientHeight);
    lblValue->clear();

    ListBox1->clear();
    ListBox1->setUpdatesEnabled(false);
    const int params = BASS_VST_GetParamCount(vst);
    for (int i = 0; i < params; ++i) {
        BASS_VST_PARAM_INFO param;
        std::memset(&param, 0, sizeof param);
        BASS_VST_GetParamInfo(vst, i, &param);
        auto* item = new QListWidgetItem(QString("%1. %2").arg(i).arg(infoText(param.name, sizeof param.name)));
        item->setSizeHint(QSize(0, 13));
        ListBox1->addItem(item);
    }
    ListBox1->setUpdatesEnabled(true);

    ListBox2->clear();
    ListBox2->setUpdatesEnabled(false);
    const int programs = BASS_VST_GetProgramCount(vst);
    for (int i = 0; i < programs; ++i) {
        const char* name = BASS_VST_GetProgramName(vst, i);
        auto* item = new QListWidgetItem(QString("%1. %2").arg(i).arg(name ? QString::fromUtf8(name) : QString()));
        item->setSizeHint(QSize(0, 13));
        ListBox2->addItem(item);
    }
    ListBox2->setUpdatesEnabled(true);

    if (ListBox2->count() > 0)
        ListBox2->setCurrentRow(BASS_VST_GetProgram(vst));
    if (ListBox1->count() > 0) {
        ListBox1->setCurrentRow(0);
        ListBox1Click();
    }
}

void TfrmVST::showValueText(int index)
{
    const DWORD vst = SlotRun[FTag].SlotPluginHandle;
    BASS_VST_PARAM_INFO param;
    std::memset(&param, 0, sizeof param);
    BASS_VST_GetParamInfo(vst, index, &param);
    const QString display = infoText(param.display, sizeof param.display);
    if (!display.isEmpty())
        lblValue->setText(display + " " + infoText(param.unit, sizeof param.unit));
    else
        lblValue->setText(QString::number(double(BASS_VST_GetParam(vst, index)), 'f', 3));
}

void TfrmVST::ListBox1Click()
{
    const int index = ListBox1->currentRow();
    if (index < 0)
        return;
    const float value = BASS_VST_GetParam(SlotRun[FTag].SlotPluginHandle, index);
    // Moving the slider writes its value back (tbvalueChange), on the 0.001 grid.
    tbvalue->setPosition(1000 - vt::ui::RoundHalfEven(double(value) * 1000.0));
    showValueText(index);
}

void TfrmVST::tbvalueChange()
{
    const int index = ListBox1->currentRow();
    if (index < 0)
        return;
    const float value = static_cast<float>((1000 - tbvalue->Position()) / 1000.0);
    BASS_VST_SetParam(SlotRun[FTag].SlotPluginHandle, index, value);
    showValueText(index);
}

void TfrmVST::ListBox2Click()
{
    const int index = ListBox2->currentRow();
    if (index < 0)
        return;
    const DWORD vst = SlotRun[FTag].SlotPluginHandle;
    BASS_VST_SetProgram(vst, index);
    ListBox2->setCurrentRow(BASS_VST_GetProgram(vst));
    if (ListBox1->count() > 0)
        ListBox1Click();
}

void TfrmVST::btnUiClick()
{
    TSlotRun& run = SlotRun[FTag];
    run.SlotGeneralView = !run.SlotGeneralView;
    if (run.SlotGeneralView) {
        ShowGeneralView();
        return;
    }
    BASS_VST_GetInfo(run.SlotPluginHandle, &run.SlotPluginInfo);
    const BASS_VST_INFO& info = run.SlotPluginInfo;
    if (info.editorWidth != 0 && info.editorHeight != 0 && info.hasEditor) {
        GroupBox1->hide();
        Panel2->show();
        FitToEditor(int(info.editorWidth), int(info.editorHeight));
        QCoreApplication::processEvents();
        PickEditorColor();
    }
}
