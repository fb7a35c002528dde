/*
 * Rewrites arbitrary bytes as text without ASCII or C1 control characters, and turns such text
 * back. SafeText asks SequenceLength about each position it reaches, copies ordinary UTF-8
 * sequences whole and escapes control characters and invalid bytes. It also doubles the backslash,
 * so UnescapeText can tell an escape from data and restores the exact input.
 */
#include "zelvar/common/safe_text.h"

#include <stddef.h>
#include <stdint.h>

namespace zelvar::common {

namespace {

// The length of the valid UTF-8 sequence at text[at], or 0.
size_t SequenceLength(const std::string& text, size_t at) {
    const uint8_t lead = static_cast<uint8_t>(text[at]);
    size_t length;
    uint32_t code;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;  // a continuation byte, an overlong lead (C0, C1) or F5 to FF
    }
    // The caller keeps at below text.size(), so the subtraction cannot wrap; a sequence cut off by
    // the end counts as invalid.
    if (text.size() - at < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        const uint8_t next = static_cast<uint8_t>(text[at + i]);
        if ((next & 0xC0u) != 0x80u) return 0;
        code = (code << 6) | (next & 0x3Fu);
    }
    // E0 80 AF would decode to 0x2F, below 0x800, and is refused; two-byte forms need no test
    // because leads C0 and C1 are already out.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    if (code >= 0x80 && code <= 0x9F) return 0;  // a C1 control: escaped byte by byte
    return length;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string SafeText(const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const char c = text[at];
        const uint8_t byte = static_cast<uint8_t>(c);
        const size_t length = SequenceLength(text, at);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (length == 0 || byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0x0F];
        } else {
            out.append(text, at, length);
            at += length;
            continue;
        }
        // An escape covers one byte, so the bytes after a bad lead are judged afresh: E2 41
        // becomes \xe2 followed by A.
        ++at;
    }
    return out;
}

std::string UnescapeText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        const char next = at + 1 < text.size() ? text[at + 1] : '\0';
        if (c != '\\') {
            out += c;
        } else if (next == '\\' || next == 't' || next == 'n' || next == 'r') {
            out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : '\\';
            // Skipping the second character keeps a doubled backslash followed by n from turning
            // into a newline.
            ++at;
        } else if (next == 'x' && at + 3 < text.size() && HexDigit(text[at + 2]) >= 0 && HexDigit(text[at + 3]) >= 0) {
            out += static_cast<char>(HexDigit(text[at + 2]) * 16 + HexDigit(text[at + 3]));
            at += 3;
        } else {
            // An unknown or incomplete escape, such as \x4 at the end, keeps its backslash, and
            // the next pass copies the character after it.
            out += c;
        }
    }
    return out;
}

}  // namespace zelvar::common
