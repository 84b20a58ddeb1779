// Saving plug-in settings files from running slots: the byte layouts, round trips with real
// plug-ins in a routed sine, files read back by an independent reader, failed saves, and the
// dialogs.
#include "BankFixture.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

namespace vt::test {
namespace {

using BankFileTest = BankTest;

// Four bytes expected at an offset of a saved file.
struct Field {
    int offset;
    QByteArray bytes;
};

void expectFields(const QByteArray& file, const std::vector<Field>& fields)
{
    for (const Field& f : fields)
        EXPECT_EQ(file.mid(f.offset, f.bytes.size()).toHex(' '), f.bytes.toHex(' ')) << "at offset " << f.offset;
}

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// The shipped gain plug-in's gain parameter in dB.
double gainDb(float value) { return -24.0 + 48.0 * double(value); }

// Values a plug-in took back from a file: the same up to its own conversions.
void expectSameValues(const std::vector<std::vector<float>>& actual, const std::vector<std::vector<float>>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t p = 0; p < actual.size(); ++p) {
        ASSERT_EQ(actual[p].size(), expected[p].size()) << "program " << p;
        for (size_t i = 0; i < actual[p].size(); ++i)
            EXPECT_NEAR(actual[p][i], expected[p][i], 1e-6) << "program " << p << " value " << i;
    }
}

TEST_F(BankFileTest, OpaqueBankOfTheBankDataLengthL)
{
    makeRoutedForm();
    TfrmVST* w = startSlot(0, bankPluginPath("chunks"));
    ASSERT_TRUE(SlotRunning(0));
    const QString file = path("opaque.fxb");
    save(w, file);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(EffectSlot[0].SlotSettingsFile, file.toStdString());

    // L = 12 bytes of bank data ("fixture bank").
    const QByteArray bytes = fileBytes(file);
    ASSERT_EQ(bytes.size(), 160 + 12);
    expectFields(bytes, {
        {0, "CcnK"}, {4, hex("000000a4")}, {8, "FBCh"}, {12, hex("00000002")}, {16, hex("56744368")},
        {20, hex("00000007")}, {24, hex("00000000")}, {28, QByteArray(128, '\0')}, {156, hex("0000000c")},
        {160, "fixture bank"},
    });
}

TEST_F(BankFileTest, RegularBankOfTwoProgramsOfThreeParameters)
{
    makeRoutedForm();
    TfrmVST* w = startSlot(0, bankPluginPath("programs"));
    ASSERT_TRUE(SlotRunning(0));
    const DWORD vst = SlotChain().handle(0);
    const float first[3] = {0.25f, 1.0f, 0.1f};
    const float second[3] = {0.5f, 0.0f, 0.75f};
    ASSERT_TRUE(BASS_VST_SetProgramParam(vst, 0, first, 3));
    ASSERT_TRUE(BASS_VST_SetProgramParam(vst, 1, second, 3));
    const QString file = path("regular.fxb");
    save(w, file);
    EXPECT_TRUE(shown.empty());

    const QByteArray bytes = fileBytes(file);
    ASSERT_EQ(bytes.size(), 292);
    const QByteArray id = hex("5674426b");
    const QByteArray version = hex("00000007");
    expectFields(bytes, {
        // The bank: byte size 284, two programs.
        {0, "CcnK"}, {4, hex("0000011c")}, {8, "FxBk"}, {12, hex("00000001")}, {16, id}, {20, version},
        {24, hex("00000002")}, {28, QByteArray(128, '\0')},
        // Program 0: byte size 60, three values, its name padded with zeros.
        {156, "CcnK"}, {160, hex("0000003c")}, {164, "FxCk"}, {168, hex("00000001")}, {172, id}, {176, version},
        {180, hex("00000003")}, {184, QByteArray("Plain") + QByteArray(23, '\0')},
        {212, hex("3e800000")}, {216, hex("3f800000")}, {220, hex("3dcccccd")},
        // Program 1: the long name cut to 27 characters and a zero.
        {224, "CcnK"}, {228, hex("0000003c")}, {232, "FxCk"}, {236, hex("00000001")}, {240, id}, {244, version},
        {248, hex("00000003")}, {252, QByteArray("A name far longer than a ba") + QByteArray(1, '\0')},
        {280, hex("3f000000")}, {284, hex("00000000")}, {288, hex("3f400000")},
    });
}

// A plug-in without a parameter getter: the library gives no program values, and each record
// still holds the three values its header announces.
TEST_F(BankFileTest, ProgramWithoutValuesFromTheLibraryStillHoldsKValues)
{
    makeRoutedForm();
    TfrmVST* w = startSlot(0, bankPluginPath("no_getter"));
    ASSERT_TRUE(SlotRunning(0));
    DWORD count = 0;
    ASSERT_EQ(BASS_VST_GetProgramParam(SlotChain().handle(0), 0, &count), nullptr);
    const QString file = path("nogetter.fxb");
    save(w, file);
    EXPECT_TRUE(shown.empty());

    const QJsonObject read = readWithPython(file);
    EXPECT_EQ(read["size"].toInt(), 292);
    EXPECT_EQ(read["byteSize"].toInt(), 284);
    EXPECT_EQ(read["end"].toInt(), 292);
    const QJsonArray records = read["records"].toArray();
    ASSERT_EQ(records.size(), 2);
    for (const QJsonValue& record : records) {
        EXPECT_EQ(record["params"].toInt(), 3);
        EXPECT_EQ(record["values"].toArray(), (QJsonArray{0.0, 0.0, 0.0}));
    }
}

// LSP keeps its state as bank data: saved as an opaque bank, the parameters and the sound come
// back with Load after they were changed.
TEST_F(BankFileTest, LspOpaqueBankRoundTripInTheRoute)
{
    makeRoutedForm();
    const double unity = heardDb();
    ASSERT_GT(unity, -20.0);
    TfrmVST* w = startSlot(1, kLspCompressor);
    ASSERT_TRUE(SlotRunning(1)) << (shown.empty() ? "" : shown.back().text.toStdString());
    const DWORD vst = SlotChain().handle(1);
    if (!w->GroupBox1->isVisible())
        w->btnUiClick();
    const int gain = selectParam(w, "g_out");
    ASSERT_GE(gain, 0);
    const int start = w->tbvalue->Position();

    // Output gain at its lowest: saved.
    w->tbvalue->setPosition(1000);
    EXPECT_LT(heardDb() - unity, -20.0);
    const QString file = path("compressor.fxb");
    save(w, file);
    ASSERT_TRUE(shown.empty()) << shown.back().text.toStdString();
    EXPECT_EQ(EffectSlot[1].SlotSettingsFile, file.toStdString());

    const QJsonObject read = readWithPython(file);
    const BASS_VST_INFO& info = SlotChain().info(1);
    EXPECT_EQ(read["chunkMagic"].toString(), "CcnK");
    EXPECT_EQ(read["format"].toString(), "FBCh");
    EXPECT_EQ(read["formatVersion"].toInt(), 2);
    EXPECT_EQ(read["byteSize"].toInteger(), read["size"].toInteger() - 8);
    EXPECT_EQ(read["dataLength"].toInteger(), read["size"].toInteger() - 160);
    EXPECT_EQ(read["id"].toInteger(), qint64(info.uniqueID));
    EXPECT_EQ(read["version"].toInteger(), qint64(info.effectVersion));
    EXPECT_EQ(read["programs"].toInt(), BASS_VST_GetProgramCount(vst));
    EXPECT_TRUE(read["reservedZero"].toBool());
    EXPECT_EQ(read["data"].toString(), QString::fromLatin1(pluginChunk(vst).toHex()));

    // Back to where it started, then Load: the gain, the slider and the sound follow the file.
    w->tbvalue->setPosition(start);
    EXPECT_GT(heardDb() - unity, -10.0);
    EffectSlot[1].SlotSettingsFile.clear();
    load(w, file);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(EffectSlot[1].SlotSettingsFile, file.toStdString());
    EXPECT_FLOAT_EQ(BASS_VST_GetParam(vst, gain), 0.0f);
    EXPECT_EQ(w->tbvalue->Position(), 1000);
    EXPECT_LT(heardDb() - unity, -20.0);
}

// DPF's 3 Band EQ has no bank data: a regular bank of its one program, read back by Python and
// loaded back after a change (Master at 0.0 is -24 dB).
TEST_F(BankFileTest, DpfRegularBankRoundTripInTheRoute)
{
    makeRoutedForm();
    const double unity = heardDb();
    ASSERT_GT(unity, -20.0);
    TfrmVST* w = startSlot(0, k3BandEq);
    ASSERT_TRUE(SlotRunning(0));
    const DWORD vst = SlotChain().handle(0);
    if (!w->GroupBox1->isVisible())
        w->btnUiClick();
    const int master = selectParam(w, "Master");
    ASSERT_GE(master, 0);
    w->tbvalue->setPosition(1000);
    EXPECT_NEAR(heardDb() - unity, -24.0, 0.5);
    const auto saved = allProgramValues(vst);
    const QString file = path("3bandeq.fxb");
    save(w, file);
    ASSERT_TRUE(shown.empty());

    const QJsonObject read = readWithPython(file);
    const BASS_VST_INFO& info = SlotChain().info(0);
    const int params = BASS_VST_GetParamCount(vst);
    EXPECT_EQ(read["format"].toString(), "FxBk");
    EXPECT_EQ(read["byteSize"].toInt(), 148 + 56 + params * 4);
    EXPECT_EQ(read["size"].toInt(), read["end"].toInt());
    EXPECT_EQ(read["id"].toInteger(), qint64(info.uniqueID));
    EXPECT_TRUE(read["reservedZero"].toBool());
    const QJsonArray records = read["records"].toArray();
    ASSERT_EQ(records.size(), 1);
    const QJsonObject record = records[0].toObject();
    EXPECT_EQ(record["chunkMagic"].toString(), "CcnK");
    EXPECT_EQ(record["format"].toString(), "FxCk");
    EXPECT_EQ(record["byteSize"].toInt(), 48 + params * 4);
    EXPECT_EQ(record["id"].toInteger(), qint64(info.uniqueID));
    EXPECT_EQ(record["name"].toString(), QString::fromUtf8(BASS_VST_GetProgramName(vst, 0)));
    EXPECT_TRUE(record["zeroPadded"].toBool());
    const QJsonArray values = record["values"].toArray();
    ASSERT_EQ(values.size(), params);
    for (int i = 0; i < params; ++i)
        EXPECT_EQ(values[i].toDouble(), double(saved[0][size_t(i)])) << i;

    // Master back up, then Load.
    w->tbvalue->setPosition(500);
    EXPECT_GT(heardDb() - unity, -20.0);
    load(w, file);
    EXPECT_TRUE(shown.empty());
    expectSameValues(allProgramValues(vst), saved);
    EXPECT_EQ(w->tbvalue->Position(), 1000);
    EXPECT_NEAR(heardDb() - unity, -24.0, 0.5);
}

// The shipped gain plug-in has four named programs: every one comes back, and the current
// program's gain is heard.
TEST_F(BankFileTest, GainProgramsRoundTrip)
{
    makeRoutedForm();
    const double unity = heardDb();
    TfrmVST* w = startSlot(0, gainPath());
    ASSERT_TRUE(SlotRunning(0));
    const DWORD vst = SlotChain().handle(0);
    for (int p = 0; p < 4; ++p) {
        const float values[2] = {0.125f * float(p + 1), 0.25f * float(p)};
        ASSERT_TRUE(BASS_VST_SetProgramParam(vst, p, values, 2));
    }
    ASSERT_EQ(BASS_VST_GetProgram(vst), 0);
    EXPECT_NEAR(heardDb() - unity, gainDb(0.125f), 0.5);
    const auto saved = allProgramValues(vst);
    const QString file = path("gain.fxb");
    save(w, file);

    const QJsonObject read = readWithPython(file);
    EXPECT_EQ(read["size"].toInt(), 156 + 4 * (56 + 8));
    EXPECT_EQ(read["programs"].toInt(), 4);
    const QJsonArray records = read["records"].toArray();
    ASSERT_EQ(records.size(), 4);
    for (int p = 0; p < 4; ++p) {
        const QJsonObject record = records[p].toObject();
        EXPECT_EQ(record["name"].toString(), QString::fromUtf8(BASS_VST_GetProgramName(vst, p)));
        EXPECT_EQ(record["values"].toArray(), (QJsonArray{double(saved[p][0]), double(saved[p][1])}));
    }

    // Every program changed, then loaded back.
    for (int p = 0; p < 4; ++p) {
        const float values[2] = {0.5f, 0.5f};
        BASS_VST_SetProgramParam(vst, p, values, 2);
    }
    EXPECT_NEAR(heardDb() - unity, 0.0, 0.5);
    load(w, file);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(allProgramValues(vst), saved);
    EXPECT_EQ(BASS_VST_GetProgram(vst), 0) << "a load selects no program";
    EXPECT_NEAR(heardDb() - unity, gainDb(0.125f), 0.5);
}

// A save that cannot be written says so and keeps the remembered file; one that fails half way
// leaves the old file as it was; one through a link replaces the linked file and keeps its mode.
TEST_F(BankFileTest, FailedSavesKeepTheOldFile)
{
    makeRoutedForm();
    TfrmVST* w = startSlot(0, kLspCompressor);
    ASSERT_TRUE(SlotRunning(0));
    const QByteArray chunk = pluginChunk(SlotChain().handle(0));
    ASSERT_GT(chunk.size(), 100);
    const QString remembered = path("remembered.fxb");
    EffectSlot[0].SlotSettingsFile = remembered.toStdString();

    // A path under a regular file.
    writeFile(path("plain"), "x");
    save(w, path("plain/bank.fxb"));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Cannot save VST Plugin_1 settings!");
    EXPECT_EQ(shown[0].title, "Veltrane");
    EXPECT_EQ(shown[0].icon, Platform::MessageIcon::Warning);
    EXPECT_EQ(EffectSlot[0].SlotSettingsFile, remembered.toStdString());

    // The file may grow no larger than 200 bytes: the write fails after a part of the bank.
    const QString old = path("old.fxb");
    const QByteArray oldBytes = regularBank(kGainId, {{0.5f, 0.5f}});
    writeFile(old, oldBytes);
    shown.clear();
    {
        struct rlimit saved {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 200;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        save(w, old);
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Cannot save VST Plugin_1 settings!");
    EXPECT_EQ(fileBytes(old), oldBytes);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), (QStringList{"old.fxb", "plain"})) << "no part left";
    EXPECT_EQ(EffectSlot[0].SlotSettingsFile, remembered.toStdString());

    // Through a link to a file of mode 0600.
    shown.clear();
    ASSERT_EQ(::chmod(QFile::encodeName(old).constData(), 0600), 0);
    const QString link = path("link.fxb");
    std::filesystem::create_symlink(QFile::encodeName(old).toStdString(), QFile::encodeName(link).toStdString());
    save(w, link);
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(fileBytes(old).mid(160), chunk);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(old).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(EffectSlot[0].SlotSettingsFile, link.toStdString());
}

// Both dialogs open on the remembered file when it has a folder part or names an existing file.
TEST_F(BankFileTest, DialogsOpenOnTheRememberedFile)
{
    makeRoutedForm();
    TfrmVST* w = startSlot(2, gainPath());
    ASSERT_TRUE(SlotRunning(2));
    writeFile(path("here.fxb"), "x");
    const QString relativeExisting = QDir::current().relativeFilePath(path("here.fxb"));
    struct Case {
        QString remembered;
        QString offered;
    };
    const Case cases[] = {
        {path("here.fxb"), path("here.fxb")},
        {"/gone/away.fxb", "/gone/away.fxb"},   // absolute: offered though missing
        {relativeExisting, relativeExisting},   // relative and there
        {"missing.fxb", ""},                    // relative and missing: not offered
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remembered.toStdString());
        EffectSlot[2].SlotSettingsFile = c.remembered.toStdString();
        save(w, "");
        EXPECT_TRUE(saveDialog);
        EXPECT_EQ(offered, c.offered);
        load(w, "");
        EXPECT_FALSE(saveDialog);
        EXPECT_EQ(offered, c.offered);
        EXPECT_EQ(EffectSlot[2].SlotSettingsFile, c.remembered.toStdString()) << "a cancel changes nothing";
    }
    EXPECT_TRUE(shown.empty());
}

// The real dialogs: the filter, the folder, the default extension and the question before an
// overwrite; a name typed without extension saves a ".fxb" file, which the load dialog opens.
TEST_F(BankFileTest, RealDialogsFilterFolderAndExtension)
{
    makeRoutedForm();
    TfrmVST* w = startSlot(0, gainPath());
    ASSERT_TRUE(SlotRunning(0));
    TfrmVST::ChooseSettingsFile = realDialog();
    // The program folder of the tests has no VST folder of its own until one is made.
    const QString banks = TfrmVST::settingsDialogFolder();
    const bool madeBanks = !QFileInfo(banks).isDir() && QDir().mkpath(banks);

    TSeenFileDialog seen;
    EffectSlot[0].SlotSettingsFile.clear();
    const QString currentFolder = QDir::currentPath();
    answerFileDialog(seen, path("typed"));
    QTest::mouseClick(w->SaveBtn, Qt::LeftButton);
    EXPECT_EQ(seen.filters, (QStringList{"Plugin settings file (*.fxb *.bin)", "All Files (*)"}));
    EXPECT_EQ(seen.folder, QDir(TfrmVST::settingsDialogFolder()).absolutePath());
    EXPECT_EQ(seen.suffix, "fxb");
    EXPECT_EQ(seen.acceptMode, QFileDialog::AcceptSave);
    EXPECT_TRUE(seen.confirmsOverwrite);
    EXPECT_TRUE(QFileInfo(path("typed.fxb")).isFile());
    EXPECT_EQ(EffectSlot[0].SlotSettingsFile, path("typed.fxb").toStdString());

    answerFileDialog(seen, path("typed.fxb"));
    QTest::mouseClick(w->LoadBtn, Qt::LeftButton);
    EXPECT_EQ(seen.acceptMode, QFileDialog::AcceptOpen);
    EXPECT_EQ(seen.filters.first(), "Plugin settings file (*.fxb *.bin)");
    EXPECT_EQ(seen.folder, QFileInfo(path("typed.fxb")).absolutePath()) << "opens on the remembered file";
    EXPECT_EQ(QDir::currentPath(), currentFolder) << "the dialogs leave the current folder";
    EXPECT_TRUE(shown.empty());
    if (madeBanks)
        QDir(banks).removeRecursively();
}

}  // namespace
}  // namespace vt::test
