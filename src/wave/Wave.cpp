#include "Wave.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t fourCc(const char (&id)[5])
{
    return uint32_t(uint8_t(id[0])) | uint32_t(uint8_t(id[1])) << 8 | uint32_t(uint8_t(id[2])) << 16
        | uint32_t(uint8_t(id[3])) << 24;
}

uint32_t readLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void writeChunkHeader(TStream& stream, const char (&id)[5], uint32_t size)
{
    uint8_t header[8];
    std::memcpy(header, id, 4);
    putLe32(header + 4, size);
    stream.WriteBuffer(header, 8);
}

int32_t clampToInt32(int64_t value)
{
    return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

// ---- TCustomWaveStream ----

void TCustomWaveStream::SetSize(int32_t)
{
}

int32_t TCustomWaveStream::Read(void* Buffer, int32_t Count)
{
    const int32_t dataSize = GetDataSize();
    int32_t result;
    if (dataSize < 0) {
        result = ReadData(Buffer, Count);
    } else {
        if (FPosition > dataSize)
            FPosition = dataSize;
        if (int64_t(FPosition) + Count > dataSize)
            Count = dataSize - FPosition;
        result = ReadData(Buffer, std::max(Count, 0));
    }
    FPosition = clampToInt32(int64_t(FPosition) + result);
    return result;
}

int32_t TCustomWaveStream::Write(const void* Buffer, int32_t Count)
{
    const int32_t dataSize = GetDataSize();
    if (dataSize >= -4096 && dataSize <= -1)
        return 0;
    if (FPosition > dataSize)
        FPosition = dataSize;
    const int32_t result = WriteData(Buffer, std::max(Count, 0));
    FPosition = clampToInt32(int64_t(FPosition) + result);
    return result;
}

int32_t TCustomWaveStream::Seek(int32_t Offset, uint16_t Origin)
{
    const int32_t dataSize = GetDataSize();
    int64_t position = FPosition;
    switch (Origin) {
    case soFromBeginning: position = Offset; break;
    case soFromCurrent: position += Offset; break;
    case soFromEnd: position = int64_t(Offset) + dataSize; break;
    default: break;
    }
    if (position < 0)
        position = 0;
    if (position > dataSize)
        position = dataSize;
    FPosition = int32_t(position);
    return FPosition;
}

int32_t TCustomWaveStream::GetFormatSize()
{
    return 0;
}

int32_t TCustomWaveStream::GetDataSize()
{
    return -1;
}

int32_t TCustomWaveStream::ReadData(void*, int32_t)
{
    return 0;
}

int32_t TCustomWaveStream::WriteData(const void*, int32_t)
{
    return 0;
}

// ---- TCustomWaveStream2 ----

TCustomWaveStream2::~TCustomWaveStream2()
{
    std::free(FFormat);
}

void* TCustomWaveStream2::GetFormat()
{
    return FFormat;
}

int32_t TCustomWaveStream2::GetFormatSize()
{
    return FFormatSize;
}

void TCustomWaveStream2::SetFormatSize(int32_t Size)
{
    if (Size < 0)
        throw EWaveStreamError("Format is invalid");
    if (Size == 0) {
        std::free(FFormat);
        FFormat = nullptr;
    } else {
        void* block = std::realloc(FFormat, size_t(Size));
        if (!block)
            throw std::bad_alloc();
        FFormat = block;
    }
    FFormatSize = Size;
}

// ---- TWaveStream ----

TWaveStream::TWaveStream(TStream* Stream)
    : FStream(Stream)
{
    FStartOffset = FStream->Position();
}

TWaveStream::~TWaveStream()
{
    if (FOpened && !FReadMode) {
        try {
            UpdateHeader();
        } catch (...) {
            // A destructor cannot report; the file keeps whatever header it had.
        }
    }
}

void TWaveStream::Open(bool ForWrite)
{
    if (ForWrite)
        OpenForWrite();
    else
        OpenForRead();
}

int32_t TWaveStream::GetDataSize()
{
    if (!FOpened)
        return 0;
    if (FReadMode)
        return FDataSize;
    return FStream->Size() - FDataOffset;
}

int32_t TWaveStream::ReadData(void* Buffer, int32_t Count)
{
    if (!FOpened)
        throw EWaveStreamError("Stream not opend");
    FStream->SetPosition(clampToInt32(int64_t(FPosition) + FDataOffset));
    return FStream->Read(Buffer, Count);
}

int32_t TWaveStream::WriteData(const void* Buffer, int32_t Count)
{
    if (!FOpened)
        throw EWaveStreamError("Stream not opend");
    if (FReadMode && int64_t(FPosition) + Count > FDataSize)
        Count = FDataSize - FPosition;
    // The size fields are 32-bit: never let the data run past what they and the positions hold.
    Count = int32_t(std::min<int64_t>(Count, int64_t(INT32_MAX) - FDataOffset - FPosition));
    if (Count <= 0)
        return 0;
    FStream->SetPosition(FPosition + FDataOffset);
    return FStream->Write(Buffer, Count);
}

void TWaveStream::OpenForWrite()
{
    if (FOpened)
        throw EWaveStreamError("Stream has already been opened");
    if (GetFormatSize() == 0)
        throw EWaveStreamError("Format is invalid");
    FOpened = true;

    if (FHeaderless) {
        FDataOffset = FStartOffset;
        return;
    }

    // The RIFF header is reserved here and filled in by UpdateHeader.
    FStream->SetPosition(FStartOffset);
    const uint8_t reserved[12] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    FStream->WriteBuffer(reserved, sizeof reserved);

    writeChunkHeader(*FStream, "fmt ", uint32_t(FFormatSize));
    FStream->WriteBuffer(FFormat, FFormatSize);

    FDataHeaderOffset = FStream->Position();
    writeChunkHeader(*FStream, "data", 0);

    FDataOffset = FStream->Position();
}

void TWaveStream::OpenForRead()
{
    if (FOpened)
        throw EWaveStreamError("Stream has already been opened");
    FOpened = true;
    FReadMode = true;

    FStream->SetPosition(FStartOffset);
    uint8_t riff[12];
    FStream->ReadBuffer(riff, sizeof riff);
    if (readLe32(riff) != fourCc("RIFF") || readLe32(riff + 8) != fourCc("WAVE"))
        throw EWaveStreamError("Wave is invalid");

    // Chunk walk to the end of the stream. Sizes are signed; a size that would not move the
    // walk forward past its own header ends it, so malformed input cannot loop.
    const int64_t streamSize = FStream->Size();
    for (;;) {
        const int64_t headerStart = FStream->Position();
        uint8_t header[8] = {};
        FStream->Read(header, sizeof header);
        const uint32_t id = readLe32(header);
        if (id == 0)
            break;
        const int32_t size = int32_t(readLe32(header + 4));
        const int64_t bodyStart = headerStart + 8;

        if (id == fourCc("fmt ")) {
            if (size < 0)
                throw EWaveStreamError("Wave is invalid");
            // A block larger than the rest of the stream could never be read: fail before
            // allocating it.
            if (size > streamSize - FStream->Position())
                throw EReadError("Stream read error");
            SetFormatSize(size);
            FStream->ReadBuffer(FFormat, size);
            continue;
        }
        if (id == fourCc("data")) {
            FDataOffset = FStream->Position();
            // A size past the end of the stream, or a negative one, describes only what is there.
            FDataSize = int32_t(std::clamp<int64_t>(size, 0, std::max<int64_t>(streamSize - FDataOffset, 0)));
        }
        const int64_t next = bodyStart + size;
        if (size <= -8 || next > INT32_MAX)
            break;
        FStream->SetPosition(int32_t(next));
        if (FStream->Position() != next)
            break;
    }
}

void TWaveStream::UpdateHeader()
{
    if (!FOpened || FReadMode || FHeaderless)
        return;
    const int32_t streamSize = FStream->Size();
    uint8_t riff[12] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    putLe32(riff + 4, uint32_t(streamSize - FStartOffset - 8));
    FStream->SetPosition(FStartOffset);
    FStream->WriteBuffer(riff, sizeof riff);

    FStream->SetPosition(FDataHeaderOffset);
    writeChunkHeader(*FStream, "data", uint32_t(GetDataSize()));

    FStream->Seek(0, soFromEnd);
}

// ---- TWaveFileStream ----

TWaveFileStream::TWaveFileStream(const std::string& FileName, uint16_t Mode)
    : FileStreamOwner{std::make_unique<TFileStream>(FileName, Mode)}
    , TWaveStream(FFileStream.get())
{
}

// The wave stream base completes the header before the owner base frees the file.
TWaveFileStream::~TWaveFileStream() = default;
