// The shared text handling: one reading of integers for every source, hex both ways, whole files
// with the reason when they cannot be read.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>

#include <orx/text/Text.h>

using namespace orx::text;

TEST(TextTest, IntegersAreDecimalOrHexWithAnOptionalSignAndNothingElse) {
    EXPECT_EQ(ParseUnsigned("010"), 10u);  // never octal
    EXPECT_EQ(ParseUnsigned("+7"), 7u);
    EXPECT_EQ(ParseUnsigned("0XfF"), 255u);
    EXPECT_EQ(ParseUnsigned("18446744073709551615"), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(ParseSigned("-0x10"), -16);
    EXPECT_EQ(ParseSigned("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(ParseSigned("9223372036854775807"), std::numeric_limits<int64_t>::max());
    // Rejected for unsigned values: surrounding spaces, a bare 0x, any minus sign even on zero, a
    // sign after 0x, a doubled sign, an exponent, a binary prefix, one past the uint64 maximum, 17
    // hex digits, separators and a doubled prefix.
    for (const char* bad : {"", " 1", "1 ", "0x", "-1", "-0", "0x-1", "++1", "1e3", "0b1",
                            "18446744073709551616", "0x10000000000000000", "1,2", "0x0x1"})
        EXPECT_FALSE(ParseUnsigned(bad).has_value()) << '"' << bad << '"';
    // The signed range is exactly int64's: each bound plus one in magnitude fails.
    for (const char* bad : {"-", "+", "- 1", "9223372036854775808", "-9223372036854775809", "--1"})
        EXPECT_FALSE(ParseSigned(bad).has_value()) << '"' << bad << '"';
}

TEST(TextTest, HexRoundTripsAndNamesTheFirstBadCharacter) {
    const std::vector<uint8_t> bytes = {0x00, 0x0f, 0xa5, 0xff};
    // Encoding writes lower case. Decoding below takes either case and an optional 0x.
    EXPECT_EQ(HexEncode(bytes), "000fa5ff");
    std::vector<uint8_t> out;
    ASSERT_TRUE(HexDecode("000FA5ff", out));
    EXPECT_EQ(out, bytes);
    ASSERT_TRUE(HexDecode("0x0a", out));
    EXPECT_EQ(out, std::vector<uint8_t>{0x0a});
    std::string error;
    EXPECT_FALSE(HexDecode("abc", out, &error));
    EXPECT_EQ(error, "odd number of hex digits (3)");
    EXPECT_FALSE(HexDecode("0x12g4", out, &error));
    // The position counts the 0x prefix, so in "0x12g4" the 'g' is at index 4.
    EXPECT_EQ(error, "'g' at position 4 is not a hex digit");
    // The earlier successful decode left {0x0a}, so a failure empties the output.
    EXPECT_TRUE(out.empty());
}

TEST(TextTest, FilesAreReadWholeOrNotAtAllWithTheReason) {
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("text-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The 14 bytes include an embedded NUL and a CRLF, so only a binary, whole-file read returns
    // them unchanged.
    const std::string data("line\n\0binary\r\n", 14);
    std::ofstream(dir / "data.bin", std::ios::binary) << data;
    std::string content, why;
    ASSERT_TRUE(ReadFile((dir / "data.bin").string(), content, why)) << why;
    EXPECT_EQ(content, data);
    EXPECT_FALSE(ReadFile((dir / "none").string(), content, why));
    EXPECT_EQ(why, "no such file");
    // A directory exists but is refused.
    EXPECT_FALSE(ReadFile(dir.string(), content, why));
    EXPECT_EQ(why, "not a regular file");
    EXPECT_EQ(content, data);  // left as it was
    std::filesystem::remove_all(dir);
}
