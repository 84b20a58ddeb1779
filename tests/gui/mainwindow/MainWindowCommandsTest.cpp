// The main window's commands and handlers that need no sound server: enabling, keys, the start
// failure without a server, hints, list widths, mixer programs, the help link, the meters.
#include "MainWindowFixture.h"

#include "DropDownList.h"
#include "MultiLineButton.h"
#include "MyTrackBar.h"
#include "UpDown.h"
#include "WaveMessageQueue.h"
#include "cmpLedLadder.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include "ExeFolder.h"
#include "LevelMeter.h"

#include <functional>
#include <unistd.h>

#include <cmath>
#include <vector>

namespace {

// --- enabling table -------------------------------------------------------------------------

struct EnablingCase {
    const char* name;
    bool on;
    bool bufferless;
    int major;
};

class EnablingTable : public MainWindowTest,
                      public ::testing::WithParamInterface<EnablingCase> {};

TEST_P(EnablingTable, ControlsFollowTheStateModeAndVersion)
{
    const EnablingCase& c = GetParam();
    Platform::SetOsVersionForTesting(c.major, 0);
    TMainForm& f = makeForm();
    if (c.bufferless)
        f.rbWASAPIbl->setChecked(true);
    f.ckActive->setChecked(c.on);
    f.ApplyControlEnabling();

    const bool off = !c.on;
    const bool modern = c.major >= 6;
    EXPECT_EQ(f.ComboBox1->isEnabled(), off);
    EXPECT_EQ(f.ComboBox2->isEnabled(), off);
    EXPECT_EQ(f.ComboBox3->isEnabled(), off);
    EXPECT_EQ(f.CheckBox2->isEnabled(), off);
    EXPECT_EQ(f.UpDown1->isEnabled(), off && !c.bufferless);
    EXPECT_EQ(f.Edit1->isEnabled(), off && !c.bufferless);
    EXPECT_EQ(f.Button1->isEnabled(), c.on);
    for (TMyTrackBar* bar : {f.MyTrackBar1, f.MyTrackBar2, f.MyTrackBar3, f.tbBass, f.tbMiddle,
                             f.tbTreble})
        EXPECT_EQ(bar->isEnabled(), c.on) << bar->objectName().toStdString();
    EXPECT_EQ(f.rbDS->isEnabled(), off);
    EXPECT_EQ(f.rbWASAPI->isEnabled(), off && modern);
    EXPECT_EQ(f.rbWASAPIbl->isEnabled(), off && modern);
    // Never touched by the table.
    EXPECT_TRUE(f.CheckBox1->isEnabled());
    EXPECT_TRUE(f.SpeedButton1->isEnabled());
    EXPECT_TRUE(f.SpeedButton14->isEnabled());
    EXPECT_TRUE(f.ckActive->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnablingTable,
    ::testing::Values(EnablingCase{"On", true, false, 10}, EnablingCase{"Off", false, false, 10},
                      EnablingCase{"OnBufferless", true, true, 10},
                      EnablingCase{"OffBufferless", false, true, 10},
                      EnablingCase{"OnOldSystem", true, false, 5},
                      EnablingCase{"OffOldSystem", false, false, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// --- start failure and keys without a server --------------------------------------------------

TEST_F(MainWindowTest, PressingOnWithoutAServerSaysNoServerRunsAndReleases)
{
    TMainForm& f = makeForm();
    f.show();
    QTest::mouseClick(f.ckActive, Qt::LeftButton);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "No sound server is running.\r\nStart PulseAudio or PipeWire, then press ON again.");
    EXPECT_EQ(shown[0].title, "Veltrane");
    EXPECT_EQ(shown[0].icon, Platform::MessageIcon::Error);
    EXPECT_FALSE(f.ckActive->isChecked());
    // The OFF controls stay usable, the ON ones stay disabled.
    EXPECT_TRUE(f.ComboBox1->isEnabled());
    EXPECT_TRUE(f.ComboBox3->isEnabled());
    EXPECT_TRUE(f.Edit1->isEnabled());
    EXPECT_FALSE(f.Button1->isEnabled());
    EXPECT_FALSE(f.MyTrackBar2->isEnabled());
    EXPECT_EQ(State().OutputStream, 0u);
    EXPECT_EQ(State().RecordChannel, 0u);
}

TEST_F(MainWindowTest, EnterRunsTheStartOnceWhateverControlHasFocus)
{
    TMainForm& f = makeForm();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    for (QWidget* focus : {static_cast<QWidget*>(f.CheckBox1), static_cast<QWidget*>(f.ckActive),
                           static_cast<QWidget*>(f.ComboBox3)}) {
        SCOPED_TRACE(focus->objectName().toStdString());
        shown.clear();
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_Return);
        // One start, failing without a server: one message, the button released again.
        EXPECT_EQ(shown.size(), 1u);
        EXPECT_FALSE(f.ckActive->isChecked());
    }
    // Keys go on to the control after the window saw them.
    f.ComboBox3->setFocus();
    QTest::keyClick(f.ComboBox3, Qt::Key_Down);
    EXPECT_EQ(f.ComboBox3->currentText(), "48000");
    EXPECT_EQ(State().SampleRate, 48000);
}

TEST_F(MainWindowTest, EscapeWhileOffRunsTheStopAndKeepsTheOffState)
{
    TMainForm& f = makeForm();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.LedLadder1->setPosition(70);
    f.LedLadder2->setPosition(40);
    f.rbWASAPIbl->setChecked(true);
    QTest::keyClick(&f, Qt::Key_Escape);
    pump();
    EXPECT_TRUE(shown.empty());
    EXPECT_FALSE(f.ckActive->isChecked());
    // The stop's zero message reached the meters; the table left the buffer controls off.
    EXPECT_EQ(f.LedLadder1->Position(), 0);
    EXPECT_EQ(f.LedLadder2->Position(), 0);
    EXPECT_FALSE(f.UpDown1->isEnabled());
    EXPECT_TRUE(f.ComboBox1->isEnabled());
}

TEST_F(MainWindowTest, OtherKeysAndModifiersLeaveTheButtonAlone)
{
    TMainForm& f = makeForm();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    QTest::keyClick(&f, Qt::Key_Space);
    QTest::keyClick(&f, Qt::Key_A);
    EXPECT_TRUE(shown.empty());
    // Shift does not change what Enter does.
    QTest::keyClick(&f, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(shown.size(), 1u);
}

// --- hints and list widths ------------------------------------------------------------------

TEST_F(MainWindowTest, ComboHintShowsOnlyTextsTooWideForTheBox)
{
    TMainForm& f = makeForm();
    const QString shortName = "Default";
    QString longName = "Built-in Audio Analog Stereo Monitor of a very long sink name";
    f.ComboBox1->addItems({shortName, longName});
    const QFontMetrics metrics(f.font());
    ASSERT_GT(metrics.horizontalAdvance(longName), f.ComboBox1->width() - 23);

    f.SetComboItemIndex(f.ComboBox1, 1);
    EXPECT_EQ(f.ComboBox1->toolTip(), longName);
    f.SetComboItemIndex(f.ComboBox1, 0);
    EXPECT_EQ(f.ComboBox1->toolTip(), "");

    // The user's choice runs the same rule (95 characters).
    QString veryLong = QString(120, 'W');
    f.ComboBox2->addItems({shortName, veryLong});
    f.ComboBox2->setCurrentIndex(1);
    emit f.ComboBox2->activated(1);
    EXPECT_EQ(f.ComboBox2->toolTip(), veryLong.left(95));
    f.SetComboItemIndex(f.ComboBox2, 1);
    EXPECT_EQ(f.ComboBox2->toolTip(), veryLong.left(127).left(120));
}

TEST_F(MainWindowTest, ComboHintThresholdIsBoxWidthLess23)
{
    TMainForm& f = makeForm();
    const QFontMetrics metrics(f.font());
    const int limit = f.ComboBox1->width() - 23;
    // Grow a text until it is just above the limit; one character less is at or below it.
    QString text;
    while (metrics.horizontalAdvance(text + "i") <= limit)
        text += "i";
    const QString fits = text;
    const QString over = text + "i";
    f.ComboBox1->addItems({fits, over});
    f.SetComboItemIndex(f.ComboBox1, 0);
    EXPECT_EQ(f.ComboBox1->toolTip(), "");
    f.SetComboItemIndex(f.ComboBox1, 1);
    EXPECT_EQ(f.ComboBox1->toolTip(), over);
}

TEST_F(MainWindowTest, SettingASelectionFromCodeRunsNoHandler)
{
    TMainForm& f = makeForm();
    f.ComboBox1->addItems({"a", "b"});
    State().InputIndex = 4;
    State().SampleRate = 1;
    f.SetComboItemIndex(f.ComboBox1, 1);
    f.SetComboItemIndex(f.ComboBox3, 4);
    EXPECT_EQ(State().InputIndex, 4);
    EXPECT_EQ(State().SampleRate, 1);
    EXPECT_EQ(f.ComboBox3->currentText(), "96000");
}

TEST_F(MainWindowTest, ChoosingARecordingDeviceResetsTheInputOutputDeviceDoesNot)
{
    TMainForm& f = makeForm();
    f.ComboBox1->addItems({"a", "b"});
    f.ComboBox2->addItems({"c", "d"});
    State().InputIndex = 3;
    f.ComboBox2->setCurrentIndex(1);
    emit f.ComboBox2->activated(1);
    EXPECT_EQ(State().InputIndex, 3);
    f.ComboBox1->setCurrentIndex(1);
    emit f.ComboBox1->activated(1);
    EXPECT_EQ(State().InputIndex, -1);
}

TEST_F(MainWindowTest, OpenListIsAsWideAsTheWidestItemUpTo96Characters)
{
    TMainForm& f = makeForm();
    const QFontMetrics metrics(f.font());
    const QString medium = "Monitor of Built-in Audio Digital Stereo (HDMI 2) Output";
    const QString tooLong = QString(100, 'M');
    f.ComboBox2->addItems({"Default", tooLong, medium});
    f.ComboBox2DropDown(f.ComboBox2);
    EXPECT_EQ(f.ComboBox2->DroppedWidth(), metrics.horizontalAdvance(medium) + 8);

    // Only short items: the list keeps the box's width.
    f.ComboBox1->addItems({"a", "b"});
    f.ComboBox2DropDown(f.ComboBox1);
    EXPECT_EQ(f.ComboBox1->DroppedWidth(), f.ComboBox1->width());

    // An item of exactly 96 characters still counts.
    const QString edge = QString(96, 'W');
    f.ComboBox3->addItem(edge);
    f.ComboBox2DropDown(f.ComboBox3);
    EXPECT_EQ(f.ComboBox3->DroppedWidth(), metrics.horizontalAdvance(edge) + 8);
}

// --- buffer length --------------------------------------------------------------------------

TEST_F(MainWindowTest, BufferUpDownStepsByFiveAndStopsAtTheEnds)
{
    TMainForm& f = makeForm();
    f.UpDown1->setPosition(190);
    std::vector<int> up;
    for (int i = 0; i < 3; ++i) {
        f.UpDown1->stepUp();
        up.push_back(State().BufferMs);
        EXPECT_EQ(f.Edit1->text(), QString::number(State().BufferMs));
    }
    EXPECT_EQ(up, (std::vector<int>{195, 200, 200}));
    f.UpDown1->setPosition(40);
    std::vector<int> down;
    for (int i = 0; i < 3; ++i) {
        f.UpDown1->stepDown();
        down.push_back(State().BufferMs);
    }
    EXPECT_EQ(down, (std::vector<int>{35, 30, 30}));
}

// Typed lengths are taken on Enter or when the field loses the focus, held within 30..200;
// the arrow keys step by 5 and stop at the ends; Enter in the field does not switch ON.
TEST_F(MainWindowTest, BufferFieldTakesTypedLengthsAndArrowKeys)
{
    TMainForm& f = makeForm();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    struct Case {
        const char* typed;
        Qt::Key key;   // Enter, Tab (the focus leaves the field), or an arrow
        int buffer;
    };
    const Case cases[] = {
        {"120", Qt::Key_Return, 120}, {"12", Qt::Key_Return, 30}, {"999", Qt::Key_Tab, 200},
        {"87", Qt::Key_Tab, 87},      {"", Qt::Key_Return, 87},   {"-5", Qt::Key_Return, 30},
        {"198", Qt::Key_Up, 200},     {"", Qt::Key_Up, 200},      {"33", Qt::Key_Down, 30},
        {"", Qt::Key_Down, 30},       {"100", Qt::Key_Down, 95},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " then key " + std::to_string(int(c.key)));
        f.Edit1->setFocus();
        if (*c.typed) {
            f.Edit1->selectAll();
            QTest::keyClicks(f.Edit1, c.typed);
        }
        if (c.key == Qt::Key_Tab) {
            // The window of a display without a window manager is never active: the focus
            // leaving the field is sent as it would come.
            QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
            QCoreApplication::sendEvent(f.Edit1, &out);
        } else {
            QTest::keyClick(f.Edit1, c.key);
        }
        EXPECT_EQ(State().BufferMs, c.buffer);
        EXPECT_EQ(f.UpDown1->Position(), c.buffer);
        EXPECT_EQ(f.Edit1->text(), QString::number(c.buffer));
        EXPECT_FALSE(f.ckActive->isChecked()) << "Enter in the field only takes the length";
    }
    EXPECT_TRUE(shown.empty());
    // Letters are not taken at all.
    f.Edit1->setFocus();
    f.Edit1->selectAll();
    QTest::keyClicks(f.Edit1, "ab");
    EXPECT_EQ(f.Edit1->text(), "95");
    QTest::keyClick(f.Edit1, Qt::Key_Return);
    EXPECT_EQ(State().BufferMs, 95);
}

// A length typed and left in the field counts when the redirect starts.
TEST_F(MainWindowTest, BufferLengthStillBeingTypedCountsAtOn)
{
    TMainForm& f = makeForm();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.Edit1->setFocus();
    f.Edit1->selectAll();
    QTest::keyClicks(f.Edit1, "150");
    ASSERT_EQ(f.Edit1->text(), "150");
    // Switched ON from outside the window (the tray, the command line): the start fails here
    // without a server, after it took the length.
    f.ckActive->setChecked(true);
    f.ckActiveClick();
    EXPECT_EQ(State().BufferMs, 150);
    EXPECT_EQ(f.Edit1->text(), "150");
}

TEST_F(MainWindowTest, BufferUpDownButtonsRespondToTheMouse)
{
    TMainForm& f = makeForm();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    auto* up = f.UpDown1->findChild<QToolButton*>("up");
    auto* down = f.UpDown1->findChild<QToolButton*>("down");
    ASSERT_TRUE(up && down);
    QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_EQ(State().BufferMs, 80);
    QTest::mouseClick(down, Qt::LeftButton);
    QTest::mouseClick(down, Qt::LeftButton);
    EXPECT_EQ(State().BufferMs, 70);
    EXPECT_EQ(f.Edit1->text(), "70");
}

TEST_F(MainWindowTest, OutputModeButtonsSetTheModeAndTheBufferControls)
{
    TMainForm& f = makeForm();
    struct Step {
        QRadioButton* button;
        int mode;
        bool bufferEnabled;
    } steps[] = {{f.rbWASAPIbl, 3, false}, {f.rbDS, 1, true}, {f.rbWASAPIbl, 3, false},
                 {f.rbWASAPI, 2, true}};
    for (const Step& s : steps) {
        QTest::mouseClick(s.button, Qt::LeftButton);
        EXPECT_EQ(State().OutputApiMode, s.mode);
        EXPECT_EQ(f.UpDown1->isEnabled(), s.bufferEnabled);
        EXPECT_EQ(f.Edit1->isEnabled(), s.bufferEnabled);
    }
}

TEST_F(MainWindowTest, CheckBoxesAndRateSetTheEngineSettings)
{
    TMainForm& f = makeForm();
    f.CheckBox1->setChecked(true);
    EXPECT_TRUE(State().FlipPhase.load());
    f.CheckBox1->setChecked(false);
    EXPECT_FALSE(State().FlipPhase.load());
    f.CheckBox2->setChecked(true);
    EXPECT_TRUE(State().UseFloat);
    f.ComboBox3->setCurrentIndex(4);
    EXPECT_EQ(State().SampleRate, 44100); // a selection from code runs no handler
    emit f.ComboBox3->activated(4);
    EXPECT_EQ(State().SampleRate, 96000);
}

TEST_F(MainWindowTest, VolumeSetsTargetVolumeEvenWhileOff)
{
    TMainForm& f = makeForm();
    f.MyTrackBar2->setPosition(0);
    EXPECT_EQ(State().TargetVolume.load(), 0.0f);
    f.MyTrackBar2->setPosition(37);
    EXPECT_FLOAT_EQ(State().TargetVolume.load(), 0.37f);
}

// --- meters ---------------------------------------------------------------------------------

TEST_F(MainWindowTest, MeterMessageSetsBothLaddersOnlyForItsMark)
{
    TMainForm& f = makeForm();
    f.WMWaveMsg(999, (80 << 16) | 25);
    EXPECT_EQ(f.LedLadder1->Position(), 80);
    EXPECT_EQ(f.LedLadder2->Position(), 25);
    f.WMWaveMsg(998, (10 << 16) | 10);
    EXPECT_EQ(f.LedLadder1->Position(), 80);
    // Through the queue from another thread, as the playback thread posts.
    std::thread poster([&] { f.WaveQueue->Post(999, int32_t((150u << 16) | 3u)); });
    poster.join();
    pump();
    EXPECT_EQ(f.LedLadder1->Position(), 150);
    EXPECT_EQ(f.LedLadder2->Position(), 3);
}

// A 1 kHz sine at `dbfs` on both channels, one 20 ms float block at 48000 Hz, starting at phase 0
// so that its samples reach the sine's peak.
std::vector<float> ToneBlock(double dbfs)
{
    std::vector<float> block;
    const double amplitude = std::pow(10.0, dbfs / 20.0);
    for (int i = 0; i < 960; ++i) {
        const auto s = float(amplitude * std::sin(2.0 * M_PI * 1000.0 * i / 48000.0));
        block.insert(block.end(), {s, s});
    }
    return block;
}

TEST_F(MainWindowTest, AToneLightsTheCellsTheMetersScaleGives)
{
    // 35 cells: on the linear scale a cell is 1/35 of full scale; on the dB scale 60/35 dB.
    const struct {
        bool db;
        double dbfs;
        int cells;
        bool overload;
    } cases[] = {
        {false, -24.0, 2, false},  // 6 of 100
        {false, -6.0, 18, false},  // 50 of 100
        {true, -61.0, 0, false},   // below the floor
        {true, -24.0, 21, false},  // 36 dB above the floor: 21 x 60/35 dB
        {true, -6.0, 32, false},   // 90 of 100: 31.5 cells, the half to the even 32
        {true, 0.0, 35, true},     // full scale
    };
    TMainForm& f = makeForm();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.db ? "dB" : "linear") << " scale, " << c.dbfs << " dBFS");
        f.Options.MeterScaleDb = c.db;
        f.applyOptions();
        f.WMWaveMsg(999, 0); // meters at 0: no overload or hold from the last case
        f.Route.Meter.Reset();
        // The meter posts at the first block, through the window's queue.
        const std::vector<float> tone = ToneBlock(c.dbfs);
        vt::engine::MeterBlock(f.Route.Meter, tone.data(), DWORD(tone.size() * sizeof(float)), true);
        pump();
        for (TLedLadder* ladder : {f.LedLadder1, f.LedLadder2}) {
            EXPECT_EQ(ladder->LitCount(), c.cells);
            EXPECT_EQ(ladder->Overload(), c.overload);
            // Drawn: the cells up to the level in their colours, the next one unlit.
            const QImage img = ladder->grab().toImage().convertToFormat(QImage::Format_RGB32);
            if (c.cells > 0)
                EXPECT_EQ(QColor(img.pixel(8 * (c.cells - 1) + 4, 12)),
                          c.overload && c.cells == 35 ? QColor(255, 0, 0) : ladder->LedColor(c.cells - 1));
            if (c.cells < 35)
                EXPECT_EQ(QColor(img.pixel(8 * c.cells + 4, 12)), QColor(96, 96, 96));
        }
    }
}

// --- programs and pages ---------------------------------------------------------------------

// A stand-in program on PATH that writes its name and arguments to a file.
class StandInPrograms {
public:
    explicit StandInPrograms(const QStringList& names)
    {
        savedPath_ = qgetenv("PATH");
        for (const QString& name : names) {
            QFile script(dir_.filePath(name));
            script.open(QIODevice::WriteOnly);
            script.write(QString("#!/bin/sh\necho \"%1 $*\" >> '%2'\n")
                             .arg(name, dir_.filePath("calls.txt"))
                             .toUtf8());
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // Only the stand-ins and the shell's own folder.
        qputenv("PATH", (dir_.path() + ":/bin:/usr/bin/nonexistent").toUtf8());
    }
    ~StandInPrograms() { qputenv("PATH", savedPath_); }

    // Waits up to 5 s for `count` lines.
    QStringList calls(int count) const
    {
        QElapsedTimer timer;
        timer.start();
        QStringList lines;
        while (timer.elapsed() < 5000) {
            QFile file(dir_.filePath("calls.txt"));
            if (file.open(QIODevice::ReadOnly)) {
                lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
                if (lines.size() >= count)
                    break;
            }
            QTest::qWait(20);
        }
        return lines;
    }

private:
    QTemporaryDir dir_;
    QByteArray savedPath_;
};

TEST_F(MainWindowTest, MixerButtonsStartTheVolumeControlOnTheirTab)
{
    TMainForm& f = makeForm();
    StandInPrograms programs({"pavucontrol", "gnome-control-center"});
    QTest::mouseClick(f.SpeedButton1, Qt::LeftButton);
    QTest::mouseClick(f.SpeedButton2, Qt::LeftButton);
    const QStringList calls = programs.calls(2);
    EXPECT_EQ(calls, (QStringList{"pavucontrol --tab=4", "pavucontrol --tab=3"}));
}

TEST_F(MainWindowTest, MixerButtonsFallBackToTheSoundPanel)
{
    TMainForm& f = makeForm();
    StandInPrograms programs({"gnome-control-center"});
    f.SpeedButton1Click();
    f.SpeedButton2Click();
    EXPECT_EQ(programs.calls(2),
              (QStringList{"gnome-control-center sound", "gnome-control-center sound"}));
}

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

TEST_F(MainWindowTest, CreditLabelOpensTheHelpPageOfTheProgramFolder)
{
    TMainForm& f = makeForm();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    QTest::mouseClick(f.Label11, Qt::LeftButton);
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_TRUE(catcher.urls[0].isLocalFile());
    const QString expected =
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("help/veltrane.html");
    EXPECT_EQ(catcher.urls[0].toLocalFile(), expected);
}

// A launcher that is missing is named, with the Debian package that has it; nothing starts.
TEST_F(MainWindowTest, MissingLaunchersSayWhatToInstall)
{
    TMainForm& f = makeForm();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    // Nothing on PATH.
    const QByteArray savedPath = qgetenv("PATH");
    QTemporaryDir empty;
    qputenv("PATH", empty.path().toUtf8());
    struct Case {
        const char* what;
        std::function<void()> press;
        const char* program;
        const char* package;
    };
    const Case cases[] = {
        {"input mixer", [&] { QTest::mouseClick(f.SpeedButton1, Qt::LeftButton); }, "pavucontrol", "pavucontrol"},
        {"output mixer", [&] { QTest::mouseClick(f.SpeedButton2, Qt::LeftButton); }, "pavucontrol", "pavucontrol"},
        {"credit label", [&] { QTest::mouseClick(f.Label11, Qt::LeftButton); }, "xdg-open", "xdg-utils"},
        {"MP3 help link", [&] { f.Label2Click(); }, "xdg-open", "xdg-utils"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shown.clear();
        c.press();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_TRUE(shown[0].text.contains(QString("the program %1 is missing").arg(c.program))) << shown[0].text.toStdString();
        EXPECT_TRUE(shown[0].text.contains(QString("Debian package %1").arg(c.package))) << shown[0].text.toStdString();
        EXPECT_EQ(shown[0].icon, Platform::MessageIcon::Warning);
    }
    qputenv("PATH", savedPath);
}

// The output modes say what they do on this system; the captions fit their places, and the
// hints give the delay each adds at the buffer length set.
TEST_F(MainWindowTest, OutputModesSayWhatTheyDoAndTheirDelay)
{
    TMainForm& f = makeForm();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    struct Case {
        QRadioButton* button;
        const char* caption;
        const char* delayAt100;
        const char* delayAt50;
    };
    const Case cases[] = {
        {f.rbDS, "Safe buffer", "about 125 ms plus the device's own", "about 75 ms plus the device's own"},
        {f.rbWASAPI, "Low lag", "about 125 ms.", "about 75 ms."},
        {f.rbWASAPIbl, "No buffer", "about 35 ms", "about 35 ms"},
    };
    f.UpDown1->setPosition(100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        EXPECT_EQ(c.button->text(), c.caption);
        EXPECT_LE(c.button->sizeHint().width(), c.button->width()) << "the caption is cut";
        EXPECT_TRUE(c.button->toolTip().contains(c.delayAt100)) << c.button->toolTip().toStdString();
    }
    f.UpDown1->setPosition(50);
    for (const Case& c : cases)
        EXPECT_TRUE(c.button->toolTip().contains(c.delayAt50)) << c.button->toolTip().toStdString();
    // The three captions do not overlap.
    EXPECT_LE(f.rbDS->geometry().right(), f.rbWASAPI->geometry().left());
    EXPECT_LE(f.rbWASAPI->geometry().right(), f.rbWASAPIbl->geometry().left());
}

TEST_F(MainWindowTest, ProgramFolderIsTheCurrentDirectory)
{
    makeForm();
    const QString folder = QDir(QCoreApplication::applicationDirPath()).absolutePath() + "/";
    EXPECT_EQ(QString::fromStdString(ExeFolder), folder);
    EXPECT_EQ(QDir::currentPath() + "/", folder);
}

TEST_F(MainWindowTest, VstButtonOpensTheSlotMenuAtThePointer)
{
    TMainForm& f = makeForm();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.Button1->setEnabled(true);
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        QTest::mousePress(f.Button1, button, {}, QPoint(10, 12));
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.BassVST1->isVisible(); }, 2000));
        const QPoint at = f.Button1->mapToGlobal(QPoint(10, 12));
        EXPECT_LE((f.BassVST1->pos() - at).manhattanLength(), 4);
        f.BassVST1->hide();
        QTest::mouseRelease(f.Button1, button, {}, QPoint(10, 12));
    }
}

} // namespace

#include "MainWindowCommandsTest.moc"
