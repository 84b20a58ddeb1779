// The byte streams under the wave classes: an abstract stream, a file stream and a memory stream.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// File-mode words of TFileStream. The low two bits pick the access; fmCreate creates or truncates.
constexpr uint16_t fmCreate = 0xFFFF;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;

// Seek origins.
constexpr uint16_t soFromBeginning = 0;
constexpr uint16_t soFromCurrent = 1;
constexpr uint16_t soFromEnd = 2;

// Base of every error the streams and the wave classes raise; what() is the message shown.
class EPlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that could not be opened: "Cannot open file <name>".
class EFOpenError : public EPlatformError {
public:
    using EPlatformError::EPlatformError;
};

// A file that could not be created: "Cannot create file <name>".
class EFCreateError : public EPlatformError {
public:
    using EPlatformError::EPlatformError;
};

// An exact read that got fewer bytes: "Stream read error".
class EReadError : public EPlatformError {
public:
    using EPlatformError::EPlatformError;
};

// An exact write that put fewer bytes: "Stream write error".
class EWriteError : public EPlatformError {
public:
    using EPlatformError::EPlatformError;
};

// Abstract seekable byte stream; positions and sizes are signed 64-bit, the counts of one
// transfer signed 32-bit.
class TStream {
public:
    virtual ~TStream() = default;

    // The four virtual operations, in this order.
    virtual void SetSize(int64_t NewSize) = 0;
    virtual int32_t Read(void* Buffer, int32_t Count) = 0;
    virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
    virtual int64_t Seek(int64_t Offset, uint16_t Origin) = 0;

    // Built on Seek.
    int64_t Position();
    void SetPosition(int64_t Value);
    int64_t Size();

    // Exact transfers: anything short raises EReadError / EWriteError.
    void ReadBuffer(void* Buffer, int32_t Count);
    void WriteBuffer(const void* Buffer, int32_t Count);
};

// A file on disk through its file descriptor, unbuffered: every write reaches the system at once,
// so a write the disk refuses (full, over a size limit) comes back short with its reason, and
// what the stream counts as written is what the file holds. Positions past the end are allowed;
// a write there leaves a hole, as the system does.
class TFileStream : public TStream {
public:
    // Errors: "Cannot create file "<name>". <reason>" (EFCreateError) and the same with
    // "Cannot open file" (EFOpenError), the reason being the system's message.
    TFileStream(const std::string& FileName, uint16_t Mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    void SetSize(int64_t NewSize) override;
    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, uint16_t Origin) override;

    const std::string& FileName() const { return FFileName; }
    // The system's error number of the last read, write or resize that fell short; 0 when none
    // has. Kept until the next one that falls short.
    int LastError() const { return FLastError; }
    // Waits until the data written so far is on the disk (fdatasync). 0, or the error number.
    int DataSync();

private:
    std::string FFileName;
    int FHandle = -1;
    int64_t FPosition = 0;
    int64_t FSize = 0;  // kept in step with writes, so Size needs no system call
    int FLastError = 0;
};

// A growable block of memory as a stream (used by the fuzz target and the tests), of at most
// 2 GiB.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    TMemoryStream(const void* Data, size_t Length);

    void SetSize(int64_t NewSize) override;
    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, uint16_t Origin) override;

    const std::vector<uint8_t>& Bytes() const { return FBytes; }

private:
    std::vector<uint8_t> FBytes;
    int32_t FPosition = 0;
};
