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

void putLe64(uint8_t* p, uint64_t v)
{
    putLe32(p, uint32_t(v));
    putLe32(p + 4, uint32_t(v >> 32));
}

uint64_t readLe64(const uint8_t* p)
{
    return uint64_t(readLe32(p)) | uint64_t(readLe32(p + 4)) << 32;
}

// The body of "ds64": RIFF size, data size and sample count (64-bit each), then the length of
// a table of other chunk sizes, which is empty here.
constexpr int32_t kDs64Size = 28;

}  // namespace

int64_t WavePlainLimit(int64_t headerBytes)
{
    int64_t limit = int64_t(UINT32_MAX) - headerBytes;
    if (const char* text = std::getenv("VELTRANE_WAVE_LIMIT")) {
        char* end = nullptr;
        const long long value = std::strtoll(text, &end, 10);
        if (end != text && *end == '\0' && value >= 0)
            limit = std::min<int64_t>(limit, value);
    }
    return limit;
}

// ---- TCustomWaveStream ----

void TCustomWaveStream::SetSize(int64_t)
{
}

int32_t TCustomWaveStream::Read(void* Buffer, int32_t Count)
{
    const int64_t dataSize = GetDataSize();
    int32_t result;
    if (dataSize < 0) {
        result = ReadData(Buffer, Count);
    } else {
        if (FPosition > dataSize)
            FPosition = dataSize;
        if (FPosition + Count > dataSize)
            Count = int32_t(dataSize - FPosition);
        result = ReadData(Buffer, std::max(Count, 0));
    }
    FPosition += result;
    return result;
}

int32_t TCustomWaveStream::Write(const void* Buffer, int32_t Count)
{
    const int64_t dataSize = GetDataSize();
    if (dataSize >= -4096 && dataSize <= -1)
        return 0;
    if (FPosition > dataSize)
        FPosition = dataSize;
    const int32_t result = WriteData(Buffer, std::max(Count, 0));
    FPosition += result;
    return result;
}

int64_t TCustomWaveStream::Seek(int64_t Offset, uint16_t Origin)
{
    const int64_t dataSize = GetDataSize();
    int64_t position = FPosition;
    switch (Origin) {
    case soFromBeginning: position = Offset; break;
    case soFromCurrent: position += Offset; break;
    case soFromEnd: position = Offset + dataSize; break;
    default: break;
    }
    if (position < 0)
        position = 0;
    if (position > dataSize)
        position = dataSize;
    FPosition = position;
    return FPosition;
}

int32_t TCustomWaveStream::GetFormatSize()
{
    return 0;
}

int64_t TCustomWaveStream::GetDataSize()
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

int64_t TWaveStream::GetDataSize()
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
    FStream->SetPosition(FPosition + FDataOffset);
    return FStream->Read(Buffer, Count);
}

int32_t TWaveStream::WriteData(const void* Buffer, int32_t Count)
{
    if (!FOpened)
        throw EWaveStreamError("Stream not opend");
    if (FReadMode && FPosition + Count > FDataSize)
        Count = int32_t(FDataSize - FPosition);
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

    // Room for "ds64", should the file outgrow the plain form.
    FJunkOffset = FStream->Position();
    writeChunkHeader(*FStream, "JUNK", kDs64Size);
    const uint8_t zeros[kDs64Size] = {};
    FStream->WriteBuffer(zeros, kDs64Size);

    writeChunkHeader(*FStream, "fmt ", uint32_t(FFormatSize));
    FStream->WriteBuffer(FFormat, FFormatSize);

    FDataHeaderOffset = FStream->Position();
    writeChunkHeader(*FStream, "data", 0);

    FDataOffset = FStream->Position();
    if (FPlainLimit == 0)
        FPlainLimit = WavePlainLimit(FDataOffset - FStartOffset - 8);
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
    const uint32_t form = readLe32(riff);
    if ((form != fourCc("RIFF") && form != fourCc("RF64")) || readLe32(riff + 8) != fourCc("WAVE"))
        throw EWaveStreamError("Wave is invalid");
    FRf64 = form == fourCc("RF64");

    // Chunk walk to the end of the stream. Sizes are signed; a size that would not move the
    // walk forward past its own header ends it, so malformed input cannot loop. In an RF64
    // file a data chunk whose size is all ones has the size that "ds64" gives.
    const int64_t streamSize = FStream->Size();
    int64_t ds64DataSize = -1;
    for (;;) {
        const int64_t headerStart = FStream->Position();
        uint8_t header[8] = {};
        FStream->Read(header, sizeof header);
        const uint32_t id = readLe32(header);
        if (id == 0)
            break;
        int64_t size = int32_t(readLe32(header + 4));
        const int64_t bodyStart = headerStart + 8;

        if (id == fourCc("fmt ")) {
            if (size < 0)
                throw EWaveStreamError("Wave is invalid");
            // A block larger than the rest of the stream could never be read: fail before
            // allocating it.
            if (size > streamSize - FStream->Position())
                throw EReadError("Stream read error");
            SetFormatSize(int32_t(size));
            FStream->ReadBuffer(FFormat, int32_t(size));
            continue;
        }
        if (id == fourCc("ds64") && FRf64 && size >= 16 && size <= streamSize - bodyStart) {
            uint8_t sizes[16];
            FStream->ReadBuffer(sizes, sizeof sizes);
            ds64DataSize = int64_t(std::min<uint64_t>(readLe64(sizes + 8), INT64_MAX / 2));
        }
        if (id == fourCc("data")) {
            FDataOffset = bodyStart;
            const int64_t there = std::max<int64_t>(streamSize - FDataOffset, 0);
            if (size == -1 && ds64DataSize >= 0)
                size = ds64DataSize;
            // Sizes from 2 to 4 GiB are unsigned, when the stream holds them.
            else if (size < 0 && int64_t(uint32_t(size)) <= there)
                size = int64_t(uint32_t(size));
            // A size past the end of the stream, or a negative one, describes only what is there.
            FDataSize = std::clamp<int64_t>(size, 0, there);
        }
        const int64_t next = bodyStart + size;
        if (size <= -8)
            break;
        FStream->SetPosition(next);
        if (FStream->Position() != next)
            break;
    }
}

void TWaveStream::UpdateHeader()
{
    if (!FOpened || FReadMode || FHeaderless)
        return;
    const int64_t riffSize = FStream->Size() - FStartOffset - 8;
    const int64_t dataSize = GetDataSize();
    if (dataSize > FPlainLimit)
        FRf64 = true;

    if (!FRf64) {
        uint8_t riff[12] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
        putLe32(riff + 4, uint32_t(riffSize));
        FStream->SetPosition(FStartOffset);
        FStream->WriteBuffer(riff, sizeof riff);
        FStream->SetPosition(FDataHeaderOffset);
        writeChunkHeader(*FStream, "data", uint32_t(dataSize));
        FStream->Seek(0, soFromEnd);
        return;
    }

    // RF64: the sizes go to "ds64" first, then the 32-bit fields say to look there.
    uint8_t ds64[8 + kDs64Size] = {'d', 's', '6', '4'};
    putLe32(ds64 + 4, kDs64Size);
    putLe64(ds64 + 8, uint64_t(riffSize));
    putLe64(ds64 + 16, uint64_t(dataSize));
    // Sample frames, for the uncompressed formats whose block holds exactly one.
    const auto* format = static_cast<const uint8_t*>(FFormat);
    if (FFormatSize >= 14) {
        const unsigned tag = unsigned(format[0]) | unsigned(format[1]) << 8;
        const unsigned blockAlign = unsigned(format[12]) | unsigned(format[13]) << 8;
        if ((tag == 1 || tag == 3) && blockAlign > 0)
            putLe64(ds64 + 24, uint64_t(dataSize) / blockAlign);
    }
    FStream->SetPosition(FJunkOffset);
    FStream->WriteBuffer(ds64, sizeof ds64);

    const uint8_t riff[12] = {'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E'};
    FStream->SetPosition(FStartOffset);
    FStream->WriteBuffer(riff, sizeof riff);
    FStream->SetPosition(FDataHeaderOffset);
    writeChunkHeader(*FStream, "data", UINT32_MAX);
    FStream->Seek(0, soFromEnd);
}

// ---- TWaveFileStream ----

TWaveFileStream::TWaveFileStream(const std::string& FileName, uint16_t Mode)
    : TFileStreamOwner{std::make_unique<TFileStream>(FileName, Mode)}
    , TWaveStream(FFileStream.get())
{
}

// The wave stream base completes the header before the owner base frees the file.
TWaveFileStream::~TWaveFileStream() = default;
