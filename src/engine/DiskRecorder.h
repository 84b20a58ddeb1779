// The disk recorder's writer: the state that the playback thread shares with the window, the
// disk branch that writes each rendered block, and the steps that open, sync and close a file.
//
// writeBlock runs on the audio library's playback thread: no allocation, no waiting on the user
// interface, no lock but RecordLock, and a fault only raises a flag and posts a message.
// Everything else runs on the user interface thread.
#pragma once

#include "Acm.h"
#include "AudioLibrary.h"
#include "LevelMeter.h"
#include "Wave.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vt::engine {

// One float sample as 16-bit: x * 32767 as a float, to the nearest integer with halves to the
// even one, clamped to -32768..32767 (NaN gives 0).
int16_t FloatToPcm16(float x) noexcept;
// The same rule at 24 bits: x * 8388607 to the nearest integer (halves to the even one), clamped
// to -8388608..8388607 (NaN gives 0). For 24-bit FLAC.
int32_t FloatToPcm24(float x) noexcept;

// Why a recording stopped by itself.
enum class TRecordFault : int32_t {
    None = 0,
    Write = 1,   // the file took fewer bytes than it was given (code: the system's error number)
    Convert = 2, // a conversion call failed (code: the codec manager's result)
};

// The meter queue's message that tells the window a recording has a fault.
constexpr uint32_t WaveMsgRecordFault = 1000;

// One file of a recording and the conversion that feeds it. A recording split into parts
// writes one and holds the next, prepared beforehand; the fields are those of RecordLock.
struct TRecordPart
{
    std::unique_ptr<TWaveFileStream> File;
    HACMSTREAM AcmStream = nullptr;
    ACMSTREAMHEADER AcmHeader{};
    std::vector<uint8_t> AcmSourceBuffer; // SourceBufferSize bytes
    std::vector<uint8_t> AcmDestBuffer;   // made per converted part
    DWORD AcmPending = 0;                 // unconverted bytes at the front of AcmSourceBuffer
    DWORD SourceBytes = 2;                // bytes of one sample given to the conversion
    uint64_t Frames = 0;                  // frames given to this part
};

// The recorder's writer. One per program run, owned by the route; the window opens and closes
// recordings through it.
class TDiskRecorder
{
    // The part being written, and the next part (prepared) or the last one (left to finish).
    TRecordPart FPart;
    TRecordPart FSpare;

public:
    static constexpr DWORD SourceBufferSize = 65536;

    TDiskRecorder();  // makes AcmSourceBuffer
    ~TDiskRecorder(); // closes a recording still open
    TDiskRecorder(const TDiskRecorder&) = delete;
    TDiskRecorder& operator=(const TDiskRecorder&) = delete;

    // Opening, in this order (nothing is published yet, so the playback thread touches none of
    // it). A converted recording first opens its conversion: AcmStream, AcmDestBuffer sized by
    // the codec for SourceBufferSize source bytes, AcmHeader prepared. The result of
    // acmStreamOpen; on any failure nothing stays open. The source is 16-bit PCM, or 32-bit PCM
    // holding 24-bit samples (for 24-bit FLAC).
    MMRESULT openConversion(const WAVEFORMATEX& source, const WAVEFORMATEX& destination);
    // Publishes an open file under RecordLock: from the next block on the disk branch writes
    // to it, unchanged (floatFile) or through the conversion. blocksAreFloat is the stream's
    // sample type; frameRate the rate, for the recorded time.
    void publish(std::unique_ptr<TWaveFileStream> file, bool floatFile, bool blocksAreFloat,
                 int32_t frameRate);

    // Splitting into parts: a new part once the current one holds `frames` frames, or before
    // its file would pass `bytes` bytes (0: no limit of that kind). Set before publishing.
    void setSplit(uint64_t frames, uint64_t bytes);
    // The next part is wanted: a split recording is open and no next part waits.
    bool wantsNextPart() const;
    // Prepares the next part off the playback thread: its file, open with its headers, and for
    // a converted recording its own conversion (source and destination as at the start). The
    // disk branch moves to it between two blocks, when the split is due. The result of
    // acmStreamOpen; on failure nothing is kept.
    MMRESULT prepareNextPart(std::unique_ptr<TWaveFileStream> file, const WAVEFORMATEX* source,
                             const WAVEFORMATEX* destination);
    // Completes the part the disk branch has left (its remainder converted, the encoder
    // drained, the header written, the file closed). The fault that arose, or None; nothing to
    // do gives None.
    TRecordFault finishLeftPart();

    // A recording is published.
    bool isOpen() const { return DiskFile.load(std::memory_order_acquire) != nullptr; }

    // Brings the file's size fields up to the data written so far (under RecordLock), then
    // waits until the file is on the disk. A failure there is a write fault, returned.
    TRecordFault syncHeader();

    // Closes the recording: unpublishes it under RecordLock, then converts the unconverted
    // remainder and drains the encoder into the file (unless a fault already stopped it),
    // completes the header, closes the file and the conversion. A part left or prepared is
    // completed or removed. Returns the fault that stopped the recording or arose while
    // closing (None when it ended well). Nothing open: closes a conversion left open, returns
    // None.
    TRecordFault close();

    // The disk branch, for each block the playback thread renders (P, L bytes).
    void writeBlock(const void* buffer, DWORD length) noexcept;

    // The fault raised since the recording was published, and its code.
    TRecordFault fault() const { return TRecordFault(FFault.load(std::memory_order_acquire)); }
    int32_t faultCode() const { return FFaultCode.load(std::memory_order_acquire); }

    // What the current recording has taken: frames given to the disk branch, and the size of
    // its files (headers included). Readable from any thread.
    uint64_t framesGiven() const { return FFramesGiven.load(std::memory_order_relaxed); }
    uint64_t fileBytes() const { return FFileBytes.load(std::memory_order_relaxed); }
    int32_t frameRate() const { return FFrameRate; }

    // Where a fault is announced: the window's meter queue (set before the first recording).
    TWaveMsgPoster FaultPost = nullptr;
    void* FaultPostContext = nullptr;

    // The recorder state guarded by RecordLock: the fields of the part being written. DiskFile
    // is also read without the lock, as the disk branch's fast exit; it is set only while the
    // state below is complete.
    std::atomic<TWaveFileStream*> DiskFile{nullptr};
    HACMSTREAM& AcmStream = FPart.AcmStream;
    ACMSTREAMHEADER& AcmHeader = FPart.AcmHeader;
    std::vector<uint8_t>& AcmSourceBuffer = FPart.AcmSourceBuffer;
    std::vector<uint8_t>& AcmDestBuffer = FPart.AcmDestBuffer;
    DWORD& AcmPending = FPart.AcmPending;
    bool FloatFile = false; // fixed for the life of a recording

private:
    // What the spare part holds.
    enum SpareState : int { SpareEmpty = 0, SpareReady = 1, SpareLeft = 2 };

    MMRESULT openConversion(TRecordPart& part, const WAVEFORMATEX& source,
                            const WAVEFORMATEX& destination);
    bool convertBlock(TRecordPart& part, const uint8_t* data, DWORD length) noexcept;
    bool convertPending(TRecordPart& part, DWORD flags) noexcept;
    bool writeToFile(TRecordPart& part, const uint8_t* data, DWORD length) noexcept;
    void splitIfDue(DWORD length) noexcept;
    void raiseFault(TRecordFault fault, int32_t code) noexcept;
    TRecordFault finishConversion(TRecordPart& part);
    void finishPart(TRecordPart& part);
    void closeConversion(TRecordPart& part);

    bool FBlocksAreFloat = false;
    int32_t FFrameRate = 0;
    uint64_t FSplitFrames = 0;
    uint64_t FSplitBytes = 0;
    std::atomic<int> FSpareState{SpareEmpty};
    std::atomic<int32_t> FFault{0};
    std::atomic<int32_t> FFaultCode{0};
    std::atomic<uint64_t> FFramesGiven{0};
    std::atomic<uint64_t> FFileBytes{0};
};

}  // namespace vt::engine
