// A main window routing the private server's tone (its monitor) to a null sink, with a folder
// for the recordings, for the tests that record what the route plays.
#pragma once

#include "EventLoopWait.h"
#include "TestFiles.h"
#include "gui/mainwindow/MainWindowFixture.h"
#include "gui/recording/RecordingDriver.h"

#include "DropDownList.h"
#include "PulseServer.h"
#include "Recorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

class RecordingTest : public MainWindowTest {
protected:
    RecordingTest() { keepPulseServer_ = true; }

    void SetUp() override
    {
        server = std::make_unique<vt::test::PulseServer>(serverOptions);
        MainWindowTest::SetUp();
    }

    void TearDown() override
    {
        if (form)
            form->close();
        MainWindowTest::TearDown();
        server.reset();
    }

    std::string file(const std::string& name) const { return folder + "/" + name; }

    // The window with the tone's monitor as input and the first null sink as output, at `rate`.
    TMainForm& makeRoutedForm(int rate = 48000)
    {
        TMainForm& f = makeForm();
        f.show();
        // A server started under load may list its devices a moment late.
        runUntil([&f] {
            return f.ComboBox1->findText("Monitor of VtTone") >= 0 && f.ComboBox2->findText("VtSink0") >= 0;
        }, 10000);
        const int in = f.ComboBox1->findText("Monitor of VtTone");
        const int out = f.ComboBox2->findText("VtSink0");
        EXPECT_GE(in, 0);
        EXPECT_GE(out, 0);
        f.SetComboItemIndex(f.ComboBox1, in);
        f.SetComboItemIndex(f.ComboBox2, out);
        f.SetComboItemIndex(f.ComboBox3, f.ComboBox3->findText(QString::number(rate)));
        f.ComboBox3Change();
        return f;
    }

    void switchOn(TMainForm& f)
    {
        QTest::mouseClick(f.ckActive, Qt::LeftButton);
        EXPECT_TRUE(f.Route.hasStreams()) << server->log();
    }

    // Runs the event loop for a while (meter messages, timers, the recorder's status).
    static void runFor(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    template <class F> static bool runUntil(F done, int ms) { return vt::test::runUntil(done, ms); }

    // The private server's set-up, as a fixture's constructor leaves it.
    vt::test::PulseServer::Options serverOptions;
    std::unique_ptr<vt::test::PulseServer> server;
    vt::test::TTempFolder temp{"vt-recording"};
    std::string folder = temp.path().string();
};
