// The number parsers of the tools' command lines: register addresses and
// counts, timeouts, port indexes, result codes, feature values, hex bytes.
#ifndef ZELVAR_COMMON_NUMBERS_H
#define ZELVAR_COMMON_NUMBERS_H

#include <stdint.h>

#include <string>
#include <vector>

namespace zelvar::common {

// Decimal, or hexadecimal after 0x or 0X. No sign, no blanks, not empty; a
// value past 64 bits is refused.
bool ParseUnsigned(const std::string& text, uint64_t* value);
// ParseUnsigned within 0 to 0xFFFFFFFF.
bool ParseUnsigned32(const std::string& text, uint32_t* value);
// Decimal with an optional leading '-' (-9223372036854775808 to
// 9223372036854775807), or hexadecimal after 0x as the 64-bit pattern:
// 0xFFFFFFFFFFFFFFFF is -1.
bool ParseSigned(const std::string& text, int64_t* value);
// Decimal with an optional leading '-', -2147483648 to 2147483647.
bool ParseSignedDecimal32(const std::string& text, int32_t* value);
// A signed 32-bit code: decimal (-30215) or hexadecimal as the 32-bit pattern
// (0xFFFF8A09 is -30199).
bool ParseResultCode(const std::string& text, int32_t* code);
// Hex bytes, e.g. "0A0B", "0a:0b", "0x0a 0x0b"; groups separated by blanks,
// ':', '-', ',' or '_' must each have an even number of digits. False with
// *error when a text is not hex bytes or there are no bytes at all.
bool ParseHexBytes(const std::vector<std::string>& texts, std::vector<uint8_t>* bytes, std::string* error);

}  // namespace zelvar::common

#endif
