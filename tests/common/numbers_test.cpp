// The tools' number parsers: the forms each takes, its limits, and what it refuses.
#include <gtest/gtest.h>

#include <limits>

#include "zelvar/common/numbers.h"

namespace {

// Decimal, or hexadecimal behind 0x or 0X, and nothing else in the text: signs, white space, a
// bare or repeated prefix and exponents are refused. The value sets the limit, not the digit
// count, so a 0x text with more than sixteen digits still gives 1, while 18446744073709551616, one
// past UINT64_MAX, is refused and does not wrap to 0.
TEST(ToolNumbers, Unsigned) {
    struct Case {
        const char* text;
        bool ok;
        // Compared only when ok is true; the 0 of a refused row is a filler.
        uint64_t value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"007", true, 7},  // decimal, not octal
        {"0x1F", true, 0x1F},
        {"0X1f", true, 0x1F},
        {"0x0000000000000000000001", true, 1},
        {"18446744073709551615", true, UINT64_MAX},
        {"0xFFFFFFFFFFFFFFFF", true, UINT64_MAX},
        {"", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {" 1", false, 0},
        {"\t1", false, 0},
        {"1 ", false, 0},
        {"0x", false, 0},
        {"0X", false, 0},
        {"0x-1", false, 0},
        {"0x+1", false, 0},
        {"0x 1", false, 0},
        {"0x0x5", false, 0},
        {"00x5", false, 0},
        {"0b1", false, 0},
        {"1e3", false, 0},
        {"12a", false, 0},
        {"0x1G", false, 0},
        {"18446744073709551616", false, 0},
        {"99999999999999999999", false, 0},
        {"0x10000000000000000", false, 0},
    };
    for (const Case& c : cases) {
        // No row expects 12345, so a parser that stores a partial result before it refuses fails
        // the second check: "12a" must not leave 12 here.
        uint64_t value = 12345;
        EXPECT_EQ(c.ok, zelvar::common::ParseUnsigned(c.text, &value)) << c.text;
        EXPECT_EQ(c.ok ? c.value : 12345u, value) << c.text;  // untouched when refused
    }
}

// The range has to be checked before the value is narrowed: cut to 32 bits, 4294967296 would pass
// as 0 and 18446744073709551615 as 0xFFFFFFFF.
TEST(ToolNumbers, Unsigned32Limit) {
    uint32_t value = 0;
    EXPECT_TRUE(zelvar::common::ParseUnsigned32("4294967295", &value));
    EXPECT_EQ(0xFFFFFFFFu, value);
    EXPECT_TRUE(zelvar::common::ParseUnsigned32("0xFFFFFFFF", &value));
    EXPECT_EQ(0xFFFFFFFFu, value);
    for (const char* text : {"4294967296", "0x100000000", "18446744073709551615", "-1", ""}) {
        // Set again for each text, so a stray write by one call is not blamed on the next. 7
        // differs from what cutting the oversized texts to 32 bits would give.
        value = 7;
        EXPECT_FALSE(zelvar::common::ParseUnsigned32(text, &value)) << text;
        EXPECT_EQ(7u, value) << text;
    }
}

// A minus sign goes with decimal only, and the two forms have different limits: 0x8000000000000000
// is accepted as INT64_MIN, but decimal 9223372036854775808 is refused unless a minus sign stands
// before it. A parser that reads the digits first and negates afterwards must allow for that one
// extra magnitude.
TEST(ToolNumbers, Signed) {
    struct Case {
        const char* text;
        bool ok;
        int64_t value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"-0", true, 0},
        {"123", true, 123},
        {"-123", true, -123},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"0x10", true, 16},
        {"0x7FFFFFFFFFFFFFFF", true, INT64_MAX},
        {"0x8000000000000000", true, INT64_MIN},  // hexadecimal is the 64-bit pattern
        {"0xFFFFFFFFFFFFFFFF", true, -1},
        {"", false, 0},
        {"-", false, 0},
        {"--5", false, 0},
        {"+5", false, 0},
        {" 5", false, 0},
        {"5-", false, 0},
        {"1.5", false, 0},
        {"-0x5", false, 0},
        {"0x", false, 0},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"0x10000000000000000", false, 0},
    };
    for (const Case& c : cases) {
        // Again a value of no row: "1.5" must not leave 1 here, nor "5-" a 5.
        int64_t value = 12345;
        EXPECT_EQ(c.ok, zelvar::common::ParseSigned(c.text, &value)) << c.text;
        EXPECT_EQ(c.ok ? c.value : 12345, value) << c.text;
    }
}

// One table serves two parsers that differ only in hexadecimal: decimal rows have the same outcome
// in both, and a 0x text is taken by ParseResultCode alone. For 0xFFFF8A09 the pattern is
// 4294937097, and less 4294967296 that is -30199.
TEST(ToolNumbers, SignedDecimal32AndResultCodes) {
    struct Case {
        const char* text;
        bool decimalOk;   // ParseSignedDecimal32
        bool codeOk;      // ParseResultCode
        // Shared by both parsers; where only codeOk is true, the decimal parser must leave the
        // variable at 77 instead.
        int32_t value;
    };
    const Case cases[] = {
        {"0", true, true, 0},
        {"300", true, true, 300},
        {"-30215", true, true, -30215},
        {"2147483647", true, true, INT32_MAX},
        {"-2147483648", true, true, INT32_MIN},
        {"0xFFFF8A09", false, true, -30199},  // a code as the 32-bit pattern
        {"0x80000000", false, true, INT32_MIN},
        {"0X7fffffff", false, true, INT32_MAX},
        {"0x10", false, true, 16},
        {"2147483648", false, false, 0},
        {"-2147483649", false, false, 0},
        {"0x100000000", false, false, 0},
        {"-0x1", false, false, 0},
        {"0x", false, false, 0},
        {"many", false, false, 0},
        {"+1", false, false, 0},
        {"", false, false, 0},
    };
    for (const Case& c : cases) {
        int32_t value = 77;
        EXPECT_EQ(c.decimalOk, zelvar::common::ParseSignedDecimal32(c.text, &value)) << c.text;
        EXPECT_EQ(c.decimalOk ? c.value : 77, value) << c.text;
        // A successful decimal parse has just stored the row's value here. Without the reset, a
        // ParseResultCode that returned true and wrote nothing would still pass on "300".
        value = 77;
        EXPECT_EQ(c.codeOk, zelvar::common::ParseResultCode(c.text, &value)) << c.text;
        EXPECT_EQ(c.codeOk ? c.value : 77, value) << c.text;
    }
}

// Digits may run together or be split by spaces, tabs, colons, hyphens, commas or underscores, and
// a group may carry its own 0x. Several texts are joined in order into one byte list, and
// separators at either end add nothing, so " :00: " is a single zero byte.
TEST(ToolNumbers, HexBytes) {
    struct Case {
        std::vector<std::string> texts;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {{"14"}, {0x14}},
        {{"0a0b0c0d"}, {0x0A, 0x0B, 0x0C, 0x0D}},
        {{"DEADbeef"}, {0xDE, 0xAD, 0xBE, 0xEF}},
        {{"0a:0b"}, {0x0A, 0x0B}},
        {{"0x0a 0x0b"}, {0x0A, 0x0B}},
        {{"0X0A0B"}, {0x0A, 0x0B}},
        {{"0A-0B,0C_0D\t0E"}, {0x0A, 0x0B, 0x0C, 0x0D, 0x0E}},
        {{"0a", "0B", "ff"}, {0x0A, 0x0B, 0xFF}},
        {{" :00: "}, {0x00}},
    };
    for (const Case& c : cases) {
        // The list starts with a byte that no row expects, which shows that the parser replaces
        // the old content: appending "14" would give 0x99, 0x14.
        std::vector<uint8_t> bytes = {0x99};
        std::string error;
        EXPECT_TRUE(zelvar::common::ParseHexBytes(c.texts, &bytes, &error)) << c.texts[0] << ": " << error;
        EXPECT_EQ(c.bytes, bytes) << c.texts[0];
    }
}

// Digits pair up within a group, never across a separator, so "0a:b" fails on its lone b. A prefix
// counts only at the start of a group and needs digits right behind it, hence the refusals of
// "0a0x0b" and "0x:14". With several texts the message quotes the one at fault, and separators
// alone count as no bytes at all.
TEST(ToolNumbers, HexBytesRefused) {
    struct Case {
        std::vector<std::string> texts;
        const char* error;
    };
    const Case cases[] = {
        {{"ABC"}, "'ABC' has an odd number of hex digits (ABC): give whole bytes, two digits each"},
        {{"0a:b"}, "'0a:b' has an odd number of hex digits (b): give whole bytes, two digits each"},
        {{"0x0a 0xb"}, "'0x0a 0xb' has an odd number of hex digits (b): give whole bytes, two digits each"},
        {{"0G"}, "'0G' is not hex bytes: 'G' is not a hex digit"},
        {{"0a0x0b"}, "'0a0x0b' is not hex bytes: 'x' is not a hex digit"},
        {{"14", "zz"}, "'zz' is not hex bytes: 'z' is not a hex digit"},
        {{"0x"}, "'0x' is not hex bytes"},
        {{"0x:14"}, "'0x:14' is not hex bytes"},
        {{""}, "no bytes to write"},
        {{":: -"}, "no bytes to write"},
        {{}, "no bytes to write"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        std::string error;
        // Rows are named by their message because the last one has no texts, so texts[0] would be
        // out of range there.
        EXPECT_FALSE(zelvar::common::ParseHexBytes(c.texts, &bytes, &error)) << c.error;
        // A const char* against a std::string compares characters, not pointers, so any change to
        // a message's wording must be made in the table too.
        EXPECT_EQ(c.error, error);
    }
}

}  // namespace
