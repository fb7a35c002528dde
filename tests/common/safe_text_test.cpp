// Camera texts as the text forms print them: no control character and no
// byte that is not UTF-8 reaches the terminal, and a save's values read back
// to the same bytes.
#include <gtest/gtest.h>

#include <string>

#include "zelvar/common/safe_text.h"

namespace {

using zelvar::common::SafeText;
using zelvar::common::UnescapeText;

// Each row is checked three ways: the exact printed form, no control byte in the output, and the
// way back through UnescapeText to the original bytes.
TEST(SafeTextTest, EscapesControlsBackslashAndBytesThatAreNotUtf8) {
    const struct {
        const char* what;
        // A std::string rather than a char pointer, so that a row can carry a NUL byte; that row
        // gives its length of 4 explicitly.
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain ASCII", "Mono8 1.5 ms", "Mono8 1.5 ms"},
        {"valid UTF-8 of every length", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xB7", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xB7"},
        {"the last character and the first after the surrogates", "\xF4\x8F\xBF\xBF\xEE\x80\x80",
         "\xF4\x8F\xBF\xBF\xEE\x80\x80"},
        {"a terminal's colour sequence", "\x1B[31mred\x1B[0m", "\\x1b[31mred\\x1b[0m"},
        {"line ends and tab", "a\nb\r\tc", "a\\nb\\r\\tc"},
        {"backslash, also before what looks like an escape", "C:\\x1b\\", "C:\\\\x1b\\\\"},
        {"NUL, BEL, backspace, DEL", std::string("\0\a\b\x7F", 4), "\\x00\\x07\\x08\\x7f"},
        {"a C1 control (CSI) as UTF-8", "\xC2\x9B" "2J", "\\xc2\\x9b2J"},
        {"lone bytes", "\xFF\xFEZ", "\\xff\\xfeZ"},
        {"a continuation byte alone", "a\x80", "a\\x80"},
        {"a sequence cut short, then ASCII", "\xE2\x82Z", "\\xe2\\x82Z"},
        {"a sequence cut short at the end", "ab\xF0\x9F\x93", "ab\\xf0\\x9f\\x93"},
        {"overlong encodings", "\xC0\xAF\xE0\x80\xAF", "\\xc0\\xaf\\xe0\\x80\\xaf"},
        {"a surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string shown = SafeText(c.text);
        EXPECT_EQ(shown, c.shown);
        for (char byte : shown) {
            // Plain char may be signed, in which case a UTF-8 byte such as 0xC3 would be negative
            // and fail the comparison with 0x20.
            const unsigned char u = static_cast<unsigned char>(byte);
            EXPECT_TRUE(u >= 0x20 && u != 0x7F) << "a control byte passed: " << static_cast<int>(u);
        }
        EXPECT_EQ(UnescapeText(shown), c.text);
    }
}

TEST(SafeTextTest, EveryByteValueReadsBack) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // Puts a backslash before each byte value, so the input also holds pairs such as backslash and
    // n, which must come back as two characters and not as a line feed.
    for (int i = 0; i < 256; ++i) all += "\\" + std::string(1, static_cast<char>(i));
    EXPECT_EQ(UnescapeText(SafeText(all)), all);
}

// Covers input that SafeText would not print: an unfinished, unknown or non-hexadecimal escape
// stays as it is, while \x4A and \x4a both give J.
TEST(SafeTextTest, UnescapeKeepsBackslashesThatStartNoEscape) {
    const struct {
        std::string text, bytes;
    } cases[] = {
        {"a\\b", "a\\b"}, {"end\\", "end\\"}, {"\\x1", "\\x1"}, {"\\xg0", "\\xg0"}, {"\\x4A\\x4a", "JJ"},
    };
    for (const auto& c : cases) EXPECT_EQ(UnescapeText(c.text), c.bytes) << c.text;
}

}  // namespace
