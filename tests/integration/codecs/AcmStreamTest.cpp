// The codec manager's calls: what acmStreamOpen accepts and refuses, block-aligned consumption,
// the size it promises, the header rules, the metric and the format names.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Acm.h"
#include "AcmFormatTable.h"

using vt::codecs::TAcmFormatTable;

namespace {

using Record = TAcmFormatTable::Record;

// Reads the start of a record's bytes as a WAVEFORMATEX, so the record must hold at least the
// 18-byte base header that every case in RecordsAsWaveFilesCarryThem shows.
const WAVEFORMATEX& fmt(const Record& r)
{
    return *reinterpret_cast<const WAVEFORMATEX*>(r.data());
}

// An open stream with one prepared 64 KiB header, closed at the end of the test.
class OpenStream {
public:
    // A failed open returns early, leaving stream null and the header unprepared; the destructor
    // then does nothing. The result of acmStreamSize is not checked, so dstSize stays 0 if it
    // fails. The open code and the prepare code are kept apart so that each test can assert on
    // whichever one it needs.
    OpenStream(const Record& source, const Record& destination)
    {
        result = acmStreamOpen(&stream, nullptr, &fmt(source), &fmt(destination), nullptr, 0, 0,
            ACM_STREAMOPENF_NONREALTIME);
        if (result != MMSYSERR_NOERROR)
            return;
        acmStreamSize(stream, 65536, &dstSize, ACM_STREAMSIZEF_SOURCE);
        src.resize(65536);
        dst.resize(dstSize);
        header.cbStruct = sizeof header;
        header.pbSrc = src.data();
        header.cbSrcLength = 65536;
        header.pbDst = dst.data();
        header.cbDstLength = dstSize;
        prepared = acmStreamPrepareHeader(stream, &header, 0);
    }
    ~OpenStream()
    {
        if (!stream)
            return;
        // Puts back the lengths the header was prepared with, because unprepare refuses a header
        // whose lengths differ (HeaderRules). The unprepare result is ignored, so a test that has
        // already unprepared still gets a checked close.
        header.cbSrcLength = 65536;
        header.cbDstLength = dstSize;
        acmStreamUnprepareHeader(stream, &header, 0);
        EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
    }
    // Offers the first `bytes` of src; returns {used, produced}.
    std::pair<DWORD, DWORD> convert(DWORD bytes, DWORD flags = ACM_STREAMCONVERTF_BLOCKALIGN)
    {
        // Only the source length changes per call. cbDstLength stays at whatever the test last
        // set, so a smaller output window stays in force across later calls.
        header.cbSrcLength = bytes;
        EXPECT_EQ(acmStreamConvert(stream, &header, flags), MMSYSERR_NOERROR);
        return {header.cbSrcLengthUsed, header.cbDstLengthUsed};
    }

    // Holds the acmStreamOpen result; the rest of the object is only set up when this is
    // MMSYSERR_NOERROR.
    MMRESULT result = 0;
    // Holds the acmStreamPrepareHeader result, which is only meaningful after a successful open.
    MMRESULT prepared = 0;
    HACMSTREAM stream = nullptr;
    DWORD dstSize = 0;
    std::vector<uint8_t> src, dst;
    ACMSTREAMHEADER header{};
};

// A fixed seed gives the same bytes on every run, so a failing case can be reproduced. Each byte
// takes the low 8 bits of one generator draw.
void fillNoise(std::vector<uint8_t>& bytes, unsigned seed)
{
    std::mt19937 random(seed);
    for (auto& b : bytes)
        b = uint8_t(random());
}

TEST(AcmStream, BlockAlignedConversionTakesWholeEncoderFramesOnly)
{
    // Sources are stereo 16-bit, so offered and expected counts are frames times 4 bytes. MS ADPCM
    // stereo in 2048-byte blocks holds (2048 - 14) * 8 / 8 + 2 = 2036 frames, so 4100 frames give
    // two blocks. IMA ADPCM holds (2048 - 8) * 8 / 8 + 1 = 2041 frames, so 2040 frames give none.
    // PCM and A-law take whole 4-byte source frames: 4003 becomes 4000, and 6 becomes 4.
    struct Case {
        const char* name;
        Record destination;
        unsigned sourceRate;
        DWORD offered;
        DWORD expectedUsed;
    } cases[] = {
        {"mp3 short of a frame", TAcmFormatTable::mpegLayer3(44100, 2, 128), 44100, 1151 * 4, 0},
        {"mp3 two frames and a bit", TAcmFormatTable::mpegLayer3(44100, 2, 128), 44100, 2500 * 4, 2 * 1152 * 4},
        {"mp3 at 22050 frames of 576", TAcmFormatTable::mpegLayer3(22050, 1, 32), 22050, 1000 * 4, 576 * 4},
        {"ms adpcm block of 2036", TAcmFormatTable::msAdpcm(44100, 2), 44100, 4100 * 4, 2 * 2036 * 4},
        {"ima adpcm block of 2041", TAcmFormatTable::imaAdpcm(48000, 2), 48000, 2040 * 4, 0},
        {"pcm takes whole samples", TAcmFormatTable::pcm(44100, 1, 8), 44100, 4003, 4000},
        {"alaw takes whole samples", TAcmFormatTable::g711(WAVE_FORMAT_ALAW, 32000, 2), 32000, 6, 4},
        // With a rate change every whole sample goes in; the part short of a frame waits inside.
        {"gsm from 44100", TAcmFormatTable::gsm610(), 44100, 882 * 4 + 2, 882 * 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The destination varies per case; the source always matches that case's rate.
        OpenStream s(TAcmFormatTable::pcm(c.sourceRate, 2, 16), c.destination);
        ASSERT_EQ(s.result, MMSYSERR_NOERROR);
        ASSERT_EQ(s.prepared, MMSYSERR_NOERROR);
        fillNoise(s.src, 1);
        EXPECT_EQ(s.convert(c.offered).first, c.expectedUsed);
    }
}

TEST(AcmStream, AdpcmOutputIsWholeBlocksAndNothingIsFlushed)
{
    OpenStream s(TAcmFormatTable::pcm(44100, 2, 16), TAcmFormatTable::msAdpcm(44100, 2));
    ASSERT_EQ(s.result, MMSYSERR_NOERROR);
    fillNoise(s.src, 2);
    // Three MS ADPCM blocks of 2036 frames each are taken, and each becomes one 2048-byte block
    // (the nBlockAlign in the format table). The extra 100 bytes are not consumed.
    auto [used, produced] = s.convert(3 * 2036 * 4 + 100);
    EXPECT_EQ(used, 3u * 2036 * 4);
    EXPECT_EQ(produced, 3u * 2048);
    // Nothing offered: nothing comes out, no partial block is made.
    std::tie(used, produced) = s.convert(0);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(produced, 0u);
}

TEST(AcmStream, OutputThatDoesNotFitWaitsForTheNextCall)
{
    OpenStream s(TAcmFormatTable::pcm(44100, 2, 16), TAcmFormatTable::pcm(44100, 2, 16));
    ASSERT_EQ(s.result, MMSYSERR_NOERROR);
    fillNoise(s.src, 3);
    // Shrinks the output window below the 4000 bytes one call produces, leaving 3000 bytes held
    // inside the stream.
    s.header.cbDstLength = 1000;
    auto [used, produced] = s.convert(4000);
    EXPECT_EQ(used, 4000u);
    EXPECT_EQ(produced, 1000u);
    std::vector<uint8_t> out(s.dst.begin(), s.dst.begin() + 1000);
    // Each empty call hands out 1000 more of the held bytes. After three calls all 4000 have come
    // out in order, and the next empty call produces none.
    for (int i = 0; i < 3; ++i) {
        std::tie(used, produced) = s.convert(0);
        EXPECT_EQ(produced, 1000u);
        out.insert(out.end(), s.dst.begin(), s.dst.begin() + 1000);
    }
    EXPECT_EQ(std::memcmp(out.data(), s.src.data(), 4000), 0);  // 16-bit PCM passes unchanged
    EXPECT_EQ(s.convert(0).second, 0u);
}

TEST(AcmStream, RefusesWhatCannotBeConverted)
{
    const Record source = TAcmFormatTable::pcm(44100, 2, 16);
    // Takes the record by value and edits the copy, so each case can start from a table-made
    // record without sharing changes with other cases.
    auto edited = [](Record r, const std::function<void(WAVEFORMATEX&)>& change) {
        change(*reinterpret_cast<WAVEFORMATEX*>(r.data()));
        return r;
    };
    // The flipped bit falls in the extra data after the base header, inside the coefficient table,
    // so the format no longer matches the table's MS ADPCM record.
    Record badCoefficients = TAcmFormatTable::msAdpcm(44100, 2);
    badCoefficients[sizeof(WAVEFORMATEX) + 4] ^= 1;
    const Record floatSource = edited(TAcmFormatTable::pcm(44100, 2, 16), [](WAVEFORMATEX& f) {
        f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
        f.wBitsPerSample = 32;
        f.nBlockAlign = 8;
        f.nAvgBytesPerSec = 44100 * 8;
    });
    struct Case {
        const char* name;
        Record source, destination;
    } cases[] = {
        {"mp3 at 96000", source, TAcmFormatTable::mpegLayer3(96000, 2, 128)},
        {"mp3 320 kbit/s at 22050", source, TAcmFormatTable::mpegLayer3(22050, 2, 320)},
        {"mp3 at 44100 with 144 kbit/s", source, TAcmFormatTable::mpegLayer3(44100, 2, 144)},
        {"gsm stereo", source, edited(TAcmFormatTable::gsm610(), [](WAVEFORMATEX& f) { f.nChannels = 2; })},
        {"gsm at 11025", source, edited(TAcmFormatTable::gsm610(), [](WAVEFORMATEX& f) { f.nSamplesPerSec = 11025; })},
        {"pcm 24 bit", source, TAcmFormatTable::pcm(44100, 2, 24)},
        {"pcm three channels", source, TAcmFormatTable::pcm(44100, 3, 16)},
        {"pcm with a wrong block align", source, edited(TAcmFormatTable::pcm(44100, 2, 16), [](WAVEFORMATEX& f) { f.nBlockAlign = 2; })},
        {"pcm at 4000", source, TAcmFormatTable::pcm(4000, 1, 16)},
        {"ms adpcm with other coefficients", source, badCoefficients},
        {"ima adpcm with another block size", source, edited(TAcmFormatTable::imaAdpcm(44100, 2), [](WAVEFORMATEX& f) { f.nBlockAlign = 1024; })},
        {"unknown tag", source, edited(TAcmFormatTable::pcm(44100, 2, 16), [](WAVEFORMATEX& f) { f.wFormatTag = 0x1234; })},
        {"float source", floatSource, TAcmFormatTable::pcm(44100, 2, 16)},
        {"source at 200000", TAcmFormatTable::pcm(200000, 2, 16), TAcmFormatTable::pcm(44100, 2, 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a non-null handle so the check below proves that a refused open writes
        // nullptr back rather than leaving the old value.
        HACMSTREAM stream = reinterpret_cast<HACMSTREAM>(uintptr_t(1));
        EXPECT_EQ(acmStreamOpen(&stream, nullptr, &fmt(c.source), &fmt(c.destination), nullptr, 0, 0,
                      ACM_STREAMOPENF_NONREALTIME), ACMERR_NOTPOSSIBLE);
        EXPECT_EQ(stream, nullptr);
    }
}

TEST(AcmStream, EveryOfferedFormatOpensFromEveryRecorderRate)
{
    for (unsigned rate : {22050u, 32000u, 44100u, 48000u, 96000u}) {
        const Record source = TAcmFormatTable::pcm(rate, 2, 16);
        for (WORD tag : TAcmFormatTable::tags()) {
            for (const Record& destination : TAcmFormatTable::formatsOfTag(tag)) {
                SCOPED_TRACE(testing::Message() << rate << " to " << TAcmFormatTable::tagName(tag) << " "
                                                << TAcmFormatTable::describe(fmt(destination)));
                // With ACM_STREAMOPENF_QUERY no stream is made, so a null handle pointer is
                // accepted and nothing needs closing.
                EXPECT_EQ(acmStreamOpen(nullptr, nullptr, &fmt(source), &fmt(destination), nullptr, 0, 0,
                              ACM_STREAMOPENF_QUERY), MMSYSERR_NOERROR);
            }
        }
    }
}

TEST(AcmStream, PromisedOutputSizeHoldsAFullBuffer)
{
    // Noise is the hardest input for every encoder; the whole 64 KiB buffer twice in a row
    // must fit the size acmStreamSize gave, with nothing left waiting.
    for (unsigned rate : {22050u, 96000u}) {
        for (WORD tag : TAcmFormatTable::tags()) {
            for (const Record& destination : TAcmFormatTable::formatsOfTag(tag)) {
                const WAVEFORMATEX& f = fmt(destination);
                // The bit rate in kbit/s is nAvgBytesPerSec * 8 / 1000. For example, 16000 gives
                // 128, which is a multiple of 64 and so is kept; 18000 gives 144, which is
                // skipped. The value 1000 gives 8 kbit/s, the lowest rate, which is kept as well.
                if (tag == WAVE_FORMAT_MPEGLAYER3 && f.nAvgBytesPerSec * 8 / 1000 % 64 != 0 && f.nAvgBytesPerSec != 1000)
                    continue;  // a sample of the bit rates: 8, 64, 128, 192, 256, 320
                SCOPED_TRACE(testing::Message() << rate << " to " << TAcmFormatTable::tagName(tag) << " "
                                                << TAcmFormatTable::describe(f));
                // Every destination is opened from both an oddly low and an oddly high source
                // rate, so the size promise is tested with rate conversion in both directions.
                OpenStream s(TAcmFormatTable::pcm(rate, 2, 16), destination);
                ASSERT_EQ(s.result, MMSYSERR_NOERROR);
                // The seed mixes rate and tag so each pairing gets its own noise.
                fillNoise(s.src, rate + tag);
                // Flag 0 means no block alignment, so the whole 64 KiB must go in. The empty call
                // below must then find nothing left over that failed to fit the promised size.
                s.convert(65536, 0);
                s.convert(65536, 0);
                EXPECT_EQ(s.convert(0, 0).second, 0u);
            }
        }
    }
}

TEST(AcmStream, HeaderRules)
{
    const Record source = TAcmFormatTable::pcm(44100, 2, 16);
    OpenStream s(source, TAcmFormatTable::imaAdpcm(44100, 2));
    ASSERT_EQ(s.result, MMSYSERR_NOERROR);

    // Lengths above the prepared ones are refused; smaller ones are fine.
    s.header.cbSrcLength = 65537;
    // 65537 is one byte above the length prepared in OpenStream, so the header counts as
    // unprepared for this call.
    EXPECT_EQ(acmStreamConvert(s.stream, &s.header, ACM_STREAMCONVERTF_BLOCKALIGN), ACMERR_UNPREPARED);
    s.header.cbSrcLength = 100;
    EXPECT_EQ(acmStreamConvert(s.stream, &s.header, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
    // A successful conversion sets the DONE bit in the header status.
    EXPECT_TRUE(s.header.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE);

    // Unpreparing wants the prepared lengths back; closing with a prepared header is refused.
    EXPECT_EQ(acmStreamUnprepareHeader(s.stream, &s.header, 0), MMSYSERR_INVALPARAM);
    // The header is still prepared here, because the unprepare above failed.
    EXPECT_EQ(acmStreamClose(s.stream, 0), ACMERR_BUSY);
    // With the prepared length restored, unprepare succeeds. After that, both conversion and a
    // second unprepare see an unprepared header.
    s.header.cbSrcLength = 65536;
    EXPECT_EQ(acmStreamUnprepareHeader(s.stream, &s.header, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamConvert(s.stream, &s.header, ACM_STREAMCONVERTF_BLOCKALIGN), ACMERR_UNPREPARED);
    EXPECT_EQ(acmStreamUnprepareHeader(s.stream, &s.header, 0), ACMERR_UNPREPARED);

    // A header from an older layout (smaller cbStruct) is refused.
    ACMSTREAMHEADER small = s.header;
    // One byte short of 84. The destructor's later unprepare on s.header returns an error that is
    // ignored, and its close then succeeds.
    small.cbStruct = 84 - 1;
    // The copy carries s.header's status bits. Clearing them leaves the short cbStruct as the only
    // thing wrong.
    small.fdwStatus = 0;
    EXPECT_EQ(acmStreamPrepareHeader(s.stream, &small, 0), MMSYSERR_INVALPARAM);
}

TEST(AcmStream, ArgumentErrors)
{
    const Record source = TAcmFormatTable::pcm(44100, 2, 16);
    const Record dest = TAcmFormatTable::pcm(44100, 2, 16);
    HACMSTREAM stream = nullptr;
    // 0x80 is not an open flag this code accepts, and asynchronous opening is refused as well.
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, &fmt(source), &fmt(dest), nullptr, 0, 0, 0x80), MMSYSERR_INVALFLAG);
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, &fmt(source), &fmt(dest), nullptr, 0, 0, ACM_STREAMOPENF_ASYNC), MMSYSERR_INVALFLAG);
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, nullptr, &fmt(dest), nullptr, 0, 0, 0), MMSYSERR_INVALPARAM);
    // Without ACM_STREAMOPENF_QUERY a handle pointer is required. None of the refused opens writes
    // to stream.
    EXPECT_EQ(acmStreamOpen(nullptr, nullptr, &fmt(source), &fmt(dest), nullptr, 0, 0, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(acmStreamClose(nullptr, 0), MMSYSERR_INVALHANDLE);
    DWORD size = 0;
    EXPECT_EQ(acmStreamSize(nullptr, 65536, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_INVALHANDLE);

    ASSERT_EQ(acmStreamOpen(&stream, nullptr, &fmt(source), &fmt(dest), nullptr, 0, 0, 0), MMSYSERR_NOERROR);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(acmStreamSize(stream, 65536, &size, 7), MMSYSERR_INVALFLAG);
    EXPECT_EQ(acmStreamSize(stream, 65536, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    // For PCM to identical PCM, the promised output for a full source buffer is at least the
    // source size.
    EXPECT_GE(size, 65536u);
    // Asking in the destination direction gives the source bytes needed. 176400 is one second of
    // 44100 Hz stereo 16-bit, and with no conversion it maps back one for one.
    EXPECT_EQ(acmStreamSize(stream, 176400, &size, ACM_STREAMSIZEF_DESTINATION), MMSYSERR_NOERROR);
    EXPECT_EQ(size, 176400u);
    EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
}

// A closed handle, or a pointer the codec manager never handed out, names no stream: every call
// refuses it and no other stream is touched, even when the closed one's memory is reused.
TEST(AcmStream, ClosedAndUnknownHandlesAreRefused)
{
    const Record source = TAcmFormatTable::pcm(44100, 2, 16);
    const Record destination = TAcmFormatTable::imaAdpcm(44100, 2);
    HACMSTREAM closed = nullptr;
    ASSERT_EQ(acmStreamOpen(&closed, nullptr, &fmt(source), &fmt(destination), nullptr, 0, 0, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(acmStreamClose(closed, 0), MMSYSERR_NOERROR);
    // Opened after the close, so its stream may reuse the closed stream's memory.
    OpenStream live(source, destination);
    ASSERT_EQ(live.result, MMSYSERR_NOERROR);

    // Memory that looks like a stream object from the inside: a mark, then nothing.
    alignas(16) uint32_t lookalike[16] = {0x56544353u, 0x56544353u};
    // A heap block filled with one repeated byte, as a second pointer the codec manager never
    // returned.
    std::vector<uint8_t> heap(256, 0x53);
    // The set covers the closed handle, stack memory, heap memory, the value 1 and the all-ones
    // pointer.
    const HACMSTREAM unknown[] = {closed, reinterpret_cast<HACMSTREAM>(lookalike),
        reinterpret_cast<HACMSTREAM>(heap.data()), reinterpret_cast<HACMSTREAM>(uintptr_t(1)),
        reinterpret_cast<HACMSTREAM>(~uintptr_t(0))};
    for (HACMSTREAM has : unknown) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(has));
        DWORD size = 0;
        EXPECT_EQ(acmStreamSize(has, 65536, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_INVALHANDLE);
        // The copy has its status cleared so that prepare can only fail on the handle, not on a
        // header already marked prepared.
        ACMSTREAMHEADER header = live.header;
        header.fdwStatus = 0;
        EXPECT_EQ(acmStreamPrepareHeader(has, &header, 0), MMSYSERR_INVALHANDLE);
        // The live stream's real prepared header is passed with a foreign handle. Success here
        // would act on live's header, which the conversion after this loop would expose.
        EXPECT_EQ(acmStreamConvert(has, &live.header, 0), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(acmStreamUnprepareHeader(has, &live.header, 0), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(acmStreamClose(has, 0), MMSYSERR_INVALHANDLE);
    }
    // The stream that was opened after the closed one still converts and closes as its own.
    EXPECT_EQ(live.convert(8192, 0).first, 8192u);
}

// Running out of memory inside a call is a result code, never an exception out of the C
// interface. Output that is never taken piles up inside the stream until the address space (held
// to a little more than the process uses, in a child) runs out.
TEST(AcmStream, RunningOutOfMemoryIsAResultCode)
{
#ifdef VELTRANE_SANITIZE_BUILD
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
    // The address-space limit is set only in the child, so the test process keeps its own limit.
    // The child reports through its exit code.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const Record pcm = TAcmFormatTable::pcm(44100, 2, 16);
        HACMSTREAM stream = nullptr;
        if (acmStreamOpen(&stream, nullptr, &fmt(pcm), &fmt(pcm), nullptr, 0, 0, 0) != MMSYSERR_NOERROR)
            _exit(2);
        std::vector<uint8_t> src(65536);
        // The one-byte output window lets almost nothing out per call, so each conversion adds
        // nearly 64 KiB to what the stream holds.
        uint8_t dst[1];
        ACMSTREAMHEADER header{};
        header.cbStruct = sizeof header;
        header.pbSrc = src.data();
        header.cbSrcLength = DWORD(src.size());
        header.pbDst = dst;
        header.cbDstLength = 1;
        if (acmStreamPrepareHeader(stream, &header, 0) != MMSYSERR_NOERROR)
            _exit(2);
        long pages = 0;
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        if (!statm || std::fscanf(statm, "%ld", &pages) != 1)
            _exit(2);
        std::fclose(statm);
        // The limit is the current size from /proc/self/statm in pages, times the page size, plus
        // 64 MiB of headroom.
        const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (64u << 20);
        const rlimit address{limit, limit};
        setrlimit(RLIMIT_AS, &address);
        // 100000 calls offer far more than the 64 MiB headroom. Exit code 0 means MMSYSERR_NOMEM,
        // 2 means setup failed, 3 means some other error, and 4 means the limit was never reached.
        for (int call = 0; call < 100000; ++call) {
            const MMRESULT result = acmStreamConvert(stream, &header, 0);
            if (result != MMSYSERR_NOERROR)
                _exit(result == MMSYSERR_NOMEM ? 0 : 3);
        }
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Death by a signal means the out-of-memory condition escaped as a crash or an abort rather
    // than a result code.
    ASSERT_TRUE(WIFEXITED(status)) << "the call did not return (signal " << WTERMSIG(status) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST(AcmMetrics, LargestFormatIsTheMsAdpcmRecord)
{
    DWORD size = 0;
    EXPECT_EQ(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &size), MMSYSERR_NOERROR);
    // 50 is the 18-byte base header plus the 32 bytes of cbSize that the MS ADPCM rows below
    // carry.
    EXPECT_EQ(size, 50u);
    EXPECT_EQ(acmMetrics(nullptr, 12345, &size), MMSYSERR_NOTSUPPORTED);
    // A metric asked with no place to put its value is refused.
    EXPECT_EQ(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, nullptr), MMSYSERR_INVALPARAM);
}

TEST(AcmFormats, RecordsAsWaveFilesCarryThem)
{
    struct Case {
        Record record;
        WORD tag, channels, blockAlign, bits, cbSize;
        DWORD rate, avgBytes;
        const char* text;
    } cases[] = {
        {TAcmFormatTable::pcm(44100, 2, 16), 1, 2, 4, 16, 0, 44100, 176400, "44,100 Hz, 16 Bit, Stereo"},
        {TAcmFormatTable::pcm(8000, 1, 8), 1, 1, 1, 8, 0, 8000, 8000, "8,000 Hz, 8 Bit, Mono"},
        {TAcmFormatTable::msAdpcm(44100, 2), 2, 2, 2048, 4, 32, 44100, 44359, "44,100 Hz, 4 Bit, Stereo"},
        {TAcmFormatTable::msAdpcm(8000, 1), 2, 1, 256, 4, 32, 8000, 4096, "8,000 Hz, 4 Bit, Mono"},
        {TAcmFormatTable::imaAdpcm(44100, 2), 0x11, 2, 2048, 4, 2, 44100, 44251, "44,100 Hz, 4 Bit, Stereo"},
        {TAcmFormatTable::imaAdpcm(22050, 1), 0x11, 1, 512, 4, 2, 22050, 11100, "22,050 Hz, 4 Bit, Mono"},
        {TAcmFormatTable::g711(WAVE_FORMAT_ALAW, 8000, 1), 6, 1, 1, 8, 0, 8000, 8000, "8,000 Hz, 8 Bit, Mono"},
        {TAcmFormatTable::g711(WAVE_FORMAT_MULAW, 48000, 2), 7, 2, 2, 8, 0, 48000, 96000, "48,000 Hz, 8 Bit, Stereo"},
        {TAcmFormatTable::gsm610(), 0x31, 1, 65, 0, 2, 8000, 1625, "8,000 Hz, Mono"},
        {TAcmFormatTable::mpegLayer3(44100, 2, 128), 0x55, 2, 1, 0, 12, 44100, 16000, "128 kBit/s, 44,100 Hz, Stereo"},
        {TAcmFormatTable::mpegLayer3(8000, 1, 8), 0x55, 1, 1, 0, 12, 8000, 1000, "8 kBit/s, 8,000 Hz, Mono"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const WAVEFORMATEX& f = fmt(c.record);
        // Every record is the 18-byte base header followed by exactly cbSize bytes of extra data.
        EXPECT_EQ(c.record.size(), 18u + c.cbSize);
        EXPECT_EQ(f.wFormatTag, c.tag);
        EXPECT_EQ(f.nChannels, c.channels);
        EXPECT_EQ(f.nSamplesPerSec, c.rate);
        EXPECT_EQ(f.nAvgBytesPerSec, c.avgBytes);
        EXPECT_EQ(f.nBlockAlign, c.blockAlign);
        EXPECT_EQ(f.wBitsPerSample, c.bits);
        EXPECT_EQ(f.cbSize, c.cbSize);
        // describe formats the rate with a thousands separator. It leaves out the bit depth for
        // GSM and MP3, whose bits field is 0, and puts the MP3 bit rate first.
        EXPECT_EQ(TAcmFormatTable::describe(f), c.text);
    }
    // Samples per block of the block codecs, as their decoders read them.
    const auto ms = TAcmFormatTable::msAdpcm(44100, 2);
    const auto& adpcm = *reinterpret_cast<const ADPCMWAVEFORMAT*>(ms.data());
    // This matches the (blockAlign - 7 * channels) * 8 / (bits * channels) + 2 count for a
    // 2048-byte stereo block.
    EXPECT_EQ(adpcm.wSamplesPerBlock, 2036);
    EXPECT_EQ(adpcm.wNumCoef, 7);
    EXPECT_EQ(adpcm.aCoef[1].iCoef1, 512);
    EXPECT_EQ(adpcm.aCoef[1].iCoef2, -256);
    const auto mp3 = TAcmFormatTable::mpegLayer3(44100, 2, 128);
    const auto& layer3 = *reinterpret_cast<const MPEGLAYER3WAVEFORMAT*>(mp3.data());
    // A frame block of 417 bytes at one frame per block is the nBlockSize that decoders read for
    // 128 kbit/s at 44100 Hz.
    EXPECT_EQ(layer3.wID, MPEGLAYER3_ID_MPEG);
    EXPECT_EQ(layer3.nBlockSize, 417);  // 144 * 128000 / 44100, rounded down
    EXPECT_EQ(layer3.nFramesPerBlock, 1);
}

}  // namespace
