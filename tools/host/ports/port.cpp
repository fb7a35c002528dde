/*
 * Translates between link rate bits, bits per second and readable text, and words the port's own
 * error codes. The rate table comes from the simulated camera, so both sides use the same rates.
 */
#include "port.h"

#include "sim_camera.h"

namespace zclp {

uint32_t BitsPerSecondOf(uint32_t linkBit) { return zsim::BitsPerSecondForLinkBit(linkBit); }

uint32_t LinkBitOf(uint32_t bitsPerSecond) {
    for (const zsim::BaudRate& row : zsim::kBaudRates) {
        if (row.bitsPerSecond == bitsPerSecond) return row.linkBit;
    }
    // No bit stands for a rate outside the table, so 0 means unknown.
    return 0;
}

std::string DescribeRates(uint32_t rates) {
    if ((rates & 0xFF) == 0) return "no rate";
    int first = -1, last = -1;
    bool contiguous = true;
    // Finds the lowest and highest set bits and whether there is a gap between them. 0x1C gives
    // rows 2 to 4 as a range; 0x15 has gaps, so rows 0, 2 and 4 are listed singly.
    for (int row = 0; row < 8; ++row) {
        if ((rates & (1u << row)) == 0) continue;
        if (first < 0) first = row;
        else if (last != row - 1) contiguous = false;
        last = row;
    }
    if (first == last) return std::to_string(zsim::kBaudRates[first].bitsPerSecond) + " bit/s";
    if (contiguous) {
        return std::to_string(zsim::kBaudRates[first].bitsPerSecond) + " to " +
               std::to_string(zsim::kBaudRates[last].bitsPerSecond) + " bit/s";
    }
    std::string text;
    for (int row = 0; row < 8; ++row) {
        if ((rates & (1u << row)) == 0) continue;
        if (!text.empty()) text += ", ";
        text += std::to_string(zsim::kBaudRates[row].bitsPerSecond);
    }
    return text + " bit/s";
}

std::string SerialPortErrorText(const std::string& device, const std::string& lastError, int32_t code) {
    switch (code) {
        case kPortIoError: return device + ": " + lastError;
        case kPortRateNotSupported: return device + ": rate not supported by the port";
        case kPortBadArgument: return "null buffer or count passed to the port";
        case kPortInterrupted: return "interrupted";
        // Empty text marks a code that is not the port's own.
        default: return {};
    }
}

}  // namespace zclp
