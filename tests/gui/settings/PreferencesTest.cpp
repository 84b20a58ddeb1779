// The preferences with the real main window: Vltrn.ini in the program folder (this test's own
// folder) is read when the window is built and written when it is destroyed. The window lists
// the devices of a private sound server.
#include "DropDownList.h"
#include "EffectSlotState.h"
#include "ExeFolder.h"
#include "Main.h"
#include "MemIniFile.h"
#include "MyTrackBar.h"
#include "PreferencesDialog.h"
#include "PulseServer.h"
#include "SystemServices.h"
#include "TestFiles.h"
#include "UpDown.h"
#include "cmpLedLadder.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace {

using vt::test::readFile;
using vt::test::writeFile;

// The engine state of the window under test (the last one built).
vt::engine::TEngineState& State()
{
    // Goes through the static Instance rather than form_, so the lambdas in the case table can
    // reach the engine state without being handed the fixture; it is only meaningful while a
    // window exists, between open() and close().
    return TMainForm::Instance()->Route.State;
}


std::string programIni()
{
    // The path is built from the test executable's folder, the same folder the window reads and
    // writes, so SetUp and TearDown can delete it and every test starts with no file.
    return QCoreApplication::applicationDirPath().toStdString() + "/Vltrn.ini";
}

// The keys of the section "Settings" of a file, in file order.
std::vector<std::string> settingsKeys(const std::string& path)
{
    TMemIniFile ini(path);
    std::vector<std::string> keys;
    // Reading back through TMemIniFile lets tests check which keys exist and in what order,
    // without comparing the whole text with its values and line endings.
    ini.ListKeys("Settings", keys);
    return keys;
}

QRect desktop()
{
    // virtualGeometry spans every screen; its width and height are the first coordinates the
    // window rejects as a stored position, so cases use them to build a value just outside.
    return QGuiApplication::primaryScreen()->virtualGeometry();
}

// One call captured by the presenter installed in SetUp, so a test can assert that loading showed
// nothing, or exactly one error with its title and icon.
struct ShownMessage {
    QString text;
    QString title;
    Platform::MessageIcon icon;
};

class Preferences : public ::testing::Test {
protected:
    // Started once and shared by every test in the suite, so the device lists in ComboBox1 and
    // ComboBox2 are the same in each test.
    static void SetUpTestSuite() { server_ = std::make_unique<vt::test::PulseServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override
    {
        // remove_all rather than remove, because the unreadable-file test leaves a directory at
        // this path and remove_all deletes a file or a directory alike.
        std::filesystem::remove_all(programIni());
        // EffectSlot is global and outlives any window, so it is reset here; otherwise a slot
        // value set by one test would reach the next window's load and save.
        ResetEffectSlots();
        // The output API mode depends on this version (below 6 it is forced to 1), so every test
        // starts at 10 and only the case that asks for 5 changes it.
        Platform::SetOsVersionForTesting(10, 0);
        // Recording instead of showing keeps a modal box from blocking the test; the presenter
        // that was installed before is kept and put back in TearDown.
        previousPresenter_ = Platform::SetMessagePresenter(
            [this](const QString& text, const QString& title, Platform::MessageIcon icon) {
                messages_.push_back({text, title, icon});
            });
    }

    void TearDown() override
    {
        // The window is destroyed first, so its save on destruction still runs with the recorder
        // installed and before the file is deleted below.
        form_.reset();
        Platform::SetMessagePresenter(previousPresenter_);
        // Put back here as well, since an ASSERT inside the load loop can leave the test before
        // the loop restores the version itself.
        Platform::SetOsVersionForTesting(10, 0);
        std::filesystem::remove_all(programIni());
    }

    // Builds the window, which loads the preferences from the program folder.
    TMainForm& open()
    {
        // If a window is still held, the new one is built and loads before the old one is
        // destroyed and saves; the tests therefore always close before opening again.
        form_ = std::make_unique<TMainForm>();
        return *form_;
    }
    // Destroys the window, which saves the preferences; returns the file written.
    std::string close()
    {
        // Destroying the window writes the file; it is then read back byte for byte, so CRLF
        // endings and the blank line at the end take part in comparisons.
        form_.reset();
        return readFile(programIni());
    }

    // Static, so the one server outlives each fixture object gtest builds per test; it is defined
    // outside the class below.
    static std::unique_ptr<vt::test::PulseServer> server_;
    std::unique_ptr<TMainForm> form_;
    // Never cleared within a test, so in the load loop one message in an early case also fails
    // every later case's empty check.
    std::vector<ShownMessage> messages_;
    Platform::MessagePresenter previousPresenter_;
};

std::unique_ptr<vt::test::PulseServer> Preferences::server_;

TEST_F(Preferences, NoFileGivesTheStartValuesAndTheFirstSaveWritesEveryKeyInOrder)
{
    TMainForm& form = open();
    // 626,274 is the start position; later cases expect it again wherever the stored position is
    // rejected or incomplete.
    EXPECT_EQ(form.pos(), QPoint(626, 274));
    EXPECT_FALSE(form.CheckBox1->isChecked());
    EXPECT_FALSE(State().FlipPhase.load());
    EXPECT_EQ(form.UpDown1->Position(), 75);
    EXPECT_EQ(State().BufferMs, 75);
    EXPECT_EQ(form.ComboBox3->currentText(), "44100");
    EXPECT_EQ(State().SampleRate, 44100);
    EXPECT_FALSE(form.CheckBox2->isChecked());
    EXPECT_EQ(form.ComboBox1->currentIndex(), 0);
    EXPECT_EQ(form.ComboBox2->currentIndex(), 0);
    EXPECT_EQ(form.MyTrackBar2->Position(), 100);
    EXPECT_EQ(form.MyTrackBar3->Position(), 0);
    EXPECT_EQ(form.tbBass->Position(), 0);
    EXPECT_EQ(form.tbMiddle->Position(), 0);
    EXPECT_EQ(form.tbTreble->Position(), 0);
    // -1 is the start value of BassInput, written back as such in the expected file.
    EXPECT_EQ(State().InputIndex, -1);
    EXPECT_EQ(State().OutputApiMode, 2);
    EXPECT_TRUE(form.rbWASAPI->isChecked());
    // Slot 1 is the only slot with a start plug-in path, matching the one non-empty VSTPlugin key
    // built below.
    EXPECT_EQ(EffectSlot[0].SlotPluginPath, "VST/VeltraneGain.so");
    // A missing file shows no message, unlike the directory case in the unreadable-file test.
    EXPECT_TRUE(messages_.empty());

    // The whole file is compared exactly: four slots of six keys each, in slot order, then the
    // window and audio keys; no slot window position keys appear because no slot has a valid
    // position.
    std::string expected = "[Settings]\r\n";
    // 4 slots times 6 keys gives 24 keys, which is why FlipChannel sits at index 24 in the
    // named-file test once Left and Top are left out.
    for (int n = 1; n <= 4; ++n) {
        const std::string s = std::to_string(n);
        expected += "VSTPlugin" + s + "=" + (n == 1 ? "VST/VeltraneGain.so" : "") + "\r\n";
        expected += "VSTPluginSaveFile" + s + "=\r\n";
        expected += "VSTPluginLoadSettings" + s + "=0\r\n";
        expected += "VSTPluginLoadatStartup" + s + "=0\r\n";
        expected += "VSTVisible" + s + "=1\r\n";
        expected += "VSTPluginPriority" + s + "=2\r\n";
    }
    expected += "Left=626\r\nTop=274\r\nFlipChannel=0\r\nBuffer=75\r\nBassFreq=44100\r\n"
                "UseBassFloat=0\r\nInputDevice=0\r\nInputDeviceName=\r\nOutputDevice=0\r\n"
                "OutputDeviceName=\r\nBassVol=100\r\nBassBal=0\r\n"
                "BassBass=0\r\nBassMiddle=0\r\nBassTreb=0\r\nBassInput=-1\r\nOutputAPIMode=2\r\nCaptureBlockMs=20\r\n"
                "KeepInTray=0\r\nStartWithSession=0\r\nRecordSplitMinutes=0\r\nRecordSplitMiB=0\r\n"
                "MeterScaleDb=0\r\n\r\n";
    // An exact match, so renaming, reordering or adding a key fails here as well as in the
    // named-file test's count.
    EXPECT_EQ(close(), expected);
}

// One stored file, what loading it must do, and what the next save writes for some keys.
struct LoadCase {
    const char* name;
    std::function<std::string()> lines; // the lines after "[Settings]"
    // Runs on the open window, before close() saves it; the saved pairs are checked on the file
    // afterwards.
    std::function<void(TMainForm&)> check;
    std::vector<std::pair<std::string, std::string>> saved; // key, value written back
    // Set before the window is built, since loading reads it; 5 exercises the rule that versions
    // below 6 force output mode 1.
    int osMajor = 10;
};

TEST_F(Preferences, LoadsEachKeyWithItsChecksAndSavesItBack)
{
    const LoadCase cases[] = {
        {"a left at the desktop's width is not used",
         [] { return "Left=" + std::to_string(desktop().width()) + "\r\nTop=10\r\n"; },
         [](TMainForm& f) { EXPECT_EQ(f.pos(), QPoint(626, 274)); },
         {{"Left", "626"}, {"Top", "274"}}},
        {"a top at the desktop's height is not used",
         [] { return "Left=10\r\nTop=" + std::to_string(desktop().height()) + "\r\n"; },
         [](TMainForm& f) { EXPECT_EQ(f.pos(), QPoint(626, 274)); }, {}},
        {"negative positions pass",
         [] { return "Top=40\r\nLeft=-50\r\n"; },
         [](TMainForm& f) { EXPECT_EQ(f.pos(), QPoint(-50, 40)); },
         {{"Left", "-50"}, {"Top", "40"}}},
        {"a left without a top is ignored",
         [] { return "Left=10\r\n"; },
         [](TMainForm& f) { EXPECT_EQ(f.pos(), QPoint(626, 274)); }, {}},
        {"FlipChannel 2 reads as on and saves as 1",
         [] { return "FlipChannel=2\r\n"; },
         [](TMainForm& f) { EXPECT_TRUE(f.CheckBox1->isChecked()); EXPECT_TRUE(State().FlipPhase.load()); },
         {{"FlipChannel", "1"}}},
        {"Buffer 120 reaches the up-down and its edit",
         [] { return "Buffer=120\r\n"; },
         [](TMainForm& f) {
             EXPECT_EQ(f.UpDown1->Position(), 120);
             // Edit1 shows the up-down's value as text, so a loaded buffer must reach both
             // controls and the engine state.
             EXPECT_EQ(f.Edit1->text(), "120");
             EXPECT_EQ(State().BufferMs, 120);
         },
         {{"Buffer", "120"}}},
        {"Buffer above the range ends at 200",
         [] { return "Buffer=500\r\n"; },
         [](TMainForm& f) { EXPECT_EQ(f.UpDown1->Position(), 200); EXPECT_EQ(State().BufferMs, 200); },
         {{"Buffer", "200"}}},
        {"Buffer below the range ends at 30",
         [] { return "Buffer=10\r\n"; },
         [](TMainForm& f) { EXPECT_EQ(f.UpDown1->Position(), 30); EXPECT_EQ(State().BufferMs, 30); },
         {{"Buffer", "30"}}},
        {"Buffer 65611 is 75 as 16 bits and does not stay out of range",
         [] { return "Buffer=65611\r\n"; },
         [](TMainForm& f) { EXPECT_EQ(f.UpDown1->Position(), 75); EXPECT_EQ(State().BufferMs, 75); },
         {{"Buffer", "75"}}},
        {"BassFreq of an item selects it",
         [] { return "BassFreq=48000\r\n"; },
         [](TMainForm& f) { EXPECT_EQ(f.ComboBox3->currentText(), "48000"); EXPECT_EQ(State().SampleRate, 48000); },
         {{"BassFreq", "48000"}}},
        {"BassFreq that is no item: no selection, the rate is kept",
         [] { return "BassFreq=12345\r\n"; },
         [](TMainForm& f) { EXPECT_EQ(f.ComboBox3->currentIndex(), -1); EXPECT_EQ(State().SampleRate, 12345); },
         {{"BassFreq", "12345"}}},
        {"UseBassFloat",
         [] { return "UseBassFloat=1\r\n"; },
         [](TMainForm& f) { EXPECT_TRUE(f.CheckBox2->isChecked()); EXPECT_TRUE(State().UseFloat); },
         {{"UseBassFloat", "1"}}},
        {"InputDevice past the list selects the first device",
         [] { return "InputDevice=999\r\n"; },
         [](TMainForm& f) { EXPECT_EQ(f.ComboBox1->currentIndex(), 0); },
         {{"InputDevice", "0"}}},
        {"InputDevice within the list",
         [] { return "InputDevice=2\r\nOutputDevice=1\r\n"; },
         [](TMainForm& f) {
             // An ASSERT inside this void lambda only leaves the lambda; the loop still closes the
             // window and checks the saved keys.
             ASSERT_GT(f.ComboBox1->count(), 2) << "the test server lists too few sources";
             // With no stored names, the indexes decide: input 2 and output 1.
             EXPECT_EQ(f.ComboBox1->currentIndex(), 2);
             EXPECT_EQ(f.ComboBox2->currentIndex(), 1);
         },
         {{"InputDevice", "2"}, {"OutputDevice", "1"}}},
        {"negative device numbers leave no selection",
         [] { return "InputDevice=-3\r\nOutputDevice=-1\r\n"; },
         [](TMainForm& f) {
             EXPECT_EQ(f.ComboBox1->currentIndex(), -1);
             EXPECT_EQ(f.ComboBox2->currentIndex(), -1);
         },
         {{"InputDevice", "-1"}, {"OutputDevice", "-1"}}},
        {"OutputDevice past the list selects the first device",
         [] { return "OutputDevice=50\r\n"; },
         [](TMainForm& f) { EXPECT_EQ(f.ComboBox2->currentIndex(), 0); },
         {{"OutputDevice", "0"}}},
        {"a stored device name decides over the index",
         [] { return "OutputDevice=0\r\nOutputDeviceName=vt_tone\r\n"; },
         [](TMainForm& f) {
             // The stored name wins over OutputDevice=0; the list shows the device's text VtTone
             // while DeviceNameOf gives back the name that is saved.
             EXPECT_EQ(f.ComboBox2->currentText(), "VtTone");
             EXPECT_EQ(TMainForm::DeviceNameOf(f.ComboBox2), "vt_tone");
         },
         {{"OutputDeviceName", "vt_tone"}}},
        {"a named device the server does not have stays chosen, shown as missing",
         [] { return "InputDevice=1\r\nInputDeviceName=vt_gone.monitor\r\n"; },
         [](TMainForm& f) {
             // A name the server does not list is appended as the last item with " (missing)", and
             // the bare name is written back.
             EXPECT_EQ(f.ComboBox1->currentText(), "vt_gone.monitor (missing)");
             EXPECT_EQ(f.ComboBox1->currentIndex(), f.ComboBox1->count() - 1);
         },
         {{"InputDeviceName", "vt_gone.monitor"}}},
        {"an empty name is Default or an INI from before names: the index decides",
         [] { return "InputDevice=0\r\nInputDeviceName=\r\nOutputDevice=1\r\nOutputDeviceName=\r\n"; },
         [](TMainForm& f) {
             // With empty names, index 0 of the input list is Default and output index 1 is chosen
             // by number alone.
             EXPECT_EQ(f.ComboBox1->currentText(), "Default");
             EXPECT_EQ(f.ComboBox2->currentIndex(), 1);
             // The item picked by index still carries a real device name, even though the file
             // stored none.
             EXPECT_NE(TMainForm::DeviceNameOf(f.ComboBox2), "");
         },
         {{"InputDeviceName", ""}, {"OutputDevice", "1"}}},
        {"BassVol 150 shows 100",
         [] { return "BassVol=150\r\n"; },
         [](TMainForm& f) { EXPECT_EQ(f.MyTrackBar2->Position(), 100); },
         {{"BassVol", "100"}}},
        {"BassVol 40 runs the volume handler",
         [] { return "BassVol=40\r\n"; },
         [](TMainForm& f) {
             // 40 reaches the bar and, through its handler, the engine as 40 / 100 = 0.4; a stored
             // 150 in the case before is clamped to the bar's maximum of 100.
             EXPECT_EQ(f.MyTrackBar2->Position(), 40);
             EXPECT_FLOAT_EQ(State().TargetVolume.load(), 0.4f);
         },
         {{"BassVol", "40"}}},
        {"balance and tone are clamped to their bars",
         [] { return "BassBal=-300\r\nBassBass=20\r\nBassMiddle=-7\r\nBassTreb=-16\r\n"; },
         [](TMainForm& f) {
             // Balance clamps to -100..100 and each tone bar to -15..15: -300 gives -100, 20 gives
             // 15, -16 gives -15, and -7 stays.
             EXPECT_EQ(f.MyTrackBar3->Position(), -100);
             EXPECT_EQ(f.tbBass->Position(), 15);
             EXPECT_EQ(f.tbMiddle->Position(), -7);
             EXPECT_EQ(f.tbTreble->Position(), -15);
         },
         {{"BassBal", "-100"}, {"BassBass", "15"}, {"BassMiddle", "-7"}, {"BassTreb", "-15"}}},
        {"BassInput",
         [] { return "BassInput=3\r\n"; },
         [](TMainForm&) { EXPECT_EQ(State().InputIndex, 3); },
         {{"BassInput", "3"}}},
        {"OutputAPIMode 3 turns on the bufferless mode and runs its handler",
         [] { return "OutputAPIMode=3\r\n"; },
         [](TMainForm& f) {
             // Checking the bufferless button must run its handler, which disables the buffer
             // up-down and its edit.
             EXPECT_TRUE(f.rbWASAPIbl->isChecked());
             EXPECT_EQ(State().OutputApiMode, 3);
             EXPECT_FALSE(f.UpDown1->isEnabled()) << "the radio button's handler did not run";
             EXPECT_FALSE(f.Edit1->isEnabled());
         },
         {{"OutputAPIMode", "3"}}},
        {"OutputAPIMode 1",
         [] { return "OutputAPIMode=1\r\n"; },
         [](TMainForm& f) { EXPECT_TRUE(f.rbDS->isChecked()); EXPECT_EQ(State().OutputApiMode, 1); },
         {{"OutputAPIMode", "1"}}},
        {"an unknown mode turns no button on and is kept",
         [] { return "OutputAPIMode=7\r\n"; },
         [](TMainForm& f) {
             EXPECT_TRUE(f.rbDS->isChecked());
             EXPECT_FALSE(f.rbWASAPI->isChecked());
             // The engine keeps 7 and the save writes 7 back, although no mode button stands for
             // it.
             EXPECT_EQ(State().OutputApiMode, 7);
         },
         {{"OutputAPIMode", "7"}}},
        {"before version 6 the mode is 1 whatever the file says",
         [] { return "OutputAPIMode=3\r\n"; },
         [](TMainForm& f) {
             EXPECT_TRUE(f.rbDS->isChecked());
             EXPECT_FALSE(f.rbWASAPIbl->isChecked());
             // The file's 3 is replaced by 1 on a version 5 system, and 1 is what the next save
             // writes.
             EXPECT_EQ(State().OutputApiMode, 1);
         },
         {{"OutputAPIMode", "1"}}, 5},
        {"the background options reach the program's options",
         [] { return "KeepInTray=1\r\nStartWithSession=0\r\n"; },
         [](TMainForm& form) {
             // Both background keys are read into the program options held by the window.
             EXPECT_TRUE(form.Options.KeepInTray);
             EXPECT_FALSE(form.Options.StartWithSession);
         },
         {{"KeepInTray", "1"}, {"StartWithSession", "0"}}},
        {"the meters' dB scale reaches the meter and the ladders' peak hold",
         [] { return "MeterScaleDb=1\r\n"; },
         [](TMainForm& form) {
             // One key reaches three places: the options, the meter's dB flag and the peak hold of
             // both LED ladders, set to the window's MeterPeakHoldMs.
             EXPECT_TRUE(form.Options.MeterScaleDb);
             EXPECT_TRUE(form.Route.Meter.DbScale.load());
             EXPECT_EQ(form.LedLadder1->PeakHoldMs(), TMainForm::MeterPeakHoldMs);
             EXPECT_EQ(form.LedLadder2->PeakHoldMs(), TMainForm::MeterPeakHoldMs);
         },
         {{"MeterScaleDb", "1"}}},
        {"a capture block of 5 ms reaches the options and the route",
         [] { return "CaptureBlockMs=5\r\n"; },
         [](TMainForm& form) {
             // 5 and 10 are accepted as stored; the case with 7 shows any other value falling back
             // to 20.
             EXPECT_EQ(form.Options.CaptureBlockMs, 5);
             EXPECT_EQ(form.Route.State.CaptureBlockMs, 5);
         },
         {{"CaptureBlockMs", "5"}}},
        {"a capture block of 10 ms is kept",
         [] { return "CaptureBlockMs=10\r\n"; },
         [](TMainForm& form) { EXPECT_EQ(form.Route.State.CaptureBlockMs, 10); },
         {{"CaptureBlockMs", "10"}}},
        {"any other capture block reads as 20 ms",
         [] { return "CaptureBlockMs=7\r\n"; },
         [](TMainForm& form) {
             EXPECT_EQ(form.Options.CaptureBlockMs, 20);
             EXPECT_EQ(form.Route.State.CaptureBlockMs, 20);
         },
         {{"CaptureBlockMs", "20"}}},
        {"slot keys reach the slot state",
         [] {
             // Slot keys are numbered 1 to 4 for EffectSlot[0] to [3]; 65543 is 65536 + 7, so only
             // its low 16 bits survive as 7, like Buffer 65611 = 65536 + 75; LoadatStartup 5 reads
             // as on and is saved as 1.
             return "VSTPlugin1=\r\nVSTPlugin2=/opt/fx/delay.so\r\nVSTPluginSaveFile2=bank.fxb\r\n"
                    "VSTPluginLoadSettings2=1\r\nVSTPluginLoadatStartup3=5\r\nVSTVisible4=0\r\n"
                    "VSTPluginPriority2=65543\r\nVSTPluginPriority3=-1\r\n";
         },
         [](TMainForm&) {
             // An empty VSTPlugin1 clears slot 1's start plug-in path rather than keeping it.
             EXPECT_EQ(EffectSlot[0].SlotPluginPath, "");
             EXPECT_EQ(EffectSlot[1].SlotPluginPath, "/opt/fx/delay.so");
             EXPECT_EQ(EffectSlot[1].SlotSettingsFile, "bank.fxb");
             EXPECT_TRUE(EffectSlot[1].SlotAutoloadSettings);
             EXPECT_FALSE(EffectSlot[1].SlotAutoloadAtOn);
             EXPECT_TRUE(EffectSlot[2].SlotAutoloadAtOn);
             EXPECT_FALSE(EffectSlot[3].SlotVisible);
             EXPECT_TRUE(EffectSlot[2].SlotVisible);
             EXPECT_EQ(EffectSlot[1].SlotPriority, 7);
             EXPECT_EQ(EffectSlot[2].SlotPriority, -1);
             // Slot 1 has no priority key in this file and keeps its start value 2.
             EXPECT_EQ(EffectSlot[0].SlotPriority, 2);
         },
         {{"VSTPlugin1", ""}, {"VSTPlugin2", "/opt/fx/delay.so"}, {"VSTPluginLoadatStartup3", "1"},
          {"VSTVisible4", "0"}, {"VSTPluginPriority2", "7"}, {"VSTPluginPriority3", "-1"}}},
        {"slot positions with their checks",
         [] {
             // Slot 1 has a negative left, which passes; slot 2's left equals the desktop width
             // and fails; slot 3 has a top without a left and fails.
             return "VSTPluginLeft1=-20\r\nVSTPluginTop1=30\r\n"
                    "VSTPluginLeft2=" + std::to_string(desktop().width()) + "\r\nVSTPluginTop2=5\r\n"
                    "VSTPluginTop3=5\r\n";
         },
         [](TMainForm&) {
             EXPECT_TRUE(EffectSlot[0].SlotWindowPosValid);
             EXPECT_EQ(EffectSlot[0].SlotWindowPos, QPoint(-20, 30));
             EXPECT_FALSE(EffectSlot[1].SlotWindowPosValid);
             EXPECT_FALSE(EffectSlot[2].SlotWindowPosValid);
             EXPECT_FALSE(EffectSlot[3].SlotWindowPosValid);
         },
         // A slot that never opens its window keeps its position; one that failed the check
         // stays in the file untouched.
         {{"VSTPluginLeft1", "-20"}, {"VSTPluginTop1", "30"},
          {"VSTPluginLeft2", std::to_string(desktop().width())}, {"VSTPluginTop2", "5"},
          {"VSTPluginTop3", "5"}}},
    };
    for (const auto& c : cases) {
        // Labels every failure inside this iteration with the case name, since all cases share one
        // test.
        SCOPED_TRACE(c.name);
        // Clears slot values the previous case's window loaded, so each case starts from the
        // slots' start values.
        ResetEffectSlots();
        Platform::SetOsVersionForTesting(c.osMajor, 0);
        const std::string path = programIni();
        // Keys the case leaves out take their start values when the window loads.
        writeFile(path, "[Settings]\r\n" + c.lines());

        TMainForm& form = open();
        c.check(form);
        EXPECT_TRUE(messages_.empty());
        close();

        // The file is read after close(), so it holds what the window saved, not what the case
        // wrote.
        TMemIniFile saved(path);
        for (const auto& [key, value] : c.saved) {
            // KeyExists is checked apart from the value, so an empty value such as VSTPlugin1's is
            // not confused with a missing key read as "<missing>".
            EXPECT_TRUE(saved.KeyExists("Settings", key)) << key;
            EXPECT_EQ(saved.ReadText("Settings", key, "<missing>"), value) << key;
        }
        Platform::SetOsVersionForTesting(10, 0);
    }
}

TEST_F(Preferences, ALaterSaveKeepsTheFileOrderUnknownKeysAndOtherSections)
{
    // A comment line, a section before Settings, an unknown key and a lowercase key name, to see
    // what a save keeps of a hand-written file.
    writeFile(programIni(),
              "; written by hand\r\n"
              "[Other]\r\nx=1\r\n"
              "[Settings]\r\nBassVol=30\r\nMyOwnKey=keep\r\nbuffer=90\r\n");
    open();
    close();
    const auto keys = settingsKeys(programIni());
    ASSERT_GE(keys.size(), 3u);
    EXPECT_EQ(keys[0], "BassVol");
    EXPECT_EQ(keys[1], "MyOwnKey");
    // The lowercase buffer is matched without regard to case and rewritten with the program's
    // spelling in the same place.
    EXPECT_EQ(keys[2], "Buffer") << "a key written again keeps its place in the file";
    // Keys the file did not have are appended after the existing ones, starting with the slot
    // keys.
    EXPECT_EQ(keys[3], "VSTPlugin1");
    EXPECT_EQ(keys.back(), "MeterScaleDb");
    TMemIniFile saved(programIni());
    EXPECT_EQ(saved.ReadText("Other", "x", ""), "1");
    EXPECT_EQ(saved.ReadText("Settings", "MyOwnKey", ""), "keep");
    // 30 survives the round trip: loaded into the volume bar, then saved from it.
    EXPECT_EQ(saved.ReadText("Settings", "BassVol", ""), "30");
    EXPECT_EQ(saved.ReadText("Settings", "Buffer", ""), "90");
    // The file must begin with [Other], so the hand-written comment line is not kept, and a blank
    // line is written between the sections.
    EXPECT_EQ(readFile(programIni()).rfind("[Other]\r\nx=1\r\n\r\n[Settings]\r\nBassVol=30\r\n", 0), 0u);
}

TEST_F(Preferences, SettingsSurviveARestart)
{
    {
        TMainForm& form = open();
        form.move(300, 200);
        form.CheckBox1->setChecked(true);
        form.CheckBox2->setChecked(true);
        form.UpDown1->setPosition(150);
        // Index 4 of the rate list is 96000; the change handler is called here so the rate also
        // reaches the engine state checked after the restart.
        form.SetComboItemIndex(form.ComboBox3, 4);
        form.ComboBox3Change();
        form.SetComboItemIndex(form.ComboBox1, 1);
        form.SetComboItemIndex(form.ComboBox2, 2);
        form.MyTrackBar2->setPosition(64);
        form.MyTrackBar3->setPosition(-30);
        form.tbBass->setPosition(5);
        form.tbMiddle->setPosition(-4);
        form.tbTreble->setPosition(12);
        form.rbWASAPIbl->setChecked(true);
        // Set on the engine state directly and saved as BassInput.
        State().InputIndex = 1;
        EffectSlot[2].SlotPluginPath = "VST/other.so";
        EffectSlot[2].SlotPriority = 8;
        // A valid position for slot 3 makes the save write its window position keys, which the
        // reload must give back.
        EffectSlot[2].SlotWindowPos = QPoint(11, 22);
        EffectSlot[2].SlotWindowPosValid = true;
        close();
    }
    // Clears the global slots so the values checked below can only come from the file.
    ResetEffectSlots();

    TMainForm& form = open();
    EXPECT_EQ(form.pos(), QPoint(300, 200));
    EXPECT_TRUE(form.CheckBox1->isChecked());
    EXPECT_TRUE(State().FlipPhase.load());
    EXPECT_TRUE(form.CheckBox2->isChecked());
    EXPECT_TRUE(State().UseFloat);
    EXPECT_EQ(form.UpDown1->Position(), 150);
    EXPECT_EQ(State().BufferMs, 150);
    EXPECT_EQ(form.ComboBox3->currentText(), "96000");
    EXPECT_EQ(State().SampleRate, 96000);
    EXPECT_EQ(form.ComboBox1->currentIndex(), 1);
    EXPECT_EQ(form.ComboBox2->currentIndex(), 2);
    EXPECT_EQ(form.MyTrackBar2->Position(), 64);
    EXPECT_EQ(form.MyTrackBar3->Position(), -30);
    EXPECT_EQ(form.tbBass->Position(), 5);
    EXPECT_EQ(form.tbMiddle->Position(), -4);
    EXPECT_EQ(form.tbTreble->Position(), 12);
    EXPECT_TRUE(form.rbWASAPIbl->isChecked());
    EXPECT_EQ(State().OutputApiMode, 3);
    EXPECT_EQ(State().InputIndex, 1);
    EXPECT_EQ(EffectSlot[2].SlotPluginPath, "VST/other.so");
    EXPECT_EQ(EffectSlot[2].SlotPriority, 8);
    EXPECT_TRUE(EffectSlot[2].SlotWindowPosValid);
    EXPECT_EQ(EffectSlot[2].SlotWindowPos, QPoint(11, 22));
}

TEST_F(Preferences, AnUnreadableFileIsShownAndTheProgramRunsOnWithStartValues)
{
    // A directory at the file's path makes opening fail with EISDIR, the error the message below
    // quotes.
    std::filesystem::create_directory(programIni());
    TMainForm& form = open();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text.toStdString(),
              "Cannot open file \"" + programIni() + "\". " + std::strerror(EISDIR));
    EXPECT_EQ(messages_[0].title, "Veltrane");
    EXPECT_EQ(messages_[0].icon, Platform::MessageIcon::Error);
    // After the error, the window runs on with the same start values as with no file.
    EXPECT_EQ(form.pos(), QPoint(626, 274));
    EXPECT_EQ(form.MyTrackBar2->Position(), 100);
    EXPECT_EQ(State().BufferMs, 75);
    EXPECT_EQ(form.ComboBox1->currentIndex(), 0);

    // Saving onto the directory fails without a word.
    form_.reset();
    EXPECT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(programIni()));
}

TEST_F(Preferences, AFailedWriteIsSwallowed)
{
    TMainForm& form = open();
    const std::string plain = QCoreApplication::applicationDirPath().toStdString() + "/plain-file";
    writeFile(plain, "x");
    // The program folder replaced by a regular file.
    ExeFolder = plain + "/";
    // An empty name saves to the program folder's file, now under a regular file; the failure must
    // neither throw nor show a message.
    EXPECT_NO_THROW(form.SavePreferences_ini(""));
    EXPECT_NO_THROW(form.SavePreferences_ini(plain + "/named.ini"));
    close();
    EXPECT_TRUE(messages_.empty());
    // The regular file standing in the path is left with its one byte.
    EXPECT_EQ(readFile(plain), "x");
    std::filesystem::remove(plain);
}

TEST_F(Preferences, ANamedFileLeavesOutTheWindowPositions)
{
    TMainForm& form = open();
    const std::string named = QCoreApplication::applicationDirPath().toStdString() + "/named.ini";
    std::filesystem::remove(named);
    // Slot 2 has a valid window position, yet a named save must still leave it out.
    EffectSlot[1].SlotWindowPos = QPoint(5, 6);
    EffectSlot[1].SlotWindowPosValid = true;
    form.MyTrackBar2->setPosition(33);
    form.SavePreferences_ini(named);

    const auto keys = settingsKeys(named);
    // With the two device names, the background and split options, the capture block and the
    // meters' scale.
    ASSERT_EQ(keys.size(), 4u * 6 + 15 + 2 + 2 + 1 + 1);
    for (const auto& key : keys) {
        EXPECT_NE(key, "Left");
        EXPECT_NE(key, "Top");
        EXPECT_EQ(key.rfind("VSTPluginLeft", 0), std::string::npos) << key;
        EXPECT_EQ(key.rfind("VSTPluginTop", 0), std::string::npos) << key;
    }
    // With Left and Top left out, FlipChannel follows the 24 slot keys directly.
    EXPECT_EQ(keys[24], "FlipChannel");
    EXPECT_FALSE(std::filesystem::exists(programIni())) << "a named save must not touch Vltrn.ini";

    // Loading the named file on the running window sets its controls.
    form.MyTrackBar2->setPosition(90);
    // The named file can be loaded onto a running window; the volume goes back from 90 to the
    // saved 33.
    form.LoadPreferences_ini(named);
    EXPECT_EQ(form.MyTrackBar2->Position(), 33);
    std::filesystem::remove(named);
}

} // namespace

// The dialog shows the meters' scale as the options hold it and hands back what was ticked.
TEST(PreferencesDialog, MetersInDbCheckBoxEditsTheOption)
{
    // Both starting values, so the box is shown unticked and ticked and each can be flipped.
    for (const bool start : {false, true}) {
        TProgramOptions options;
        options.MeterScaleDb = start;
        TPreferencesDialog dialog(options);
        // Found by object name; ASSERT_NE ends the whole test if the dialog has no such box.
        auto* box = dialog.findChild<QCheckBox*>("MeterScaleDb");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->isChecked(), start);
        // options() reflects the box at once, without the dialog being accepted.
        EXPECT_EQ(dialog.options().MeterScaleDb, start);
        box->setChecked(!start);
        EXPECT_EQ(dialog.options().MeterScaleDb, !start);
    }
}
