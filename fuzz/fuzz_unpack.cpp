// Description unpacking on arbitrary bytes and destination sizes.
//
// Input: an 8-byte header, then the file's bytes.
//   bytes 0-1  destination size, 0 to 65535 (little-endian)
//   byte 2     not used
//   byte 3     bit 0: null destination
//              bit 1: destination size = the file's unpacked size plus one
//                     (ZIP header, or length + 1) + (int8) byte 4 instead
//              bits 4-5: bits 8-9 of the name buffer size
//   byte 4     see byte 3 bit 1
//   byte 5     bits 0-7 of the name buffer size (0 to 1023)
//   byte 6     piece limit for InflateRawDeflate: 0 = 1 GiB, else the value
//   byte 7     not used
// Larger sizes than 64 KiB make a run slow without reaching other code: the
// inflation is cut into pieces of at most byte 6's size anyway.
// The file and every destination live in allocations of exactly their size.
// Each result is compared with a reference worked out here from the ZIP
// layout and zlib itself.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include "description/unpack.h"
#include "fuzz_serial.h"
#include "guarded_buffer.h"

namespace {

const size_t kHeaderSize = 8;
const uint64_t kMaxDestination = 0xFFFF;
const char kMarker[] = "<RegisterDescription ";

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

using Bytes = zfuzz::GuardedBuffer;

void Expect(bool condition, const char* what, uint64_t got, uint64_t expected) {
    if (condition) return;
    fprintf(stderr, "%s: got %llu, expected %llu\n", what, static_cast<unsigned long long>(got),
            static_cast<unsigned long long>(expected));
    zfuzz::ReportFault(what);
}

// Flags: bit 0 (encrypted: inflation then fails) and bits 1-2 (the writer's
// deflate level) are accepted; bit 3 (sizes in a trailing data descriptor)
// and above are not.
bool RefIsZip(const uint8_t* d, uint64_t n) {
    return n >= 30 && Le32(d) == 0x04034B50u && Le16(d + 4) >= 20 && (Le16(d + 6) & ~0x0007) == 0 &&
           Le16(d + 8) == 8;
}

zelvar::DescriptionKind RefKind(const uint8_t* d, uint64_t n) {
    if (RefIsZip(d, n)) return zelvar::kDescriptionZip;
    if (n <= 21) return zelvar::kDescriptionNone;
    const uint64_t limit = n < 99 ? n : 99;
    uint64_t textLength = 0;
    while (textLength < limit && d[textLength] != 0) ++textLength;
    const void* hit = memmem(d, static_cast<size_t>(textLength), kMarker, sizeof(kMarker) - 1);
    return hit != nullptr ? zelvar::kDescriptionPlainXml : zelvar::kDescriptionNone;
}

// Raw inflation by zlib in one call into `capacity` + 1 bytes: it succeeds
// when the stream ends and its output fits `capacity`.
struct RefInflate {
    bool ok;
    uint64_t produced;
};

RefInflate RefRawInflate(const uint8_t* input, uint64_t inputLength, uint8_t* out, uint64_t capacity) {
    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    if (inflateInit2(&stream, -15) != Z_OK) zfuzz::ReportFault("reference inflateInit2 failed");
    static const uint8_t kNone = 0;
    stream.next_in = const_cast<Bytef*>(inputLength != 0 ? input : &kNone);
    stream.avail_in = static_cast<uInt>(inputLength);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(capacity + 1);
    const int rc = inflate(&stream, Z_FINISH);
    const uint64_t produced = stream.total_out;
    inflateEnd(&stream);
    return RefInflate{rc == Z_STREAM_END && produced <= capacity, produced};
}

void CheckKinds(const uint8_t* d, uint64_t n) {
    Expect(zelvar::IsZipLocalHeader(d, n) == RefIsZip(d, n), "IsZipLocalHeader", zelvar::IsZipLocalHeader(d, n),
           RefIsZip(d, n));
    Expect(zelvar::DetectDescriptionKind(d, n) == RefKind(d, n), "DetectDescriptionKind",
           zelvar::DetectDescriptionKind(d, n), RefKind(d, n));
}

void CheckEntryInfo(const uint8_t* d, uint64_t n, uint64_t nameSize) {
    Bytes name(nameSize);
    uint32_t unpacked = 0x5A5A5A5A;
    const uint64_t r = zelvar::GetZipEntryInfo(d, n, name.text(), nameSize, &unpacked);
    if (!RefIsZip(d, n)) {
        Expect(r == 0, "GetZipEntryInfo on an invalid header", r, 0);
        Expect(unpacked == 0x5A5A5A5A && name.Untouched(), "GetZipEntryInfo wrote for an invalid header", 1, 0);
        return;
    }
    const uint64_t nameLength = Le16(d + 26);
    Expect(r == nameLength + 1, "GetZipEntryInfo result", r, nameLength + 1);
    Expect(unpacked == static_cast<uint32_t>(Le32(d + 22) + 1u), "GetZipEntryInfo unpacked size plus one", unpacked,
           static_cast<uint32_t>(Le32(d + 22) + 1u));
    if (nameLength >= nameSize) {
        Expect(name.Untouched(), "GetZipEntryInfo wrote a name that does not fit", nameLength, nameSize);
        return;
    }
    if (nameLength > n - 30) {
        // The name runs past the bytes given: it is given as empty text.
        Expect(name.bytes()[0] == 0, "GetZipEntryInfo name past the data not empty", nameLength, n);
    } else {
        Expect(name.bytes()[nameLength] == 0, "GetZipEntryInfo name not ended at n", nameLength, 0);
        const uint8_t* source = d + 30;
        uint64_t copied = 0;
        while (copied < nameLength && source[copied] != 0) ++copied;
        Expect(memcmp(name.bytes(), source, static_cast<size_t>(copied)) == 0, "GetZipEntryInfo name bytes", copied,
               copied);
        Expect(strlen(name.text()) == copied, "GetZipEntryInfo name length", strlen(name.text()), copied);
    }
    // Null name buffer and out value.
    Expect(zelvar::GetZipEntryInfo(d, n, nullptr, nameSize, nullptr) == nameLength + 1,
           "GetZipEntryInfo without outputs", 0, nameLength + 1);
}

// What InflateZipEntry must return for this file and destination.
uint64_t ExpectedInflate(const uint8_t* d, uint64_t n, bool nullDestination, uint64_t destinationSize,
                         Bytes* reference) {
    if (!RefIsZip(d, n)) return 0;
    const uint32_t plusOne = static_cast<uint32_t>(Le32(d + 22) + 1u);
    if (nullDestination || destinationSize < plusOne) return plusOne;
    if (destinationSize == 0) return 0;
    const uint64_t offset = 30ull + Le16(d + 26) + Le16(d + 28);
    const uint64_t compressed = Le32(d + 18);
    if (offset > n || compressed > n - offset) return 0;
    const RefInflate ref = RefRawInflate(d + offset, compressed, reference->bytes(), destinationSize - 1);
    return ref.ok ? ref.produced + 1 : 0;
}

void CheckInflate(const uint8_t* d, uint64_t n, bool nullDestination, uint64_t destinationSize) {
    Bytes destination(destinationSize);
    Bytes reference(destinationSize + 1);
    char* out = nullDestination ? nullptr : destination.text();
    const uint64_t expected = ExpectedInflate(d, n, nullDestination, destinationSize, &reference);
    const uint64_t r = zelvar::InflateZipEntry(d, n, out, destinationSize);
    Expect(r == expected, "InflateZipEntry result", r, expected);
    if (!RefIsZip(d, n) || nullDestination ||
        destinationSize < static_cast<uint32_t>(Le32(d + 22) + 1u)) {
        Expect(destination.Untouched(), "InflateZipEntry wrote without room", r, 0);
        return;
    }
    if (r != 0) {
        Expect(memcmp(destination.bytes(), reference.bytes(), static_cast<size_t>(r - 1)) == 0,
               "InflateZipEntry bytes differ from zlib's", r, r);
        Expect(destination.bytes()[r - 1] == 0, "InflateZipEntry without NUL", r, r);
    }
}

void CheckUnpack(const uint8_t* d, uint64_t n, bool nullDestination, uint64_t destinationSize) {
    Bytes destination(destinationSize);
    Bytes reference(destinationSize + 1);
    char* out = nullDestination ? nullptr : destination.text();
    const uint64_t r = zelvar::UnpackDescription(d, n, out, destinationSize);
    uint64_t expected = 0;
    switch (RefKind(d, n)) {
        case zelvar::kDescriptionZip:
            if (!nullDestination && destinationSize >= static_cast<uint32_t>(Le32(d + 22) + 1u)) {
                expected = ExpectedInflate(d, n, false, destinationSize, &reference);
            }
            break;
        case zelvar::kDescriptionPlainXml:
            if (!nullDestination && destinationSize >= n + 1) {
                expected = n + 1;
                memcpy(reference.bytes(), d, static_cast<size_t>(n));
            }
            break;
        case zelvar::kDescriptionNone:
            break;
    }
    Expect(r == expected, "UnpackDescription result", r, expected);
    if (r != 0) {
        Expect(memcmp(destination.bytes(), reference.bytes(), static_cast<size_t>(r - 1)) == 0,
               "UnpackDescription bytes", r, r);
        Expect(destination.bytes()[r - 1] == 0, "UnpackDescription without NUL", r, r);
    } else if (RefKind(d, n) == zelvar::kDescriptionPlainXml) {
        Expect(destination.Untouched(), "UnpackDescription wrote a plain file that does not fit", n, 0);
    }
}

void CheckRawInflate(const uint8_t* d, uint64_t n, uint64_t capacity, uint32_t pieceLimit) {
    Bytes output(capacity);
    Bytes reference(capacity + 1);
    uint64_t produced = 0;
    const bool ok = zelvar::InflateRawDeflate(d, n, output.bytes(), capacity, pieceLimit, &produced);
    const RefInflate ref = RefRawInflate(d, n, reference.bytes(), capacity);
    Expect(ok == ref.ok, "InflateRawDeflate outcome", ok, ref.ok);
    Expect(produced <= capacity, "InflateRawDeflate produced more than its capacity", produced, capacity);
    if (ok) {
        Expect(produced == ref.produced, "InflateRawDeflate produced", produced, ref.produced);
        Expect(memcmp(output.bytes(), reference.bytes(), static_cast<size_t>(produced)) == 0,
               "InflateRawDeflate bytes differ from zlib's", produced, produced);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < kHeaderSize) return 0;
    const uint8_t* h = input;
    const uint64_t length = size - kHeaderSize;
    Bytes file(length);
    if (length > 0) memcpy(file.bytes(), input + kHeaderSize, static_cast<size_t>(length));
    const uint8_t* d = file.bytes();

    uint64_t destinationSize = static_cast<uint64_t>(h[0]) | (static_cast<uint64_t>(h[1]) << 8);
    const bool nullDestination = (h[3] & 0x01) != 0;
    if ((h[3] & 0x02) != 0) {
        const int64_t base = RefIsZip(d, length) ? static_cast<int64_t>(static_cast<uint32_t>(Le32(d + 22) + 1u))
                                                 : static_cast<int64_t>(length + 1);
        int64_t wanted = base + static_cast<int8_t>(h[4]);
        if (wanted < 0) wanted = 0;
        if (wanted > static_cast<int64_t>(kMaxDestination)) wanted = static_cast<int64_t>(kMaxDestination);
        destinationSize = static_cast<uint64_t>(wanted);
    }
    const uint64_t nameSize = h[5] | (static_cast<uint64_t>((h[3] >> 4) & 0x03) << 8);
    const uint32_t pieceLimit = h[6] == 0 ? 0x40000000u : h[6];

    CheckKinds(d, length);
    // The driver sniffs the first 255 bytes of the file.
    const uint64_t sniff = length < 255 ? length : 255;
    CheckKinds(d, sniff);
    CheckEntryInfo(d, length, nameSize);
    CheckEntryInfo(d, sniff, 512);
    CheckInflate(d, length, nullDestination, destinationSize);
    CheckUnpack(d, length, nullDestination, destinationSize);
    CheckRawInflate(d, length, destinationSize, pieceLimit);
    return 0;
}
