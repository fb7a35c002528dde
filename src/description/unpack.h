// Unpacking of the camera's register description: telling a one-entry ZIP
// archive (raw deflate) from plain XML by the first bytes of the file, reading
// the entry's name and size from its local file header, and delivering the
// text into the host's buffer, always ended by a NUL.
//
// Everything works on bytes in memory. The file comes from the camera and is
// not trusted: no function here reads outside [data, data + length) or writes
// outside [destination, destination + destinationSize), whatever the header
// claims. Nothing logs, allocates outside zlib, or throws.
#ifndef ZELVAR_DESCRIPTION_UNPACK_H
#define ZELVAR_DESCRIPTION_UNPACK_H

#include <stdint.h>

namespace zelvar {

enum DescriptionKind : uint32_t {
    kDescriptionNone = 0,      // neither form recognised
    kDescriptionPlainXml = 1,  // "<RegisterDescription " within the first 99 bytes
    kDescriptionZip = 2,       // ZIP local file header of a deflated entry
};

// Size of the ZIP local file header before the entry's name.
const uint64_t kZipLocalHeaderSize = 30;

// True when data holds at least 30 bytes that start a ZIP local file header
// with version needed >= 20, no flag above bit 2 and method 8 (deflate).
bool IsZipLocalHeader(const uint8_t* data, uint64_t length) noexcept;

// ZIP when IsZipLocalHeader holds; plain XML when the marker
// "<RegisterDescription " occurs in the first min(length, 99) bytes before any
// NUL byte and length is above 21; otherwise none.
DescriptionKind DetectDescriptionKind(const uint8_t* data, uint64_t length) noexcept;

// For a valid ZIP header: returns the entry's name length n + 1 and writes the
// uncompressed size + 1 (32-bit arithmetic) to *unpackedSizePlusOne. When n is
// below nameSize the name is written to name, NUL-terminated at n (copying
// stops early at a NUL byte in the name); when n is not below nameSize, name
// is left untouched. A name that runs past length is not copied: name is
// given as empty text (n + 1 is still returned). Returns 0 and writes nothing
// when the header is not valid. name and unpackedSizePlusOne may be null.
uint64_t GetZipEntryInfo(const uint8_t* data, uint64_t length, char* name, uint64_t nameSize,
                         uint32_t* unpackedSizePlusOne) noexcept;

// Inflates the first entry of a ZIP file into destination and ends it with a
// NUL. Returns:
// - 0 when the header is not valid, the entry's data does not lie within
//   length, the deflate data is damaged or ends early, the result needs more
//   than destinationSize - 1 bytes, or zlib runs out of memory (what was
//   inflated so far stays in destination);
// - the uncompressed size + 1 (32-bit arithmetic) without writing anything
//   when destination is null or destinationSize is below that;
// - otherwise the number of inflated bytes + 1.
// Bytes after the end of the deflate stream are ignored; the CRC-32 is not
// checked.
uint64_t InflateZipEntry(const uint8_t* data, uint64_t length, char* destination,
                         uint64_t destinationSize) noexcept;

// Delivers the whole downloaded file into destination: a ZIP file inflated
// (InflateZipEntry), a plain XML file copied unchanged, either ended by a NUL.
// Returns the bytes written including the NUL, or 0 on failure. A null
// destination, or one too small for the result and its NUL, is a failure
// here for both forms, so a nonzero result always means the text is there.
uint64_t UnpackDescription(const uint8_t* data, uint64_t length, char* destination,
                           uint64_t destinationSize) noexcept;

// The raw deflate (window bits -15) inflation under InflateZipEntry, exposed
// so that tests can drive it with small pieces. Inflates input into output,
// writing at most outputCapacity bytes, and hands zlib the input and output
// in pieces of at most pieceLimit bytes (zlib counts in 32 bits); the call
// that has both whole finishes the stream (Z_FINISH), so that one that ends
// there costs zlib no window. True when the stream ended within the input and
// its output fitted; *produced is the number of bytes written to output, also
// on failure.
bool InflateRawDeflate(const uint8_t* input, uint64_t inputLength, uint8_t* output, uint64_t outputCapacity,
                       uint32_t pieceLimit, uint64_t* produced) noexcept;

}  // namespace zelvar

#endif
