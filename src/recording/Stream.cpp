/*
 * Byte streams with a 32-bit position. TStream builds Position, SetPosition, Size and the
 * all-or-nothing ReadBuffer and WriteBuffer on each subclass's Read, Write and Seek. TFileStream
 * keeps its own logical position and size in 64-bit fields and moves the underlying file buffer
 * only when a read or write needs it, remembering where the buffer sits and whether it last read
 * or wrote. TMemoryStream holds its bytes in a vector that grows when a write passes the end. Both
 * Seek methods ignore targets outside 0..INT32_MAX, leaving the position unchanged.
 */
#include "Stream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Saturates to the int32 range, e.g. 3000000000 becomes 2147483647.
int32_t clampToInt32(int64_t value)
{
    return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

// ---- TStream ----

int32_t TStream::Position()
{
    return Seek(0, soFromCurrent);
}

void TStream::SetPosition(int32_t Value)
{
    Seek(Value, soFromBeginning);
}

int32_t TStream::Size()
{
    // Finds the end by seeking to it, then returns to the saved position, so the call leaves
    // Position unchanged.
    const int32_t here = Seek(0, soFromCurrent);
    const int32_t end = Seek(0, soFromEnd);
    Seek(here, soFromBeginning);
    return end;
}

void TStream::ReadBuffer(void* Buffer, int32_t Count)
{
    // A short Read throws rather than returning a partial count; a Count of 0 never calls Read.
    if (Count != 0 && Read(Buffer, Count) != Count)
        throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count)
{
    if (Count != 0 && Write(Buffer, Count) != Count)
        throw EWriteError("Stream write error");
}

// ---- TFileStream ----

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode)
    : fileName_(FileName)
{
    // Unbuffered: a write the disk refuses (full, or over a size limit) comes back short at
    // once, instead of being counted as written and lost at a later flush.
    file_.pubsetbuf(nullptr, 0);
    // With an error code, filesystem queries report failure as a false or empty result instead of
    // throwing.
    std::error_code ec;
    // Create mode truncates or creates the file, opened for both reading and writing, and returns
    // before the size query below.
    if (Mode == fmCreate) {
        // A directory at the path cannot be created as a file.
        if (std::filesystem::is_directory(FileName, ec)
            || !file_.open(FileName, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary))
            throw EFCreateError("Cannot create file " + FileName);
        return;
    }
    std::ios::openmode mode = std::ios::binary;
    // Only the low two bits choose the access; the value 3 throws.
    switch (Mode & 3) {
    case fmOpenRead: mode |= std::ios::in; break;
    case fmOpenWrite:  // without in, a file buffer opened for output would truncate
    case fmOpenReadWrite: mode |= std::ios::in | std::ios::out; break;
    default: throw EFOpenError("Cannot open file " + FileName);
    }
    // A missing path or a directory fails here, before the file is opened.
    if (!std::filesystem::is_regular_file(FileName, ec) || !file_.open(FileName, mode))
        throw EFOpenError("Cannot open file " + FileName);
    const auto length = std::filesystem::file_size(FileName, ec);
    // A size that cannot be queried counts as 0, so reads return nothing until a write raises it.
    size_ = ec ? 0 : int64_t(length);
}

TFileStream::~TFileStream() = default;

// A failed seek sets filePosition_ to -1, which matches no valid position, so the next call always
// seeks again.
bool TFileStream::placeAt(int64_t position, LastIo next)
{
    // The file buffer needs a seek between reading and writing, and whenever we moved.
    if (filePosition_ == position && lastIo_ == next)
        return true;
    const auto which = next == LastIo::Read ? std::ios::in : std::ios::out;
    if (file_.pubseekpos(position, which) != std::streampos(position)) {
        filePosition_ = -1;
        return false;
    }
    filePosition_ = position;
    lastIo_ = next;
    return true;
}

// Negative sizes become 0. Output is synced before the resize, and filePosition_ is reset so the
// next access reseeks; a position past the new end is pulled back to it.
void TFileStream::SetSize(int32_t NewSize)
{
    if (NewSize < 0)
        NewSize = 0;
    file_.pubsync();
    std::error_code ec;
    std::filesystem::resize_file(fileName_, uint64_t(NewSize), ec);
    if (ec)
        throw EWriteError("Stream write error");
    size_ = NewSize;
    filePosition_ = -1;
    if (position_ > size_)
        position_ = size_;
}

int32_t TFileStream::Read(void* Buffer, int32_t Count)
{
    // Returns 0 for Count <= 0, at or past the end, or when positioning fails; otherwise advances
    // by what sgetn delivered.
    if (Count <= 0 || position_ >= size_ || !placeAt(position_, LastIo::Read))
        return 0;
    const std::streamsize got = file_.sgetn(static_cast<char*>(Buffer), Count);
    position_ += got;
    filePosition_ = position_;
    return int32_t(got);
}

int32_t TFileStream::Write(const void* Buffer, int32_t Count)
{
    if (Count <= 0)
        return 0;
    // Positions are 32-bit: the file never grows past what they can address.
    Count = int32_t(std::min<int64_t>(Count, INT32_MAX - position_));
    if (Count <= 0 || !placeAt(position_, LastIo::Write))
        return 0;
    const std::streamsize put = file_.sputn(static_cast<const char*>(Buffer), Count);
    position_ += put;
    filePosition_ = position_;
    // size_ grows only when the write ends past the old end.
    size_ = std::max(size_, position_);
    return int32_t(put);
}

int32_t TFileStream::Seek(int32_t Offset, uint16_t Origin)
{
    // An unknown Origin keeps the target at the current position. E.g. size_ 100: soFromEnd -10
    // gives 90, while -200 gives -100, which is rejected.
    int64_t target = position_;
    switch (Origin) {
    case soFromBeginning: target = Offset; break;
    case soFromCurrent: target = position_ + Offset; break;
    case soFromEnd: target = size_ + Offset; break;
    default: break;
    }
    if (target >= 0 && target <= INT32_MAX)
        position_ = target;
    return clampToInt32(position_);
}

// ---- TMemoryStream ----

TMemoryStream::TMemoryStream(const void* Data, size_t Length)
{
    const auto* bytes = static_cast<const uint8_t*>(Data);
    // Copies at most INT32_MAX bytes, so every offset fits the int32 position.
    bytes_.assign(bytes, bytes + std::min<size_t>(Length, INT32_MAX));
}

void TMemoryStream::SetSize(int32_t NewSize)
{
    bytes_.resize(size_t(std::max(NewSize, 0)));
    // A shrink pulls the position back to the new end.
    position_ = std::min<int32_t>(position_, int32_t(bytes_.size()));
}

int32_t TMemoryStream::Read(void* Buffer, int32_t Count)
{
    const int64_t available = int64_t(bytes_.size()) - position_;
    // E.g. 10 bytes, position 8, Count 5 reads 2; a position past the end makes available
    // negative, which clamps to 0.
    const int32_t n = int32_t(std::clamp<int64_t>(Count, 0, std::max<int64_t>(available, 0)));
    if (n > 0)
        std::memcpy(Buffer, bytes_.data() + position_, size_t(n));
    position_ += n;
    return n;
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count)
{
    if (Count <= 0)
        return 0;
    // Summed in 64 bits so position plus Count cannot overflow; a write that would end past
    // INT32_MAX writes nothing at all.
    const int64_t end = int64_t(position_) + Count;
    if (end > INT32_MAX)
        return 0;
    // After a seek past the end, the resize also fills the gap before the position.
    if (end > int64_t(bytes_.size()))
        bytes_.resize(size_t(end));
    std::memcpy(bytes_.data() + position_, Buffer, size_t(Count));
    position_ = int32_t(end);
    return Count;
}

int32_t TMemoryStream::Seek(int32_t Offset, uint16_t Origin)
{
    int64_t target = position_;
    switch (Origin) {
    case soFromBeginning: target = Offset; break;
    case soFromCurrent: target = int64_t(position_) + Offset; break;
    case soFromEnd: target = int64_t(bytes_.size()) + Offset; break;
    default: break;
    }
    if (target >= 0 && target <= INT32_MAX)
        position_ = int32_t(target);
    return position_;
}
