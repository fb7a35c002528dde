// The tools' rate table and what is built on it: the rate-set texts, the
// --max-baud values and the line rates of baud RATE and --sim-baud.
#include <gtest/gtest.h>

#include "zelvar/common/link_rates.h"

namespace {

// Row r is link bit 1 << r (the callers index the table by bit position),
// the rates rise, and the camera codes are 0x0F, then 0x11 to 0x17.
TEST(ToolLinkRates, TableRows) {
    const uint32_t rates[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    const uint8_t codes[] = {0x0F, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    ASSERT_EQ(8u, zelvar::common::kLinkRateCount);
    for (size_t row = 0; row < zelvar::common::kLinkRateCount; ++row) {
        const zelvar::common::LinkRate& rate = zelvar::common::kLinkRates[row];
        EXPECT_EQ(1u << row, rate.linkBit) << row;
        EXPECT_EQ(rates[row], rate.bitsPerSecond) << row;
        EXPECT_EQ(codes[row], rate.cameraCode) << row;
        EXPECT_EQ(rate.bitsPerSecond, zelvar::common::BitsPerSecondOf(rate.linkBit)) << row;
        EXPECT_EQ(rate.linkBit, zelvar::common::LinkBitOf(rate.bitsPerSecond)) << row;
        EXPECT_EQ(rate.cameraCode, zelvar::common::CameraCodeOf(rate.linkBit)) << row;
        EXPECT_EQ(rate.linkBit, zelvar::common::LinkBitOfCode(rate.cameraCode)) << row;
    }
}

TEST(ToolLinkRates, LookupsOutsideTheTable) {
    for (uint32_t linkBit : {0u, 0x03u, 0x100u, 0x80000000u}) {
        EXPECT_EQ(0u, zelvar::common::BitsPerSecondOf(linkBit)) << linkBit;
        EXPECT_EQ(0u, zelvar::common::CameraCodeOf(linkBit)) << linkBit;
    }
    for (uint32_t bitsPerSecond : {0u, 1u, 9601u, 1000000u}) EXPECT_EQ(0u, zelvar::common::LinkBitOf(bitsPerSecond));
    for (uint32_t code : {0x00u, 0x10u, 0x18u, 0x10Fu}) EXPECT_EQ(0u, zelvar::common::LinkBitOfCode(code)) << code;
}

TEST(ToolLinkRates, RateSetTexts) {
    struct Case {
        uint32_t rates;
        const char* text;
    };
    const Case cases[] = {
        {0x00, "no rate"},
        {0x100, "no rate"},
        {0x01, "9600 bit/s"},
        {0x80, "921600 bit/s"},
        {0xFF, "9600 to 921600 bit/s"},
        {0x1FF, "9600 to 921600 bit/s"},
        {0x1F, "9600 to 115200 bit/s"},
        {0x06, "19200 to 38400 bit/s"},
        {0x11, "9600, 115200 bit/s"},
        {0x85, "9600, 38400, 921600 bit/s"},
        {0xEF, "9600, 19200, 38400, 57600, 230400, 460800, 921600 bit/s"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, zelvar::common::DescribeRates(c.rates)) << c.rates;
}

TEST(ToolLinkRates, MaxBaudValues) {
    struct Case {
        const char* text;
        uint32_t bitsPerSecond;  // 0: refused
    };
    const Case cases[] = {
        {"0x0F", 9600},    {"15", 9600},       {"9600", 9600},      {"0x11", 19200},  {"0x14", 115200},
        {"20", 115200},    {"0X17", 921600},   {"230400", 230400},  {"0x38400", 230400}, {"921600", 921600},
        {"0x10", 0},       {"16", 0},          {"0", 0},            {"0x18", 0},      {"12345", 0},
        {"1000000", 0},    {"abc", 0},         {"", 0},             {"-9600", 0},     {"0x", 0},
        {" 9600", 0},
    };
    for (const Case& c : cases) {
        const zelvar::common::LinkRate* rate = nullptr;
        EXPECT_EQ(c.bitsPerSecond != 0, zelvar::common::ParseMaxBaud(c.text, &rate)) << c.text;
        if (c.bitsPerSecond != 0 && rate != nullptr) {
            EXPECT_EQ(c.bitsPerSecond, rate->bitsPerSecond) << c.text;
        }
    }
    EXPECT_EQ("a camera baud code (0x0F, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17) or a rate in bit/s (9600, 19200, "
              "38400, 57600, 115200, 230400, 460800, 921600)",
              zelvar::common::MaxBaudChoices());
}

// baud RATE and --sim-baud: a rate of the table in bit/s, never a code; the
// row found is the table's own (its position is the link bit's).
TEST(ToolLinkRates, BitRates) {
    for (const zelvar::common::LinkRate& row : zelvar::common::kLinkRates) {
        const zelvar::common::LinkRate* rate = nullptr;
        EXPECT_TRUE(zelvar::common::ParseBitRate(std::to_string(row.bitsPerSecond), &rate)) << row.bitsPerSecond;
        EXPECT_EQ(&row, rate) << row.bitsPerSecond;
    }
    const zelvar::common::LinkRate* rate = nullptr;
    EXPECT_TRUE(zelvar::common::ParseBitRate("0x2580", &rate));
    EXPECT_EQ(&zelvar::common::kLinkRates[0], rate);
    for (const char* text : {"0x14", "20", "15", "0", "9601", "1000000", "", "115200 ", "-9600", "fast"}) {
        rate = nullptr;
        EXPECT_FALSE(zelvar::common::ParseBitRate(text, &rate)) << text;
        EXPECT_EQ(nullptr, rate) << text;
    }
}

}  // namespace
