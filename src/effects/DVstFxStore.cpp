#include "DVstFxStore.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t readLittleEndian32(std::span<const uint8_t> file, size_t offset)
{
    return uint32_t(file[offset]) | uint32_t(file[offset + 1]) << 8 | uint32_t(file[offset + 2]) << 16
           | uint32_t(file[offset + 3]) << 24;
}

uint32_t readBigEndian32(std::span<const uint8_t> file, size_t offset)
{
    return SwapBytes32(readLittleEndian32(file, offset));
}

// A header of `size` zero bytes at the end of the file; returns where it starts.
size_t appendZeroed(TBankBytes& file, size_t size)
{
    const size_t at = file.size();
    file.resize(at + size, 0);
    return at;
}

void putBigEndian32(TBankBytes& file, size_t offset, uint32_t value)
{
    file[offset] = uint8_t(value >> 24);
    file[offset + 1] = uint8_t(value >> 16);
    file[offset + 2] = uint8_t(value >> 8);
    file[offset + 3] = uint8_t(value);
}

// The fields every header starts with: chunk magic, byte size, format magic and version, the
// plug-in's ID and version.
void putCommonFields(TBankBytes& file, size_t at, uint32_t byteSize, uint32_t format,
                     uint32_t formatVersion, uint32_t id, uint32_t version)
{
    putBigEndian32(file, at + 0, ChunkMagic);
    putBigEndian32(file, at + 4, byteSize);
    putBigEndian32(file, at + 8, format);
    putBigEndian32(file, at + 12, formatVersion);
    putBigEndian32(file, at + 16, id);
    putBigEndian32(file, at + 20, version);
}

}  // namespace

uint32_t SwapBytes32(uint32_t value)
{
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

void AppendOpaqueBankHeader(TBankBytes& file, uint32_t id, uint32_t version, uint32_t programs,
                            uint32_t length)
{
    const size_t at = appendZeroed(file, OpaqueBankHeaderSize);
    putCommonFields(file, at, length + uint32_t(OpaqueBankHeaderSize - 8), OpaqueBankMagic, 2, id, version);
    putBigEndian32(file, at + 24, programs);
    putBigEndian32(file, at + 156, length);
}

void AppendRegularBankHeader(TBankBytes& file, uint32_t id, uint32_t version, uint32_t programs,
                             uint32_t params)
{
    const size_t at = appendZeroed(file, RegularBankHeaderSize);
    const uint32_t byteSize = uint32_t(RegularBankHeaderSize - 8) + programs * uint32_t(ProgramRecordHeaderSize)
                              + programs * params * 4;
    putCommonFields(file, at, byteSize, RegularBankMagic, 1, id, version);
    putBigEndian32(file, at + 24, programs);
}

void AppendProgramRecordHeader(TBankBytes& file, uint32_t id, uint32_t version, uint32_t params,
                               std::string_view name)
{
    const size_t at = appendZeroed(file, ProgramRecordHeaderSize);
    putCommonFields(file, at, uint32_t(ProgramRecordHeaderSize - 8) + params * 4, ProgramMagic, 1, id, version);
    putBigEndian32(file, at + 24, params);
    const size_t length = std::min(name.size(), ProgramNameLength);
    std::memcpy(file.data() + at + 28, name.data(), length);
}

void AppendBigEndianFloats(TBankBytes& file, const float* values, size_t count)
{
    size_t at = appendZeroed(file, count * 4);
    for (size_t i = 0; i < count; ++i, at += 4) {
        uint32_t bits = 0;
        std::memcpy(&bits, &values[i], 4);
        putBigEndian32(file, at, bits);
    }
}

TSettingsRead ReadSettingsData(std::span<const uint8_t> file, uint32_t pluginId, TSettingsTarget& target)
{
    const size_t size = file.size();

    // The first four bytes, little-endian, are the plug-in's ID in a raw chunk file: the rest is
    // its bank data.
    if (size < 4)
        return TSettingsRead::Unreadable;
    if (readLittleEndian32(file, 0) == pluginId) {
        const std::span<const uint8_t> data = file.subspan(4);
        if (data.size() > UINT32_MAX)
            return TSettingsRead::Unreadable;
        target.SetChunk(data.data(), uint32_t(data.size()));
        return TSettingsRead::Applied;
    }

    // Anything else is a bank: longer than an opaque bank's header, with the plug-in's ID.
    if (size <= OpaqueBankHeaderSize)
        return TSettingsRead::NotForPlugin;
    if (readBigEndian32(file, 16) != pluginId)
        return TSettingsRead::NotForPlugin;
    const uint32_t format = readBigEndian32(file, 8);

    // Opaque bank: everything after its header goes to the plug-in; its own length field is not
    // read.
    if (format == OpaqueBankMagic) {
        const std::span<const uint8_t> data = file.subspan(OpaqueBankHeaderSize);
        if (data.size() > UINT32_MAX)
            return TSettingsRead::Unreadable;
        target.SetChunk(data.data(), uint32_t(data.size()));
        return TSettingsRead::Applied;
    }

    // Regular bank: P program records of 56 bytes and K values each. Every record must lie inside
    // the file before anything is allocated or applied; each takes at least 56 bytes, so a count
    // larger than the file ends the walk at the file's end.
    if (format == RegularBankMagic) {
        const uint32_t programs = readBigEndian32(file, 24);
        size_t at = RegularBankHeaderSize;
        for (uint32_t p = 0; p < programs; ++p) {
            if (size - at < ProgramRecordHeaderSize)
                return TSettingsRead::Unreadable;
            const uint32_t params = readBigEndian32(file, at + 24);
            at += ProgramRecordHeaderSize;
            if ((size - at) / 4 < params)
                return TSettingsRead::Unreadable;
            at += size_t(params) * 4;
        }
        std::vector<float> values;
        at = RegularBankHeaderSize;
        for (uint32_t p = 0; p < programs; ++p) {
            const uint32_t params = readBigEndian32(file, at + 24);
            at += ProgramRecordHeaderSize;
            values.resize(params);
            for (uint32_t i = 0; i < params; ++i, at += 4) {
                const uint32_t bits = readBigEndian32(file, at);
                std::memcpy(&values[i], &bits, 4);
            }
            target.SetProgramParam(p, values.data(), params);
        }
        return TSettingsRead::Applied;
    }

    // Another format with this plug-in's ID (a single program, say): nothing to apply.
    return TSettingsRead::OtherFormat;
}
