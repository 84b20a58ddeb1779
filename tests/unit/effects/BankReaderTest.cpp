// The settings file reader against a fake target: every file form and refusal in one table, with
// what reached the plug-in; the writer's records read back.
#include <gtest/gtest.h>

#include "DVstFxStore.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

// What the reader handed over, call by call.
class TRecordingTarget : public TSettingsTarget {
public:
    struct TProgram {
        uint32_t Program;
        std::vector<float> Values;
        bool operator==(const TProgram&) const = default;
    };

    void SetChunk(const uint8_t* data, uint32_t length) override
    {
        Chunks.emplace_back(data, data + length);
    }
    void SetProgramParam(uint32_t program, const float* values, uint32_t count) override
    {
        Programs.push_back({program, std::vector<float>(values, values + count)});
    }

    std::vector<TBytes> Chunks;
    std::vector<TProgram> Programs;
};

constexpr uint32_t kPluginId = 0x56744776;  // 'VtGv'
constexpr uint32_t kOtherId = 0x41424344;   // 'ABCD'

TBytes operator+(TBytes a, const TBytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
TBytes text(const std::string& s) { return TBytes(s.begin(), s.end()); }
TBytes zeros(size_t n) { return TBytes(n, 0); }
TBytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
TBytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
TBytes beFloat(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return be32(bits);
}
TBytes left(const TBytes& b, size_t n) { return TBytes(b.begin(), b.begin() + std::ptrdiff_t(std::min(n, b.size()))); }
TBytes withField(TBytes b, size_t offset, uint32_t value)
{
    const TBytes v = be32(value);
    std::copy(v.begin(), v.end(), b.begin() + std::ptrdiff_t(offset));
    return b;
}

// The files spelt out field by field, as the format lays them down (not through the writer).
// Chunk magic, byte size, format magic, format version, plug-in ID, plug-in version, count.
TBytes header(const char* format, uint32_t id, uint32_t count)
{
    return text("CcnK") + be32(0) + text(format) + be32(1) + be32(id) + be32(1) + be32(count);
}
// A regular bank: a 156-byte header, then a 56-byte record (header, name) and the values of each
// program.
TBytes regularBank(uint32_t id, const std::vector<std::vector<float>>& programs)
{
    TBytes file = header("FxBk", id, uint32_t(programs.size())) + zeros(128);
    for (const auto& values : programs) {
        file = file + header("FxCk", id, uint32_t(values.size())) + zeros(28);
        for (float v : values)
            file = file + beFloat(v);
    }
    return file;
}
// An opaque bank: a 160-byte header (the last field the data's length), then the data.
TBytes opaqueBank(uint32_t id, const std::string& data)
{
    return header("FBCh", id, 1) + zeros(128) + be32(uint32_t(data.size())) + text(data);
}

const std::vector<std::vector<float>> kValues = {{0.125f, 0.0f}, {0.25f, -1.5f}, {0.375f, 0.5f}, {0.75f, 1.0f}};

std::vector<TRecordingTarget::TProgram> programsOf(const std::vector<std::vector<float>>& values)
{
    std::vector<TRecordingTarget::TProgram> out;
    for (size_t p = 0; p < values.size(); ++p)
        out.push_back({uint32_t(p), values[p]});
    return out;
}

struct TCase {
    std::string Name;
    TBytes File;
    TSettingsRead Outcome;
    std::vector<TBytes> Chunks;                        // what SetChunk got, in order
    std::vector<TRecordingTarget::TProgram> Programs;  // what SetProgramParam got, in order
};

std::vector<TCase> readerCases()
{
    const TBytes bank = regularBank(kPluginId, kValues);  // 156 + 4 x 64 bytes
    const TBytes program = header("FxCk", kPluginId, 2) + zeros(28) + beFloat(0.1f) + beFloat(0.2f);
    const std::vector<std::vector<float>> newer = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 1, 1}, {0, 0, 0}};
    std::vector<TCase> cases = {
        {"regular bank", bank, TSettingsRead::Applied, {}, programsOf(kValues)},
        // From a version of the plug-in with more programs and parameters: all of it is handed
        // over, and the plug-in takes what fits.
        {"larger regular bank", regularBank(kPluginId, newer), TSettingsRead::Applied, {}, programsOf(newer)},
        {"bank of no programs", regularBank(kPluginId, {}) + zeros(8), TSettingsRead::Applied, {}, {}},
        {"program of no values", regularBank(kPluginId, {{}}), TSettingsRead::Applied, {}, programsOf({{}})},
        {"another plug-in's bank", regularBank(kOtherId, kValues), TSettingsRead::NotForPlugin, {}, {}},
        // A raw chunk file: the ID little-endian, then the bank data.
        {"raw chunk file", le32(kPluginId) + text("raw data"), TSettingsRead::Applied, {text("raw data")}, {}},
        {"raw ID alone", le32(kPluginId), TSettingsRead::Applied, {{}}, {}},
        {"big-endian ID at the start", be32(kPluginId) + text("raw data"), TSettingsRead::NotForPlugin, {}, {}},
        {"empty file", {}, TSettingsRead::Unreadable, {}, {}},
        {"three bytes", text("Ccn"), TSettingsRead::Unreadable, {}, {}},
        {"short file of another kind", zeros(100), TSettingsRead::NotForPlugin, {}, {}},
        // Opaque banks hand over everything after their header, whatever their length field says.
        {"opaque bank", opaqueBank(kPluginId, "opaque data"), TSettingsRead::Applied, {text("opaque data")}, {}},
        {"opaque bank with a tail", opaqueBank(kPluginId, "opaque data") + text("+tail"), TSettingsRead::Applied,
         {text("opaque data+tail")}, {}},
        {"opaque bank of one byte", left(opaqueBank(kPluginId, "opaque data"), 161), TSettingsRead::Applied,
         {text("o")}, {}},
        {"opaque header alone", left(opaqueBank(kPluginId, "opaque data"), 160), TSettingsRead::NotForPlugin, {}, {}},
        {"another plug-in's opaque bank", opaqueBank(kOtherId, "opaque data"), TSettingsRead::NotForPlugin, {}, {}},
        // A program file with the plug-in's ID is another format, once it is longer than a bank
        // header; at that length or less it is no bank at all.
        {"program file", program + zeros(200), TSettingsRead::OtherFormat, {}, {}},
        {"program file of 160 bytes", left(program + zeros(200), 160), TSettingsRead::NotForPlugin, {}, {}},
        // Counts larger than the file: nothing is applied, not even the programs that fit.
        {"one program too many", withField(bank, 24, 5), TSettingsRead::Unreadable, {}, {}},
        {"largest program count", withField(bank, 24, 0xFFFFFFFF), TSettingsRead::Unreadable, {}, {}},
        {"last program's count too large", withField(bank, 156 + 3 * 64 + 24, 3), TSettingsRead::Unreadable, {}, {}},
        {"huge value count", withField(bank, 156 + 24, 0x40000000), TSettingsRead::Unreadable, {}, {}},
        {"largest value count", withField(bank, 156 + 24, 0xFFFFFFFF), TSettingsRead::Unreadable, {}, {}},
    };
    // The bank cut at every field boundary: up to the opaque header's length no bank; past it, a
    // bank whose programs run past the file's end.
    std::vector<size_t> cuts = {4, 8, 12, 16, 20, 24, 28, 156};
    for (size_t record = 0; record < 4; ++record)
        for (size_t offset : {4, 8, 12, 16, 20, 24, 28, 56, 60, 64})
            cuts.push_back(156 + record * 64 + offset);
    cuts.pop_back();  // the whole file
    for (size_t cut : cuts)
        cases.push_back({"bank cut at " + std::to_string(cut), left(bank, cut),
                         cut <= 160 ? TSettingsRead::NotForPlugin : TSettingsRead::Unreadable, {}, {}});
    return cases;
}

TEST(BankReaderTest, EveryFileFormAndRefusal)
{
    for (const TCase& c : readerCases()) {
        SCOPED_TRACE(c.Name);
        TRecordingTarget target;
        EXPECT_EQ(ReadSettingsData(c.File, kPluginId, target), c.Outcome);
        EXPECT_EQ(target.Chunks, c.Chunks);
        EXPECT_EQ(target.Programs, c.Programs);
    }
}

// The writer's records, read back by the reader and checked against the layout spelt out above.
TEST(BankReaderTest, WrittenBanksReadBack)
{
    TBankBytes regular;
    AppendRegularBankHeader(regular, kPluginId, 1, uint32_t(kValues.size()), 2);
    for (size_t p = 0; p < kValues.size(); ++p) {
        AppendProgramRecordHeader(regular, kPluginId, 1, 2, "Program " + std::to_string(p));
        AppendBigEndianFloats(regular, kValues[p].data(), kValues[p].size());
    }
    ASSERT_EQ(regular.size(), 156u + 4 * 64);
    // Byte size: everything after the first two fields.
    EXPECT_EQ(left(regular, 8), text("CcnK") + be32(uint32_t(regular.size() - 8)));
    EXPECT_EQ(TBytes(regular.begin() + 8, regular.begin() + 28),
              text("FxBk") + be32(1) + be32(kPluginId) + be32(1) + be32(4));
    EXPECT_EQ(TBytes(regular.begin() + 156 + 28, regular.begin() + 156 + 56), text("Program 0") + zeros(19));
    TRecordingTarget target;
    EXPECT_EQ(ReadSettingsData(regular, kPluginId, target), TSettingsRead::Applied);
    EXPECT_EQ(target.Programs, programsOf(kValues));

    TBankBytes opaque;
    const std::string data = "the plug-in's own data";
    AppendOpaqueBankHeader(opaque, kPluginId, 3, 16, uint32_t(data.size()));
    opaque.insert(opaque.end(), data.begin(), data.end());
    ASSERT_EQ(opaque.size(), 160u + data.size());
    EXPECT_EQ(left(opaque, 28), text("CcnK") + be32(uint32_t(opaque.size() - 8)) + text("FBCh") + be32(2)
                                    + be32(kPluginId) + be32(3) + be32(16));
    EXPECT_EQ(TBytes(opaque.begin() + 156, opaque.begin() + 160), be32(uint32_t(data.size())));
    TRecordingTarget chunkTarget;
    EXPECT_EQ(ReadSettingsData(opaque, kPluginId, chunkTarget), TSettingsRead::Applied);
    EXPECT_EQ(chunkTarget.Chunks, std::vector<TBytes>{text(data)});
}

// A name longer than a record holds is cut to 27 bytes, and the 28th stays zero.
TEST(BankReaderTest, LongProgramNameIsCutAndEnded)
{
    TBankBytes record;
    AppendProgramRecordHeader(record, kPluginId, 1, 0, std::string(40, 'n'));
    ASSERT_EQ(record.size(), ProgramRecordHeaderSize);
    EXPECT_EQ(TBytes(record.begin() + 28, record.end()), TBytes(27, 'n') + zeros(1));
}

}  // namespace
