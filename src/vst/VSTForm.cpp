// The plug-in window of one effect slot: header, transport, editor panel and general view.
#include "VSTForm.h"

#include "ContrastInk.h"
#include "EditorWindow.h"
#include "EffectSlotRun.h"
#include "EffectSlotState.h"
#include "MyTrackBar.h"
#include "PluginListDialog.h"
#include "PresetBundleDialog.h"
#include "SettingsLocation.h"
#include "SlotWindowPlace.h"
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
#include <QFontMetrics>
#include <QFrame>
#include <QSignalBlocker>
#include <QRegularExpression>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QAbstractItemView>
#include <QAction>
#include <QUrl>


#include <algorithm>
#include <cstring>
#include <exception>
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

// What a file dialog opens on: a path with a folder part (absolute), or one that names an
// existing file.
QString dialogInitialFile(const QString& path)
{
    return QDir::isAbsolutePath(path) || QFileInfo(path).isFile() ? path : QString();
}

QString defaultChoosePluginFile(QWidget* parent, const QString& initialFile)
{
    QFileDialog dialog(parent, "Open");
    TfrmVST::preparePluginDialog(dialog);
    if (!initialFile.isEmpty())
        dialog.selectFile(initialFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

QString defaultChooseSettingsFile(QWidget* parent, const QString& initialFile, bool save)
{
    // A slot whose plug-in keeps its settings as a bundle (LV2) chooses bundle folders.
    if (const auto* form = dynamic_cast<const TfrmVST*>(parent); form && SlotChain().keepsSettingsBundle(form->Tag()))
        return ChoosePresetBundle(parent, TfrmVST::settingsDialogFolder(), initialFile, save);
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

}  // namespace

bool ReadSettingsFile(int slot, const QString& path)
{
    const QString cannotLoad = "Cannot load " + SlotMessageName(slot) + " settings!";
    // A plug-in that keeps its settings as a bundle folder (LV2: a preset bundle) reads it itself,
    // refusing a damaged one whole.
    if (SlotChain().keepsSettingsBundle(slot)) {
        if (!SlotChain().readSettingsBundle(slot, QFile::encodeName(settingsBundleFolder(path)).toStdString())) {
            ShowSlotWarning(cannotLoad);
            return false;
        }
        return true;
    }
    try {
        // The chain reads the file whole and checks it before the plug-in gets anything: a raw
        // chunk file, an opaque bank or a regular bank.
        switch (SlotChain().readSettingsFile(slot, QFile::encodeName(path).toStdString())) {
        case TSettingsRead::Applied:
            return true;
        case TSettingsRead::NotForPlugin:
            ShowSlotWarning("The settings file " + QFileInfo(path).fileName() + " is not for " + SlotMessageName(slot) + " !");
            return false;
        case TSettingsRead::OtherFormat:
            return false;
        case TSettingsRead::Unreadable:
            break;
        }
    } catch (const std::exception&) {
        // Memory for the file's bytes ran out.
    }
    ShowSlotWarning(cannotLoad);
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
    // The controls live on a client area in a scroll area that fills the window: a window cut
    // to the screen scrolls the rest (a large editor).
    FScroll = new QScrollArea(this);
    FScroll->setObjectName("ClientScroll");
    FScroll->setFrameShape(QFrame::NoFrame);
    FScroll->setBackgroundRole(QPalette::Window);
    FScroll->viewport()->setBackgroundRole(QPalette::Window);
    FClient = new QWidget;
    FClient->setObjectName("ClientArea");
    FScroll->setWidget(FClient);
    setClientSize(MinClientWidth, GeneralClientHeight);

    Panel1 = new QFrame(FClient);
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
    PluginEdit->setGeometry(8, 26, 175, 23);

    btnList = new QPushButton("List", Panel1);
    btnList->setObjectName("btnList");
    btnList->setGeometry(185, 25, 34, 25);
    btnList->setToolTip("Choose from the installed plugins");
    connect(btnList, &QPushButton::clicked, this, [this] { btnListClick(); });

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
    btnStop->setIcon(vt::vst::TransportPicture(ImageStop, palette().color(QPalette::Window)));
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

    Bevel3 = new QFrame(FClient);
    Bevel3->setObjectName("Bevel3");
    Bevel3->setFrameShape(QFrame::HLine);
    Bevel3->setFrameShadow(QFrame::Sunken);
    Bevel3->setGeometry(0, 54, MinClientWidth, 1);

    Panel2 = nullptr;
    recreatePanel2();
    Panel2->setGeometry(0, 55, MinClientWidth, StoppedPanel2Height);

    GroupBox1 = new QGroupBox("Plugin Settings", FClient);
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
    // The current item selects, whether the mouse or the keyboard moved it; Enter selects again.
    connect(ListBox2, &QListWidget::currentRowChanged, this, [this] { ListBox2Click(); });
    connect(ListBox2, &QListWidget::itemActivated, this, [this] { ListBox2Click(); });

    Label2 = new QLabel("Parameters:", GroupBox1);
    Label2->setObjectName("Label2");
    Label2->move(168, 18);
    ListBox1 = new QListWidget(GroupBox1);
    ListBox1->setObjectName("ListBox1");
    ListBox1->setGeometry(168, 34, 169, 172);
    ListBox1->setUniformItemSizes(true);
    connect(ListBox1, &QListWidget::currentRowChanged, this, [this] { ListBox1Click(); });
    connect(ListBox1, &QListWidget::itemActivated, this, [this] { ListBox1Click(); });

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
    lblValue->setWordWrap(false); // one line: a long text is drawn smaller (showValueText)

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
    Panel2 = new QFrame(FClient);
    Panel2->setObjectName("Panel2");
    Panel2->setAttribute(Qt::WA_NativeWindow);
    Panel2->setGeometry(geometry);
    Panel2->setVisible(visible);
    if (GroupBox1 && !GroupBox1->isHidden())
        Panel2->lower();
}

void TfrmVST::setClientSize(int width, int height)
{
    FClient->setFixedSize(width, height);
    // A window larger than its screen's free area is cut to it; the client area scrolls.
    const QRect area = vt::vst::AvailableAreaFor(frameGeometry());
    const QSize frame = frameGeometry().size() - size();
    QSize window(width, height);
    if (!area.isEmpty())
        window = window.boundedTo(area.size() - frame);
    setFixedSize(window);
    FScroll->setGeometry(0, 0, window.width(), window.height());
    keepOnScreen();
}

void TfrmVST::keepOnScreen()
{
    const QRect frame = frameGeometry();
    const QRect area = vt::vst::AvailableAreaFor(frame);
    if (area.isEmpty())
        return;
    const QPoint place = vt::vst::KeepInside(frame, area);
    if (place != frame.topLeft())
        move(place);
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
    // The texts and check boxes on the window's colour, and the transport pictures, in an ink
    // that stays readable on it (the buttons keep their own colours).
    palette.setColor(QPalette::WindowText, vt::vst::ContrastingInk(colour));
    setPalette(palette);
    setAutoFillBackground(true);
    // The transport buttons draw no panel of their own, whose colour would not follow the
    // window's: the pressed one is framed in the ink instead.
    const QString transportLook = QString("QToolButton { border: 1px solid transparent; border-radius: 2px;"
                                          " background: transparent; padding: 1px; }"
                                          " QToolButton:checked { border-color: %1; }")
                                      .arg(vt::vst::ContrastingInk(colour).name());
    btnPlay->setStyleSheet(transportLook);
    btnStop->setStyleSheet(transportLook);
    btnStop->setIcon(vt::vst::TransportPicture(ImageStop, colour));
    setPlayPicture(btnPlay->property("ImageIndex").toInt() == ImagePause);
}

void TfrmVST::setPlayPicture(bool pauseShown)
{
    btnPlay->setIcon(vt::vst::TransportPicture(pauseShown ? ImagePause : ImageStart, palette().color(QPalette::Window)));
    btnPlay->setToolTip(pauseShown ? "Pause" : "Start");
    btnPlay->setProperty("ImageIndex", pauseShown ? ImagePause : ImageStart);
}

void TfrmVST::applyEnabledSet(bool running)
{
    PluginEdit->setEnabled(!running);
    Button1->setEnabled(!running);
    btnList->setEnabled(!running);
    Edit1->setEnabled(!running);
    UpDown1->setEnabled(!running);
    LoadBtn->setEnabled(running);
    SaveBtn->setEnabled(running);
    btnUi->setEnabled(running && SlotChain().info(FTag).hasEditor != 0);
    // A plug-in whose own UI cannot be embedded says why on the button.
    const QString note = running ? QString::fromStdString(SlotChain().editorNote(FTag)) : QString();
    btnUi->setToolTip(note.isEmpty() ? "Switch between Plugin Editor and General UI" : note);
    if (running)
        btnPlay->setChecked(true);
    else
        btnStop->setChecked(true);
}

void TfrmVST::embedEditor()
{
    SlotChain().embedEditor(FTag, static_cast<uintptr_t>(Panel2->winId()));
}

void TfrmVST::closeEditor()
{
    SlotChain().closeEditor(FTag);
}

QString TfrmVST::pluginDialogFolder()
{
    return QString::fromStdString(TSettingsLocation::pluginFolder());
}

QString TfrmVST::settingsDialogFolder()
{
    return QString::fromStdString(TSettingsLocation::banksFolder());
}

QStringList TfrmVST::pluginSideBarFolders()
{
    // Each folder once, however it is spelled or linked.
    QStringList folders;
    QStringList seen;
    for (const QString& folder : {pluginDialogFolder(), QString("/usr/lib/vst"), QString("/usr/local/lib/vst"),
                                  QDir::homePath() + "/.vst"}) {
        const QFileInfo info(folder);
        // The program's own folder is always offered first; the others where they exist.
        if (!info.isDir() && !folders.isEmpty())
            continue;
        const QString canonical = info.isDir() ? info.canonicalFilePath() : info.absoluteFilePath();
        if (seen.contains(canonical))
            continue;
        seen << canonical;
        folders << folder;
    }
    return folders;
}

void TfrmVST::preparePluginDialog(QFileDialog& dialog)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog); // the side bar below is Qt's own
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({"VST plugin (*.so)", "All Files (*)"});
    dialog.setDirectory(pluginDialogFolder());
    const QStringList folders = pluginSideBarFolders();
    QList<QUrl> places;
    for (const QString& folder : folders)
        places << QUrl::fromLocalFile(folder);
    dialog.setSidebarUrls(places);
    // The side bar would name two folders by their last parts alone ("VST" and "vst"): the
    // program's own is named as such, the others by their whole path.
    if (auto* sideBar = dialog.findChild<QAbstractItemView*>("sidebar")) {
        QAbstractItemModel* model = sideBar->model();
        const QString own = QFileInfo(pluginDialogFolder()).canonicalFilePath();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            const QString path = QFileInfo(model->data(index, Qt::ToolTipRole).toString()).canonicalFilePath();
            const QUrl url = model->data(index, Qt::UserRole + 1).toUrl();
            const QString folder = url.isLocalFile() ? url.toLocalFile() : path;
            if (folder.isEmpty())
                continue;
            const QString canonical = QFileInfo(folder).canonicalFilePath();
            model->setData(index, canonical == own ? QString("Veltrane plug-ins") : QDir::cleanPath(folder),
                           Qt::DisplayRole);
        }
    }
}

// ---- creation, showing, closing

void TfrmVST::FormCreate()
{
    TEffectSlot& slot = EffectSlot[FTag];
    TSlotRun& run = SlotRun[FTag];

    // Colour and place.
    setWindowColor(SlotWindowColor(FTag));
    if (slot.SlotWindowPosValid) {
        // Where it was, brought back onto a screen when that place is off every screen now.
        move(slot.SlotWindowPos);
        keepOnScreen();
    } else if (SlotHost.MainWindow) {
        // Beside the main window, never over its buttons.
        const QRect main = SlotHost.MainWindow->frameGeometry();
        move(vt::vst::PlaceBeside(main, frameGeometry().size(), vt::vst::AvailableAreaFor(main)));
    }

    // Path and priority of the slot.
    PluginEdit->setText(QString::fromStdString(slot.SlotPluginPath));
    UpDown1->setPosition(slot.SlotPriority);

    // The plug-ins go on the output stream; without it there is nothing to do.
    if (SlotOutputStream() == 0) {
        ShowSlotWarning("VST Plugins cannot be used!\r\nBass is not initialized.");
        FClosing = true;
        FormClose();
        deleteLater();
        return;
    }
    if (!BindSlotLibrary()) {
        ShowSlotWarning("Bass_vst.so cannot be loaded!");
        FClosing = true;
        FormClose();
        deleteLater();
        return;
    }

    UnloadTicks = 0;
    UpDown1->setGeometry(UpDown1->x(), 23, UpDown1->width(), 25);
    CheckBox1->setChecked(slot.SlotAutoloadSettings);
    CheckBox2->setChecked(slot.SlotAutoloadAtOn);

    // A window made for a running plug-in (reopened, or after a start without a window) shows
    // it.
    if (SlotRunning(FTag)) {
        const BASS_VST_INFO& info = SlotChain().info(FTag);
        if (info.hasEditor) {
            FitToEditor(int(info.editorWidth), int(info.editorHeight));
            GroupBox1->hide();
            Panel2->show();
            waitMs(20);
            embedEditor();
            // A plug-in started without a window reports its editor's size once it is open.
            const BASS_VST_INFO& opened = SlotChain().refreshInfo(FTag);
            if (int(opened.editorWidth) != Panel2->width() || int(opened.editorHeight) != Panel2->height())
                FitToEditor(int(opened.editorWidth), int(opened.editorHeight));
        }
        if (!info.hasEditor || run.SlotGeneralView)
            ShowGeneralView();
        setWindowTitle(PluginCaption());
        applyEnabledSet(true);
        setPlayPicture(!SlotChain().paused(FTag));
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
    keepOnScreen();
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

void TfrmVST::btnListClick()
{
    const QString chosen = TfrmPluginList::choose(this, PluginEdit->text());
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
    const TSlotRun& run = SlotRun[FTag];
    vt::effects::TEffectChain& chain = SlotChain();

    // 1. A start cancels the unload poll.
    UnloadTicks = 0;
    VstUnloadTimer->stop();
    Label1->setText("VST Plugin");

    // 2. No stream or no file: nothing starts; the pressed button goes back to the slot's state.
    const QString path = PluginEdit->text();
    if (SlotOutputStream() == 0 || !PluginPathUsable(path)) {
        if (SlotRunning(FTag))
            btnPlay->setChecked(true);
        else
            btnStop->setChecked(true);
        return;
    }

    // 3. The first processor only, until the end.
    SetAffinity(1);
    try {
        if (SlotRunning(FTag)) {
            // 4. Pause or resume.
            if (chain.paused(FTag)) {
                setPlayPicture(true);
                btnPlay->setChecked(true);
                chain.resume(FTag);
            } else {
                setPlayPicture(false);
                btnPlay->setChecked(true);
                chain.pause(FTag);
            }
            waitMs(10);
        } else {
            // 5a-b, e. The chain puts the plug-in on the stream and reads its information.
            const bool started = chain.start(FTag, QFile::encodeName(path).toStdString(), UpDown1->Position());
            // c. The slot keeps what started.
            slot.SlotPluginPath = path.toStdString();
            slot.SlotPriority = static_cast<int16_t>(UpDown1->Position());
            waitMs(10);
            // d. Refused.
            if (!started) {
                btnStop->setChecked(true);
                ShowSlotWarning(SlotRefusedMessage(FTag));
                SetAffinity(Platform::AllProcessorsMask());
                return;
            }
            BASS_VST_INFO info = chain.info(FTag);

            // f. An editor as large as the screen is not fitted before it opens.
            const QSize screen = QGuiApplication::primaryScreen()->size();
            if (!(info.editorWidth < DWORD(screen.width()) && info.editorHeight < DWORD(screen.height()))) {
                info.editorWidth = 0;
                info.editorHeight = 0;
            }
            // g. Fitted to the editor's size.
            if (info.editorWidth != 0 && info.editorHeight != 0 && info.hasEditor) {
                FitToEditor(int(info.editorWidth), int(info.editorHeight));
                waitMs(10);
            }
            // h. The editor opens in Panel2, and the window follows the size it reports then.
            if (info.hasEditor) {
                GroupBox1->hide();
                Panel2->show();
                embedEditor();
                info = chain.refreshInfo(FTag);
                if (int(info.editorWidth) != Panel2->width() || int(info.editorHeight) != Panel2->height()) {
                    info = chain.refreshInfo(FTag);
                    FitToEditor(int(info.editorWidth), int(info.editorHeight));
                    waitMs(10);
                }
            }
            // i. The general view.
            if (!info.hasEditor || run.SlotGeneralView)
                ShowGeneralView();

            // j. Caption of the window and of the menu item.
            setWindowTitle(PluginCaption());
            ShowCaptionInSlotMenu(FTag, windowTitle());

            // k. Running.
            setPlayPicture(true);
            btnPlay->setChecked(true);
            applyEnabledSet(true);
            waitMs(10);

            // l. The last settings file follows the start.
            ArmSlotSettingsReload(FTag);

            // m, n. The colour of the editor, once it is drawn.
            QCoreApplication::processEvents();
            if (!run.SlotGeneralView)
                PickEditorColor();
        }
    } catch (const std::exception&) {
        // Swallowed: the slot shows what it reached.
    }
    // 6. Every processor again.
    SetAffinity(Platform::AllProcessorsMask());
}

void TfrmVST::Button3Click()
{
    // 1. Only a running slot stops.
    if (!SlotRunning(FTag)) {
        btnStop->setChecked(true);
        return;
    }
    // 2. The first processor only, until the end.
    SetAffinity(1);
    try {
        // a, b. The stopped window.
        GroupBox1->hide();
        Panel2->show();
        setClientSize(MinClientWidth, GeneralClientHeight);
        applyEnabledSet(false);

        // d, e. Captions and transport.
        setWindowTitle(RestoreSlotMenuCaption(FTag));
        setPlayPicture(false);
        btnStop->setChecked(true);

        // f. The editor closes.
        closeEditor();
        waitMs(5);

        // g. A new panel window, without the editor's.
        recreatePanel2();
        setPanel2Size(MinClientWidth, StoppedPanel2Height);
        setClientSize(MinClientWidth, GeneralClientHeight);
        waitMs(5);

        // c, h. The chain takes the plug-in out; from here on the slot counts as stopped.
        SlotChain().stop(FTag);
        waitMs(5);

        // i. The poll for the library leaving the process.
        VstUnloadTimer->start();
        Label1->setText("Unload pending...");
    } catch (const std::exception&) {
        ShowSlotWarning(SlotMessageName(FTag) + " cannot be properly unloaded!");
    }
    // 4. Every processor again.
    SetAffinity(Platform::AllProcessorsMask());
}

void TfrmVST::VstUnloadTimerTimer()
{
    UnloadTicks += 1;
    const QString path = QString::fromStdString(EffectSlot[FTag].SlotPluginPath);
    // A library kept mapped for a thread its plug-in left running counts as gone.
    const bool kept = vt::effects::TEffectChain::libraryKept(QFile::encodeName(path).toStdString());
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

    // The dialog starts on the remembered file.
    const QString chosen = ChooseSettingsFile(this, dialogInitialFile(QString::fromStdString(slot.SlotSettingsFile)), true);
    if (chosen.isEmpty())
        return;

    try {
        if (SlotChain().keepsSettingsBundle(FTag)) {
            // A bundle folder NAME.lv2 with manifest.ttl and NAME.ttl (a bank suffix the dialog
            // added gives way).
            QString folder = settingsBundleFolder(chosen);
            if (folder.endsWith(".fxb") || folder.endsWith(".bin"))
                folder.chop(4);
            if (!folder.endsWith(".lv2"))
                folder += ".lv2";
            if (!SlotChain().writeSettingsBundle(FTag, QFile::encodeName(folder).toStdString()))
                throw std::runtime_error("settings bundle not written");
            slot.SlotSettingsFile = folder.toStdString();
            return;
        }
        // The chain writes the bank beside the chosen file and renames it over it: a failed
        // save keeps the old file.
        if (!SlotChain().writeBank(FTag, QFile::encodeName(chosen).toStdString()))
            throw std::runtime_error("settings file not written");
        slot.SlotSettingsFile = chosen.toStdString();
    } catch (const std::exception&) {
        ShowSlotWarning("Cannot save " + SlotMessageName(FTag) + " settings!");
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
    const unsigned long editor = Platform::FirstChildWindow(static_cast<unsigned long>(Panel2->winId()));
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
    const QString caption = SlotPluginCaption(FTag);
    return caption.isEmpty() ? windowTitle() : caption;
}

// ---- general view

void TfrmVST::ShowGeneralView()
{
    vt::effects::TEffectChain& chain = SlotChain();
    setWindowColor(QApplication::palette().color(QPalette::Button));
    Panel2->hide();
    GroupBox1->show();
    GroupBox1->raise();
    setClientSize(MinClientWidth, GeneralClientHeight);
    lblValue->clear();

    ListBox1->clear();
    ListBox1->setUpdatesEnabled(false);
    const int params = chain.paramCount(FTag);
    for (int i = 0; i < params; ++i) {
        const BASS_VST_PARAM_INFO param = chain.paramInfo(FTag, i);
        auto* item = new QListWidgetItem(QString("%1. %2").arg(i).arg(infoText(param.name, sizeof param.name)));
        item->setSizeHint(QSize(0, 13));
        ListBox1->addItem(item);
    }
    ListBox1->setUpdatesEnabled(true);

    ListBox2->clear();
    ListBox2->setUpdatesEnabled(false);
    const int programs = chain.programCount(FTag);
    for (int i = 0; i < programs; ++i) {
        const QString name = QString::fromStdString(chain.programName(FTag, i));
        auto* item = new QListWidgetItem(QString("%1. %2").arg(i).arg(name));
        item->setSizeHint(QSize(0, 13));
        ListBox2->addItem(item);
    }
    ListBox2->setUpdatesEnabled(true);

    // The lists show the plug-in's state: marking its program changes nothing.
    if (ListBox2->count() > 0) {
        const QSignalBlocker quiet(ListBox2);
        ListBox2->setCurrentRow(chain.program(FTag));
    }
    if (ListBox1->count() > 0) {
        {
            const QSignalBlocker quiet(ListBox1);
            ListBox1->setCurrentRow(0);
        }
        ListBox1Click();
    }
}

void TfrmVST::showValueText(int index)
{
    const BASS_VST_PARAM_INFO param = SlotChain().paramInfo(FTag, index);
    const QString display = infoText(param.display, sizeof param.display);
    const QString text = !display.isEmpty() ? display + " " + infoText(param.unit, sizeof param.unit)
                                            : QString::number(double(SlotChain().param(FTag, index)), 'f', 3);
    // One line: a text wider than the label is drawn in a smaller font, down to 8 pixels, and
    // only then cut short (the whole text is the label's hint).
    QFont font = this->font();
    for (int pixels = font.pixelSize(); pixels > 8; --pixels) {
        if (QFontMetrics(font).horizontalAdvance(text) <= lblValue->width())
            break;
        font.setPixelSize(pixels - 1);
    }
    lblValue->setFont(font);
    lblValue->setText(QFontMetrics(font).elidedText(text, Qt::ElideRight, lblValue->width()));
    lblValue->setToolTip(text);
}

void TfrmVST::ListBox1Click()
{
    const int index = ListBox1->currentRow();
    if (index < 0)
        return;
    const float value = SlotChain().param(FTag, index);
    // The slider shows the value; selecting a parameter never writes to it.
    FShowingParam = true;
    tbvalue->setPosition(1000 - vt::ui::RoundHalfEven(double(value) * 1000.0));
    FShowingParam = false;
    showValueText(index);
}

void TfrmVST::tbvalueChange()
{
    const int index = ListBox1->currentRow();
    if (index < 0 || FShowingParam)
        return;
    const float value = static_cast<float>((1000 - tbvalue->Position()) / 1000.0);
    SlotChain().setParam(FTag, index, value);
    showValueText(index);
}

void TfrmVST::ListBox2Click()
{
    const int index = ListBox2->currentRow();
    if (index < 0)
        return;
    SlotChain().setProgram(FTag, index);
    {
        const QSignalBlocker quiet(ListBox2);
        ListBox2->setCurrentRow(SlotChain().program(FTag));
    }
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
    const BASS_VST_INFO& info = SlotChain().refreshInfo(FTag);
    if (info.editorWidth != 0 && info.editorHeight != 0 && info.hasEditor) {
        GroupBox1->hide();
        Panel2->show();
        FitToEditor(int(info.editorWidth), int(info.editorHeight));
        QCoreApplication::processEvents();
        PickEditorColor();
    }
}
