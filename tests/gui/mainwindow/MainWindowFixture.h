// A main window built for one test, with no sound server reachable unless the test starts its
// own, the preferences file of the program folder out of the way, and the message boxes read
// instead of shown.
#pragma once

#include "Main.h"
#include "SystemServices.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

// The engine state of the window under test (the last one built).
inline vt::engine::TEngineState& State()
{
    return TMainForm::Instance()->Route.State;
}

struct ShownMessage {
    QString text;
    QString title;
    Platform::MessageIcon icon;
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedServer_ = qgetenv("PULSE_SERVER");
        if (!keepPulseServer_)
            qputenv("PULSE_SERVER", "unix:/nonexistent/veltrane-test-no-server");
        removeIni();
        Platform::SetOsVersionForTesting(10, 0);
        previousPresenter_ = Platform::SetMessagePresenter(
            [this](const QString& text, const QString& title, Platform::MessageIcon icon) {
                shown.push_back({text, title, icon});
            });
    }

    void TearDown() override
    {
        form.reset();
        Platform::SetMessagePresenter(previousPresenter_);
        Platform::SetOsVersionForTesting(10, 0);
        removeIni();
        if (savedServer_.isNull())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", savedServer_);
    }

    TMainForm& makeForm()
    {
        form = std::make_unique<TMainForm>();
        return *form;
    }

    // Delivers queued meter messages and other posted work.
    static void pump(int rounds = 5)
    {
        for (int i = 0; i < rounds; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    static void removeIni()
    {
        QFile::remove(QCoreApplication::applicationDirPath() + "/Vltrn.ini");
    }

    bool keepPulseServer_ = false;
    std::unique_ptr<TMainForm> form;
    std::vector<ShownMessage> shown;

private:
    QByteArray savedServer_;
    Platform::MessagePresenter previousPresenter_;
};
