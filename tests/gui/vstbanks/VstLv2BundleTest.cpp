// An LV2 plug-in in a slot, named by its URI: it starts, its settings file is a preset bundle
// (NAME.lv2 with manifest.ttl and NAME.ttl) that Save writes and Load reads back into the sound,
// and a damaged bundle is refused with the slot's message, changing nothing.
#include "BankFixture.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

namespace vt::test {
namespace {

using Lv2BundleTest = BankTest;

const std::string kBalance = "http://gareus.org/oss/lv2/balance";

}  // namespace

TEST_F(Lv2BundleTest, SaveWritesAPresetBundleAndLoadBringsTheSoundBack)
{
    makeRoutedForm();
    const double unity = heardDb();
    ASSERT_GT(unity, -20.0);
    TfrmVST* w = startSlot(1, kBalance);
    ASSERT_TRUE(SlotRunning(1)) << (shown.empty() ? "" : shown.back().text.toStdString());
    const DWORD vst = SlotChain().handle(1);
    // Its own X11 UI embeds where it can (a display with OpenGL); the parameters are the general
    // view's.
    if (w->ListBox1->count() == 0 && w->btnUi->isEnabled())
        QTest::mouseClick(w->btnUi, Qt::LeftButton);
    const int trim = selectParam(w, "Trim/Gain [dB]");
    ASSERT_GE(trim, 0);
    // The slider's top is 1.0: 750 down is 0.25, -10 dB over -20..20.
    w->tbvalue->setPosition(750);
    EXPECT_NEAR(heardDb() - unity, -10.0, 0.5);

    // A name typed without an extension: the dialog's bank suffix gives way to .lv2.
    save(w, path("quiet.fxb"));
    ASSERT_TRUE(shown.empty()) << shown.back().text.toStdString();
    const QString bundle = path("quiet.lv2");
    EXPECT_EQ(EffectSlot[1].SlotSettingsFile, bundle.toStdString());
    EXPECT_TRUE(QFileInfo(bundle + "/manifest.ttl").isFile());
    ASSERT_TRUE(QFileInfo(bundle + "/quiet.ttl").isFile());
    EXPECT_FALSE(QFileInfo(path("quiet.fxb")).exists());

    // Back to unity, then Load picks the preset file inside the bundle.
    w->tbvalue->setPosition(500);
    EXPECT_NEAR(heardDb() - unity, 0.0, 0.5);
    load(w, bundle + "/quiet.ttl");
    EXPECT_TRUE(shown.empty());
    EXPECT_NEAR(BASS_VST_GetParam(vst, trim), 0.25f, 1e-4);
    EXPECT_NEAR(heardDb() - unity, -10.0, 0.5);

    // A damaged preset: the slot's message, and the sound as it was.
    w->tbvalue->setPosition(500);
    QFile damaged(bundle + "/quiet.ttl");
    ASSERT_TRUE(damaged.open(QIODevice::ReadWrite));
    damaged.resize(damaged.size() / 2);
    damaged.close();
    load(w, bundle);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().text.toStdString(), "Cannot load VST Plugin_2 settings!");
    EXPECT_NEAR(BASS_VST_GetParam(vst, trim), 0.5f, 1e-3);
}

// The real dialogs of an LV2 slot show preset bundles: Save names a bundle (".lv2" added to a
// name typed without it), Load picks a bundle folder; a VST 2 slot's dialogs keep the banks.
TEST_F(Lv2BundleTest, RealDialogsShowPresetBundlesForAnLv2SlotAndBanksForAVst2Slot)
{
    makeRoutedForm();
    TfrmVST* lv2 = startSlot(1, kBalance);
    ASSERT_TRUE(SlotRunning(1)) << (shown.empty() ? "" : shown.back().text.toStdString());
    TfrmVST* vst2 = startSlot(0, gainPath());
    ASSERT_TRUE(SlotRunning(0));
    TfrmVST::ChooseSettingsFile = realDialog();

    TSeenFileDialog seen;
    answerFileDialog(seen, path("typed"));
    QTest::mouseClick(lv2->SaveBtn, Qt::LeftButton);
    EXPECT_EQ(seen.filters.first(), "LV2 preset bundle (*.lv2)");
    EXPECT_EQ(seen.suffix, "lv2");
    EXPECT_EQ(seen.acceptMode, QFileDialog::AcceptSave);
    EXPECT_TRUE(QFileInfo(path("typed.lv2") + "/manifest.ttl").isFile());
    EXPECT_EQ(EffectSlot[1].SlotSettingsFile, path("typed.lv2").toStdString());

    answerFileDialog(seen, path("typed.lv2"));
    QTest::mouseClick(lv2->LoadBtn, Qt::LeftButton);
    EXPECT_EQ(seen.filters.first(), "LV2 preset bundle (*.lv2)");
    EXPECT_EQ(seen.fileMode, QFileDialog::Directory) << "a bundle is a folder";
    EXPECT_EQ(seen.acceptMode, QFileDialog::AcceptOpen);
    EXPECT_EQ(EffectSlot[1].SlotSettingsFile, path("typed.lv2").toStdString());

    answerFileDialog(seen, "");
    QTest::mouseClick(vst2->LoadBtn, Qt::LeftButton);
    EXPECT_EQ(seen.filters.first(), "Plugin settings file (*.fxb *.bin)");
    EXPECT_EQ(seen.fileMode, QFileDialog::ExistingFile);
    answerFileDialog(seen, "");
    QTest::mouseClick(vst2->SaveBtn, Qt::LeftButton);
    EXPECT_EQ(seen.suffix, "fxb");
    EXPECT_TRUE(shown.empty()) << shown.back().text.toStdString();
}

}  // namespace vt::test
