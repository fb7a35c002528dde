/*
 * Translates between link bits, line rates and camera codes by scanning one constant table. The
 * lookups test for equality, and 0 can stand for no match because no row holds it. The parsers
 * read a number through ParseUnsigned and hand back a pointer into the table, which stays valid
 * for the whole run and must not be freed.
 */
#include "zelvar/common/link_rates.h"

#include <stdio.h>

#include "zelvar/common/numbers.h"

namespace zelvar::common {

// Matches one bit, not a set: 0x03 equals no row and gives 0.
uint32_t BitsPerSecondOf(uint32_t linkBit) {
    for (const LinkRate& row : kLinkRates) {
        if (row.linkBit == linkBit) return row.bitsPerSecond;
    }
    return 0;
}

uint32_t LinkBitOf(uint32_t bitsPerSecond) {
    for (const LinkRate& row : kLinkRates) {
        if (row.bitsPerSecond == bitsPerSecond) return row.linkBit;
    }
    return 0;
}

uint8_t CameraCodeOf(uint32_t linkBit) {
    for (const LinkRate& row : kLinkRates) {
        if (row.linkBit == linkBit) return row.cameraCode;
    }
    return 0;
}

// The whole 32-bit value is compared, so 0x114 gives 0 and does not pass for code 0x14.
uint32_t LinkBitOfCode(uint32_t cameraCode) {
    for (const LinkRate& row : kLinkRates) {
        if (row.cameraCode == cameraCode) return row.linkBit;
    }
    return 0;
}

std::string DescribeRates(uint32_t rates) {
    int first = -1, last = -1;
    bool contiguous = true;
    for (size_t row = 0; row < kLinkRateCount; ++row) {
        if ((rates & kLinkRates[row].linkBit) == 0) continue;
        // A gap before a set row ends the run. With rates 0x0B, rows 0, 1 and 3 are set; at row 3
        // last is still 1, not 2, so the text becomes the list "9600, 19200, 57600 bit/s".
        if (first < 0) first = static_cast<int>(row);
        else if (last != static_cast<int>(row) - 1) contiguous = false;
        last = static_cast<int>(row);
    }
    if (first < 0) return "no rate";
    if (first == last) return std::to_string(kLinkRates[first].bitsPerSecond) + " bit/s";
    if (contiguous) {
        return std::to_string(kLinkRates[first].bitsPerSecond) + " to " + std::to_string(kLinkRates[last].bitsPerSecond) +
               " bit/s";
    }
    std::string text;
    for (const LinkRate& row : kLinkRates) {
        if ((rates & row.linkBit) == 0) continue;
        if (!text.empty()) text += ", ";
        text += std::to_string(row.bitsPerSecond);
    }
    return text + " bit/s";
}

bool ParseMaxBaud(const std::string& text, const LinkRate** rate) {
    uint64_t number = 0;
    if (!ParseUnsigned(text, &number)) return false;
    // Codes run from 15 to 23 and rates start at 9600, so no number can match two rows. On failure
    // *rate keeps its old value.
    for (const LinkRate& row : kLinkRates) {
        if (number == row.bitsPerSecond || number == row.cameraCode) {
            *rate = &row;
            return true;
        }
    }
    return false;
}

std::string MaxBaudChoices() {
    std::string codes, rates;
    for (const LinkRate& row : kLinkRates) {
        char code[8];
        snprintf(code, sizeof(code), "0x%02X", static_cast<unsigned>(row.cameraCode));
        codes += (codes.empty() ? "" : ", ") + std::string(code);
        rates += (rates.empty() ? "" : ", ") + std::to_string(row.bitsPerSecond);
    }
    return "a camera baud code (" + codes + ") or a rate in bit/s (" + rates + ")";
}

bool ParseBitRate(const std::string& text, const LinkRate** rate) {
    uint64_t number = 0;
    if (!ParseUnsigned(text, &number)) return false;
    for (const LinkRate& row : kLinkRates) {
        if (number == row.bitsPerSecond) {
            *rate = &row;
            return true;
        }
    }
    return false;
}

}  // namespace zelvar::common
