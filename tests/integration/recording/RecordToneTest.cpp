// Recording the routed tone in every format the recorder offers, read back by independent tools
// (ffprobe, ffmpeg, soxi): format, rate, channels, a duration that matches what the disk branch
// was given, and the tone at its level. Also the ways a recording ends: the button, OFF, and
// the window closing.
#include "RecordingFixture.h"

#include "AcmFormatTable.h"
#include "Continuity.h"
#include "SignalAnalysis.h"
#include "integration/codecs/CodecProbe.h"

#include <QLabel>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using vt::codecs::TAcmFormatTable;
using vt::test::pressRecord;

constexpr double kToneHz = 440.0;

// One output format and what reading it back must find.
struct OutputFormat {
    const char* name;
    std::vector<uint8_t> record;  // empty: the 32 bit float box
    const char* codec;            // ffprobe's codec name
    const char* encoding;         // a word of soxi's encoding; null for MP3 (not a WAVE file)
    double toleranceDb;           // the codec's level error on a -6 dBFS tone (as the codec
                                  // manager's own tests allow it)
    unsigned delaySamples;        // the encoder's delay at the start, at the file's rate
};

std::vector<OutputFormat> allFormats()
{
    return {
        {"float WAVE", {}, "pcm_f32le", "Floating Point", 0.05, 0},
        {"PCM 16 bit", TAcmFormatTable::pcm(48000, 2, 16), "pcm_s16le", "Signed Integer", 0.05, 0},
        {"MS ADPCM", TAcmFormatTable::msAdpcm(48000, 2), "adpcm_ms", "MS ADPCM", 0.5, 0},
        {"IMA ADPCM", TAcmFormatTable::imaAdpcm(48000, 2), "adpcm_ima_wav", "IMA ADPCM", 0.5, 0},
        {"A-law", TAcmFormatTable::g711(WAVE_FORMAT_ALAW, 48000, 2), "pcm_alaw", "A-law", 0.2, 0},
        {"u-law", TAcmFormatTable::g711(WAVE_FORMAT_MULAW, 48000, 2), "pcm_mulaw", "u-law", 0.2, 0},
        {"GSM 6.10", TAcmFormatTable::gsm610(), "gsm_ms", "GSM", 1.5, 0},
        // LAME's delay as a decoder without its tag sees it: 576 samples and the decoder's 529.
        {"MP3 128 kbit/s", TAcmFormatTable::mpegLayer3(48000, 2, 128), "mp3", nullptr, 0.5, 1105},
        // FLAC and Opus end on a short frame; the Ogg granule trims Opus to what was given.
        {"FLAC 16 bit", TAcmFormatTable::flac(48000, 2, 16), "flac", nullptr, 0.05, 0},
        {"FLAC 24 bit", TAcmFormatTable::flac(48000, 2, 24), "flac", nullptr, 0.05, 0},
        {"Opus 128 kbit/s", TAcmFormatTable::opus(2, 128), "opus", nullptr, 0.3, 0},
    };
}

// The tone's level in consecutive 50 ms windows from `margin` seconds after the start to as
// long before the end; their median.
double medianToneDb(const std::vector<float>& samples, int rate, double margin)
{
    const size_t window = size_t(rate / 20);
    std::vector<double> levels;
    for (size_t at = size_t(margin * rate); at + window + size_t(margin * rate) <= samples.size(); at += window) {
        const std::vector<float> part(samples.begin() + long(at), samples.begin() + long(at + window));
        levels.push_back(vt::test::toneDb(part, unsigned(rate), kToneHz));
    }
    if (levels.empty())
        return -200;
    std::nth_element(levels.begin(), levels.begin() + long(levels.size() / 2), levels.end());
    return levels[levels.size() / 2];
}

const WAVEFORMATEX& header(const std::vector<uint8_t>& record)
{
    return *reinterpret_cast<const WAVEFORMATEX*>(record.data());
}

class RecordToneTest : public RecordingTest {
protected:
    // Records for `ms` in the format and returns the file; givenSeconds is what the disk branch
    // was given.
    std::string record(TMainForm& f, const OutputFormat& format, int ms, double& givenSeconds)
    {
        const QString extension = format.record.empty()
            ? ".wav" : TAcmSavedialog::extensionOf(TAcmSavedialog::filterIndexOf(header(format.record).wFormatTag));
        const std::string path = file("take" + extension.toStdString());
        std::filesystem::remove(path);
        pressRecord(f, QString::fromStdString(path), [&format](TAcmSavedialog& dialog) {
            if (format.record.empty() != dialog.checkbox1->isChecked())
                dialog.checkbox1->click();
            if (!format.record.empty())
                vt::test::chooseFormat(dialog, format.record);
        });
        EXPECT_TRUE(f.SpeedButton14->isChecked());
        runFor(ms);
        QTest::mouseClick(f.SpeedButton14, Qt::LeftButton);
        EXPECT_FALSE(f.SpeedButton14->isChecked());
        givenSeconds = double(f.Route.Recorder.framesGiven()) / 48000.0;
        return path;
    }

    double referenceDb = 0;
};

TEST_F(RecordToneTest, EveryFormatHoldsTheRoutedToneWholeAndAtItsLevel)
{
    // The tone as the server plays it: the level every recording must show. Taken as the
    // recordings are, by the median of 50 ms windows: over the whole half second, a few
    // milliseconds missing from the capture read it 0.06 dB low (once on pipewire-pulse).
    const vt::test::StereoSignal source = vt::test::recordSource(server->sineSourceName(), 48000, 0.5);
    ASSERT_GT(source.frames(), 0u);
    referenceDb = medianToneDb(source.left, 48000, 0.05);

    TMainForm& f = makeRoutedForm(48000);
    f.CheckBox2->setChecked(true); // float stream, so the float box can be ticked
    switchOn(f);
    ASSERT_TRUE(f.Route.hasStreams());
    runFor(300);

    for (const OutputFormat& format : allFormats()) {
        SCOPED_TRACE(format.name);
        double given = 0;
        const std::string path = record(f, format, 1500, given);
        ASSERT_TRUE(shown.empty()) << shown.front().text.toStdString();
        ASSERT_GT(given, 1.0);

        // What the file says it is.
        const vt::test::ProbedStream probe = vt::test::probeFile(path);
        EXPECT_EQ(probe.codec, format.codec);
        const int rate = format.record.empty() ? 48000 : int(header(format.record).nSamplesPerSec);
        const int channels = format.record.empty() ? 2 : header(format.record).nChannels;
        EXPECT_EQ(probe.sampleRate, rate);
        EXPECT_EQ(probe.channels, channels);
        if (format.encoding) {
            EXPECT_EQ(vt::test::soxi("-r", path), std::to_string(rate));
            EXPECT_EQ(vt::test::soxi("-c", path), std::to_string(channels));
            EXPECT_NE(vt::test::soxi("-e", path).find(format.encoding), std::string::npos)
                << vt::test::soxi("-e", path);
        }

        // Their own tools find the stream sound: FLAC's checksum of the samples, Opus's pages.
        if (probe.codec == "flac") {
            EXPECT_EQ(std::system(("flac --test --silent '" + path + "' 2>/dev/null").c_str()), 0);
            EXPECT_EQ(vt::test::runCommand("metaflac --show-bps '" + path + "'"),
                      std::to_string(header(format.record).wBitsPerSample) + "\n");
        }
        if (probe.codec == "opus") {
            const std::string info = vt::test::runCommand("opusinfo '" + path + "' 2>&1");
            EXPECT_NE(info.find("Channels: 2"), std::string::npos) << info;
            EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;
            EXPECT_EQ(info.find("ERROR"), std::string::npos) << info;
        }

        // All that was given, and no more than one codec block and the encoder's delay beyond.
        const vt::test::Decoded decoded = vt::test::decodeFile(path, channels);
        const unsigned block = format.record.empty() ? 1 : std::max(1u, TAcmFormatTable::samplesPerBlock(header(format.record)));
        const double slack = double(block + format.delaySamples) / rate + 0.001;
        EXPECT_GE(decoded.seconds(), given - 0.001);
        EXPECT_LE(decoded.seconds(), given + slack);

        // The tone at its level, away from the encoder's start and end: the median of 50 ms
        // windows, so that a discontinuity of the route itself (a phase step, which the file
        // holds as it was played) does not count as the codec's error.
        EXPECT_NEAR(medianToneDb(decoded.channels[0], rate, 0.2), referenceDb, format.toleranceDb);
    }
}

// A float WAVE recording that passes the plain limit (lowered for the test) goes on as RF64 and
// reads back whole, tone at its level, in ffmpeg and libsndfile; one that stays under it is a
// plain WAVE file with the reserved chunk.
TEST_F(RecordToneTest, PastThePlainLimitARecordingGoesOnAsRf64)
{
    const vt::test::StereoSignal source = vt::test::recordSource(server->sineSourceName(), 48000, 0.5);
    ASSERT_GT(source.frames(), 0u);
    referenceDb = medianToneDb(source.left, 48000, 0.05);

    TMainForm& f = makeRoutedForm(48000);
    f.CheckBox2->setChecked(true);
    switchOn(f);
    runFor(300);

    // 1.5 s of float stereo at 48000 Hz is 576000 bytes.
    const struct {
        const char* limit;
        bool rf64;
    } cases[] = {{"200000", true}, {"100000000", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        setenv("VELTRANE_WAVE_LIMIT", c.limit, 1);
        double given = 0;
        const std::string path = record(f, allFormats()[0], 1500, given);
        unsetenv("VELTRANE_WAVE_LIMIT");
        ASSERT_TRUE(shown.empty()) << shown.front().text.toStdString();
        const uint64_t size = std::filesystem::file_size(path);
        const uint64_t frames = (size - 82) / 8;
        EXPECT_EQ(frames, uint64_t(std::llround(given * 48000)));

        const std::string info = vt::test::runCommand("sndfile-info '" + path + "'");
        if (c.rf64) {
            EXPECT_NE(info.find("\nRF64"), std::string::npos) << info;
            EXPECT_NE(info.find("Data size : " + std::to_string(size - 82)), std::string::npos) << info;
        } else {
            EXPECT_NE(info.find("\nRIFF : " + std::to_string(size - 8)), std::string::npos) << info;
            EXPECT_NE(info.find("JUNK : 28"), std::string::npos) << info;
        }
        EXPECT_NE(info.find("Frames      : " + std::to_string(frames) + "\n"), std::string::npos) << info;

        const vt::test::ProbedStream probe = vt::test::probeFile(path);
        EXPECT_EQ(probe.codec, "pcm_f32le");
        EXPECT_EQ(probe.sampleRate, 48000);
        const vt::test::Decoded decoded = vt::test::decodeFile(path, 2);
        EXPECT_EQ(decoded.channels[0].size(), frames);
        EXPECT_NEAR(medianToneDb(decoded.channels[0], 48000, 0.2), referenceDb, 0.05);
    }
}

// A recording started from outside under a name of no known type takes the format last chosen
// in the dialog: 24-bit FLAC keeps the float stream's sound to 24 bits there too, not 16.
TEST_F(RecordToneTest, FromOutsideTheLast24BitFlacKeeps24Bits)
{
    TMainForm& f = makeRoutedForm(48000);
    f.CheckBox2->setChecked(true);
    switchOn(f);
    runFor(300);
    double given = 0;
    record(f, allFormats()[9], 500, given); // FLAC 24 bit, chosen in the dialog
    ASSERT_TRUE(shown.empty()) << shown.front().text.toStdString();

    const std::string path = file("again.rec");
    ASSERT_EQ(f.startRecordingTo(QString::fromStdString(path)), QString());
    runFor(1000);
    ASSERT_EQ(f.stopRecordingFromOutside(), QString());
    EXPECT_EQ(std::system(("flac --test --silent '" + path + "' 2>/dev/null").c_str()), 0);
    EXPECT_EQ(vt::test::runCommand("metaflac --show-bps '" + path + "'"), "24\n");

    // A 16-bit sample is a whole number of 1/32768; the tone's 24-bit samples mostly are not.
    const vt::test::Decoded decoded = vt::test::decodeFile(path, 2);
    ASSERT_GT(decoded.seconds(), 0.5);
    size_t finer = 0;
    for (const float x : decoded.channels[0])
        finer += double(x) * 32768.0 != std::nearbyint(double(x) * 32768.0);
    EXPECT_GT(finer, decoded.channels[0].size() / 2);
}

// Split recordings, measured on a 1000 Hz tone: the continuity measure's 5 ms windows then hold
// whole periods, so a steady tone keeps one phase from window to window and one sample lost,
// repeated or out of place shows as a step.
class RecordSplitTest : public RecordToneTest {
protected:
    RecordSplitTest() { serverOptions.sineFrequency = 1000; }

    // The routed window on, with a float stream and the preference of parts of at most 1 MiB
    // (2.7 s of float stereo at 48000 Hz).
    TMainForm& splittingForm()
    {
        TMainForm& f = makeRoutedForm(48000);
        f.CheckBox2->setChecked(true);
        f.Options.RecordSplitMiB = 1;
        f.applyOptions();
        switchOn(f);
        runFor(300);
        return f;
    }

    // The part files of the recording "<stem>.wav": "<stem>.wav", "<stem>-2.wav", ...
    std::string partFile(const std::string& stem, int n)
    {
        return file(stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".wav");
    }

    // The parts on the disk read back and joined (the left channel), each at most 1 MiB and each
    // holding sound (a part prepared but never begun is removed at the end); `joins` gets where
    // each part after the first begins.
    std::vector<float> joinParts(const std::string& stem, std::vector<size_t>& joins)
    {
        std::vector<float> joined;
        for (int n = 1; std::filesystem::exists(partFile(stem, n)); ++n) {
            const std::string path = partFile(stem, n);
            SCOPED_TRACE(path);
            EXPECT_LE(std::filesystem::file_size(path), 1024u * 1024u);
            const vt::test::Decoded decoded = vt::test::decodeFile(path, 2);
            EXPECT_FALSE(decoded.channels[0].empty());
            if (n > 1)
                joins.push_back(joined.size());
            joined.insert(joined.end(), decoded.channels[0].begin(), decoded.channels[0].end());
        }
        return joined;
    }

    // A join that lost, repeated or reordered samples is a phase step there (an event starts in
    // the window that holds the step or the one before); the route's own rare steps elsewhere
    // are not the recorder's. (On PipeWire the tone's own player stumbles a few times a minute
    // on this machine; keeping the processors busy made that five times as often.)
    static void expectSeamlessJoins(const std::vector<float>& joined, const std::vector<size_t>& joins)
    {
        const vt::test::ContinuityReport report = vt::test::measureContinuity(joined, 48000, 1000.0, 0.2);
        EXPECT_GT(report.windows, 500u);
        std::printf("%zu discontinuities in %.1f s of joined parts:", report.discontinuities, joined.size() / 48000.0);
        for (const double at : report.eventSeconds)
            std::printf(" %.3f s", at + 0.2);
        std::printf("; joins at");
        for (const size_t join : joins)
            std::printf(" %.3f s", double(join) / 48000.0);
        std::printf("\n");
        for (const double at : report.eventSeconds)
            for (const size_t join : joins)
                EXPECT_GT(std::abs(at + 0.2 - double(join) / 48000.0), 0.010)
                    << "a discontinuity at the join at " << double(join) / 48000.0 << " s";
    }
};

// Split by size (the Preferences option, 1 MiB: 2.7 s of float stereo at 48000 Hz): the parts
// are named with a running number, each keeps to the size, and joined they hold every frame
// the disk branch was given as one tone with no discontinuity at a join.
TEST_F(RecordSplitTest, SplitPartsJoinIntoOneContinuousTone)
{
    TMainForm& f = splittingForm();

    pressRecord(f, QString::fromStdString(file("split.wav")), vt::test::tickFloat);
    ASSERT_TRUE(f.SpeedButton14->isChecked());
    // The next part is prepared once the one before it has begun: part 3 is written to.
    ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(partFile("split", 4)); }, 15000));
    runFor(1000);
    QTest::mouseClick(f.SpeedButton14, Qt::LeftButton);
    ASSERT_TRUE(shown.empty()) << shown.front().text.toStdString();

    std::vector<size_t> joins;
    const std::vector<float> joined = joinParts("split", joins);
    EXPECT_GE(joins.size(), 2u);
    EXPECT_EQ(joined.size(), f.Route.Recorder.framesGiven());
    expectSeamlessJoins(joined, joins);
}

// A recording started from outside the window (the command line's --record) splits as the
// record button's does.
TEST_F(RecordSplitTest, ARecordingStartedFromOutsideSplitsToo)
{
    TMainForm& f = splittingForm();

    ASSERT_EQ(f.startRecordingTo(QString::fromStdString(file("outside.wav"))), QString());
    ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(partFile("outside", 3)); }, 15000));
    runFor(500);
    ASSERT_EQ(f.stopRecordingFromOutside(), QString());
    ASSERT_TRUE(shown.empty()) << shown.front().text.toStdString();
    EXPECT_EQ(vt::test::probeFile(file("outside-2.wav")).codec, "pcm_f32le");

    std::vector<size_t> joins;
    const std::vector<float> joined = joinParts("outside", joins);
    EXPECT_GE(joins.size(), 1u);
    EXPECT_EQ(joined.size(), f.Route.Recorder.framesGiven());
    expectSeamlessJoins(joined, joins);
}

TEST_F(RecordToneTest, OffClosesTheRecordingWithTheButtonUp)
{
    TMainForm& f = makeRoutedForm(48000);
    switchOn(f);
    const std::string path = file("off.mp3");
    pressRecord(f, QString::fromStdString(path), [](TAcmSavedialog& dialog) {
        vt::test::chooseFormat(dialog, TAcmFormatTable::mpegLayer3(48000, 2, 128));
    });
    ASSERT_TRUE(f.SpeedButton14->isChecked());
    runFor(1000);
    QTest::mouseClick(f.ckActive, Qt::LeftButton);
    EXPECT_FALSE(f.SpeedButton14->isChecked());
    EXPECT_FALSE(f.Recorder->isOpen());
    EXPECT_EQ(f.SpeedButton14->toolTip(), "Start Recording to Disk");

    const double given = double(f.Route.Recorder.framesGiven()) / 48000.0;
    const vt::test::Decoded decoded = vt::test::decodeFile(path, 2);
    EXPECT_GE(decoded.seconds(), given);
    EXPECT_LE(decoded.seconds(), given + (1152.0 + 1105.0) / 48000.0 + 0.001);
}

TEST_F(RecordToneTest, ClosingTheWindowWhileRecordingLeavesACompleteFile)
{
    for (bool mp3 : {false, true}) {
        SCOPED_TRACE(mp3 ? "MP3" : "float WAVE");
        TMainForm& f = makeRoutedForm(48000);
        f.CheckBox2->setChecked(true);
        switchOn(f);
        const std::string path = file(mp3 ? "closed.mp3" : "closed.wav");
        // The second window opens on the first one's last format (the float box): set it.
        pressRecord(f, QString::fromStdString(path), [mp3](TAcmSavedialog& dialog) {
            if (mp3 == dialog.checkbox1->isChecked())
                dialog.checkbox1->click();
            if (mp3)
                vt::test::chooseFormat(dialog, TAcmFormatTable::mpegLayer3(48000, 2, 128));
        });
        ASSERT_TRUE(f.SpeedButton14->isChecked());
        runFor(1000);
        vt::engine::TDiskRecorder& writer = f.Route.Recorder;
        f.close();
        const double given = double(writer.framesGiven()) / 48000.0;
        form.reset();

        const vt::test::Decoded decoded = vt::test::decodeFile(path, 2);
        EXPECT_GE(decoded.seconds(), given - 0.001);
        EXPECT_LE(decoded.seconds(), given + (mp3 ? (1152.0 + 1105.0) / 48000.0 : 0.0) + 0.001);
        if (!mp3) {
            EXPECT_EQ(std::filesystem::file_size(path), 82 + uint64_t(std::llround(given * 48000)) * 8);
        }
    }
}

TEST_F(RecordToneTest, TheWindowShowsTimeAndSizeWhileRecording)
{
    TMainForm& f = makeRoutedForm(48000);
    switchOn(f);
    const QString credit = f.Label11->text();
    pressRecord(f, QString::fromStdString(file("status.wav")));
    ASSERT_TRUE(f.SpeedButton14->isChecked());
    EXPECT_EQ(f.SpeedButton14->toolTip(), "Stop Recording to Disk");
    // Each second the label shows the time recorded so far.
    EXPECT_TRUE(runUntil([&] { return f.Label11->text().contains("Recording 0:00:02"); }, 6000))
        << f.Label11->text().toStdString();
    // The size as written: 2 to 3 s of 16-bit stereo at 48000 Hz (1024 bytes a kB).
    const QRegularExpressionMatch size =
        QRegularExpression("\\n(\\d+\\.\\d) kB$").match(f.Label11->text());
    ASSERT_TRUE(size.hasMatch()) << f.Label11->text().toStdString();
    EXPECT_GE(size.captured(1).toDouble(), 2.0 * 192000 / 1024);
    EXPECT_LT(size.captured(1).toDouble(), 3.0 * 192000 / 1024);

    QTest::mouseClick(f.SpeedButton14, Qt::LeftButton);
    EXPECT_EQ(f.Label11->text(), credit);
}

}  // namespace
