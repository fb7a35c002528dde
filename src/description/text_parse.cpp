/*
 * Turns text into numbers without depending on the C library's locale or width of long.
 * ParseUnsigned does the reading for both public parsers and moves its cursor only on success,
 * which lets ParseLocalUrl read two numbers in sequence.
 */
#include "text_parse.h"

#include <string.h>

namespace zelvar {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// strtoull-like: blanks, sign, optional 0x (base 16) or base detection (base
// 0). Saturates at `limit`. Returns false when no digit was read.
bool ParseUnsigned(const char** cursor, int base, uint64_t limit, uint64_t* value) {
    const char* p = *cursor;
    while (IsSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // The prefix is skipped only if a hex digit follows; otherwise "0xg" reads as 0 and stops at
    // the x.
    if ((base == 16 || base == 0) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == '0' ? 8 : 10;
    }
    uint64_t result = 0;
    bool overflow = false;
    const char* digits = p;
    for (; DigitValue(*p) < base; ++p) {
        const uint64_t digit = static_cast<uint64_t>(DigitValue(*p));
        // Tests before multiplying, so nothing wraps. With limit 4294967295 and base 10, 429496729
        // may take a 5 but not a 6. After an overflow the loop still consumes the remaining
        // digits.
        if (result > (limit - digit) / static_cast<uint64_t>(base)) overflow = true;
        if (!overflow) result = result * static_cast<uint64_t>(base) + digit;
    }
    if (p == digits) return false;
    if (overflow) {
        result = limit;
    } else if (negative) {
        // Two's complement within the limit, which must be all one bits: for 0xFFFFFFFF, -1 gives
        // 0xFFFFFFFF and -0 gives 0.
        result = (limit - result + 1) & limit;
    }
    *value = result;
    *cursor = p;
    return true;
}

}  // namespace

bool IsLocalUrl(const char* url) {
    static const char kPrefix[] = "local:";
    // A shorter text ends the loop at its NUL, which matches no prefix character.
    for (size_t i = 0; i < sizeof(kPrefix) - 1; ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kPrefix[i]) return false;
    }
    return true;
}

bool ParseLocalUrl(const char* url, uint64_t* fileAddress, uint64_t* fileLength) {
    if (!IsLocalUrl(url)) return false;
    const char* p = url + strlen(url);
    int semicolons = 0;
    // Searching backwards leaves semicolons in the file name harmless: "local:a;b.zip;8000;1F4"
    // gives address 0x8000 and length 0x1F4.
    while (p > url) {
        --p;
        if (*p == ';' && ++semicolons == 2) break;
    }
    if (semicolons < 2) return false;
    const uint64_t kMax = ~static_cast<uint64_t>(0);
    uint64_t address = 0;
    uint64_t length = 0;
    ++p;  // the first ';'
    if (!ParseUnsigned(&p, 16, kMax, &address)) return false;
    if (*p != ';') return false;
    ++p;
    if (!ParseUnsigned(&p, 16, kMax, &length)) return false;
    *fileAddress = address;
    *fileLength = length;
    return true;
}

uint32_t ParseUnsigned32AutoBase(const char* text) {
    uint64_t value = 0;
    const char* p = text;
    if (!ParseUnsigned(&p, 0, 0xFFFFFFFFu, &value)) return 0;
    return static_cast<uint32_t>(value);
}

}  // namespace zelvar
