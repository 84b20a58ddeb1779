// Program entry: the application and its one main window.
#include "Main.h"

#include <QApplication>

int main(int argc, char** argv)
{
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
