// A private sound server with a sine source and a null sink, and a main window built against
// it: press ON, record the sink's monitor, measure what the route played.
#pragma once

#include "EngineState.h"
#include "Main.h"
#include "DropDownList.h"
#include "MultiLineButton.h"
#include "PulseServer.h"
#include "SignalAnalysis.h"
#include "SystemServices.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QContextMenuEvent>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

struct ShownMessage {
    QString text;
    Platform::MessageIcon icon;
};

class RouteTest : public ::testing::Test {
protected:
    // Server options a test may change before SetUp runs (in its constructor).
    vt::test::PulseServer::Options serverOptions;
    // Gain in dB of the sine's stream on the tone sink (the generator itself plays at -6 dBFS).
    double sineVolume = -20.0;

    void SetUp() override
    {
        QFile::remove(QCoreApplication::applicationDirPath() + "/Vltrn.ini");
        ResetEngineState();
        Platform::SetOsVersionForTesting(10, 0);
        previousPresenter_ = Platform::SetMessagePresenter(
            [this](const QString& text, const QString&, Platform::MessageIcon icon) {
                shown.push_back({text, icon});
            });
        server = std::make_unique<vt::test::PulseServer>(serverOptions);
        if (serverOptions.sineSource)
            setSineVolume(sineVolume);
    }

    void TearDown() override
    {
        if (form) {
            form->close();
            form.reset();
        }
        Platform::SetMessagePresenter(previousPresenter_);
        server.reset();
        QFile::remove(QCoreApplication::applicationDirPath() + "/Vltrn.ini");
    }

    // Sets the sine generator's stream on the tone sink to `db`. The volume goes as the server's
    // raw value: pactl reads "-6dB" as a step down from the current volume, not as a level.
    void setSineVolume(double db)
    {
        const std::string inputs = server->pactl({"list", "short", "sink-inputs"});
        ASSERT_FALSE(inputs.empty()) << server->log();
        const std::string index = inputs.substr(0, inputs.find('\t'));
        // The server's volume scale is cubic in amplitude; 65536 is 0 dB.
        const long raw = std::lround(65536.0 * std::cbrt(std::pow(10.0, db / 20.0)));
        ASSERT_EQ(server->pactlStatus({"set-sink-input-volume", index, std::to_string(raw)}).status, 0);
    }

    // Builds the window and picks the sine's source and the first null sink.
    TMainForm& makeForm(const QString& input = "Monitor of VtTone",
                        const QString& output = "VtSink0")
    {
        form = std::make_unique<TMainForm>();
        form->show();
        const int in = form->ComboBox1->findText(input);
        const int out = form->ComboBox2->findText(output);
        EXPECT_GE(in, 0) << "no recording device " << input.toStdString();
        EXPECT_GE(out, 0) << "no output device " << output.toStdString();
        form->SetComboItemIndex(form->ComboBox1, in);
        form->SetComboItemIndex(form->ComboBox2, out);
        return *form;
    }

    void pressOn()
    {
        QTest::mouseClick(form->ckActive, Qt::LeftButton);
    }

    // Lets the window run (meter messages, timer) for a while.
    static void run(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // Runs the window until `done` or up to `ms`.
    template <class F>
    static bool runUntil(F done, int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            if (done())
                return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return done();
    }

    // Records the sink's monitor while the window keeps running.
    vt::test::StereoSignal record(double seconds, unsigned rate = 48000)
    {
        vt::test::MonitorRecorder recorder(server->monitorName(0), rate);
        EXPECT_TRUE(recorder.start());
        run(int(seconds * 1000));
        return recorder.stop();
    }

    // Streams and clients of this program on the server (application name "Veltrane").
    int countOurs(const char* kind) const
    {
        const std::string list = server->pactl({"list", kind});
        int count = 0;
        for (size_t at = list.find("application.name = \"Veltrane\""); at != std::string::npos;
             at = list.find("application.name = \"Veltrane\"", at + 1))
            ++count;
        return count;
    }

    std::unique_ptr<vt::test::PulseServer> server;
    std::unique_ptr<TMainForm> form;
    std::vector<ShownMessage> shown;

private:
    Platform::MessagePresenter previousPresenter_;
};
