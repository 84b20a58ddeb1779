// A private sound server with a sine source and a null sink, and a route between them with no
// window: start it as ON does, record the sink's monitor, measure what the route played.
#pragma once

#include "PulseServer.h"
#include "Route.h"
#include "SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// What ON uses, with the main window's start values (WASAPI, 75 ms, 44100 Hz, volume 100).
struct RouteStart {
    std::string input = "Monitor of VtTone";
    std::string output = "VtSink0";
    int rate = 44100;
    int volume = 100;
    bool directSound = false;
    bool bufferless = false;
};

class RouteTest : public ::testing::Test {
protected:
    // Server options a test may change before SetUp runs (in its constructor).
    vt::test::PulseServer::Options serverOptions;
    // Gain in dB of the sine's stream on the tone sink (the generator itself plays at -6 dBFS).
    double sineVolume = -20.0;

    void SetUp() override
    {
        server = std::make_unique<vt::test::PulseServer>(serverOptions);
        if (serverOptions.sineSource)
            setSineVolume(sineVolume);
        makeRoute();
    }

    void TearDown() override
    {
        route.reset();
        server.reset();
    }

    // A fresh route whose meter counts its messages and keeps the last one.
    void makeRoute()
    {
        route.reset();
        route = std::make_unique<vt::engine::TRoute>();
        route->State.OutputApiMode = vt::engine::OutputModeWasapi;
        route->Meter.Post = &RouteTest::takeMeterMessage;
        route->Meter.PostContext = this;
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

    // Device numbers by the names the lists show (-2 when there is no such device).
    static int recordingDevice(const std::string& name)
    {
        const auto names = vt::engine::TRoute::recordingDeviceNames();
        const auto at = std::find(names.begin(), names.end(), name);
        return at == names.end() ? -2 : int(at - names.begin());
    }
    static int outputDevice(const std::string& name)
    {
        const auto names = vt::engine::TRoute::outputDeviceNames();
        const auto at = std::find(names.begin(), names.end(), name);
        return at == names.end() ? -2
                                 : vt::engine::TRoute::outputDeviceOfListItem(int(at - names.begin()));
    }

    // The route's share of ON: devices, tuning, streams, buffer, balance and flat tone.
    ::testing::AssertionResult start(const RouteStart& s = {})
    {
        const int in = recordingDevice(s.input);
        const int out = outputDevice(s.output);
        if (in < 0 || out < 0)
            return ::testing::AssertionFailure() << "no device " << s.input << " or " << s.output;
        if (!route->openDevices(in, out, s.directSound))
            return ::testing::AssertionFailure() << "devices did not open";
        route->tuneLibrary(s.bufferless);
        route->Meter.Reset();
        route->StartRecording(s.rate, s.volume);
        if (!route->hasStreams())
            return ::testing::AssertionFailure() << "no streams";
        route->setStreamBuffer(s.bufferless);
        route->setPan(0);
        for (auto band : {vt::engine::TToneBand::Bass, vt::engine::TToneBand::Middle,
                          vt::engine::TToneBand::Treble})
            route->setToneBand(band, 0);
        return ::testing::AssertionSuccess();
    }

    // The route's share of OFF.
    void stop()
    {
        route->fadeOut();
        route->StopRecording();
        route->closeDevices();
    }

    static void wait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    // Waits until `done` or up to `ms`.
    template <class F>
    static bool waitUntil(F done, int ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done())
                return true;
            wait(10);
        }
        return done();
    }

    // Records the sink's monitor for a while.
    vt::test::StereoSignal record(double seconds, unsigned rate = 48000)
    {
        vt::test::MonitorRecorder recorder(server->monitorName(0), rate);
        EXPECT_TRUE(recorder.start());
        wait(int(seconds * 1000));
        return recorder.stop();
    }

    // Streams and clients of this program on the server.
    int countOurs(const char* kind) const { return server->countOfApplication(kind, "Veltrane"); }

    std::unique_ptr<vt::test::PulseServer> server;
    std::unique_ptr<vt::engine::TRoute> route;
    // Meter messages from the playback thread: how many, and the last one's levels.
    std::atomic<int> meterMessages{0};
    std::atomic<uint32_t> lastMeterLevels{0};

private:
    static void takeMeterMessage(void* context, uint32_t wParam, uint32_t lParam) noexcept
    {
        auto* self = static_cast<RouteTest*>(context);
        if (wParam == vt::engine::WaveMsgLevels)
            self->lastMeterLevels.store(lParam);
        self->meterMessages.fetch_add(1);
    }
};
