// The tray icon of the real main window in a real tray: trayer embeds it on the X display, the
// picture on the screen follows OFF, ON and recording, its menu drives the window, the window
// closes into the tray when asked, and with no tray host the window closes as it always did.
// Routing runs on a private sound server.
#include "DesktopSession.h"
#include "EventLoopWait.h"
#include "Main.h"
#include "PreferencesDialog.h"
#include "PulseServer.h"
#include "SystemServices.h"
#include "TestFiles.h"
#include "TrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

namespace fs = std::filesystem;
using vt::test::runUntil;

// The colours of the picture (TrayIcon.cpp), as a screen of 24-bit depth shows them.
const QColor Grey(128, 128, 128);
const QColor Green(0, 160, 60);
const QColor Red(220, 0, 0);

bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

class TrayIcon : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server_ = new vt::test::PulseServer();
        configFolder_ = new vt::test::TTempFolder("vt-tray");
        config_ = &configFolder_->path();
        setenv("XDG_CONFIG_HOME", config_->c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
        delete configFolder_;
        configFolder_ = nullptr;
        config_ = nullptr;
    }

    void SetUp() override
    {
        QFile::remove(QCoreApplication::applicationDirPath() + "/Vltrn.ini");
        previousPresenter_ = Platform::SetMessagePresenter(
            [this](const QString& text, const QString&, Platform::MessageIcon) { shown_.push_back(text); });
        form_ = std::make_unique<TMainForm>();
    }
    void TearDown() override
    {
        tray_.reset();
        form_.reset();
        Platform::SetMessagePresenter(previousPresenter_);
        QFile::remove(QCoreApplication::applicationDirPath() + "/Vltrn.ini");
        EXPECT_TRUE(shown_.empty()) << shown_.front().toStdString();
    }

    // The tray icon, once a tray host has embedded it (when there is one).
    TTrayIcon& makeTray(bool embedded = true)
    {
        tray_ = std::make_unique<TTrayIcon>(*form_);
        // The host's panel is at the bottom of the screen; before the icon is embedded there its
        // window stands elsewhere.
        const int screenHeight = QApplication::primaryScreen()->geometry().height();
        if (embedded)
            runUntil([&] {
                const QRect at = tray_->icon()->geometry();
                return !at.isEmpty() && at.top() > screenHeight / 2;
            }, 10000);
        return *tray_;
    }

    // The picture's body above its arrow, and the middle of the recording dot.
    enum class Spot { Body, Dot };
    // Where `spot` is on the screen now: the host may still resize the icon's window after it
    // embedded it (once 22x22, then 22x30 with the picture moved down by 4 pixels).
    QPoint pointOf(Spot spot) const
    {
        const QRect at = tray_->icon()->geometry();
        const int size = std::min(at.width(), at.height());
        return spot == Spot::Body ? at.center() - QPoint(0, size * 35 / 100)
                                  : at.center() + QPoint(size / 4, size / 4);
    }
    // Waits until the screen shows `colour` at `spot`; what it showed last is in a failure's
    // message.
    ::testing::AssertionResult shows(Spot spot, const QColor& colour)
    {
        QColor seen;
        QPoint at;
        const bool shown = runUntil([&] {
            at = pointOf(spot);
            Platform::ReadWindowPixel(rootWindow(), at.x(), at.y(), &seen);
            return near(seen, colour);
        }, 5000);
        if (shown)
            return ::testing::AssertionSuccess();
        const QRect icon = tray_->icon()->geometry();
        return ::testing::AssertionFailure() << "the screen shows " << seen.name().toStdString() << " at "
                                             << at.x() << "," << at.y() << " of the icon at " << icon.x() << ","
                                             << icon.y() << " " << icon.width() << "x" << icon.height();
    }
    // The tooltip's first line, the state; the route's delay follows on a second line once the
    // route has reported it (about a second after ON).
    static QString stateTip(TTrayIcon& tray) { return tray.icon()->toolTip().section('\n', 0, 0); }
    static unsigned long rootWindow();

    static vt::test::PulseServer* server_;
    static vt::test::TTempFolder* configFolder_;
    static const fs::path* config_;
    std::unique_ptr<TMainForm> form_;
    std::unique_ptr<TTrayIcon> tray_;
    std::vector<QString> shown_;
    Platform::MessagePresenter previousPresenter_;
};
vt::test::PulseServer* TrayIcon::server_ = nullptr;
vt::test::TTempFolder* TrayIcon::configFolder_ = nullptr;
const fs::path* TrayIcon::config_ = nullptr;

}  // namespace

// Xlib after Qt and gtest: its macros clash with both.
#include <X11/Xlib.h>

namespace {

unsigned long TrayIcon::rootWindow()
{
    static Display* display = XOpenDisplay(nullptr);
    return display ? DefaultRootWindow(display) : 0;
}

QAction* menuAction(TTrayIcon& tray, const char* name)
{
    return tray.menu()->findChild<QAction*>(name);
}

TEST_F(TrayIcon, ThePictureFollowsOffOnAndRecordingAndTheMenuDrivesThem)
{
    vt::test::TrayHost host;
    ASSERT_TRUE(runUntil([] { return TTrayIcon::available(); }, 5000));
    TTrayIcon& tray = makeTray();
    ASSERT_GT(tray.icon()->geometry().top(), QApplication::primaryScreen()->geometry().height() / 2)
        << "the tray host did not embed the icon";
    for (const char* name : {"actTrayOnOff", "actTrayRecord", "actTrayShowHide", "actTrayPreferences", "actTrayQuit"})
        ASSERT_NE(menuAction(tray, name), nullptr) << name;

    // OFF.
    EXPECT_EQ(tray.state(), TTrayIcon::State::Off);
    EXPECT_EQ(tray.icon()->toolTip(), "Veltrane: OFF");
    EXPECT_TRUE(shows(Spot::Body, Grey));

    // ON from the menu: the route runs and the picture turns green.
    menuAction(tray, "actTrayOnOff")->trigger();
    EXPECT_TRUE(form_->ckActive->isChecked());
    EXPECT_TRUE(runUntil([] { return server_->countOfApplication("sink-inputs", "Veltrane") == 1; }, 5000));
    EXPECT_EQ(tray.state(), TTrayIcon::State::On);
    EXPECT_EQ(stateTip(tray), "Veltrane: ON");
    EXPECT_TRUE(menuAction(tray, "actTrayOnOff")->isChecked());
    EXPECT_TRUE(shows(Spot::Body, Green));
    EXPECT_TRUE(shows(Spot::Dot, Green));

    // Recording (started from outside): the red dot; the menu's Record stops it.
    const fs::path file = *config_ / "tray.wav";
    ASSERT_EQ(form_->startRecordingTo(QString::fromStdString(file.string())), QString());
    EXPECT_EQ(tray.state(), TTrayIcon::State::Recording);
    EXPECT_EQ(stateTip(tray), "Veltrane: ON, recording");
    EXPECT_TRUE(menuAction(tray, "actTrayRecord")->isChecked());
    EXPECT_TRUE(shows(Spot::Dot, Red));
    EXPECT_TRUE(shows(Spot::Body, Green));
    menuAction(tray, "actTrayRecord")->trigger();
    EXPECT_FALSE(form_->isRecording());
    EXPECT_EQ(tray.state(), TTrayIcon::State::On);
    EXPECT_TRUE(shows(Spot::Dot, Green));
    EXPECT_GT(fs::file_size(file), 44u);

    // OFF from the menu.
    menuAction(tray, "actTrayOnOff")->trigger();
    EXPECT_FALSE(form_->ckActive->isChecked());
    EXPECT_TRUE(runUntil([] { return server_->countOfApplication("sink-inputs", "Veltrane") == 0; }, 5000));
    EXPECT_EQ(tray.state(), TTrayIcon::State::Off);
    EXPECT_TRUE(shows(Spot::Body, Grey));
}

TEST_F(TrayIcon, ARecordingFromOutsideIsRefusedWhileTheRecordButtonsDialogIsOpen)
{
    form_->show();
    ASSERT_TRUE(runUntil([&] { return form_->isVisible(); }, 2000));
    const fs::path file = *config_ / "outside.wav";
    QString refused;
    bool seen = false;
    QTimer::singleShot(200, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog)
            return;
        seen = true;
        refused = form_->startRecordingTo(QString::fromStdString(file.string()));
        qobject_cast<QDialog*>(dialog)->reject();
    });
    form_->SpeedButton14->click();
    ASSERT_TRUE(seen) << "the record button opened no dialog";
    EXPECT_EQ(refused, "The recording dialog is open.");
    EXPECT_FALSE(form_->isRecording());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(form_->SpeedButton14->isChecked());
}

// Before the test of Quit: once the application was asked to quit, no modal dialog runs again
// in this process.
TEST_F(TrayIcon, PreferencesFromTheTrayMenuKeepTheOptionsAndWriteTheAutostartEntry)
{
    // The window waits in the tray, as after --minimized: closing the dialog must not end the
    // program.
    TTrayIcon& tray = makeTray(false);
    tray.hideToTray();
    const fs::path entry = *config_ / "autostart/org.veltrane.Veltrane.desktop";
    ASSERT_FALSE(fs::exists(entry));

    // The dialog opens modal: tick both options and accept.
    bool seen = false;
    QTimer::singleShot(200, [&] {
        auto* dialog = qobject_cast<TPreferencesDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen = true;
        dialog->findChild<QCheckBox*>("KeepInTray")->setChecked(true);
        dialog->findChild<QCheckBox*>("StartWithSession")->setChecked(true);
        dialog->findChild<QDialogButtonBox*>("PreferencesButtons")->button(QDialogButtonBox::Ok)->click();
    });
    menuAction(tray, "actTrayPreferences")->trigger();
    ASSERT_TRUE(seen);
    EXPECT_TRUE(form_->Options.KeepInTray);
    EXPECT_TRUE(form_->Options.StartWithSession);
    EXPECT_TRUE(fs::is_regular_file(entry));

    // Untick "Start with the desktop session": the entry goes.
    QTimer::singleShot(200, [&] {
        auto* dialog = qobject_cast<TPreferencesDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        EXPECT_TRUE(dialog->findChild<QCheckBox*>("StartWithSession")->isChecked());
        dialog->findChild<QCheckBox*>("StartWithSession")->setChecked(false);
        dialog->accept();
    });
    menuAction(tray, "actTrayPreferences")->trigger();
    EXPECT_FALSE(form_->Options.StartWithSession);
    EXPECT_TRUE(form_->Options.KeepInTray);
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(TrayIcon, ClosingKeepsTheProgramInTheTrayOnlyWhenAskedAndQuitEndsIt)
{
    vt::test::TrayHost host;
    ASSERT_TRUE(runUntil([] { return TTrayIcon::available(); }, 5000));
    TTrayIcon& tray = makeTray();
    QAction* showHide = menuAction(tray, "actTrayShowHide");

    // The option off: closing closes, as without a tray.
    form_->show();
    ASSERT_TRUE(runUntil([&] { return form_->isVisible(); }, 2000));
    EXPECT_EQ(showHide->text(), "Hide window");
    EXPECT_TRUE(form_->close());
    EXPECT_FALSE(form_->isVisible());

    // The option on: closing hides the window into the tray; the route runs on.
    form_->Options.KeepInTray = true;
    showHide->trigger();
    ASSERT_TRUE(runUntil([&] { return form_->isVisible(); }, 2000));
    menuAction(tray, "actTrayOnOff")->trigger();
    ASSERT_TRUE(form_->ckActive->isChecked());
    EXPECT_FALSE(form_->close());
    EXPECT_FALSE(form_->isVisible());
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed()) << "a dialog closed now would end the program";
    EXPECT_EQ(showHide->text(), "Show window");
    EXPECT_TRUE(form_->ckActive->isChecked());
    EXPECT_EQ(server_->countOfApplication("sink-inputs", "Veltrane"), 1);

    // Show and hide from the menu.
    showHide->trigger();
    EXPECT_TRUE(runUntil([&] { return form_->isVisible(); }, 2000));
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
    showHide->trigger();
    EXPECT_FALSE(form_->isVisible());

    // Quit closes for good, the option notwithstanding: the route stops.
    menuAction(tray, "actTrayQuit")->trigger();
    EXPECT_TRUE(form_->Quitting);
    EXPECT_TRUE(runUntil([] { return server_->countOfApplication("sink-inputs", "Veltrane") == 0; }, 5000));
}

TEST_F(TrayIcon, WithoutATrayHostTheWindowClosesAsItAlwaysDid)
{
    ASSERT_TRUE(runUntil([] { return !TTrayIcon::available(); }, 5000));
    makeTray(false);
    form_->Options.KeepInTray = true;
    form_->show();
    ASSERT_TRUE(runUntil([&] { return form_->isVisible(); }, 2000));
    EXPECT_TRUE(form_->close());
    EXPECT_FALSE(form_->isVisible());
}

}  // namespace
