// Program entry: the application and its one main window, or a command for the running one.
#include "CommandLine.h"
#include "Main.h"
#include "ProgramBus.h"
#include "RemoteCommand.h"
#include "TrayIcon.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <iostream>

namespace {

// A display to start the window on.
bool haveDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv)
{
    // The options come first: --help and --version need no display. Qt sees none of them.
    const TCommandLine options = TCommandLine::parse(argc, argv);
    if (options.action() != TCommandLine::Action::Run && options.action() != TCommandLine::Action::Command)
        return options.report(std::cout, std::cerr);
    argc = 1;

    // A command for the running instance needs no display. --on starts the program routing
    // where none runs, so it goes on below when there is a display to start on.
    const bool command = options.action() == TCommandLine::Action::Command;
    const bool turnOn = command && options.command() == TCommandLine::Command::On;
    if (command && !(turnOn && haveDisplay())) {
        QCoreApplication app(argc, argv);
        return vt::ui::runRemoteCommand(options, std::cout, std::cerr);
    }
    options.apply();
    // One instance for each settings file.
    const QString busName = vt::ui::instanceBusName(options.settingsFile());

    // Plug-in editors embed into X11 windows, so the program runs on X11 (or XWayland) unless
    // the user chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");

    QApplication app(argc, argv);
    // The display name follows the application name ("Veltrane"); setting it separately would
    // make the X11 title bar read "Veltrane 2.1 — Veltrane".
    QApplication::setApplicationName("Veltrane");
    QApplication::setDesktopFileName(vt::ui::ProgramId);

    // One instance: a running one takes the command, or shows its window, and this start ends.
    if (vt::ui::TProgramBus::instanceRunning(busName)) {
        if (turnOn)
            return vt::ui::runRemoteCommand(options, std::cout, std::cerr);
        return vt::ui::raiseRunningInstance(busName) ? 0 : vt::ui::StatusNoInstance;
    }

    TMainForm mainForm;
    TTrayIcon tray(mainForm);
    vt::ui::TProgramBus bus(mainForm, busName);
    // Another start took the name meanwhile: it is the one instance.
    if (!bus.registerOnBus() && vt::ui::TProgramBus::instanceRunning(busName)) {
        mainForm.Quitting = true;
        if (turnOn)
            return vt::ui::runRemoteCommand(options, std::cout, std::cerr);
        return vt::ui::raiseRunningInstance(busName) ? 0 : vt::ui::StatusNoInstance;
    }

    // Minimized, the window waits in the tray; without a tray it shows as always.
    if (options.minimized() && TTrayIcon::available())
        tray.hideToTray();
    else
        mainForm.show();
    if (turnOn)
        QTimer::singleShot(0, &mainForm, [&mainForm] { mainForm.turnOn(); });
    return app.exec();
}
