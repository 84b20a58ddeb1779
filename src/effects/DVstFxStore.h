// Plug-in settings files (unit DVstFxStore): the magics and byte order of VST 2 bank files, the
// records the writer puts together, and the reader of the three file forms. Plain C++: the plug-in
// calls go through TSettingsTarget, so the reader also runs without a plug-in (the fuzz target).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// The four magics, as their four characters read big-endian.
inline constexpr uint32_t ChunkMagic = 0x43636E4B;       // "CcnK", ahead of every bank and program
inline constexpr uint32_t OpaqueBankMagic = 0x46424368;  // "FBCh", a bank of the plug-in's own data
inline constexpr uint32_t RegularBankMagic = 0x4678426B; // "FxBk", a bank of programs
inline constexpr uint32_t ProgramMagic = 0x4678436B;     // "FxCk", one program of a regular bank

// Reverses the four bytes of a 32-bit value: little-endian to big-endian and back.
uint32_t SwapBytes32(uint32_t value);

// Sizes of the records, in bytes.
inline constexpr size_t OpaqueBankHeaderSize = 160;
inline constexpr size_t RegularBankHeaderSize = 156;
inline constexpr size_t ProgramRecordHeaderSize = 56;
// The longest program name a record holds; the rest of its 28-byte field is zero.
inline constexpr size_t ProgramNameLength = 27;

// The file's bytes as the writer puts them together. Each header is zeroed before its fields
// are set.
using TBankBytes = std::vector<uint8_t>;
// OpaqueBank header for `length` bytes of bank data that follow it unchanged.
void AppendOpaqueBankHeader(TBankBytes& file, uint32_t id, uint32_t version, uint32_t programs,
                            uint32_t length);
// RegularBank header for `programs` records of `params` values each.
void AppendRegularBankHeader(TBankBytes& file, uint32_t id, uint32_t version, uint32_t programs,
                             uint32_t params);
// Program record header of a RegularBank, the name cut to ProgramNameLength bytes.
void AppendProgramRecordHeader(TBankBytes& file, uint32_t id, uint32_t version, uint32_t params,
                               std::string_view name);
// Parameter values as big-endian floats.
void AppendBigEndianFloats(TBankBytes& file, const float* values, size_t count);

// What the reader hands to the plug-in.
class TSettingsTarget {
public:
    virtual ~TSettingsTarget() = default;
    // Bank data (BASS_VST_SetChunk with the bank flag).
    virtual void SetChunk(const uint8_t* data, uint32_t length) = 0;
    // One program's values (BASS_VST_SetProgramParam).
    virtual void SetProgramParam(uint32_t program, const float* values, uint32_t count) = 0;
};

// What reading a settings file came to.
enum class TSettingsRead {
    Applied,       // a raw chunk file, an opaque bank or a regular bank went to the plug-in
    NotForPlugin,  // another plug-in's file, or a short file without the plug-in's raw ID
    OtherFormat,   // a bank header with the plug-in's ID and a format magic of another kind
    Unreadable,    // shorter than its fields claim: nothing was handed to the plug-in
};

// Reads a whole settings file for the plug-in with this ID and hands its contents to target.
// The file's program and parameter counts are checked against its size before anything is
// allocated or applied.
TSettingsRead ReadSettingsData(std::span<const uint8_t> file, uint32_t pluginId, TSettingsTarget& target);
