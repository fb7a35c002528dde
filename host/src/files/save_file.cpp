/*
 * Writes and reads a save as NAME=VALUE lines, closed by an end line with the number of values and
 * their CRC-32. SaveText escapes what the reader would take for a comment or trim away, and
 * SaveLine and SaveEndLine build the lines. ParseSaveFile goes through the lines twice, first to
 * learn whether there is an end line, then to fill the SavedFile, and rebuilds each accepted value
 * with SaveLine to compute the CRC. It collects errors by line number and goes on, and stores the
 * end line's count and CRC without comparing them with what it read.
 */
#include "zelvar/host/save_file.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zelvar/common/safe_text.h"

namespace zelvar::host {

namespace {

constexpr char kEndPrefix[] = "# end:";

bool Blank(char c) { return c == ' ' || c == '\t'; }

std::string Trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && Blank(text[begin])) ++begin;
    while (end > begin && Blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool StartsWith(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

// "# end: N values, crc32 XXXXXXXX" (also "1 value"): false when it is not.
bool ReadEndLine(const std::string& line, uint64_t* count, uint32_t* crc) {
    // The caller has already matched kEndPrefix; substr would throw on a shorter line.
    const std::string rest = Trimmed(line.substr(strlen(kEndPrefix)));
    size_t at = 0;
    while (at < rest.size() && isdigit(static_cast<unsigned char>(rest[at]))) ++at;
    // Nineteen digits fit in 64 bits, so strtoull cannot overflow. The count is stored before the
    // rest is checked, so it may be set even when the result is false.
    if (at == 0 || at > 19) return false;
    *count = strtoull(rest.substr(0, at).c_str(), nullptr, 10);
    const std::string words = rest.substr(at);
    const char* tail = *count == 1 ? " value, crc32 " : " values, crc32 ";
    if (!StartsWith(words, tail)) return false;
    const std::string digits = words.substr(strlen(tail));
    if (digits.size() != 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    *crc = static_cast<uint32_t>(strtoul(digits.c_str(), nullptr, 16));
    return true;
}

}  // namespace

std::string SaveText(const std::string& text) {
    std::string escaped = zelvar::common::SafeText(text);
    std::string out;
    for (size_t i = 0; i < escaped.size(); ++i) {
        // ParseSaveFile trims names and values, so a space at either end must be escaped to
        // survive; inner spaces stay readable. " a#b" becomes "\x20a\x23b".
        const bool edge = i == 0 || i + 1 == escaped.size();
        if (escaped[i] == '#') {
            out += "\\x23";
        } else if (escaped[i] == ' ' && edge) {
            out += "\\x20";
        } else {
            out += escaped[i];
        }
    }
    return out;
}

std::string SaveLine(const std::string& name, const std::string& value) {
    return SaveText(name) + "=" + SaveText(value) + "\n";
}

// Bitwise CRC-32 with the reflected polynomial. Inverting on entry and exit lets calls be chained:
// start with 0 and pass the last result to get the CRC of all the pieces joined.
uint32_t Crc32(uint32_t crc, const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        // The subtraction gives all ones when the low bit is set and zero otherwise, which applies
        // the polynomial without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string SaveEndLine(uint64_t values, uint32_t crc) {
    char text[80];
    snprintf(text, sizeof(text), "%s %llu %s, crc32 %08x\n", kEndPrefix, static_cast<unsigned long long>(values),
             values == 1 ? "value" : "values", static_cast<unsigned>(crc));
    return text;
}

std::string DeviceModel(const std::string& deviceId) {
    const size_t serial = deviceId.rfind('#');
    // With '#' at position 0 there is nothing before it to search, and serial - 1 would wrap
    // around.
    if (serial == std::string::npos || serial == 0) return deviceId;
    // Cuts at the second '#' from the end: "A#B#C" gives "A", while "A#B" comes back whole.
    const size_t version = deviceId.rfind('#', serial - 1);
    return version == std::string::npos ? deviceId : deviceId.substr(0, version);
}

void ParseSaveFile(const std::string& bytes, SavedFile* file, std::vector<std::pair<int, std::string>>* errors) {
    std::string text = bytes;
    // A UTF-8 byte order mark would otherwise become part of the first line and hide its '#'.
    if (StartsWith(text, "\xEF\xBB\xBF")) text.erase(0, 3);
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    // A file with an end line is of this format: its first '#' on a line
    // starts a comment. One without is an earlier save's, which wrote '#' in
    // values as it was: there only a line that starts with '#' is a comment.
    for (const std::string& line : lines) {
        // Needs a pass of its own, because the meaning of '#' in the first value depends on a line
        // at the end.
        if (StartsWith(Trimmed(line), kEndPrefix)) file->haveEnd = true;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        const std::string line = Trimmed(lines[i]);
        if (line.empty()) continue;
        if (line[0] == '#') {
            if (StartsWith(line, kEndPrefix)) {
                if (file->endLine != 0) {
                    errors->emplace_back(number, "a second end line");
                } else if (!ReadEndLine(line, &file->endCount, &file->endCrc)) {
                    errors->emplace_back(number, "the end line is damaged: '" + zelvar::common::SafeText(line) +
                                                     "' (a save ends with '# end: N values, crc32 XXXXXXXX')");
                }
                // Set for a damaged end line too, so that values below it are still reported.
                file->endLine = number;
            } else if (StartsWith(line, kSaveHeaderPrefix) && file->deviceId.empty() && file->values.empty()) {
                file->deviceId = Trimmed(line.substr(strlen(kSaveHeaderPrefix)));
            } else if (line == kSaveEscapedMark) {
                // Takes effect from here on: values are decoded as they are reached, so the mark
                // must stand above them.
                file->escaped = true;
            }
            continue;
        }
        if (file->endLine != 0) {
            errors->emplace_back(number, "a value after the end line");
            continue;
        }
        std::string entry = line;
        // "Gain=5 # note" becomes "Gain=5". An escaped "\x23" holds no '#', so it passes this cut.
        if (file->haveEnd) entry = Trimmed(entry.substr(0, entry.find('#')));
        // The first '=' divides the line; later ones belong to the value, which may be empty.
        const size_t equals = entry.find('=');
        const std::string name = equals == std::string::npos ? std::string() : Trimmed(entry.substr(0, equals));
        if (name.empty()) {
            errors->emplace_back(number, "'" + zelvar::common::SafeText(line) + "' is not FEATURE=VALUE");
            continue;
        }
        SavedValue value;
        value.line = number;
        value.name = file->escaped ? zelvar::common::UnescapeText(name) : name;
        const std::string raw = Trimmed(entry.substr(equals + 1));
        value.value = file->escaped ? zelvar::common::UnescapeText(raw) : raw;
        // The CRC covers the line as SaveLine would write it, not the bytes read, so added
        // comments, blanks around the parts or CRLF endings do not change it.
        const std::string canonical = SaveLine(value.name, value.value);
        file->crc = Crc32(file->crc, canonical.data(), canonical.size());
        file->values.push_back(value);
    }
}

}  // namespace zelvar::host
