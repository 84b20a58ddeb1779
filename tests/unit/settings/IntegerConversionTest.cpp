// The store's integer conversion and the typed reads and writes built on it.
#include "MemIniFile.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

namespace {

// Each case pairs a text with the number TextToInt should give, or with no value when the text
// must be rejected.
struct ConversionCase {
    const char* text;
    std::optional<int32_t> value; // empty: does not convert
};

// The table marks the rules: leading spaces are skipped but a tab is not, a sign works only for
// decimal, no trailing characters are allowed, and decimal must fit 32 bits. Hex takes a '$', '0x'
// or 'x' prefix with up to eight digits, read as the 32-bit pattern, so "$FFFFFFFF" gives -1.
TEST(IntegerConversion, ConvertsDecimalAndHexadecimalAsTheStoreReadsThem)
{
    const ConversionCase cases[] = {
        {"75", 75},
        {" 75", 75},
        {"    -12", -12},
        {"+5", 5},
        {"0", 0},
        {"-0", 0},
        {"007", 7},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"12abc", std::nullopt},
        {"12 ", std::nullopt},
        {"\t5", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"$1f", 31},
        {"$1F", 31},
        {"  $10", 16},
        {"$FFFFFFFF", -1},
        {"$80000000", INT32_MIN},
        {"$7fffffff", INT32_MAX},
        {"$00000001", 1},
        {"$123456789", std::nullopt},   // nine digits
        {"$", std::nullopt},
        {"$1G", std::nullopt},
        {"-$10", std::nullopt},
        {"0x1F", 31},
        {"0X1f", 31},
        {"x10", 16},
        {"X10", 16},
        {"0x", std::nullopt},
        {"0xFFFFFFFF", -1},
        {"0x100000000", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        // The result starts at 12345, a value no case expects, so a failed conversion that still
        // wrote to it shows up.
        int32_t value = 12345;
        const bool converts = TCustomIniFile::TextToInt(c.text, value);
        EXPECT_EQ(converts, c.value.has_value());
        // The number is compared only when both sides agree that the text converts; otherwise the
        // check above has already reported the mismatch.
        if (c.value && converts) {
            EXPECT_EQ(value, *c.value);
        }
        if (!c.value) {
            EXPECT_EQ(value, 12345) << "a failed conversion must not touch the result";
        }
    }
}

// Values read back from a real file, through ReadInt and ReadFlag with their defaults.
TEST(IntegerConversion, ReadIntAndReadFlagFromAFile)
{
    TempFolder dir;
    const std::string path = dir.file("ints.ini");
    // "Buffer= 75" keeps its space after '=' in the stored value, and it still reads as 75 because
    // leading spaces are skipped.
    TempFolder::write(path,
                      "[Settings]\r\n"
                      "Buffer= 75\r\n"
                      "Hex1=0x1F\r\n"
                      "Hex2=$1f\r\n"
                      "Bad=12abc\r\n"
                      "AllOnes=$FFFFFFFF\r\n"
                      "Empty=\r\n"
                      "ZeroX=0x\r\n"
                      "Flip=2\r\n"
                      "Off=0\r\n"
                      "Neg=-7\r\n");
    TMemIniFile ini(path);

    struct Case { const char* key; int32_t def; int32_t expected; };
    // "Bad", "Empty" and "ZeroX" hold text that does not convert, so they return the default just
    // as a missing key does. "buffer" finds "Buffer" because key lookup ignores case.
    const Case ints[] = {
        {"Buffer", 0, 75}, {"Hex1", 0, 31}, {"Hex2", 0, 31}, {"Bad", 99, 99},
        {"AllOnes", 0, -1}, {"Empty", 42, 42}, {"ZeroX", 5, 5}, {"Missing", -3, -3},
        {"Neg", 0, -7}, {"buffer", 0, 75},
    };
    for (const auto& c : ints) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ini.ReadInt("Settings", c.key, c.def), c.expected);
    }
    // A key of the same name in another section is not seen.
    EXPECT_EQ(ini.ReadInt("Other", "Buffer", 8), 8);

    struct FlagCase { const char* key; bool def; bool expected; };
    // Any value that converts and is not zero reads as true (2 and -7). Text that does not convert
    // gives the default either way.
    const FlagCase flags[] = {
        {"Flip", false, true}, {"Off", true, false}, {"Neg", false, true},
        {"Bad", true, true}, {"Bad", false, false}, {"Missing", true, true}, {"Missing", false, false},
    };
    for (const auto& c : flags) {
        SCOPED_TRACE(std::string(c.key) + (c.def ? " default true" : " default false"));
        EXPECT_EQ(ini.ReadFlag("Settings", c.key, c.def), c.expected);
    }
}

TEST(IntegerConversion, WriteIntAndWriteFlagStoreDecimalAndZeroOne)
{
    // An empty path gives a store with no file; this test never flushes it.
    TMemIniFile ini("");
    struct Case { int32_t value; const char* text; };
    const Case cases[] = {{0, "0"}, {75, "75"}, {-50, "-50"}, {INT32_MAX, "2147483647"},
                          {INT32_MIN, "-2147483648"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Each write replaces the same key, and even INT32_MIN comes back as plain decimal text.
        ini.WriteInt("S", "K", c.value);
        EXPECT_EQ(ini.ReadText("S", "K", "?"), c.text);
        EXPECT_EQ(ini.ReadInt("S", "K", 1), c.value);
    }
    ini.WriteFlag("S", "F", true);
    EXPECT_EQ(ini.ReadText("S", "F", "?"), "1");
    ini.WriteFlag("S", "F", false);
    EXPECT_EQ(ini.ReadText("S", "F", "?"), "0");
}

} // namespace
