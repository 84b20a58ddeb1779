// A main window routing on a private sound server: the sine's monitor into the first null sink
// unless a test picks other devices.
#pragma once

#include "EventLoopWait.h"
#include "MainWindowFixture.h"

#include "DropDownList.h"
#include "PulseServer.h"

#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>

class MainWindowRouteTest : public MainWindowTest {
protected:
    MainWindowRouteTest() { keepPulseServer_ = true; }

    // The server a test starts with.
    virtual vt::test::PulseServer::Options serverOptions() const { return {}; }

    void SetUp() override
    {
        server = std::make_unique<vt::test::PulseServer>(serverOptions());
        MainWindowTest::SetUp();
    }

    void TearDown() override
    {
        if (form)
            form->close();
        MainWindowTest::TearDown();
        server.reset();
    }

    // Builds the window and picks the sine's source and the first null sink.
    TMainForm& makeRoutedForm(const QString& input = "Monitor of VtTone", const QString& output = "VtSink0")
    {
        TMainForm& f = makeForm();
        f.show();
        const int in = f.ComboBox1->findText(input);
        const int out = f.ComboBox2->findText(output);
        EXPECT_GE(in, 0) << "no recording device " << input.toStdString();
        EXPECT_GE(out, 0) << "no output device " << output.toStdString();
        f.SetComboItemIndex(f.ComboBox1, in);
        f.SetComboItemIndex(f.ComboBox2, out);
        return f;
    }

    void click() { QTest::mouseClick(form->ckActive, Qt::LeftButton); }

    template <class F> static bool runUntil(F done, int ms) { return vt::test::runUntil(done, ms); }

    // Clients of this program on the server, beside the window's device watch (one connection,
    // always there while the window lives).
    int ourClients() const
    {
        return server->countOfApplication("clients", "Veltrane") - watchClients();
    }
    int watchClients() const
    {
        const std::string list = server->pactl({"list", "clients"});
        const std::string mark = "veltrane.connection = \"Veltrane device watch\"";
        int count = 0;
        for (size_t at = list.find(mark); at != std::string::npos; at = list.find(mark, at + 1))
            ++count;
        return count;
    }

    std::unique_ptr<vt::test::PulseServer> server;
};
