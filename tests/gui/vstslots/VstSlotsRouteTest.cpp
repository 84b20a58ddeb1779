// Effect slots on a routed sine: plug-ins started, paused, resumed and stopped from their
// windows change what reaches the output, real Debian plug-ins included.
#include "SlotFixture.h"

#include "SystemServices.h"
#include "cmpLedLadder.h"

#include <QFile>

#include <algorithm>

namespace vt::test {
namespace {

using SlotRouteTest = SlotTest;

TEST_F(SlotRouteTest, GainStartPauseResumeStop)
{
    makeRoutedForm();
    const double unity = heardDb();
    ASSERT_GT(unity, -20.0) << "no routed sine";

    TfrmVST* w = startSlot(0, gainPath());
    ASSERT_TRUE(w);
    ASSERT_TRUE(SlotRunning(0)) << (shown.empty() ? "" : shown.back().text.toStdString());
    EXPECT_TRUE(w->btnPlay->isChecked());
    EXPECT_EQ(w->btnPlay->toolTip(), "Pause");
    EXPECT_FALSE(w->PluginEdit->isEnabled());
    EXPECT_TRUE(w->LoadBtn->isEnabled());
    EXPECT_EQ(w->windowTitle(), "Veltrane Gain");
    EXPECT_EQ(item(0)->text(), "Veltrane Gain");

    // The gain through the general view's slider: 0.25 is -12 dB.
    if (!w->GroupBox1->isVisible())
        w->btnUiClick();
    ASSERT_TRUE(w->GroupBox1->isVisible());
    ASSERT_EQ(selectParam(w, "Gain"), 0);
    w->tbvalue->setPosition(750);
    EXPECT_EQ(w->lblValue->text(), "-12.0 dB");
    EXPECT_NEAR(heardDb() - unity, -12.0, 0.5);

    // Pause: the sound passes unprocessed; Resume: processed again.
    QTest::mouseClick(w->btnPlay, Qt::LeftButton);
    EXPECT_EQ(w->btnPlay->toolTip(), "Start");
    EXPECT_TRUE(w->btnPlay->isChecked());
    EXPECT_NEAR(heardDb() - unity, 0.0, 0.5);
    QTest::mouseClick(w->btnPlay, Qt::LeftButton);
    EXPECT_EQ(w->btnPlay->toolTip(), "Pause");
    EXPECT_NEAR(heardDb() - unity, -12.0, 0.5);

    // Stop: out of the chain; the label waits for the library to leave the process.
    QTest::mouseClick(w->btnStop, Qt::LeftButton);
    EXPECT_FALSE(SlotRunning(0));
    EXPECT_TRUE(w->btnStop->isChecked());
    EXPECT_EQ(w->windowTitle(), "Effect_1");
    EXPECT_EQ(item(0)->text(), "Effect_1");
    EXPECT_TRUE(w->PluginEdit->isEnabled());
    EXPECT_FALSE(w->btnUi->isEnabled());
    EXPECT_EQ(w->Label1->text(), "Unload pending...");
    EXPECT_TRUE(runUntil([&] { return w->Label1->text() == "VST Plugin"; }, 3000));
    EXPECT_FALSE(Platform::IsLibraryLoaded(QString::fromStdString(gainPath())));
    EXPECT_NEAR(heardDb() - unity, 0.0, 0.5);
    EXPECT_TRUE(shown.empty());
}

// One plug-in of each Debian package: started in a slot, its level parameter set to its lowest
// through the general view, the routed sound drops.
TEST_F(SlotRouteTest, RealPluginsChangeTheRoutedSound)
{
    struct Case {
        const char* path;
        const char* param;
        double minDrop;  // dB at least
    };
    const Case cases[] = {
        {"/usr/lib/vst/3BandEQ-vst.so", "Master", 20.0},              // dpf-plugins-vst: -24 dB
        {"/usr/lib/vst/ZamEQ2-vst.so", "Master Gain", 10.0},          // zam-plugins: -12 dB
        {"/usr/lib/vst/lsp-plugins/compressor-stereo.so", "g_out", 20.0}, // lsp-plugins-vst
    };
    makeRoutedForm();
    const double unity = heardDb();
    ASSERT_GT(unity, -20.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TfrmVST* w = startSlot(1, c.path);
        ASSERT_TRUE(w);
        ASSERT_TRUE(SlotRunning(1)) << (shown.empty() ? "" : shown.back().text.toStdString());
        EXPECT_NE(w->windowTitle(), "Effect_2");
        if (!w->GroupBox1->isVisible())
            w->btnUiClick();
        ASSERT_TRUE(w->GroupBox1->isVisible());
        ASSERT_GE(selectParam(w, c.param), 0);
        w->tbvalue->setPosition(1000);
        EXPECT_LT(heardDb() - unity, -c.minDrop);
        QTest::mouseClick(w->btnStop, Qt::LeftButton);
        EXPECT_FALSE(SlotRunning(1));
        EXPECT_NEAR(heardDb() - unity, 0.0, 0.5);
        // Back to the editor view for the next plug-in.
        SlotRun[1].SlotGeneralView = false;
    }
    EXPECT_TRUE(shown.empty());
}

TEST_F(SlotRouteTest, RefusedPluginsShowTheirMessageAndStayStopped)
{
    const QString notAPlugin = QDir::tempPath() + "/vt-not-a-plugin.so";
    {
        QFile file(notAPlugin);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a library");
    }
    makeRoutedForm();
    // Each with the reason the user can act on: an instrument, a library of another machine, a
    // file that is no library, and plug-ins that would crash this process when opened (the host
    // library tries them in a process of its own first).
    const QString i386 = QDir::tempPath() + "/vt-i386-plugin.so";
    {
        QByteArray head(64, '\0');
        head.replace(0, 4, "\x7f" "ELF");
        head[4] = 1;  // 32-bit
        head[5] = 1;  // little-endian
        head[6] = 1;
        head[16] = 3; // a shared object
        head[18] = 3; // x86
        QFile file(i386);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(head);
    }
    const QString plugins = QString::fromStdString(slotBinDir()) + "/../tests/plugins/";
    const struct {
        QString path;
        const char* reason;
    } cases[] = {
        {"/usr/lib/vst/Kars-vst.so", "This plug-in is an instrument, not an effect."},
        {"/usr/lib/vst/Nekobi-vst.so", "This plug-in is an instrument, not an effect."},
        {i386, "This plug-in is built for 32-bit x86; Veltrane runs 64-bit x86 plug-ins."},
        {notAPlugin, "Make sure you selected a valid 64 bit VST plugin."},
        {plugins + "vt_bad_crash_entry.so", "The plug-in crashed or stopped answering when Veltrane tried it."},
        {plugins + "vt_bad_crash_open.so", "The plug-in crashed or stopped answering when Veltrane tried it."},
    };
    for (const auto& c : cases) {
        const QString& path = c.path;
        SCOPED_TRACE(path.toStdString());
        shown.clear();
        TfrmVST* w = startSlot(2, path.toStdString());
        ASSERT_TRUE(w);
        EXPECT_FALSE(SlotRunning(2));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, QString("VST Plugin_3 cannot be loaded!\r\n") + c.reason);
        EXPECT_EQ(shown[0].title, "Veltrane");
        EXPECT_EQ(shown[0].icon, Platform::MessageIcon::Warning);
        EXPECT_TRUE(w->btnStop->isChecked());
        EXPECT_TRUE(w->PluginEdit->isEnabled());
        EXPECT_FALSE(w->LoadBtn->isEnabled());
    }
    QFile::remove(notAPlugin);
    QFile::remove(i386);

    // An empty or missing path: nothing happens, no message.
    shown.clear();
    TfrmVST* w = SlotRun[2].SlotWindow;
    for (const char* path : {"", "/nonexistent/plugin.so"}) {
        w->PluginEdit->setText(path);
        QTest::mouseClick(w->btnPlay, Qt::LeftButton);
        EXPECT_FALSE(SlotRunning(2));
        EXPECT_TRUE(w->btnStop->isChecked());
    }
    EXPECT_TRUE(shown.empty());
}

// Autoload at ON with no slot window ever made: the chain runs the plug-in on the routed sound,
// and OFF takes it out again.
TEST_F(SlotRouteTest, AutoloadAtOnWithoutAnyWindowProcessesTheSound)
{
    EffectSlot[0].SlotPluginPath = gainPath();
    EffectSlot[0].SlotAutoloadAtOn = true;
    EffectSlot[0].SlotVisible = false;
    makeRoutedForm();
    ASSERT_TRUE(SlotRunning(0)) << (shown.empty() ? "" : shown.back().text.toStdString());
    const double unity = heardDb();
    ASSERT_GT(unity, -20.0) << "no routed sine";
    BASS_VST_SetParam(SlotChain().handle(0), 0, 0.25f); // -12 dB
    EXPECT_NEAR(heardDb() - unity, -12.0, 0.5);

    setOn(false);
    EXPECT_FALSE(SlotRunning(0));
    EXPECT_EQ(SlotChain().handle(0), 0u);
    EXPECT_EQ(item(0)->text(), "Effect_1");
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_EQ(dynamic_cast<TfrmVST*>(window), nullptr) << "a slot window was made";
    EXPECT_TRUE(shown.empty());
}

// Priority 0 runs after the meter: heard but not metered. Priority 2 runs before it.
TEST_F(SlotRouteTest, ChainPositionDecidesWhatIsMetered)
{
    makeRoutedForm();
    const int base = meteredLevel();
    ASSERT_GT(base, 20);
    const double unity = heardDb();
    for (int priority : {0, 2}) {
        SCOPED_TRACE(priority);
        TfrmVST* w = startSlot(0, gainPath(), priority);
        ASSERT_TRUE(SlotRunning(0));
        BASS_VST_SetParam(SlotChain().handle(0), 0, 0.25f); // -12 dB
        EXPECT_NEAR(heardDb() - unity, -12.0, 0.5);
        const int metered = meteredLevel();
        if (priority == 0)
            EXPECT_NEAR(metered, base, base / 10 + 1);
        else
            EXPECT_NEAR(metered, base / 4, base / 10 + 1);
        QTest::mouseClick(w->btnStop, Qt::LeftButton);
    }
}

}  // namespace
}  // namespace vt::test
