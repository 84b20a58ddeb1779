// Program entry: the application and its one main window.
#include "CommandLine.h"
#include "Main.h"

#include <QApplication>

#include <iostream>

int main(int argc, char** argv)
{
    // The options come first: --help and --version need no display. Qt sees none of them.
    const CommandLine options = CommandLine::parse(argc, argv);
    if (options.action() != CommandLine::Action::Run)
        return options.report(std::cout, std::cerr);
    options.apply();
    argc = 1;

    // Plug-in editors embed into X11 windows, so the program runs on X11 (or XWayland) unless
    // the user chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");

    QApplication app(argc, argv);
    // The display name follows the application name ("Veltrane"); setting it separately would
    // make the X11 title bar read "Veltrane 2.1 — Veltrane".
    QApplication::setApplicationName("Veltrane");
    QApplication::setDesktopFileName("veltrane");

    TMainForm mainForm;
    mainForm.show();
    return app.exec();
}
