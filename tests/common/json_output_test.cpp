// The tools' JSON line: whatever bytes a camera puts into a string, the line
// is UTF-8 that a strict parser accepts, one document on one line.
#include <gtest/gtest.h>

#include <stdint.h>

#include <limits>
#include <string>

#include "zelvar/common/json_output.h"

namespace {

using zelvar::common::JsonDocument;
using zelvar::common::JsonLine;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

std::string LineOfText(const std::string& text) {
    JsonDocument document;
    document["value"] = text;
    return JsonLine(document);
}

// Each byte that cannot start or continue a sequence, and each sequence cut
// short, is one U+FFFD; the bytes after it are read afresh.
TEST(JsonOutputTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    const std::string r = kReplacement;
    const struct {
        const char* what;
        std::string bytes;
        std::string printed;
    } cases[] = {
        {"byte-order mark bytes", "\xFF\xFE", r + r},
        {"lone continuation", "A\x80" "B", "A" + r + "B"},
        {"cut short before ASCII", "\xE2\x82" "A", r + "A"},
        {"cut short at the end", "A\xE2\x82", "A" + r},
        {"cut short before a new lead byte", "\xC3\xC3\xA9", r + "\xC3\xA9"},
        {"overlong slash", "\xC0\xAF", r + r},
        {"encoded surrogate", "\xED\xA0\x80", r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"Latin-1 text", "Zelvar \xB0" "C", "Zelvar " + r + "C"},
        {"valid two, three and four bytes", "\xC2\xB0" "C \xE2\x82\xAC \xF0\x9F\x93\xB7",
         "\xC2\xB0" "C \xE2\x82\xAC \xF0\x9F\x93\xB7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ("{\"value\":\"" + c.printed + "\"}\n", LineOfText(c.bytes)) << c.what;
    }
}

// Keys are strings a camera supplies too (feature names, entry names).
TEST(JsonOutputTest, KeysAreReplacedAsValuesAre) {
    JsonDocument document;
    document["Gain\xFF"] = "x";
    EXPECT_EQ("{\"Gain" + kReplacement + "\":\"x\"}\n", JsonLine(document));
}

// Every string of one or two bytes, and each after a lead byte of a longer
// sequence, gives a line a strict parser reads back, with no line break
// before the last character.
TEST(JsonOutputTest, EveryShortByteStringGivesOneParsableLine) {
    for (int first = 0; first < 256; ++first) {
        for (int second = -1; second < 256; ++second) {
            for (const std::string prefix : {"", "\xE2", "\xF0\x9F"}) {
                std::string bytes = prefix + std::string(1, static_cast<char>(first));
                if (second >= 0) bytes += static_cast<char>(second);
                const std::string line = LineOfText(bytes);
                ASSERT_EQ(line.find('\n'), line.size() - 1) << first << " " << second;
                ASSERT_TRUE(nlohmann::json::accept(line)) << first << " " << second;
            }
        }
    }
}

TEST(JsonOutputTest, ControlCharactersAndQuotesAreEscaped) {
    EXPECT_EQ("{\"value\":\"a\\u0000b\\n\\t\\u0001\\\"\\\\\"}\n", LineOfText(std::string("a\0b\n\t\x01\"\\", 8)));
}

// What the commands rely on: keys in the order set, integers of 64 bits
// exact, floats as the shortest text that reads back, nothing else a number.
TEST(JsonOutputTest, KeepsKeyOrderAndNumberTypes) {
    JsonDocument document;
    document["name"] = "Width";
    document["min"] = std::numeric_limits<int64_t>::min();
    document["address"] = std::numeric_limits<uint64_t>::max();
    document["value"] = 50.0;
    document["step"] = 0.1;
    document["unbounded"] = std::numeric_limits<double>::infinity();
    document["missing"] = std::numeric_limits<double>::quiet_NaN();
    document["lockedBy"] = nullptr;
    document["entries"] = JsonDocument::array();
    EXPECT_EQ("{\"name\":\"Width\",\"min\":-9223372036854775808,\"address\":18446744073709551615,"
              "\"value\":50.0,\"step\":0.1,\"unbounded\":null,\"missing\":null,\"lockedBy\":null,\"entries\":[]}\n",
              JsonLine(document));
}

}  // namespace
