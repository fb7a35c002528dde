// The link rates of the tools: one table of the port's Camera Link rate bit,
// the line rate and the camera's baud code, the camera's baud registers, and
// the texts and parsers built on them. The simulated camera reads its rates
// and its baud registers from here; the driver keeps a table of its own.
#ifndef ZELVAR_COMMON_LINK_RATES_H
#define ZELVAR_COMMON_LINK_RATES_H

#include <stddef.h>
#include <stdint.h>

#include <string>


namespace zelvar::common {

struct LinkRate {
    uint32_t linkBit;        // Camera Link serial rate bit of the host's port
    uint32_t bitsPerSecond;  // line rate
    uint8_t cameraCode;      // the camera's own code, written to register 0x704
};

// Slowest first: row r has link bit 1 << r, 9600 ... 921600 bit/s. There is
// no camera code 0x10.
inline constexpr LinkRate kLinkRates[8] = {
    {0x01, 9600, 0x0F},   {0x02, 19200, 0x11},  {0x04, 38400, 0x12},  {0x08, 57600, 0x13},
    {0x10, 115200, 0x14}, {0x20, 230400, 0x15}, {0x40, 460800, 0x16}, {0x80, 921600, 0x17},
};
inline constexpr size_t kLinkRateCount = sizeof(kLinkRates) / sizeof(kLinkRates[0]);

// The camera's baud block: five little-endian 32-bit words from 0x700; the
// low byte of 0x704 is the baud code (writing it switches the link), 0x708
// must be at least 4 for a valid block, 0x70C the mask of the rates the
// camera offers (bit p names rate row p - 1).
inline constexpr uint64_t kBaudBlockRegister = 0x700;
inline constexpr uint64_t kBaudCodeRegister = 0x704;
inline constexpr uint64_t kBaudInfoRegister = 0x708;
inline constexpr uint64_t kRateMaskRegister = 0x70C;

// Lookups; each gives 0 when no row matches.
uint32_t BitsPerSecondOf(uint32_t linkBit);
uint32_t LinkBitOf(uint32_t bitsPerSecond);
uint8_t CameraCodeOf(uint32_t linkBit);
uint32_t LinkBitOfCode(uint32_t cameraCode);

// A set of link-rate bits as text: "9600 to 921600 bit/s" for a run of
// rows, "9600, 115200 bit/s" otherwise, "115200 bit/s" for one, "no rate"
// for none. Bits above the table's are passed over.
std::string DescribeRates(uint32_t rates);

// A --max-baud value: a camera baud code of the table (0x14) or a rate of it
// in bit/s (115200); decimal or 0x hexadecimal. *rate is the row.
bool ParseMaxBaud(const std::string& text, const LinkRate** rate);
// What a --max-baud value may be: "a camera baud code (0x0F, ...) or a rate in
// bit/s (9600, ...)".
std::string MaxBaudChoices();
// A line rate of the table in bit/s (decimal or 0x hexadecimal); *rate is the row.
bool ParseBitRate(const std::string& text, const LinkRate** rate);

}  // namespace zelvar::common

#endif
