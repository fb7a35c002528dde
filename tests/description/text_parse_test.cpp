// The description's URL and the link-rate variable's number.
#include <gtest/gtest.h>

#include "description/text_parse.h"

namespace {

// The match covers the colon and ignores case, but nothing after it is examined: "LOCAL:" passes
// here although it has no address or length to parse.
TEST(LocalUrl, PrefixInAnyCase) {
    for (const char* url : {"local:x", "Local:x", "LOCAL:", "lOcAl:///a.zip;1;2"}) {
        EXPECT_TRUE(zelvar::IsLocalUrl(url)) << url;
    }
    for (const char* url : {"", "local", "locale:", "file:///a.zip;1;2", " local:", "http://x/local:"}) {
        EXPECT_FALSE(zelvar::IsLocalUrl(url)) << url;
    }
}

// Address and length are the last two semicolon fields, read as hex with or without 0x. In
// "local:desc;a;b;c;9100;1a2b", counting from the front would wrongly give 0xA and 0xB. A minus
// sign wraps, so -1 becomes ~0, and too many digits clamp to ~0.
TEST(LocalUrl, AddressAndLength) {
    struct Case {
        const char* url;
        bool ok;
        uint64_t address;
        uint64_t length;
    };
    const Case cases[] = {
        {"local:///desc.zip;9100;1A2B", true, 0x9100, 0x1A2B},
        {"local:///desc.zip;9100;1A2B?SchemaVersion=1.1", true, 0x9100, 0x1A2B},
        {"local:desc;a;b;c;9100;1a2b", true, 0x9100, 0x1A2B},
        {"local:///desc.zip; 0x9100;\t0X1a2b", true, 0x9100, 0x1A2B},
        {"local:///d;+10;-1", true, 0x10, ~0ull},
        {"local:;0;0", true, 0, 0},
        {"local:///d;FFFFFFFFFFFFFFFFFF;1", true, ~0ull, 1},
        {"local:///desc.zip;9100", false, 0, 0},
        {"local:///desc.zip", false, 0, 0},
        {"local:///desc.zip;xyz;10", false, 0, 0},
        {"local:///desc.zip;10;", false, 0, 0},
        {"local:///desc.zip;10;;", false, 0, 0},
        {"local:///desc.zip;0x;10", false, 0, 0},
        {"file:///desc.zip;9100;1A2B", false, 0, 0},
    };
    for (const Case& c : cases) {
        // No case expects 7, so a successful parse that leaves an output unwritten still fails.
        uint64_t address = 7, length = 7;
        EXPECT_EQ(c.ok, zelvar::ParseLocalUrl(c.url, &address, &length)) << c.url;
        // After a failed parse the outputs are left unchecked.
        if (c.ok) {
            EXPECT_EQ(c.address, address) << c.url;
            EXPECT_EQ(c.length, length) << c.url;
        }
    }
}

// The prefix picks the base: "023" is octal, 2*8+3 = 19, while "09" stops at the 9 and gives 0.
// Values past 32 bits clamp, as with a 32-bit unsigned long.
TEST(AutoBaseNumber, ReadsAsWcstoulDoes) {
    struct Case {
        const char* text;
        uint32_t value;
    };
    const Case cases[] = {
        {"19", 19},         {"0x13", 0x13},     {"0X17", 0x17},       {"023", 19},   {"0", 0},
        {"", 0},            {"max", 0},         {"  21", 21},         {"22abc", 22}, {"0x", 0},
        {"09", 0},          {"4294967295", 0xFFFFFFFFu},               {"4294967296", 0xFFFFFFFFu},
        {"-1", 0xFFFFFFFFu}, {"+20", 20},       {"0x1FFFFFFFF", 0xFFFFFFFFu},
    };
    // Text without digits gives 0, indistinguishable from a real "0".
    for (const Case& c : cases) EXPECT_EQ(c.value, zelvar::ParseUnsigned32AutoBase(c.text)) << c.text;
}

}  // namespace
