// writeBlock and what it calls run on the audio library's playback thread; the rest on the user
// interface thread.
#include "DiskRecorder.h"

#include "EngineState.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace vt::engine {

int16_t FloatToPcm16(float x) noexcept
{
    const float scaled = x * 32767.0f;
    if (scaled >= 32767.0f)
        return 32767;
    if (scaled <= -32768.0f)
        return -32768;
    if (scaled != scaled)
        return 0;
    // The rounding mode is to nearest, halves to even (set for every thread at start-up).
    return static_cast<int16_t>(std::lrintf(scaled));
}

int32_t FloatToPcm24(float x) noexcept
{
    const double scaled = double(x) * 8388607.0;
    if (scaled >= 8388607.0)
        return 8388607;
    if (scaled <= -8388608.0)
        return -8388608;
    if (scaled != scaled)
        return 0;
    return static_cast<int32_t>(std::lrint(scaled));
}

TDiskRecorder::TDiskRecorder()
{
    FPart.AcmSourceBuffer.assign(SourceBufferSize, 0);
}

TDiskRecorder::~TDiskRecorder()
{
    close();
}

MMRESULT TDiskRecorder::openConversion(const WAVEFORMATEX& source, const WAVEFORMATEX& destination)
{
    return openConversion(FPart, source, destination);
}

MMRESULT TDiskRecorder::openConversion(TRecordPart& part, const WAVEFORMATEX& source,
                                       const WAVEFORMATEX& destination)
{
    closeConversion(part);
    HACMSTREAM stream = nullptr;
    const MMRESULT result = acmStreamOpen(&stream, nullptr, &source, &destination, nullptr, 0, 0,
                                          ACM_STREAMOPENF_NONREALTIME);
    if (result != MMSYSERR_NOERROR || !stream)
        return result != MMSYSERR_NOERROR ? result : MMSYSERR_INVALHANDLE;
    part.AcmStream = stream;
    part.SourceBytes = source.wBitsPerSample == 32 ? 4 : 2;
    if (part.AcmSourceBuffer.size() != SourceBufferSize)
        part.AcmSourceBuffer.assign(SourceBufferSize, 0);

    // The output buffer: as large as the codec says SourceBufferSize source bytes can need.
    DWORD destSize = 0;
    acmStreamSize(part.AcmStream, SourceBufferSize, &destSize, ACM_STREAMSIZEF_SOURCE);
    part.AcmDestBuffer.assign(destSize, 0);

    // One header for every call of this part.
    part.AcmHeader = {};
    part.AcmHeader.cbStruct = sizeof(ACMSTREAMHEADER);
    part.AcmHeader.pbSrc = part.AcmSourceBuffer.data();
    part.AcmHeader.cbSrcLength = SourceBufferSize;
    part.AcmHeader.pbDst = part.AcmDestBuffer.data();
    part.AcmHeader.cbDstLength = destSize;
    const MMRESULT prepared = acmStreamPrepareHeader(part.AcmStream, &part.AcmHeader, 0);
    if (prepared != MMSYSERR_NOERROR || destSize == 0) {
        closeConversion(part);
        return prepared != MMSYSERR_NOERROR ? prepared : ACMERR_NOTPOSSIBLE;
    }
    part.AcmPending = 0;
    return MMSYSERR_NOERROR;
}

void TDiskRecorder::publish(std::unique_ptr<TWaveFileStream> file, bool floatFile,
                            bool blocksAreFloat, int32_t frameRate)
{
    FloatFile = floatFile;
    FBlocksAreFloat = blocksAreFloat;
    FFrameRate = frameRate;
    FFault.store(0);
    FFaultCode.store(0);
    FFramesGiven.store(0);
    FFileBytes.store(uint64_t(file->FileStream().Size()));
    FPart.AcmPending = 0;
    FPart.Frames = 0;
    FPart.File = std::move(file);
    std::lock_guard<TPriorityInheritanceMutex> lock(RecordLock);
    DiskFile.store(FPart.File.get(), std::memory_order_release);
}

void TDiskRecorder::setSplit(uint64_t frames, uint64_t bytes)
{
    FSplitFrames = frames;
    FSplitBytes = bytes;
}

bool TDiskRecorder::wantsNextPart() const
{
    return (FSplitFrames || FSplitBytes) && isOpen() && fault() == TRecordFault::None
        && FSpareState.load(std::memory_order_acquire) == SpareEmpty;
}

MMRESULT TDiskRecorder::prepareNextPart(std::unique_ptr<TWaveFileStream> file,
                                        const WAVEFORMATEX* source, const WAVEFORMATEX* destination)
{
    if (FSpareState.load(std::memory_order_acquire) != SpareEmpty)
        return MMSYSERR_ERROR;
    // The playback thread leaves an empty spare alone: it is filled here without the lock.
    if (!FloatFile && source && destination) {
        const MMRESULT result = openConversion(FSpare, *source, *destination);
        if (result != MMSYSERR_NOERROR)
            return result;
    }
    FSpare.File = std::move(file);
    FSpare.AcmPending = 0;
    FSpare.Frames = 0;
    std::lock_guard<TPriorityInheritanceMutex> lock(RecordLock);
    FSpareState.store(SpareReady, std::memory_order_release);
    return MMSYSERR_NOERROR;
}

TRecordFault TDiskRecorder::finishLeftPart()
{
    if (FSpareState.load(std::memory_order_acquire) != SpareLeft)
        return TRecordFault::None;
    // The playback thread no longer touches a part it has left.
    finishPart(FSpare);
    FSpareState.store(SpareEmpty, std::memory_order_release);
    return fault();
}

TRecordFault TDiskRecorder::syncHeader()
{
    int error = 0;
    TWaveFileStream* file = nullptr;
    {
        std::lock_guard<TPriorityInheritanceMutex> lock(RecordLock);
        file = FPart.File.get();
        if (!file)
            return TRecordFault::None;
        if (fault() != TRecordFault::None)
            return TRecordFault::None; // already stopping; the window is told
        try {
            file->UpdateHeader();
        } catch (const std::exception&) {
            error = file->FileStream().LastError() ? file->FileStream().LastError() : EIO;
        }
    }
    // The disk may be slow: the playback thread writes on meanwhile. A part it moves on from
    // stays open until this thread completes it.
    if (!error)
        error = file->FileStream().DataSync();
    if (!error)
        return TRecordFault::None;
    int32_t none = 0;
    if (FFault.compare_exchange_strong(none, int32_t(TRecordFault::Write)))
        FFaultCode.store(error);
    return fault();
}

TRecordFault TDiskRecorder::close()
{
    // Unpublish: after this the playback thread touches nothing of the recording.
    {
        std::lock_guard<TPriorityInheritanceMutex> lock(RecordLock);
        DiskFile.store(nullptr, std::memory_order_release);
    }

    // A part left behind is completed; one prepared and never begun is removed.
    switch (FSpareState.load(std::memory_order_acquire)) {
    case SpareLeft:
        finishPart(FSpare);
        break;
    case SpareReady:
        if (FSpare.File) {
            const std::string name = FSpare.File->FileStream().FileName();
            FSpare.File.reset();
            std::remove(name.c_str());
        }
        closeConversion(FSpare);
        break;
    default:
        break;
    }
    FSpareState.store(SpareEmpty, std::memory_order_release);

    if (!FPart.File) {
        closeConversion(FPart);
        return TRecordFault::None;
    }
    finishPart(FPart);
    return fault();
}

void TDiskRecorder::finishPart(TRecordPart& part)
{
    // What was heard last: the unconverted remainder and what the codec still holds.
    if (part.File && !FloatFile && fault() == TRecordFault::None)
        finishConversion(part);

    // A file cut short by a refused write ends on a whole block, so that readers take all of it.
    if (part.File && fault() == TRecordFault::Write && !part.File->FHeaderless) {
        const auto* format = static_cast<const WAVEFORMATEX*>(part.File->GetFormat());
        const int32_t align = format ? format->nBlockAlign : 0;
        const int64_t data = part.File->GetDataSize();
        if (align > 1 && data % align != 0) {
            try {
                part.File->FileStream().SetSize(part.File->FileStream().Size() - data % align);
            } catch (const std::exception&) {
            }
        }
    }

    // Completes the header and closes the file.
    part.File.reset();
    closeConversion(part);
    part.Frames = 0;
}

TRecordFault TDiskRecorder::finishConversion(TRecordPart& part)
{
    // A part that received nothing stays empty: the encoder is not asked for its end.
    if (part.Frames == 0 || !part.AcmStream)
        return TRecordFault::None;
    if (!convertPending(part, ACM_STREAMCONVERTF_END))
        return fault();
    // What did not fit the output buffer comes with further calls; the bound only guards
    // against a codec that never stops.
    for (int i = 0; i < 1000; ++i) {
        part.AcmPending = 0;
        part.AcmHeader.cbSrcLength = 0;
        const MMRESULT result = acmStreamConvert(part.AcmStream, &part.AcmHeader, ACM_STREAMCONVERTF_END);
        if (result != MMSYSERR_NOERROR) {
            raiseFault(TRecordFault::Convert, int32_t(result));
            break;
        }
        if (part.AcmHeader.cbDstLengthUsed == 0)
            break;
        if (!writeToFile(part, part.AcmDestBuffer.data(), part.AcmHeader.cbDstLengthUsed))
            break;
    }

    // What the container learns only at the end goes over the file's start (FLAC: the
    // STREAMINFO with the length and checksum).
    DWORD offset = 0;
    DWORD used = 0;
    if (fault() == TRecordFault::None && part.File->FHeaderless
        && acmStreamHeaderUpdate(part.AcmStream, part.AcmDestBuffer.data(),
                                 DWORD(part.AcmDestBuffer.size()), &offset, &used) == MMSYSERR_NOERROR
        && used > 0) {
        TFileStream& stream = part.File->FileStream();
        try {
            stream.SetPosition(offset);
            stream.WriteBuffer(part.AcmDestBuffer.data(), int32_t(used));
            stream.Seek(0, soFromEnd);
        } catch (const std::exception&) {
            raiseFault(TRecordFault::Write, stream.LastError() ? stream.LastError() : EIO);
        }
    }
    return fault();
}

void TDiskRecorder::closeConversion(TRecordPart& part)
{
    if (part.AcmStream) {
        part.AcmHeader.cbSrcLength = SourceBufferSize;
        part.AcmHeader.cbDstLength = DWORD(part.AcmDestBuffer.size());
        acmStreamUnprepareHeader(part.AcmStream, &part.AcmHeader, 0);
        acmStreamClose(part.AcmStream, 0);
        part.AcmStream = nullptr;
    }
    part.AcmDestBuffer = {};
    part.AcmPending = 0;
    part.SourceBytes = 2;
}

// ---- The disk branch (playback thread) ----

void TDiskRecorder::writeBlock(const void* buffer, DWORD length) noexcept
{
    // Fast exit without the lock.
    if (!DiskFile.load(std::memory_order_acquire))
        return;

    try {
        std::lock_guard<TPriorityInheritanceMutex> lock(RecordLock);
        // Still open, and not stopped by a fault: the window closes it.
        if (!DiskFile.load(std::memory_order_relaxed) || FFault.load(std::memory_order_relaxed))
            return;
        splitIfDue(length);
        const auto* data = static_cast<const uint8_t*>(buffer);
        const DWORD frames = length / (FBlocksAreFloat ? 8 : 4);
        FFramesGiven.fetch_add(frames, std::memory_order_relaxed);
        FPart.Frames += frames;
        if (FloatFile)
            writeToFile(FPart, data, length);
        else
            convertBlock(FPart, data, length);
    } catch (...) {
        // The lock itself failed: the block is lost, the recording stopped.
        raiseFault(TRecordFault::Write, EIO);
    }
}

void TDiskRecorder::splitIfDue(DWORD length) noexcept
{
    // Between two blocks: the part has its frames, or this block would take its file past the
    // size (for a float file exactly; a codec's output is smaller than its input). The next
    // part must be ready; until it is, the current one goes on.
    if (FSpareState.load(std::memory_order_acquire) != SpareReady)
        return;
    const bool framesDue = FSplitFrames && FPart.Frames >= FSplitFrames;
    const bool bytesDue = FSplitBytes && FPart.Frames > 0
        && uint64_t(FPart.File->FileStream().Size()) + length > FSplitBytes;
    if (!framesDue && !bytesDue)
        return;
    // Moves only: the buffers change owners, nothing is made or freed here.
    std::swap(FPart, FSpare);
    FFileBytes.fetch_add(uint64_t(FPart.File->FileStream().Size()), std::memory_order_relaxed);
    DiskFile.store(FPart.File.get(), std::memory_order_release);
    FSpareState.store(SpareLeft, std::memory_order_release);
}
bool TDiskRecorder::convertBlock(TRecordPart& part, const uint8_t* data, DWORD length) noexcept
{
    // Whole stereo frames of the stream's samples go to the conversion as 16-bit PCM, written
    // straight into the conversion input behind the remainder held there, in as many calls as
    // the input buffer needs.
    const DWORD sampleBytes = FBlocksAreFloat ? 4 : 2;
    const DWORD outBytes = part.SourceBytes;
    DWORD samples = length / (2 * sampleBytes) * 2;
    while (samples > 0) {
        // Whole frames, in samples.
        const DWORD room = (SourceBufferSize - part.AcmPending) / (2 * outBytes) * 2;
        const DWORD take = samples < room ? samples : room;
        if (take == 0) {
            // The codec takes nothing from a full buffer: it cannot go on.
            raiseFault(TRecordFault::Convert, int32_t(ACMERR_CONVERT));
            return false;
        }
        uint8_t* to = part.AcmSourceBuffer.data() + part.AcmPending;
        if (outBytes == 4) {
            // 24-bit samples in the high bits of 32-bit ones.
            for (DWORD i = 0; i < take; ++i) {
                int32_t s;
                if (FBlocksAreFloat) {
                    float x;
                    std::memcpy(&x, data + size_t(i) * 4, 4);
                    s = FloatToPcm24(x) * 256;
                } else {
                    int16_t x;
                    std::memcpy(&x, data + size_t(i) * 2, 2);
                    s = int32_t(x) * 65536;
                }
                std::memcpy(to + size_t(i) * 4, &s, 4);
            }
        } else if (FBlocksAreFloat) {
            for (DWORD i = 0; i < take; ++i) {
                float x;
                std::memcpy(&x, data + size_t(i) * 4, 4);
                const int16_t s = FloatToPcm16(x);
                std::memcpy(to + size_t(i) * 2, &s, 2);
            }
        } else {
            std::memcpy(to, data, size_t(take) * 2);
        }
        part.AcmPending += take * outBytes;
        data += size_t(take) * sampleBytes;
        samples -= take;
        if (!convertPending(part, 0))
            return false;
    }
    return true;
}

bool TDiskRecorder::convertPending(TRecordPart& part, DWORD flags) noexcept
{
    part.AcmHeader.cbSrcLength = part.AcmPending;
    const MMRESULT result =
        acmStreamConvert(part.AcmStream, &part.AcmHeader, ACM_STREAMCONVERTF_BLOCKALIGN | flags);
    if (result != MMSYSERR_NOERROR) {
        raiseFault(TRecordFault::Convert, int32_t(result));
        return false;
    }
    // The bytes not taken move to the front and are offered again with the next block.
    const DWORD rest = part.AcmHeader.cbSrcLength - part.AcmHeader.cbSrcLengthUsed;
    if (rest != 0)
        std::memmove(part.AcmSourceBuffer.data(), part.AcmSourceBuffer.data() + part.AcmHeader.cbSrcLengthUsed,
                     rest);
    part.AcmPending = rest;
    return writeToFile(part, part.AcmDestBuffer.data(), part.AcmHeader.cbDstLengthUsed);
}

bool TDiskRecorder::writeToFile(TRecordPart& part, const uint8_t* data, DWORD length) noexcept
{
    if (length == 0)
        return true;
    TWaveFileStream* file = part.File.get();
    int32_t written = 0;
    try {
        written = file->Write(data, int32_t(length));
    } catch (...) {
    }
    FFileBytes.fetch_add(uint64_t(written > 0 ? written : 0), std::memory_order_relaxed);
    if (written == int32_t(length))
        return true;
    const int error = file->FileStream().LastError();
    raiseFault(TRecordFault::Write, error ? error : EIO);
    return false;
}

void TDiskRecorder::raiseFault(TRecordFault fault, int32_t code) noexcept
{
    int32_t none = 0;
    if (!FFault.compare_exchange_strong(none, int32_t(fault), std::memory_order_acq_rel))
        return; // the first fault is the one reported
    FFaultCode.store(code, std::memory_order_release);
    // From the disk branch (the recording is still published) the window is told through its
    // queue; the window's own steps (sync, close) see the result they return.
    if (FaultPost && DiskFile.load(std::memory_order_relaxed))
        FaultPost(FaultPostContext, WaveMsgRecordFault, uint32_t(fault));
}

}  // namespace vt::engine
