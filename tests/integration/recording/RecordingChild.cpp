// A recording in a process of its own, for the tests that must kill it or give it a small disk:
// the main window routes the private server's tone, records it to a file and stops after a
// while, or when a message shows.
//   recording_child FILE float|mp3|flac SECONDS
// Prints "RECORDING" once the recording runs, "GIVEN <seconds>" four times a second with the
// seconds of sound given to the recording so far, "MESSAGE <text>" for each message box and
// "STOPPED" at the end, each on a line of its own.
#include "gui/recording/RecordingDriver.h"

#include "AcmFormatTable.h"
#include "DropDownList.h"
#include "SystemServices.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: recording_child FILE float|mp3|flac SECONDS\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const std::string kind = argv[2];
    const int seconds = std::atoi(argv[3]);

    QApplication app(argc, argv);
    bool messaged = false;
    Platform::SetMessagePresenter([&](const QString& text, const QString&, Platform::MessageIcon) {
        std::printf("MESSAGE %s\n", text.toLocal8Bit().constData());
        std::fflush(stdout);
        messaged = true;
    });

    TMainForm form;
    form.show();
    form.SetComboItemIndex(form.ComboBox1, form.ComboBox1->findText("Monitor of VtTone"));
    form.SetComboItemIndex(form.ComboBox2, form.ComboBox2->findText("VtSink0"));
    form.SetComboItemIndex(form.ComboBox3, form.ComboBox3->findText("48000"));
    form.ComboBox3Change();
    form.CheckBox2->setChecked(true);
    QTest::mouseClick(form.ckActive, Qt::LeftButton);
    if (!form.Route.hasStreams()) {
        std::printf("MESSAGE the route did not start\n");
        return 1;
    }

    vt::test::pressRecord(form, path, [kind](TAcmSavedialog& dialog) {
        if (kind == "mp3")
            vt::test::chooseFormat(dialog, vt::codecs::TAcmFormatTable::mpegLayer3(48000, 2, 128));
        else if (kind == "flac")
            vt::test::chooseFormat(dialog, vt::codecs::TAcmFormatTable::flac(48000, 2, 16));
        else
            dialog.checkbox1->click();
    });
    if (!form.SpeedButton14->isChecked())
        return 1;
    std::printf("RECORDING\n");
    std::fflush(stdout);

    QElapsedTimer clock;
    clock.start();
    qint64 nextGiven = 0;
    while (clock.elapsed() < seconds * 1000 && !messaged && form.SpeedButton14->isChecked()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (clock.elapsed() >= nextGiven) {
            std::printf("GIVEN %.3f\n", form.recordingSeconds());
            std::fflush(stdout);
            nextGiven += 250;
        }
    }
    if (form.SpeedButton14->isChecked())
        QTest::mouseClick(form.SpeedButton14, Qt::LeftButton);
    std::printf("STOPPED\n");
    std::fflush(stdout);
    return 0;
}
