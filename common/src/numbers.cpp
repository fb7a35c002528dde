/*
 * Turns command-line text into numbers, refusing stray characters and values that do not fit
 * instead of clipping them. ParseDigits accumulates the digits and checks for overflow; the number
 * parsers choose its base and start, then narrow or sign the result, and write their output only
 * on success. ParseHexBytes works group by group and fills its vector as it goes, so after a
 * failure it may hold the earlier groups.
 */
#include "zelvar/common/numbers.h"

namespace zelvar::common {

namespace {

// 99 is above both bases in use, so a non-digit fails the same test as a digit too large for the
// base.
int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

bool IsHexDigit(char c) { return DigitValue(c) < 16; }

// A bare 0x does not count as a prefix; it is then read as decimal and refused at the x.
bool HasHexPrefix(const std::string& text) {
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// The digits of text from `start` on, every one of them, in `base`; false
// when there are none or the value does not fit 64 bits.
bool ParseDigits(const std::string& text, size_t start, unsigned base, uint64_t* value) {
    if (start >= text.size()) return false;
    uint64_t result = 0;
    for (size_t i = start; i < text.size(); ++i) {
        const int digit = DigitValue(text[i]);
        if (digit >= static_cast<int>(base)) return false;
        // Tested before multiplying, since unsigned overflow wraps silently. In base 10 with
        // result 1844674407370955161, a next digit 5 gives exactly UINT64_MAX and passes; a 6
        // lowers the bound to 1844674407370955160 and is refused.
        if (result > (UINT64_MAX - static_cast<uint64_t>(digit)) / base) return false;
        result = result * base + static_cast<uint64_t>(digit);
    }
    *value = result;
    return true;
}

bool IsSeparator(char c) { return c == ' ' || c == ':' || c == '-' || c == ',' || c == '_' || c == '\t'; }

}  // namespace

bool ParseUnsigned(const std::string& text, uint64_t* value) {
    return HasHexPrefix(text) ? ParseDigits(text, 2, 16, value) : ParseDigits(text, 0, 10, value);
}

bool ParseUnsigned32(const std::string& text, uint32_t* value) {
    uint64_t parsed = 0;
    if (!ParseUnsigned(text, &parsed) || parsed > UINT32_MAX) return false;
    *value = static_cast<uint32_t>(parsed);
    return true;
}

bool ParseSigned(const std::string& text, int64_t* value) {
    uint64_t magnitude = 0;
    if (HasHexPrefix(text)) {
        if (!ParseDigits(text, 2, 16, &magnitude)) return false;
        *value = static_cast<int64_t>(magnitude);
        return true;
    }
    const bool negative = !text.empty() && text[0] == '-';
    if (!ParseDigits(text, negative ? 1 : 0, 10, &magnitude)) return false;
    // The negative side reaches one further, to 2^63. Negating in unsigned arithmetic covers that
    // case: 0 - 2^63 wraps to the bit pattern of INT64_MIN.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (magnitude > limit) return false;
    *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

bool ParseSignedDecimal32(const std::string& text, int32_t* value) {
    int64_t parsed = 0;
    // The prefix is refused first because ParseSigned would accept 0x10 as 16.
    if (HasHexPrefix(text) || !ParseSigned(text, &parsed) || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    *value = static_cast<int32_t>(parsed);
    return true;
}

bool ParseResultCode(const std::string& text, int32_t* code) {
    if (!HasHexPrefix(text)) return ParseSignedDecimal32(text, code);
    uint32_t pattern = 0;
    if (!ParseUnsigned32(text, &pattern)) return false;
    *code = static_cast<int32_t>(pattern);
    return true;
}

bool ParseHexBytes(const std::vector<std::string>& texts, std::vector<uint8_t>* bytes, std::string* error) {
    bytes->clear();
    for (const std::string& text : texts) {
        size_t i = 0;
        while (i < text.size()) {
            if (IsSeparator(text[i])) {
                ++i;
                continue;
            }
            if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
            const size_t start = i;
            while (i < text.size() && IsHexDigit(text[i])) ++i;
            if (i < text.size() && !IsSeparator(text[i])) {
                *error = "'" + text + "' is not hex bytes: '" + std::string(1, text[i]) + "' is not a hex digit";
                return false;
            }
            // Only a 0x followed by a separator or the end of the text gets here.
            if (i == start) {
                *error = "'" + text + "' is not hex bytes";
                return false;
            }
            // Counted per group, so "0A B" is refused. The even length also keeps j + 1 inside the
            // group in the loop below.
            if ((i - start) % 2 != 0) {
                *error = "'" + text + "' has an odd number of hex digits (" + text.substr(start, i - start) +
                         "): give whole bytes, two digits each";
                return false;
            }
            for (size_t j = start; j < i; j += 2) {
                bytes->push_back(static_cast<uint8_t>(DigitValue(text[j]) << 4 | DigitValue(text[j + 1])));
            }
        }
    }
    if (bytes->empty()) {
        *error = "no bytes to write";
        return false;
    }
    return true;
}

}  // namespace zelvar::common
