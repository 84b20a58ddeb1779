// The plug-in window and the slot steps: autoload at ON, OFF, reopening, captions, the general
// view's lists and slider, sizes, and the slot state kept at exit.
#include "SlotFixture.h"

#include "MemIniFile.h"
#include "MyTrackBar.h"

#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace vt::test {
namespace {

using SlotWindowTest = SlotTest;

TEST(SlotText, ReplaceAllScansLeftToRightWithoutRescanning)
{
    struct Case {
        const char* text;
        const char* find;
        const char* replacement;
        const char* result;
    };
    const Case cases[] = {
        {"Bass & Treble", "&", "&&", "Bass && Treble"},
        {"&&", "&", "&&", "&&&&"},
        {"a&&b", "&&", "&", "a&b"},
        {"aaa", "aa", "a", "aa"},
        {"none", "&", "&&", "none"},
        {"", "&", "&&", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplaceAll(c.text, c.find, c.replacement), QString(c.result)) << c.text;
}

TEST_F(SlotWindowTest, NoWindowWithoutOutputStream)
{
    makeRoutedForm(false);
    EXPECT_EQ(openSlot(0), nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "VST Plugins cannot be used!\r\nBass is not initialized.");
    EXPECT_EQ(shown[0].icon, Platform::MessageIcon::Warning);
    EXPECT_FALSE(EffectSlot[0].SlotVisible);
}

TEST_F(SlotWindowTest, NewWindowShowsTheSlotStoppedWithItsPathAndPriority)
{
    EffectSlot[1].SlotPluginPath = "/some/where.so";
    EffectSlot[1].SlotPriority = 7;
    EffectSlot[1].SlotAutoloadAtOn = true;
    makeRoutedForm();
    TfrmVST* w = openSlot(1);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), "Effect_2");
    EXPECT_EQ(w->PluginEdit->text(), "/some/where.so");
    EXPECT_EQ(w->Edit1->text(), "7");
    EXPECT_TRUE(w->CheckBox2->isChecked());
    EXPECT_FALSE(w->CheckBox1->isChecked());
    EXPECT_TRUE(w->btnStop->isChecked());
    EXPECT_EQ(w->btnPlay->toolTip(), "Start");
    EXPECT_FALSE(w->LoadBtn->isEnabled());
    EXPECT_FALSE(w->SaveBtn->isEnabled());
    EXPECT_FALSE(w->btnUi->isEnabled());
    EXPECT_EQ(w->size(), QSize(468, 278));
    EXPECT_EQ(w->Label1->text(), "VST Plugin");
    // The boxes write the slot at once.
    w->CheckBox1->setChecked(true);
    EXPECT_TRUE(EffectSlot[1].SlotAutoloadSettings);
    // The menu brings up the same window.
    w->hide();
    EXPECT_EQ(openSlot(1), w);
    EXPECT_TRUE(w->isVisible());
    // Closing it frees it and stores what it showed.
    w->UpDown1->setPosition(4);
    w->close();
    pump();
    EXPECT_EQ(SlotRun[1].SlotWindow, nullptr);
    EXPECT_FALSE(EffectSlot[1].SlotVisible);
    EXPECT_EQ(EffectSlot[1].SlotPriority, 4);
    EXPECT_TRUE(EffectSlot[1].SlotWindowPosValid);
}

// Autoload at ON with the slot's window last closed: the chain starts the plug-in and no window
// is made; the menu makes one later, which shows the running plug-in.
TEST_F(SlotWindowTest, AutoloadAtOnWithTheWindowClosedThenSecondOn)
{
    EffectSlot[0].SlotPluginPath = gainPath();
    EffectSlot[0].SlotAutoloadAtOn = true;
    EffectSlot[0].SlotVisible = false;
    makeRoutedForm();
    ASSERT_TRUE(SlotRunning(0));
    EXPECT_EQ(SlotRun[0].SlotWindow, nullptr);
    EXPECT_EQ(item(0)->text(), "Veltrane Gain");

    TfrmVST* w = openSlot(0);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), "Veltrane Gain");
    EXPECT_TRUE(w->btnPlay->isChecked());
    EXPECT_EQ(w->btnPlay->toolTip(), "Pause");
    EXPECT_FALSE(w->PluginEdit->isEnabled());
    EXPECT_TRUE(w->SaveBtn->isEnabled());
    w->hide();

    // OFF stops it; the window stays, stopped.
    setOn(false);
    EXPECT_FALSE(SlotRunning(0));
    EXPECT_EQ(SlotRun[0].SlotWindow, w);
    EXPECT_EQ(item(0)->text(), "Effect_1");
    EXPECT_TRUE(w->btnStop->isChecked());

    // A second ON shows the existing window whatever SlotVisible says, and starts it again.
    EffectSlot[0].SlotVisible = false;
    setOn(true);
    EXPECT_TRUE(SlotRunning(0));
    EXPECT_EQ(SlotRun[0].SlotWindow, w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->btnPlay->isChecked());
    EXPECT_TRUE(shown.empty());
}

// Each transport picture is one icon for the program's life: a new icon at every Start and Stop
// would leave its rendered copies in Qt's pixmap cache, more after every ON/OFF.
TEST_F(SlotWindowTest, StartAndStopShowTheSamePicturesEachTime)
{
    makeRoutedForm();
    TfrmVST* w = startSlot(0, gainPath());
    ASSERT_TRUE(SlotRunning(0));
    const qint64 pause = w->btnPlay->icon().cacheKey();
    const qint64 stop = w->btnStop->icon().cacheKey();
    QTest::mouseClick(w->btnStop, Qt::LeftButton);
    const qint64 start = w->btnPlay->icon().cacheKey();
    EXPECT_NE(start, pause);
    for (int i = 0; i < 3; ++i) {
        QTest::mouseClick(w->btnPlay, Qt::LeftButton);
        ASSERT_TRUE(SlotRunning(0));
        EXPECT_EQ(w->btnPlay->icon().cacheKey(), pause);
        QTest::mouseClick(w->btnStop, Qt::LeftButton);
        EXPECT_EQ(w->btnPlay->icon().cacheKey(), start);
        EXPECT_EQ(w->btnStop->icon().cacheKey(), stop);
    }
}

TEST_F(SlotWindowTest, ClosingARunningWindowKeepsThePluginAndReopeningShowsIt)
{
    makeRoutedForm();
    const double unity = heardDb();
    TfrmVST* w = startSlot(0, gainPath());
    ASSERT_TRUE(SlotRunning(0));
    BASS_VST_SetParam(SlotChain().handle(0), 0, 0.25f);
    QTest::mouseClick(w->btnPlay, Qt::LeftButton); // paused
    w->close();
    pump();
    EXPECT_TRUE(SlotRunning(0));
    EXPECT_NEAR(heardDb() - unity, 0.0, 0.5) << "still paused";

    // The new window shows the running plug-in in its paused state.
    w = openSlot(0);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), "Veltrane Gain");
    EXPECT_TRUE(w->btnPlay->isChecked());
    EXPECT_EQ(w->btnPlay->toolTip(), "Start");
    EXPECT_TRUE(w->GroupBox1->isVisible()) << "the gain plug-in has no editor";
    EXPECT_FALSE(w->PluginEdit->isEnabled());
    QTest::mouseClick(w->btnPlay, Qt::LeftButton);
    EXPECT_NEAR(heardDb() - unity, -12.0, 0.5);
    QTest::mouseClick(w->btnStop, Qt::LeftButton);
    EXPECT_FALSE(SlotRunning(0));
    EXPECT_NEAR(heardDb() - unity, 0.0, 0.5);
}

TEST_F(SlotWindowTest, GeneralViewListsSliderAndValueText)
{
    makeRoutedForm();
    TfrmVST* w = startSlot(0, gainPath());
    ASSERT_TRUE(SlotRunning(0));
    const DWORD vst = SlotChain().handle(0);
    ASSERT_TRUE(w->GroupBox1->isVisible());
    EXPECT_FALSE(w->btnUi->isEnabled()) << "no editor, no switch";
    EXPECT_EQ(w->size(), QSize(468, 278));
    ASSERT_EQ(w->ListBox1->count(), 2);
    EXPECT_EQ(w->ListBox1->item(0)->text(), "0. Gain");
    EXPECT_EQ(w->ListBox1->item(1)->text(), "1. Width");
    ASSERT_EQ(w->ListBox2->count(), 4);
    EXPECT_EQ(w->ListBox2->item(1)->text(), "1. Boost 6 dB");
    EXPECT_EQ(w->ListBox2->currentRow(), 0);
    EXPECT_EQ(w->ListBox1->currentRow(), 0);
    EXPECT_EQ(w->tbvalue->Position(), 500);
    EXPECT_EQ(w->lblValue->text(), "+0.0 dB") << "the plug-in's display text and unit";

    // One third: the slider goes to 667; selecting leaves the parameter as it was.
    BASS_VST_SetParam(vst, 1, 1.0f / 3.0f);
    ASSERT_EQ(selectParam(w, "Width"), 1);
    EXPECT_EQ(w->tbvalue->Position(), 667);
    EXPECT_FLOAT_EQ(BASS_VST_GetParam(vst, 1), 1.0f / 3.0f);

    // Double-click: the middle, 0.5.
    QTest::mouseDClick(w->tbvalue, Qt::LeftButton, {}, w->tbvalue->rect().center());
    EXPECT_EQ(w->tbvalue->Position(), 500);
    EXPECT_FLOAT_EQ(BASS_VST_GetParam(vst, 1), 0.5f);

    // A program change refreshes the selected parameter's slider and text.
    ASSERT_EQ(selectParam(w, "Gain"), 0);
    w->ListBox2->setCurrentRow(2);
    w->ListBox2Click();
    EXPECT_EQ(BASS_VST_GetProgram(vst), 2);
    EXPECT_EQ(w->tbvalue->Position(), 750);
    EXPECT_EQ(w->lblValue->text(), "-12.0 dB");
    EXPECT_EQ(w->ListBox1->item(0)->text(), "0. Gain");
}

TEST_F(SlotWindowTest, EditorViewSwitchAndSizes)
{
    makeRoutedForm();
    TfrmVST* w = startSlot(1, "/usr/lib/vst/3BandEQ-vst.so");
    ASSERT_TRUE(SlotRunning(1));
    const BASS_VST_INFO& info = SlotChain().info(1);
    ASSERT_TRUE(info.hasEditor);
    EXPECT_TRUE(w->btnUi->isEnabled());
    EXPECT_TRUE(w->Panel2->isVisible());
    EXPECT_FALSE(w->GroupBox1->isVisible());
    EXPECT_EQ(w->Panel2->size(), QSize(int(info.editorWidth), int(info.editorHeight)));
    EXPECT_EQ(w->width(), std::max(468, int(info.editorWidth)));
    EXPECT_EQ(w->height(), int(info.editorHeight) + 55);

    // To the general view and back.
    w->btnUiClick();
    EXPECT_TRUE(SlotRun[1].SlotGeneralView);
    EXPECT_TRUE(w->GroupBox1->isVisible());
    EXPECT_EQ(w->size(), QSize(468, 278));
    EXPECT_GT(w->ListBox1->count(), 0);
    w->btnUiClick();
    EXPECT_FALSE(SlotRun[1].SlotGeneralView);
    EXPECT_TRUE(w->Panel2->isVisible());
    EXPECT_EQ(w->width(), std::max(468, int(info.editorWidth)));

    // The general view chosen: stop and start open it directly.
    w->btnUiClick();
    QTest::mouseClick(w->btnStop, Qt::LeftButton);
    EXPECT_EQ(w->size(), QSize(468, 278));
    QTest::mouseClick(w->btnPlay, Qt::LeftButton);
    ASSERT_TRUE(SlotRunning(1));
    EXPECT_TRUE(w->GroupBox1->isVisible());

    // A narrow editor is centred in a window 468 wide.
    w->FitToEditor(300, 200);
    EXPECT_EQ(w->width(), 468);
    EXPECT_EQ(w->height(), 255);
    EXPECT_EQ(w->Panel2->x(), 84);
    QTest::mouseClick(w->btnStop, Qt::LeftButton);
}

TEST_F(SlotWindowTest, StoredPositionsBeyondTheDesktopAreIgnored)
{
    const QSize desktop = QGuiApplication::primaryScreen()->virtualSize();
    {
        QFile ini(QCoreApplication::applicationDirPath() + "/Vltrn.ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QString("[Settings]\nVSTPluginLeft1=100\nVSTPluginTop1=120\n"
                          "VSTPluginLeft2=%1\nVSTPluginTop2=10\nVSTPluginLeft3=10\nVSTPluginTop3=%2\n")
                      .arg(desktop.width() + 50)
                      .arg(desktop.height())
                      .toUtf8());
    }
    makeRoutedForm();
    EXPECT_TRUE(EffectSlot[0].SlotWindowPosValid);
    EXPECT_EQ(EffectSlot[0].SlotWindowPos, QPoint(100, 120));
    EXPECT_FALSE(EffectSlot[1].SlotWindowPosValid);
    EXPECT_FALSE(EffectSlot[2].SlotWindowPosValid);
    TfrmVST* w = openSlot(0);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->pos(), QPoint(100, 120));
}

TEST_F(SlotWindowTest, ExitWithTwoPluginsRunningAndAnEditorOpenKeepsTheirState)
{
    makeRoutedForm();
    startSlot(0, gainPath(), 3);
    TfrmVST* eq = startSlot(1, "/usr/lib/vst/3BandEQ-vst.so", 6);
    ASSERT_TRUE(SlotRunning(0));
    ASSERT_TRUE(SlotRunning(1));
    ASSERT_TRUE(eq->Panel2->isVisible());
    const QPoint eqPos = eq->pos();

    form->close();
    form.reset();
    EXPECT_EQ(SlotRun[0].SlotWindow, nullptr);
    EXPECT_EQ(SlotRun[1].SlotWindow, nullptr);

    TMemIniFile ini((QCoreApplication::applicationDirPath() + "/Vltrn.ini").toStdString());
    EXPECT_EQ(ini.ReadText("Settings", "VSTPlugin1", ""), gainPath());
    EXPECT_EQ(ini.ReadText("Settings", "VSTPlugin2", ""), "/usr/lib/vst/3BandEQ-vst.so");
    EXPECT_EQ(ini.ReadInt("Settings", "VSTPluginPriority1", -1), 3);
    EXPECT_EQ(ini.ReadInt("Settings", "VSTPluginPriority2", -1), 6);
    EXPECT_EQ(ini.ReadInt("Settings", "VSTPluginLeft2", -1), eqPos.x());
    EXPECT_EQ(ini.ReadInt("Settings", "VSTVisible2", 0), 1);
}

}  // namespace
}  // namespace vt::test

namespace vt::test {
namespace {

QString gInitialFile;
QString gChosenFile;
QString fakeChooser(QWidget*, const QString& initialFile)
{
    gInitialFile = initialFile;
    return gChosenFile;
}

TEST_F(SlotWindowTest, FileButtonOffersTheProgramAndSystemPluginFolders)
{
    const QStringList places = TfrmVST::pluginSideBarFolders();
    ASSERT_FALSE(places.isEmpty());
    EXPECT_EQ(places.first(), TfrmVST::pluginDialogFolder());
    EXPECT_TRUE(TfrmVST::pluginDialogFolder().endsWith("VST") || TfrmVST::pluginDialogFolder().endsWith("VST/"));
    EXPECT_TRUE(places.contains("/usr/lib/vst")) << "installed system plug-ins are one click away";

    makeRoutedForm();
    TfrmVST* w = openSlot(3);
    ASSERT_TRUE(w);
    auto* previous = TfrmVST::ChoosePluginFile;
    TfrmVST::ChoosePluginFile = &fakeChooser;
    struct Case {
        const char* path;
        const char* chosen;
        const char* initial;  // what the dialog opens on
        const char* after;    // the path box afterwards
    };
    const Case cases[] = {
        {"/usr/lib/vst/ZamEQ2-vst.so", "/usr/lib/vst/ZamComp-vst.so", "/usr/lib/vst/ZamEQ2-vst.so",
         "/usr/lib/vst/ZamComp-vst.so"},
        {"/gone/away.so", "", "/gone/away.so", "/gone/away.so"},     // absolute: offered as it is
        {"nothing-here.so", "", "", "nothing-here.so"},              // relative and missing: not
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        w->PluginEdit->setText(c.path);
        gChosenFile = c.chosen;
        QTest::mouseClick(w->Button1, Qt::LeftButton);
        EXPECT_EQ(gInitialFile, QString(c.initial));
        EXPECT_EQ(w->PluginEdit->text(), QString(c.after));
        EXPECT_FALSE(SlotRunning(3)) << "nothing starts until Start";
    }
    TfrmVST::ChoosePluginFile = previous;
}

}  // namespace
}  // namespace vt::test

namespace vt::test {
namespace {

// The menu shows a name with "&" doubled so it is not an accelerator; a window opened from such
// an item shows the name as it is.
TEST_F(SlotWindowTest, AmpersandInTheMenuCaption)
{
    makeRoutedForm();
    item(2)->setText(ReplaceAll("Bass & Treble 1.2", "&", "&&"));
    EXPECT_EQ(item(2)->text(), "Bass && Treble 1.2");
    TfrmVST* w = openSlot(2);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), "Bass & Treble 1.2");
}

TEST_F(SlotWindowTest, CtrlMMinimisesFromASlotWindow)
{
    makeRoutedForm();
    TfrmVST* w = openSlot(0);
    ASSERT_TRUE(w);
    w->activateWindow();
    // Xvfb has no window manager to grant activation for sure; the key event goes to the widget
    // either way, so the wait is only a courtesy.
    static_cast<void>(QTest::qWaitForWindowActive(w));
    QTest::keyClick(w->PluginEdit, Qt::Key_M, Qt::ControlModifier);
    pump();
    EXPECT_TRUE(form->isMinimized());
    EXPECT_TRUE(w->isMinimized());
}

// An editor in a reopened window: shown again, the window takes its corner colour, Stop works.
TEST_F(SlotWindowTest, ReopenedWindowShowsTheRunningEditor)
{
    makeRoutedForm();
    TfrmVST* w = startSlot(1, "/usr/lib/vst/3BandEQ-vst.so");
    ASSERT_TRUE(SlotRunning(1));
    runUntil([] { return false; }, 300);
    ASSERT_TRUE(SlotRun[1].SlotColor.isValid()) << "colour picked from the editor";
    EXPECT_EQ(w->palette().color(QPalette::Window), SlotRun[1].SlotColor);
    w->close();
    pump();
    ASSERT_TRUE(SlotRunning(1));

    w = openSlot(1);
    ASSERT_TRUE(w);
    runUntil([] { return false; }, 300);
    EXPECT_TRUE(w->Panel2->isVisible());
    EXPECT_FALSE(w->GroupBox1->isVisible());
    EXPECT_NE(Platform::FirstChildWindow(w->Panel2->winId()), 0ul) << "the editor is embedded again";
    EXPECT_TRUE(w->btnUi->isEnabled());
    EXPECT_EQ(w->palette().color(QPalette::Window), SlotRun[1].SlotColor);
    QTest::mouseClick(w->btnStop, Qt::LeftButton);
    EXPECT_FALSE(SlotRunning(1));
    EXPECT_EQ(Platform::FirstChildWindow(w->Panel2->winId()), 0ul) << "the old editor window went";
    EXPECT_EQ(w->size(), QSize(468, 278));
    EXPECT_TRUE(shown.empty());
}

}  // namespace
}  // namespace vt::test

namespace vt::test {
namespace {

// A plug-in whose parameters give no display text: the value with three decimals.
TEST_F(SlotWindowTest, ValueTextWithoutDisplayHasThreeDecimals)
{
    makeRoutedForm();
    const std::string plain = slotBinDir() + "/../tests/plugins/vt_bad_plain_params.so";
    TfrmVST* w = startSlot(0, plain);
    ASSERT_TRUE(SlotRunning(0)) << (shown.empty() ? "" : shown.back().text.toStdString());
    EXPECT_EQ(w->windowTitle(), "Effect_1") << "no names: the caption stays";
    ASSERT_TRUE(w->GroupBox1->isVisible());
    ASSERT_EQ(w->ListBox1->count(), 2);
    EXPECT_EQ(w->ListBox1->item(1)->text(), "1. ");
    EXPECT_EQ(w->lblValue->text(), "0.500");
    w->tbvalue->setPosition(250);
    EXPECT_EQ(w->lblValue->text(), "0.750");
    EXPECT_FLOAT_EQ(BASS_VST_GetParam(SlotChain().handle(0), 0), 0.75f);
    EXPECT_EQ(w->ListBox2->count(), 0);
    QTest::mouseClick(w->btnStop, Qt::LeftButton);
}

}  // namespace
}  // namespace vt::test

namespace vt::test {
namespace {

// Slot windows are the program's secondary windows: closing the main window ends the program even
// while one is open and its plug-in runs.
TEST_F(SlotWindowTest, ClosingTheMainWindowEndsTheProgramWithASlotWindowOpen)
{
    makeRoutedForm();
    TfrmVST* w = startSlot(0, gainPath());
    ASSERT_TRUE(w && w->isVisible());
    ASSERT_TRUE(QApplication::quitOnLastWindowClosed());
    QTimer::singleShot(50, form.get(), [this] { form->close(); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QCoreApplication::exec(), 0) << "the program went on after its main window closed";
}

}  // namespace
}  // namespace vt::test
