// The wave stream classes: the sample data of a RIFF WAVE file presented as a plain byte stream.
// No locking here: the recorder opens and closes a stream on the user interface thread while the
// playback thread cannot reach it, and makes the calls in between (writes, header updates) under
// RecordLock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Stream.h"

// Misuse of a wave stream; what() is one of the four messages of this unit.
class EWaveStreamError : public EPlatformError {
public:
    using EPlatformError::EPlatformError;
};

// A byte stream over sample data: position 0 is the first sample byte, the size is the data size.
class TCustomWaveStream : public TStream {
public:
    // The stream's own operations act on the sample data, bounded by GetDataSize.
    void SetSize(int64_t NewSize) override;
    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, uint16_t Origin) override;

    // The wave operations, in this order.
    virtual void* GetFormat() = 0;
    virtual int32_t GetFormatSize();
    virtual int64_t GetDataSize();
    virtual int32_t ReadData(void* Buffer, int32_t Count);
    virtual void SetFormatSize(int32_t Size) = 0;
    virtual int32_t WriteData(const void* Buffer, int32_t Count);

protected:
    int64_t FPosition = 0;
};

// A wave stream that owns its format block.
class TCustomWaveStream2 : public TCustomWaveStream {
public:
    TCustomWaveStream2() = default;
    ~TCustomWaveStream2() override;
    TCustomWaveStream2(const TCustomWaveStream2&) = delete;
    TCustomWaveStream2& operator=(const TCustomWaveStream2&) = delete;

    void* GetFormat() override;
    int32_t GetFormatSize() override;
    // Resizes the block keeping its content up to the smaller size; 0 frees it.
    void SetFormatSize(int32_t Size) override;

protected:
    void* FFormat = nullptr;
    int32_t FFormatSize = 0;
};

// The largest data size a written file keeps as a plain RIFF WAVE file before its header turns
// RF64: what the 32-bit RIFF size leaves (headerBytes are the bytes the RIFF size counts
// besides the data), or the environment's VELTRANE_WAVE_LIMIT bytes when that is smaller (for
// tests, which cannot write 4 GiB).
int64_t WavePlainLimit(int64_t headerBytes);

// RIFF WAVE reading and writing over another stream, which it does not own.
//
// A written file keeps room for an RF64 "ds64" chunk in a "JUNK" chunk right after "WAVE", which
// every reader skips. While the data stays under the plain limit the header is a plain WAVE
// header (sizes as unsigned 32-bit fields); past it UpdateHeader rewrites the file as RF64 (EBU
// Tech 3306): "RF64", the 64-bit sizes in "ds64" where the JUNK chunk stood, and the 32-bit size
// fields all ones. The read mode takes both forms.
class TWaveStream : public TCustomWaveStream2 {
public:
    explicit TWaveStream(TStream* Stream);
    // Completes the header of a stream open for writing; errors there are dropped.
    ~TWaveStream() override;

    void Open(bool ForWrite);

    int64_t GetDataSize() override;
    int32_t ReadData(void* Buffer, int32_t Count) override;
    int32_t WriteData(const void* Buffer, int32_t Count) override;

    // Set before opening for writing: the file then holds the data bytes only.
    bool FHeaderless = false;

    // Set before opening for writing: the largest data size kept as plain WAVE. Opening sets
    // it from WavePlainLimit when it is still 0.
    int64_t FPlainLimit = 0;

    // Fills the RIFF and data size fields in for the data written so far and returns to the
    // end; past the plain limit the header becomes RF64 and stays so. Runs at destruction; a
    // recorder also runs it while writing, so that a file cut off (the program killed) still
    // describes the data it holds. Nothing in headerless mode.
    void UpdateHeader();
    // The header written (or read) is RF64.
    bool IsRf64() const { return FRf64; }

protected:
    void OpenForWrite();
    void OpenForRead();

    int64_t FDataOffset = 0;
    int64_t FDataHeaderOffset = 0;
    bool FOpened = false;
    int64_t FStartOffset = 0;
    bool FReadMode = false;
    int64_t FDataSize = 0;
    TStream* FStream = nullptr;
    int64_t FJunkOffset = 0; // the reserved chunk that becomes "ds64"
    bool FRf64 = false;
};

namespace wave_detail {
// Holds the file stream so that it is made before, and freed after, the wave stream over it.
struct TFileStreamOwner {
    std::unique_ptr<TFileStream> FFileStream;
};
}  // namespace wave_detail

// A wave stream on a file that it creates or opens and owns.
class TWaveFileStream : private wave_detail::TFileStreamOwner, public TWaveStream {
public:
    // Errors creating or opening the file are the file stream's own and propagate.
    TWaveFileStream(const std::string& FileName, uint16_t Mode);
    ~TWaveFileStream() override;

    // The file underneath (for its error reason and to sync it to disk).
    TFileStream& FileStream() const { return *FFileStream; }
};
