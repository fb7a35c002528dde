/*
 * Turns the raw bytes read from the camera into a DescriptionSource, the small record by which a
 * description file is recognised, and converts that record to and from one line of text. The
 * decoders run in a chain: the manifest yields the URL's address, the URL the file's address and
 * length, the file's first bytes the rest. A ZIP file is known by the CRC-32 and sizes in its
 * header, a plain one by a hash of its first bytes. TextMatchesSource applies the same record to a
 * delivered text. Nothing here talks to the camera.
 */
#include "zelvar/host/description_source.h"

#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "description/text_parse.h"
#include "description/unpack.h"

namespace zelvar::host {

namespace {

// The driver's manifest holds at most this many entries in its 255 bytes.
constexpr uint64_t kMaxManifestEntries = (255 - 8) / 8;
constexpr char kMarkOpen[] = "<!-- |";
constexpr char kMarkClose[] = "| -->";

// Little-endian whatever the host's byte order, as it starts from the highest byte: 01 02 followed
// by six zeros gives 0x201. Eight bytes must be readable.
uint64_t Load64(const uint8_t* bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

uint32_t Load32(const uint8_t* bytes) {
    // The casts come before the shifts because a byte would otherwise be promoted to a signed int,
    // which a shift by 24 can overflow.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The start value and the multiplier are in effect part of the cache format: with others, the hash
// stored for a plain file would no longer equal the one computed from the camera. No bytes give
// the start value.
uint64_t HashOf(const uint8_t* bytes, size_t size) {
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string Hex(uint64_t value) {
    char text[24];
    snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// The URL as the driver sees it: the slot's text up to its first NUL, at
// most 255 bytes, in a buffer one longer.
struct UrlText {
    char text[kSourceUrlBytes + 1];
};

void CopyUrl(const uint8_t* bytes, size_t size, UrlText* url) {
    size_t used = 0;
    // Stops at 255 characters at the latest, so the NUL written below fits in the buffer's extra
    // place.
    while (used < size && used < kSourceUrlBytes && bytes[used] != 0) {
        url->text[used] = static_cast<char>(bytes[used]);
        ++used;
    }
    url->text[used] = '\0';
}

// "key=0xHEX" with at most 16 digits; false for anything else.
bool ParseField(const std::string& token, const char* key, uint64_t* value) {
    const std::string prefix = std::string(key) + "=0x";
    if (token.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string digits = token.substr(prefix.size());
    // Sixteen digits fill 64 bits; a seventeenth would push the first one out unnoticed.
    if (digits.empty() || digits.size() > 16) return false;
    uint64_t result = 0;
    for (char c : digits) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            // Lower-case digits are refused, since Hex writes only capitals.
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        // Each digit moves the earlier ones up by four bits: "1F" gives 1, then 16 + 15 = 31.
        result = result << 4 | static_cast<uint64_t>(digit);
    }
    *value = result;
    return true;
}

}  // namespace

// Compares the fields of both kinds. That works because DecodeFileHead and ParseSource start from
// a default record and fill only the fields of the kind they found.
bool DescriptionSource::operator==(const DescriptionSource& other) const {
    return zip == other.zip && address == other.address && length == other.length && crc32 == other.crc32 &&
           compressedSize == other.compressedSize && uncompressedSize == other.uncompressedSize &&
           head == other.head;
}

// Looks at the first entry only. The URL's address is the upper half of that entry's eight bytes,
// so bytes 12 to 15 of the manifest.
bool DecodeManifestHead(const uint8_t* bytes, size_t size, uint64_t* urlAddress, std::string* why) {
    if (bytes == nullptr || size < kSourceManifestBytes) {
        *why = "the manifest is cut short";
        return false;
    }
    const uint64_t count = Load64(bytes) & 0x3F;
    if (count == 0) {
        *why = "the manifest has no entry";
        return false;
    }
    // The mask lets counts up to 63 through, but (255 - 8) / 8 = 30 entries are the most that fit.
    if (count > kMaxManifestEntries) {
        *why = "the manifest claims " + std::to_string(count) + " entries";
        return false;
    }
    *urlAddress = Load64(bytes + 8) >> 32;
    return true;
}

bool UrlEnds(const uint8_t* bytes, size_t size) {
    return bytes != nullptr && memchr(bytes, 0, size) != nullptr;
}

// Keeps "not local", for which the caller tries the next slot, apart from "local but malformed",
// which ends its search. Address and length count only with kLocal.
UrlKind DecodeUrl(const uint8_t* bytes, size_t size, uint64_t* address, uint64_t* length) {
    if (bytes == nullptr) return UrlKind::kNotLocal;
    UrlText url;
    CopyUrl(bytes, size, &url);
    if (!zelvar::IsLocalUrl(url.text)) return UrlKind::kNotLocal;
    return zelvar::ParseLocalUrl(url.text, address, length) ? UrlKind::kLocal : UrlKind::kBadLocal;
}

bool DecodeFileHead(const uint8_t* bytes, size_t size, uint64_t address, uint64_t length, DescriptionSource* source,
                    std::string* why) {
    if (bytes == nullptr || size < kSourceHeadBytes) {
        *why = "the file's first bytes are cut short";
        return false;
    }
    DescriptionSource found;
    found.address = address;
    found.length = length;
    if (zelvar::IsZipLocalHeader(bytes, size)) {
        found.zip = true;
        // In a ZIP local file header the CRC-32 stands at offset 14, the packed size at 18 and the
        // unpacked size at 22.
        found.crc32 = Load32(bytes + 14);
        found.compressedSize = Load32(bytes + 18);
        found.uncompressedSize = Load32(bytes + 22);
    } else {
        // A file shorter than the head is hashed only to its own end, as what follows in the
        // registers is not part of it. TextMatchesSource limits its hash in the same way, or the
        // two could not agree.
        found.head = HashOf(bytes, static_cast<size_t>(length < kSourceHeadBytes ? length : kSourceHeadBytes));
    }
    *source = found;
    return true;
}

bool TextMatchesSource(const std::string& text, const DescriptionSource& source, std::string* why) {
    const uint64_t contentLength = source.zip ? source.uncompressedSize : source.length;
    // Must come first: the CRC and the hash below read as many bytes as the source states, which a
    // shorter text does not have.
    if (text.size() < contentLength) {
        *why = std::to_string(text.size()) + " bytes delivered, the file holds " + std::to_string(contentLength);
        return false;
    }
    const size_t content = static_cast<size_t>(contentLength);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
    if (source.zip) {
        // zlib counts in 32 bits; a ZIP entry's size is a 32-bit field.
        const uint32_t crc = static_cast<uint32_t>(
            crc32(crc32(0L, Z_NULL, 0), content == 0 ? Z_NULL : bytes, static_cast<uInt>(content)));
        if (crc != source.crc32) {
            *why = "the delivered text has CRC-32 " + Hex(crc) + ", the file's header says " + Hex(source.crc32);
            return false;
        }
    } else {
        const size_t head = content < kSourceHeadBytes ? content : kSourceHeadBytes;
        if (HashOf(bytes, head) != source.head) {
            *why = "the delivered text does not start with the file's first bytes";
            return false;
        }
    }
    // After the content: nothing, or the name the driver marks it with.
    const std::string rest = text.substr(content);
    const size_t open = sizeof(kMarkOpen) - 1, close = sizeof(kMarkClose) - 1;
    // The length check keeps the two marks from sharing a character: "<!-- | -->" has 10
    // characters, but the marks need 6 + 5 = 11.
    if (!rest.empty() && (rest.size() < open + close || rest.compare(0, open, kMarkOpen) != 0 ||
                          rest.compare(rest.size() - close, close, kMarkClose) != 0)) {
        *why = std::to_string(rest.size()) + " bytes delivered after the file's " + std::to_string(content);
        return false;
    }
    return true;
}

// A plain source gives four tokens, such as "plain address=0x1000 length=0x200 head=0xAB", a ZIP
// source six. ParseSource relies on this order and spelling, so both must change together.
std::string FormatSource(const DescriptionSource& source) {
    std::string line = std::string(source.zip ? "zip" : "plain") + " address=" + Hex(source.address) +
                       " length=" + Hex(source.length);
    if (source.zip) {
        line += " crc32=" + Hex(source.crc32) + " compressed=" + Hex(source.compressedSize) +
                " uncompressed=" + Hex(source.uncompressedSize);
    } else {
        line += " head=" + Hex(source.head);
    }
    return line;
}

bool ParseSource(const std::string& line, DescriptionSource* source) {
    std::vector<std::string> tokens;
    size_t start = 0;
    // Splits at every single space and keeps empty tokens, so a doubled or trailing space changes
    // the count and the line is refused. An empty line gives one empty token and is refused too.
    while (start <= line.size()) {
        const size_t end = line.find(' ', start);
        tokens.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    DescriptionSource parsed;
    // Read as 64 bits and checked before narrowing; otherwise 0x100000001 would pass as 1.
    uint64_t crc = 0, compressed = 0, uncompressed = 0;
    if (tokens.size() == 6 && tokens[0] == "zip") {
        parsed.zip = true;
        if (!ParseField(tokens[3], "crc32", &crc) || !ParseField(tokens[4], "compressed", &compressed) ||
            !ParseField(tokens[5], "uncompressed", &uncompressed) || crc > 0xFFFFFFFFu ||
            compressed > 0xFFFFFFFFu || uncompressed > 0xFFFFFFFFu) {
            return false;
        }
        parsed.crc32 = static_cast<uint32_t>(crc);
        parsed.compressedSize = static_cast<uint32_t>(compressed);
        parsed.uncompressedSize = static_cast<uint32_t>(uncompressed);
    } else if (tokens.size() == 4 && tokens[0] == "plain") {
        if (!ParseField(tokens[3], "head", &parsed.head)) return false;
    } else {
        return false;
    }
    if (!ParseField(tokens[1], "address", &parsed.address) || !ParseField(tokens[2], "length", &parsed.length)) {
        return false;
    }
    // One spelling per source: leading zeros and the like are not FormatSource's.
    if (FormatSource(parsed) != line) return false;
    *source = parsed;
    return true;
}

// Wording for messages only; unlike FormatSource's line it is not parsed again.
std::string DescribeSource(const DescriptionSource& source) {
    std::string text = std::string(source.zip ? "ZIP file" : "plain XML file") + " at " + Hex(source.address) +
                       ", " + Hex(source.length) + " bytes";
    if (source.zip) {
        text += ", CRC-32 " + Hex(source.crc32) + ", " + Hex(source.uncompressedSize) + " bytes unpacked";
    } else {
        text += ", first bytes hashed to " + Hex(source.head);
    }
    return text;
}

}  // namespace zelvar::host
