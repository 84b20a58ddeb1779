// Loading plug-in settings files: every form and refusal of the reader in one table, with its
// message and what reached the plug-in, and the delayed reload after Start and after ON.
#include "BankFixture.h"

#include <QDir>
#include <QTimer>

#include <sys/stat.h>

namespace vt::test {
namespace {

using BankReaderTest = BankTest;

const QString kNotFor = "The settings file %1 is not for VST Plugin_%2 !";
const QString kCannotLoad = "Cannot load VST Plugin_%1 settings!";

// The gain plug-in's four programs as the table's files set them, and as each case starts.
const std::vector<std::vector<float>> kBankValues = {{0.125f, 0.0f}, {0.25f, 0.25f}, {0.375f, 0.5f}, {0.75f, 1.0f}};
const std::vector<std::vector<float>> kStartValues = {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}};
const QByteArray kStartChunk = "the chunk before";

QByteArray withCount(QByteArray file, int offset, uint32_t count)
{
    return file.replace(offset, 4, be32(count));
}

TEST_F(BankReaderTest, EveryFileFormAndRefusal)
{
    makeRoutedForm();
    TfrmVST* gain = startSlot(0, gainPath());                 // regular banks, ID 'VtGn'
    TfrmVST* chunks = startSlot(1, bankPluginPath("chunks")); // bank data, ID 'VtCh'
    ASSERT_TRUE(SlotRunning(0) && SlotRunning(1));
    const DWORD gainVst = SlotChain().handle(0);
    const DWORD chunkVst = SlotChain().handle(1);

    const QByteArray bank = regularBank(kGainId, kBankValues);  // 156 + 4 x 64 = 412 bytes
    ASSERT_EQ(bank.size(), 412);
    const QByteArray program = header("CcnK", 56, "FxCk", 1, kGainId, 1, 2) + QByteArray(28, '\0')
                               + beFloat(0.1f) + beFloat(0.2f);
    const QByteArray single = regularBank(kGainId, {{0.1f, 0.2f}});

    enum Outcome { Applied, NotFor, CannotLoad, Silent };
    struct Case {
        QString name;
        int slot;
        QByteArray bytes;
        Outcome outcome;
        QByteArray chunk;  // bank data the chunk plug-in gets (slot 1, applied)
    };
    std::vector<Case> cases = {
        {"bank.fxb", 0, bank, Applied, {}},
        {"other.fxb", 0, regularBank(0x41424344, kBankValues), NotFor, {}},
        // From a version of the plug-in with more programs and parameters: what fits is loaded.
        {"newer.fxb", 0, regularBank(kGainId, {{0.125f, 0.0f, 0.9f}, {0.25f, 0.25f, 0.9f}, {0.375f, 0.5f, 0.9f},
                                               {0.75f, 1.0f, 0.9f}, {0.9f, 0.9f, 0.9f}, {0.9f, 0.9f, 0.9f}}),
         Applied, {}},
        {"short.bin", 0, QByteArray(100, 'x'), NotFor, {}},
        {"empty.fxb", 0, QByteArray(), CannotLoad, {}},
        // A program file (another format) with the plug-in's ID: longer than 160 bytes it is
        // passed over in silence; at 160 bytes or less it is no bank.
        {"program.fxb", 0, program + QByteArray(200, '\0'), Silent, {}},
        {"program160.fxb", 0, (program + QByteArray(200, '\0')).left(160), NotFor, {}},
        // Raw chunk files and opaque banks hand the rest of the file over.
        {"raw.bin", 1, le32(kChunksId) + "raw data", Applied, "raw data"},
        // The ID alone: read as a raw file, but the library takes no empty bank data.
        {"rawid.bin", 1, le32(kChunksId), Applied, kStartChunk},
        {"opaque.fxb", 1, opaqueBank(kChunksId, "opaque data"), Applied, "opaque data"},
        {"appended.fxb", 1, opaqueBank(kChunksId, "opaque data") + "+tail", Applied, "opaque data+tail"},
        {"opaque160.fxb", 1, opaqueBank(kChunksId, "opaque data").left(160), NotFor, {}},
        {"opaque161.fxb", 1, opaqueBank(kChunksId, "opaque data").left(161), Applied, "o"},
        {"otherchunk.fxb", 1, opaqueBank(kGainId, "opaque data"), NotFor, {}},
        // Counts larger than the file: nothing is applied, not even the programs that fit.
        {"programs5.fxb", 0, withCount(bank, 24, 5), CannotLoad, {}},
        {"programsmax.fxb", 0, withCount(bank, 24, 0xFFFFFFFF), CannotLoad, {}},
        {"lastparams3.fxb", 0, withCount(bank, 156 + 3 * 64 + 24, 3), CannotLoad, {}},
        {"paramshuge.fxb", 0, withCount(bank, 156 + 24, 0x40000000), CannotLoad, {}},
        {"singleparams.fxb", 0, withCount(single, 156 + 24, 0xFFFFFFFF), CannotLoad, {}},
    };
    // Cut at every field boundary of the bank: the header's, then each program record's.
    std::vector<int> cuts = {0, 2, 4, 8, 12, 16, 20, 24, 28, 156};
    for (int record = 0; record < 4; ++record) {
        for (int offset : {4, 8, 12, 16, 20, 24, 28, 56, 60, 64})
            cuts.push_back(156 + record * 64 + offset);
    }
    cuts.pop_back();  // the whole file
    for (int cut : cuts) {
        const Outcome outcome = cut < 4 ? CannotLoad : cut <= 160 ? NotFor : CannotLoad;
        cases.push_back({QString("cut%1.fxb").arg(cut), 0, bank.left(cut), outcome, {}});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Every case starts from the same plug-in state.
        for (int p = 0; p < 4; ++p)
            BASS_VST_SetProgramParam(gainVst, p, kStartValues[size_t(p)].data(), 2);
        BASS_VST_SetChunk(chunkVst, 0, kStartChunk.constData(), DWORD(kStartChunk.size()));
        const QString file = path(c.name);
        writeFile(file, c.bytes);
        EffectSlot[c.slot].SlotSettingsFile = "remembered.fxb";
        shown.clear();

        load(c.slot == 0 ? gain : chunks, file);

        const bool applied = c.outcome == Applied;
        EXPECT_EQ(EffectSlot[c.slot].SlotSettingsFile, applied ? file.toStdString() : "remembered.fxb");
        if (c.slot == 0)
            EXPECT_EQ(allProgramValues(gainVst), applied ? kBankValues : kStartValues);
        else
            EXPECT_EQ(pluginChunk(chunkVst), applied ? c.chunk : kStartChunk);
        if (c.outcome == NotFor || c.outcome == CannotLoad) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].text, c.outcome == NotFor ? kNotFor.arg(c.name).arg(c.slot + 1) : kCannotLoad.arg(c.slot + 1));
            EXPECT_EQ(shown[0].title, "Veltrane");
            EXPECT_EQ(shown[0].icon, Platform::MessageIcon::Warning);
        } else {
            EXPECT_TRUE(shown.empty()) << shown.front().text.toStdString();
        }
    }
}

// Files that cannot be read (or never end) and a read-only one, which loads.
TEST_F(BankReaderTest, MissingDirectoryAndReadOnlyFiles)
{
    makeRoutedForm();
    TfrmVST* w = startSlot(0, gainPath());
    ASSERT_TRUE(SlotRunning(0));
    const DWORD vst = SlotChain().handle(0);
    ASSERT_TRUE(QDir(folder.path()).mkdir("folder.fxb"));
    // A pipe no one writes to: reading it would never end.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.fxb")).constData(), 0644), 0);
    for (const QString& name : {QString("missing.fxb"), QString("folder.fxb"), QString("pipe.fxb")}) {
        SCOPED_TRACE(name.toStdString());
        shown.clear();
        load(w, path(name));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, kCannotLoad.arg(1));
        EXPECT_EQ(EffectSlot[0].SlotSettingsFile, "");
    }

    const QString readOnly = path("readonly.fxb");
    writeFile(readOnly, regularBank(kGainId, kBankValues));
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
    shown.clear();
    load(w, readOnly);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(allProgramValues(vst), kBankValues);
    EXPECT_EQ(EffectSlot[0].SlotSettingsFile, readOnly.toStdString());
}

// "Autoload Last Used Settings File": the file comes back 50 ms after every Start, the Start of
// ON included; a missing file arms nothing and says nothing; the reload says what the reader says.
TEST_F(BankReaderTest, AutoloadAfterStartAndAfterTheNextOn)
{
    const QString file = path("autoload.fxb");
    writeFile(file, regularBank(kGainId, {{0.25f, 0.5f}, {0.625f, 0.5f}, {0.25f, 0.5f}, {0.5f, 0.0f}}));
    EffectSlot[0].SlotPluginPath = gainPath();
    EffectSlot[0].SlotAutoloadAtOn = true;
    EffectSlot[0].SlotAutoloadSettings = true;
    EffectSlot[0].SlotSettingsFile = file.toStdString();
    auto gainNow = [] { return BASS_VST_GetParam(SlotChain().handle(0), 0); };

    // ON starts the slot and the file follows: 0.25 is -12 dB.
    makeRoutedForm(false);
    setOn(true);
    ASSERT_TRUE(SlotRunning(0));
    EXPECT_TRUE(runUntil([&] { return gainNow() == 0.25f; }, 1000));
    const double cut = heardDb();
    TfrmVST* w = SlotRun[0].SlotWindow;

    // The next ON starts a new plug-in, which gets the file again.
    setOn(false);
    ASSERT_FALSE(SlotRunning(0));
    setOn(true);
    ASSERT_TRUE(SlotRunning(0));
    EXPECT_TRUE(runUntil([&] { return gainNow() == 0.25f; }, 1000));

    // Stop and Start from the window: the same.
    QTest::mouseClick(w->btnStop, Qt::LeftButton);
    QTest::mouseClick(w->btnPlay, Qt::LeftButton);
    ASSERT_TRUE(SlotRunning(0));
    EXPECT_TRUE(runUntil([&] { return gainNow() == 0.25f; }, 1000));
    EXPECT_NEAR(heardDb(), cut, 0.5);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(EffectSlot[0].SlotSettingsFile, file.toStdString()) << "the reload keeps the remembered file";

    // A file that is gone: Start arms nothing and nothing is said.
    QTest::mouseClick(w->btnStop, Qt::LeftButton);
    EffectSlot[0].SlotSettingsFile = path("gone.fxb").toStdString();
    QTest::mouseClick(w->btnPlay, Qt::LeftButton);
    ASSERT_TRUE(SlotRunning(0));
    EXPECT_FALSE(SlotHost.Timers[0]->isActive());
    runUntil([] { return false; }, 300);
    EXPECT_EQ(gainNow(), 0.5f);
    EXPECT_TRUE(shown.empty());
    EXPECT_NEAR(cut - heardDb(), -12.0, 0.5) << "the reloaded gain was heard";

    // Another plug-in's file: the reload shows the reader's message.
    QTest::mouseClick(w->btnStop, Qt::LeftButton);
    const QString other = path("other.fxb");
    writeFile(other, regularBank(0x41424344, kBankValues));
    EffectSlot[0].SlotSettingsFile = other.toStdString();
    QTest::mouseClick(w->btnPlay, Qt::LeftButton);
    EXPECT_TRUE(runUntil([&] { return !shown.empty(); }, 1000));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, kNotFor.arg("other.fxb").arg(1));
    EXPECT_EQ(gainNow(), 0.5f);
}

}  // namespace
}  // namespace vt::test
