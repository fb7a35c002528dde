// Parsing of the texts a camera and the environment hand the library: the
// description's "local:" URL and numbers with an automatic base.
#ifndef ZELVAR_DESCRIPTION_TEXT_PARSE_H
#define ZELVAR_DESCRIPTION_TEXT_PARSE_H

#include <stdint.h>

namespace zelvar {

// The first six characters are "local:" in any letter case.
bool IsLocalUrl(const char* url);

// From the second-to-last ";" of a local URL: ";" hex ";" hex, as the
// conversion ";%llx;%llx" reads it (blanks, a sign and a 0x prefix allowed
// before each number). Text after the second number is ignored.
bool ParseLocalUrl(const char* url, uint64_t* fileAddress, uint64_t* fileLength);

// An unsigned 32-bit number with automatic base (decimal; hexadecimal after
// 0x; octal after a leading 0), as wcstoul reads it with base 0 where long is
// 32 bits: no digits give 0, too large gives 0xFFFFFFFF, a minus sign negates.
uint32_t ParseUnsigned32AutoBase(const char* text);

}  // namespace zelvar

#endif
