// The link rates of the tools: one table of the port's Camera Link rate bit,
// the line rate and the camera's baud code, the camera's baud registers, and
// the texts and parsers built on them. The table is the simulated camera's,
// the one the tools link already.
#ifndef ZELVAR_TOOLS_LINK_RATES_H
#define ZELVAR_TOOLS_LINK_RATES_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "sim_camera.h"

namespace ztools {

// One row: linkBit (a Camera Link serial rate bit), bitsPerSecond, cameraCode.
using LinkRate = zsim::BaudRate;
// Slowest first: row r has link bit 1 << r, 9600 ... 921600 bit/s.
inline constexpr const LinkRate (&kLinkRates)[8] = zsim::kBaudRates;
inline constexpr size_t kLinkRateCount = sizeof(zsim::kBaudRates) / sizeof(zsim::kBaudRates[0]);

// The camera's baud block: five little-endian 32-bit words from 0x700; the
// low byte of 0x704 is the baud code (writing it switches the link), 0x70C
// the mask of the rates the camera offers.
inline constexpr uint64_t kBaudBlockRegister = zsim::kBaudBlockAddress;
inline constexpr uint64_t kBaudCodeRegister = zsim::kBaudCodeAddress;
inline constexpr uint64_t kRateMaskRegister = zsim::kRateMaskAddress;
static_assert(kBaudBlockRegister == 0x700 && kBaudCodeRegister == 0x704 && kRateMaskRegister == 0x70C,
              "the camera's baud registers");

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

}  // namespace ztools

#endif
