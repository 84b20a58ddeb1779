/*
 * Implements the streams declared in Stream.h. TStream's helpers build position, size and exact
 * transfers on the four virtual operations. TFileStream reads and writes its descriptor at offsets
 * it tracks itself, and TMemoryStream keeps its bytes in a vector capped at INT32_MAX. In both,
 * Seek ignores a negative target and returns the position it keeps. Open and create failures raise
 * the header's exception types, carrying the system's message.
 */
#include "Stream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- TStream ----

int64_t TStream::Position()
{
    return Seek(0, soFromCurrent);
}

void TStream::SetPosition(int64_t Value)
{
    Seek(Value, soFromBeginning);
}

int64_t TStream::Size()
{
    // The position is restored after seeking to the end, so at position 10 in a 40-byte stream
    // this returns 40 and leaves the position at 10.
    const int64_t here = Seek(0, soFromCurrent);
    const int64_t end = Seek(0, soFromEnd);
    Seek(here, soFromBeginning);
    return end;
}

void TStream::ReadBuffer(void* Buffer, int32_t Count)
{
    // A zero count never calls Read, so it cannot fail even at the end of the stream.
    if (Count != 0 && Read(Buffer, Count) != Count)
        throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count)
{
    if (Count != 0 && Write(Buffer, Count) != Count)
        throw EWriteError("Stream write error");
}

// ---- TFileStream ----

namespace {

std::string fileError(const char* what, const std::string& name, int error)
{
    return std::string(what) + " \"" + name + "\". " + std::strerror(error);
}

}  // namespace

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode)
    : FFileName(FileName)
{
    // fmCreate is tested first because its low two bits are 3, which the switch below rejects.
    if (Mode == fmCreate) {
        FHandle = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (FHandle < 0)
            throw EFCreateError(fileError("Cannot create file", FileName, errno));
        return;
    }
    int flags = O_CLOEXEC;
    // Only the low two bits choose access; fmOpenWrite also opens read-write.
    switch (Mode & 3) {
    case fmOpenRead: flags |= O_RDONLY; break;
    case fmOpenWrite:
    case fmOpenReadWrite: flags |= O_RDWR; break;
    default: throw EFOpenError(fileError("Cannot open file", FileName, EINVAL));
    }
    FHandle = ::open(FileName.c_str(), flags);
    if (FHandle < 0)
        throw EFOpenError(fileError("Cannot open file", FileName, errno));
    struct stat status {};
    // Something that opens but is not a regular file is closed before the throw; a directory
    // reports EISDIR, anything else, or a failed fstat, EINVAL.
    if (::fstat(FHandle, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        ::close(FHandle);
        FHandle = -1;
        throw EFOpenError(fileError("Cannot open file", FileName, error));
    }
    // The size is read once here; from then on Write and SetSize keep FSize current.
    FSize = int64_t(status.st_size);
}

TFileStream::~TFileStream()
{
    if (FHandle >= 0)
        ::close(FHandle);
}

void TFileStream::SetSize(int64_t NewSize)
{
    if (NewSize < 0)
        NewSize = 0;
    // On failure FSize and FPosition stay as they were.
    if (::ftruncate(FHandle, NewSize) != 0) {
        FLastError = errno;
        throw EWriteError("Stream write error");
    }
    FSize = NewSize;
    if (FPosition > FSize)
        FPosition = FSize;
}

int32_t TFileStream::Read(void* Buffer, int32_t Count)
{
    // A read at or past the tracked end returns 0 without asking the system, even if the file has
    // grown since.
    if (Count <= 0 || FPosition >= FSize)
        return 0;
    auto* bytes = static_cast<char*>(Buffer);
    int32_t got = 0;
    while (got < Count) {
        // pread at an explicit offset leaves the descriptor's own offset unused, so FPosition
        // alone is the position. EINTR is retried, and the loop stops at end of file or an error,
        // keeping what was read.
        const ssize_t n = ::pread(FHandle, bytes + got, size_t(Count - got), FPosition + got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            FLastError = errno;
        if (n <= 0)
            break;
        got += int32_t(n);
    }
    FPosition += got;
    return got;
}

int32_t TFileStream::Write(const void* Buffer, int32_t Count)
{
    if (Count <= 0)
        return 0;
    const auto* bytes = static_cast<const char*>(Buffer);
    int32_t put = 0;
    while (put < Count) {
        const ssize_t n = ::pwrite(FHandle, bytes + put, size_t(Count - put), FPosition + put);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO is recorded.
            FLastError = n < 0 ? errno : EIO;
            break;
        }
        put += int32_t(n);
    }
    FPosition += put;
    // Writing 8 bytes at position 100 in a 40-byte file makes the size 108.
    FSize = std::max(FSize, FPosition);
    return put;
}

int64_t TFileStream::Seek(int64_t Offset, uint16_t Origin)
{
    int64_t target = FPosition;
    switch (Origin) {
    case soFromBeginning: target = Offset; break;
    case soFromCurrent: target = FPosition + Offset; break;
    case soFromEnd: target = FSize + Offset; break;
    default: break;
    }
    // A negative target or an unknown origin keeps the position; a target past the end is
    // accepted.
    if (target >= 0)
        FPosition = target;
    return FPosition;
}

int TFileStream::DataSync()
{
    return ::fdatasync(FHandle) == 0 ? 0 : errno;
}

// ---- TMemoryStream ----

TMemoryStream::TMemoryStream(const void* Data, size_t Length)
{
    const auto* bytes = static_cast<const uint8_t*>(Data);
    // Bytes beyond INT32_MAX are dropped.
    FBytes.assign(bytes, bytes + std::min<size_t>(Length, INT32_MAX));
}

void TMemoryStream::SetSize(int64_t NewSize)
{
    FBytes.resize(size_t(std::clamp<int64_t>(NewSize, 0, INT32_MAX)));
    FPosition = std::min<int32_t>(FPosition, int32_t(FBytes.size()));
}

int32_t TMemoryStream::Read(void* Buffer, int32_t Count)
{
    const int64_t available = int64_t(FBytes.size()) - FPosition;
    // For example, with 5 bytes left and a Count of 8, 5 bytes are read; a negative Count, or a
    // position past the end, reads nothing.
    const int32_t n = int32_t(std::clamp<int64_t>(Count, 0, std::max<int64_t>(available, 0)));
    if (n > 0)
        std::memcpy(Buffer, FBytes.data() + FPosition, size_t(n));
    FPosition += n;
    return n;
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count)
{
    if (Count <= 0)
        return 0;
    const int64_t end = int64_t(FPosition) + Count;
    // A write ending past INT32_MAX puts nothing and returns 0, which WriteBuffer turns into
    // EWriteError.
    if (end > INT32_MAX)
        return 0;
    // Writing past the end zero-fills the gap through resize.
    if (end > int64_t(FBytes.size()))
        FBytes.resize(size_t(end));
    std::memcpy(FBytes.data() + FPosition, Buffer, size_t(Count));
    FPosition = int32_t(end);
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, uint16_t Origin)
{
    int64_t target = FPosition;
    switch (Origin) {
    case soFromBeginning: target = Offset; break;
    case soFromCurrent: target = FPosition + Offset; break;
    case soFromEnd: target = int64_t(FBytes.size()) + Offset; break;
    default: break;
    }
    // Targets above INT32_MAX are also ignored, so the position always fits int32_t.
    if (target >= 0 && target <= INT32_MAX)
        FPosition = int32_t(target);
    return FPosition;
}
