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
    void SetSize(int32_t NewSize) override;
    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int32_t Seek(int32_t Offset, uint16_t Origin) override;

    // The wave operations, in this order.
    virtual void* GetFormat() = 0;
    virtual int32_t GetFormatSize();
    virtual int32_t GetDataSize();
    virtual int32_t ReadData(void* Buffer, int32_t Count);
    virtual void SetFormatSize(int32_t Size) = 0;
    virtual int32_t WriteData(const void* Buffer, int32_t Count);

protected:
    int32_t FPosition = 0;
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

// RIFF WAVE reading and writing over another stream, which it does not own.
class TWaveStream : public TCustomWaveStream2 {
public:
    explicit TWaveStream(TStream* Stream);
    // Completes the header of a stream open for writing; errors there are dropped.
    ~TWaveStream() override;

    void Open(bool ForWrite);

    int32_t GetDataSize() override;
    int32_t ReadData(void* Buffer, int32_t Count) override;
    int32_t WriteData(const void* Buffer, int32_t Count) override;

    // Set before opening for writing: the file then holds the data bytes only.
    bool FHeaderless = false;

    // Fills the RIFF and data size fields in for the data written so far and returns to the
    // end. Runs at destruction; a recorder also runs it while writing, so that a file cut off
    // (the program killed) still describes the data it holds. Nothing in headerless mode.
    void UpdateHeader();

protected:
    void OpenForWrite();
    void OpenForRead();

    int32_t FDataOffset = 0;
    int32_t FDataHeaderOffset = 0;
    bool FOpened = false;
    int32_t FStartOffset = 0;
    bool FReadMode = false;
    int32_t FDataSize = 0;
    TStream* FStream = nullptr;
};

namespace wave_detail {
// Holds the file stream so that it is made before, and freed after, the wave stream over it.
struct FileStreamOwner {
    std::unique_ptr<TFileStream> FFileStream;
};
}  // namespace wave_detail

// A wave stream on a file that it creates or opens and owns.
class TWaveFileStream : private wave_detail::FileStreamOwner, public TWaveStream {
public:
    // Errors creating or opening the file are the file stream's own and propagate.
    TWaveFileStream(const std::string& FileName, uint16_t Mode);
    ~TWaveFileStream() override;

    // The file underneath (for its error reason and to sync it to disk).
    TFileStream& FileStream() const { return *FFileStream; }
};
