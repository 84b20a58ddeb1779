// Fuzz target: the plug-in settings file reader over arbitrary bytes, for a plug-in whose ID the
// file names (at its raw place and at its bank place) and for one it does not. Whatever reaches
// the plug-in lies inside the file and fits it; nothing crashes, hangs or allocates more than
// the file holds.
#include "DVstFxStore.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Checks every call against the file it came from.
class CheckedTarget : public TSettingsTarget {
public:
    explicit CheckedTarget(std::span<const uint8_t> file) : file_(file) {}

    void SetChunk(const uint8_t* data, uint32_t length) override
    {
        // The chunk is the file's tail: after a raw ID or after an opaque bank's header.
        if (data + length != file_.data() + file_.size())
            __builtin_trap();
        if (length != file_.size() - 4 && length != file_.size() - OpaqueBankHeaderSize)
            __builtin_trap();
        ++chunks_;
    }

    void SetProgramParam(uint32_t program, const float* values, uint32_t count) override
    {
        // Programs in order, every value read from the file.
        if (program != programs_ || (count > 0 && !values))
            __builtin_trap();
        valueBytes_ += uint64_t(count) * 4 + ProgramRecordHeaderSize;
        if (valueBytes_ + RegularBankHeaderSize > file_.size())
            __builtin_trap();
        float sum = 0;
        for (uint32_t i = 0; i < count; ++i)
            sum += values[i];  // the values are readable
        (void)sum;
        ++programs_;
    }

    int chunks_ = 0;
    uint32_t programs_ = 0;

private:
    std::span<const uint8_t> file_;
    uint64_t valueBytes_ = 0;
};

uint32_t bytesAt(const uint8_t* data, size_t offset, bool bigEndian)
{
    uint32_t value = 0;
    std::memcpy(&value, data + offset, 4);
    return bigEndian ? SwapBytes32(value) : value;
}

void readFor(std::span<const uint8_t> file, uint32_t id)
{
    CheckedTarget target(file);
    const TSettingsRead result = ReadSettingsData(file, id, target);
    // Only a file that applied reached the plug-in, and then as one form.
    if (result != TSettingsRead::Applied && (target.chunks_ != 0 || target.programs_ != 0))
        __builtin_trap();
    if (target.chunks_ > 1 || (target.chunks_ == 1 && target.programs_ != 0))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> file(data, size);
    readFor(file, 0x5674476E);
    if (size >= 4)
        readFor(file, bytesAt(data, 0, false));
    if (size >= 20)
        readFor(file, bytesAt(data, 16, true));
    return 0;
}
