// A recording made without the dialog takes its format from the file name's extension.
#include "Recorder.h"

#include <gtest/gtest.h>

namespace {

// Only the last extension counts, matched in any case, and only wav, mp3, flac and opus name a
// format: take.wav.mp3 is Mp3, while ogg, raw, no extension or an extension on a folder gives
// LastChosen; a name that is only .wav still counts as Wave.
TEST(RecordingKind, TheExtensionNamesTheFormatElseTheLastChosenOne)
{
    const struct {
        const char* name;
        TRecordingKind kind;
    } cases[] = {
        {"/srv/take.wav", TRecordingKind::Wave},
        {"/srv/TAKE.WAV", TRecordingKind::Wave},
        {"/srv/take.mp3", TRecordingKind::Mp3},
        {"/srv/take.Mp3", TRecordingKind::Mp3},
        {"/srv/take.wav.mp3", TRecordingKind::Mp3},
        {"/srv/take.mp3.wav", TRecordingKind::Wave},
        {"/srv/take", TRecordingKind::LastChosen},
        {"/srv/take.raw", TRecordingKind::LastChosen},
        {"/srv/wav", TRecordingKind::LastChosen},
        {"/srv.mp3/take", TRecordingKind::LastChosen},
        {"/srv/.wav", TRecordingKind::Wave},
        {"/srv/take.flac", TRecordingKind::Flac},
        {"/srv/take.FLAC", TRecordingKind::Flac},
        {"/srv/take.opus", TRecordingKind::Opus},
        {"/srv/take.ogg", TRecordingKind::LastChosen},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordingKindOf(c.name), c.kind) << c.name;
}

}  // namespace
