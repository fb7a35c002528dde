// Where the camera keeps its description file and what the file's first
// bytes say about it: the "source" a cached description is checked against
// before it is used. The camera's manifest (register 0x9000) points at a URL
// string, the local URL ("local:NAME;ADDRESS;LENGTH", hexadecimal) gives the
// file's place and length, and a ZIP file's local header gives its CRC-32
// and sizes. Found with three short register reads instead of a download.
//
// Everything here decodes bytes the camera sent and trusts none of them:
// nothing reads outside the bytes given, whatever a count, address or length
// claims. The URL and the ZIP header are decoded by the driver's own
// functions (text_parse.h, unpack.h), so that the host finds the file where
// the driver downloads it from.
#ifndef ZELVAR_HOST_DESCRIPTION_SOURCE_H
#define ZELVAR_HOST_DESCRIPTION_SOURCE_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace zelvar::host {

// The register reads the source takes, as the driver makes them.
constexpr uint64_t kSourceManifestAddress = 0x9000;
constexpr uint32_t kSourceManifestBytes = 16;  // the count word and the first entry
constexpr uint32_t kSourceUrlBytes = 255;      // a URL slot, as the driver reads it
constexpr uint32_t kSourceUrlFirstBytes = 64;  // read first; the rest only when no NUL ends the URL in it
constexpr uint64_t kSourceSecondUrlOffset = 0x200;
constexpr uint32_t kSourceHeadBytes = 30;  // a ZIP local file header

struct DescriptionSource {
    bool zip = false;
    uint64_t address = 0;  // the file's register address, from the URL
    uint64_t length = 0;   // the file's length, from the URL
    // A ZIP file: its local header's fields.
    uint32_t crc32 = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    // Plain XML: a hash of its first min(length, 30) bytes.
    uint64_t head = 0;

    bool operator==(const DescriptionSource& other) const;
    bool operator!=(const DescriptionSource& other) const { return !(*this == other); }
};

// The first manifest entry's URL address from the manifest's first bytes
// (little-endian 64-bit words: the count in the low 6 bits of the first, the
// entry's URL address in the upper half of the second). False with *why for
// a block too short, no entry, or more entries than the 255-byte block holds.
bool DecodeManifestHead(const uint8_t* bytes, size_t size, uint64_t* urlAddress, std::string* why);

// A URL slot's bytes: the URL is the text up to the first NUL, at most 255
// bytes. Whether it ends within `size` bytes (else more of the slot is needed).
bool UrlEnds(const uint8_t* bytes, size_t size);
enum class UrlKind { kNotLocal, kLocal, kBadLocal };
// kLocal with the file's address and length; kBadLocal for a local URL
// without them; kNotLocal for any other text.
UrlKind DecodeUrl(const uint8_t* bytes, size_t size, uint64_t* address, uint64_t* length);

// The source of the file at address, length, from its first bytes (at least
// 30; a ZIP local header when they start one, else plain).
bool DecodeFileHead(const uint8_t* bytes, size_t size, uint64_t address, uint64_t length, DescriptionSource* source,
                    std::string* why);

// Whether text, as the driver delivered it, is the file the source names: a
// ZIP file's content has the header's size and CRC-32, a plain one the file's
// length and first bytes; after it, nothing or the driver's name mark
// "<!-- |NAME| -->". False with *why otherwise.
bool TextMatchesSource(const std::string& text, const DescriptionSource& source, std::string* why);

// One line (no line end) for the cache entry, and back; ParseSource refuses
// anything FormatSource does not write.
std::string FormatSource(const DescriptionSource& source);
bool ParseSource(const std::string& line, DescriptionSource* source);
// For people: "ZIP file at 0x100000, 0x5A3C bytes, CRC-32 0x1234ABCD, 0x21F00 bytes unpacked".
std::string DescribeSource(const DescriptionSource& source);

}  // namespace zelvar::host

#endif
