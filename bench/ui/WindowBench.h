// What every window benchmark starts with: the application on the X platform (unless another
// is chosen), a private sound server playing its sine, the program's messages printed and
// counted, and the window's start values.
#pragma once

#include "DropDownList.h"
#include "Main.h"
#include "PulseServer.h"
#include "SystemServices.h"

#include <QApplication>
#include <QFile>

#include <cstdio>

namespace vt::bench {

class TWindowBench {
public:
    TWindowBench(int& argc, char** argv) : FApp(onX(argc), argv)
    {
        if (!FServer.running()) {
            std::fprintf(stderr, "no sound server:\n%s\n", FServer.log().c_str());
            return;
        }
        Platform::SetMessagePresenter([this](const QString& text, const QString&, Platform::MessageIcon) {
            std::fprintf(stderr, "message: %s\n", qPrintable(text));
            ++FMessages;
        });
        // From the start values, whatever an earlier run saved beside the benchmark.
        QFile::remove(QCoreApplication::applicationDirPath() + "/Vltrn.ini");
    }

    // The sound server runs.
    bool ready() const { return FServer.running(); }
    // Messages the program showed so far.
    int messages() const { return FMessages; }

    // Routes the server's sine (the monitor of VtTone) to its null sink.
    static void routeTone(TMainForm& form)
    {
        form.SetComboItemIndex(form.ComboBox1, form.ComboBox1->findText("Monitor of VtTone"));
        form.SetComboItemIndex(form.ComboBox2, form.ComboBox2->findText("VtSink0"));
    }

private:
    static int& onX(int& argc)
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "xcb");
        return argc;
    }

    QApplication FApp;
    vt::test::PulseServer FServer;
    int FMessages = 0;
};

}  // namespace vt::bench
