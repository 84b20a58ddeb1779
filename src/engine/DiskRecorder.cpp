// writeBlock and what it calls run on the audio library's playback thread; the rest on the user
// interface thread.
#include "DiskRecorder.h"

#include "EngineState.h"

#include <cerrno>
#include <cmath>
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

TDiskRecorder::TDiskRecorder()
    : AcmSourceBuffer(SourceBufferSize, 0)
{
}

TDiskRecorder::~TDiskRecorder()
{
    close();
}

MMRESULT TDiskRecorder::openConversion(const WAVEFORMATEX& source, const WAVEFORMATEX& destination)
{
    closeConversion();
    HACMSTREAM stream = nullptr;
    const MMRESULT result = acmStreamOpen(&stream, nullptr, &source, &destination, nullptr, 0, 0,
                                          ACM_STREAMOPENF_NONREALTIME);
    if (result != MMSYSERR_NOERROR || !stream)
        return result != MMSYSERR_NOERROR ? result : MMSYSERR_INVALHANDLE;
    AcmStream = stream;

    // The output buffer: as large as the codec says SourceBufferSize source bytes can need.
    DWORD destSize = 0;
    acmStreamSize(AcmStream, SourceBufferSize, &destSize, ACM_STREAMSIZEF_SOURCE);
    AcmDestBuffer.assign(destSize, 0);

    // One header for every call of this recording.
    AcmHeader = {};
    AcmHeader.cbStruct = sizeof(ACMSTREAMHEADER);
    AcmHeader.pbSrc = AcmSourceBuffer.data();
    AcmHeader.cbSrcLength = SourceBufferSize;
    AcmHeader.pbDst = AcmDestBuffer.data();
    AcmHeader.cbDstLength = destSize;
    const MMRESULT prepared = acmStreamPrepareHeader(AcmStream, &AcmHeader, 0);
    if (prepared != MMSYSERR_NOERROR || destSize == 0) {
        closeConversion();
        return prepared != MMSYSERR_NOERROR ? prepared : ACMERR_NOTPOSSIBLE;
    }
    AcmPending = 0;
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
    AcmPending = 0;
    FFile = std::move(file);
    std::lock_guard<TPriorityInheritanceMutex> lock(RecordLock);
    DiskFile.store(FFile.get(), std::memory_order_release);
}

TRecordFault TDiskRecorder::syncHeader()
{
    TWaveFileStream* file = FFile.get();
    if (!file)
        return TRecordFault::None;
    int error = 0;
    {
        std::lock_guard<TPriorityInheritanceMutex> lock(RecordLock);
        if (fault() != TRecordFault::None)
            return TRecordFault::None; // already stopping; the window is told
        try {
            file->UpdateHeader();
        } catch (const std::exception&) {
            error = file->FileStream().LastError() ? file->FileStream().LastError() : EIO;
        }
    }
    // The disk may be slow: the playback thread writes on meanwhile.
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
    if (!FFile) {
        closeConversion();
        return TRecordFault::None;
    }

    // What was heard last: the unconverted remainder and what the codec still holds.
    if (!FloatFile && fault() == TRecordFault::None)
        finishConversion();

    // A file cut short by a refused write ends on a whole block, so that readers take all of it.
    if (fault() == TRecordFault::Write && !FFile->FHeaderless) {
        const auto* format = static_cast<const WAVEFORMATEX*>(FFile->GetFormat());
        const int32_t align = format ? format->nBlockAlign : 0;
        const int64_t data = FFile->GetDataSize();
        if (align > 1 && data % align != 0) {
            try {
                FFile->FileStream().SetSize(FFile->FileStream().Size() - data % align);
            } catch (const std::exception&) {
            }
        }
    }

    // Completes the header and closes the file.
    FFile.reset();
    closeConversion();
    return fault();
}

TRecordFault TDiskRecorder::finishConversion()
{
    // A recording that received nothing stays empty: the encoder is not asked for its end.
    if (FFramesGiven.load() == 0)
        return TRecordFault::None;
    if (!convertPending(ACM_STREAMCONVERTF_END))
        return fault();
    // What did not fit the output buffer comes with further calls; the bound only guards
    // against a codec that never stops.
    for (int i = 0; i < 1000; ++i) {
        AcmPending = 0;
        AcmHeader.cbSrcLength = 0;
        const MMRESULT result = acmStreamConvert(AcmStream, &AcmHeader, ACM_STREAMCONVERTF_END);
        if (result != MMSYSERR_NOERROR) {
            raiseFault(TRecordFault::Convert, int32_t(result));
            break;
        }
        if (AcmHeader.cbDstLengthUsed == 0)
            break;
        if (!writeToFile(AcmDestBuffer.data(), AcmHeader.cbDstLengthUsed))
            break;
    }
    return fault();
}

void TDiskRecorder::closeConversion()
{
    if (AcmStream) {
        AcmHeader.cbSrcLength = SourceBufferSize;
        AcmHeader.cbDstLength = DWORD(AcmDestBuffer.size());
        acmStreamUnprepareHeader(AcmStream, &AcmHeader, 0);
        acmStreamClose(AcmStream, 0);
        AcmStream = nullptr;
    }
    AcmDestBuffer = {};
    AcmPending = 0;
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
        const auto* data = static_cast<const uint8_t*>(buffer);
        FFramesGiven.fetch_add(length / (FBlocksAreFloat ? 8 : 4), std::memory_order_relaxed);
        if (FloatFile)
            writeToFile(data, length);
        else
            convertBlock(data, length);
    } catch (...) {
        // The lock itself failed: the block is lost, the recording stopped.
        raiseFault(TRecordFault::Write, EIO);
    }
}

bool TDiskRecorder::convertBlock(const uint8_t* data, DWORD length) noexcept
{
    // Whole stereo frames of the stream's samples go to the conversion as 16-bit PCM, written
    // straight into the conversion input behind the remainder held there, in as many calls as
    // the input buffer needs.
    const DWORD sampleBytes = FBlocksAreFloat ? 4 : 2;
    DWORD samples = length / (2 * sampleBytes) * 2;
    while (samples > 0) {
        const DWORD room = (SourceBufferSize - AcmPending) / 4 * 2; // whole frames, in samples
        const DWORD take = samples < room ? samples : room;
        if (take == 0) {
            // The codec takes nothing from a full buffer: it cannot go on.
            raiseFault(TRecordFault::Convert, int32_t(ACMERR_CONVERT));
            return false;
        }
        uint8_t* to = AcmSourceBuffer.data() + AcmPending;
        if (FBlocksAreFloat) {
            for (DWORD i = 0; i < take; ++i) {
                float x;
                std::memcpy(&x, data + size_t(i) * 4, 4);
                const int16_t s = FloatToPcm16(x);
                std::memcpy(to + size_t(i) * 2, &s, 2);
            }
        } else {
            std::memcpy(to, data, size_t(take) * 2);
        }
        AcmPending += take * 2;
        data += size_t(take) * sampleBytes;
        samples -= take;
        if (!convertPending(0))
            return false;
    }
    return true;
}

bool TDiskRecorder::convertPending(DWORD flags) noexcept
{
    AcmHeader.cbSrcLength = AcmPending;
    const MMRESULT result =
        acmStreamConvert(AcmStream, &AcmHeader, ACM_STREAMCONVERTF_BLOCKALIGN | flags);
    if (result != MMSYSERR_NOERROR) {
        raiseFault(TRecordFault::Convert, int32_t(result));
        return false;
    }
    // The bytes not taken move to the front and are offered again with the next block.
    const DWORD rest = AcmHeader.cbSrcLength - AcmHeader.cbSrcLengthUsed;
    if (rest != 0)
        std::memmove(AcmSourceBuffer.data(), AcmSourceBuffer.data() + AcmHeader.cbSrcLengthUsed,
                     rest);
    AcmPending = rest;
    return writeToFile(AcmDestBuffer.data(), AcmHeader.cbDstLengthUsed);
}

bool TDiskRecorder::writeToFile(const uint8_t* data, DWORD length) noexcept
{
    if (length == 0)
        return true;
    TWaveFileStream* file = FFile.get();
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
