// Unpacking of the camera's register description (ZIP entry or plain XML).
#include "description/unpack.h"

#include <string.h>
#include <zlib.h>

#include "protocol/byte_order.h"

namespace zelvar {

namespace {

// ZIP local file header, little-endian fields at these offsets.
const uint32_t kZipLocalSignature = 0x04034B50u;
const uint64_t kZipOffsetSignature = 0;
const uint64_t kZipOffsetVersion = 4;
const uint64_t kZipOffsetFlags = 6;
const uint64_t kZipOffsetMethod = 8;
const uint64_t kZipOffsetCompressedSize = 18;
const uint64_t kZipOffsetUncompressedSize = 22;
const uint64_t kZipOffsetNameLength = 26;
const uint64_t kZipOffsetExtraLength = 28;
const uint16_t kZipMinVersion = 20;
// Bit 0 encrypted (inflation then fails), bits 1-2 the deflate level the
// writer used, which does not matter for reading; bit 3 (sizes in a trailing
// data descriptor) and everything above are refused.
const uint16_t kZipAcceptedFlags = 0x0007;
const uint16_t kZipMethodDeflate = 8;

// The plain form is recognised by this text near the start of the file.
const char kPlainMarker[] = "<RegisterDescription ";
const uint64_t kPlainMarkerLength = sizeof(kPlainMarker) - 1;  // 21
const uint64_t kPlainSniffLength = 99;

// Largest piece of input or output handed to zlib in one go (its counts are
// 32-bit).
const uint32_t kInflatePieceLimit = 0x40000000u;

// Largest piece for one memcpy, so no 64-bit count is narrowed to size_t.
const uint64_t kCopyPieceLimit = 0x40000000u;

uint64_t Min64(uint64_t a, uint64_t b) { return a < b ? a : b; }

void CopyBytes(uint8_t* destination, const uint8_t* source, uint64_t count) {
    while (count > 0) {
        const uint64_t piece = Min64(count, kCopyPieceLimit);
        memcpy(destination, source, static_cast<size_t>(piece));
        destination += piece;
        source += piece;
        count -= piece;
    }
}

// The header's uncompressed size + 1 in 32-bit arithmetic (the size the host
// is told, NUL included). Only for a header that passed IsZipLocalHeader.
uint32_t ZipUnpackedSizePlusOne(const uint8_t* data) {
    return static_cast<uint32_t>(LoadLittleEndian32(data + kZipOffsetUncompressedSize) + 1u);
}

}  // namespace

bool IsZipLocalHeader(const uint8_t* data, uint64_t length) noexcept {
    if (data == nullptr || length < kZipLocalHeaderSize) return false;
    return LoadLittleEndian32(data + kZipOffsetSignature) == kZipLocalSignature &&
           LoadLittleEndian16(data + kZipOffsetVersion) >= kZipMinVersion &&
           (LoadLittleEndian16(data + kZipOffsetFlags) & ~kZipAcceptedFlags) == 0 &&
           LoadLittleEndian16(data + kZipOffsetMethod) == kZipMethodDeflate;
}

DescriptionKind DetectDescriptionKind(const uint8_t* data, uint64_t length) noexcept {
    if (IsZipLocalHeader(data, length)) return kDescriptionZip;
    if (data == nullptr || length <= kPlainMarkerLength) return kDescriptionNone;

    // The marker counts only as text before the first NUL byte.
    char text[kPlainSniffLength + 1];
    const uint64_t limit = Min64(length, kPlainSniffLength);
    uint64_t used = 0;
    while (used < limit && data[used] != 0) {
        text[used] = static_cast<char>(data[used]);
        ++used;
    }
    text[used] = '\0';
    return strstr(text, kPlainMarker) != nullptr ? kDescriptionPlainXml : kDescriptionNone;
}

uint64_t GetZipEntryInfo(const uint8_t* data, uint64_t length, char* name, uint64_t nameSize,
                         uint32_t* unpackedSizePlusOne) noexcept {
    if (!IsZipLocalHeader(data, length)) return 0;
    const uint64_t nameLength = LoadLittleEndian16(data + kZipOffsetNameLength);

    if (name != nullptr && nameLength < nameSize) {
        // The caller may hand over only the first bytes of the file. A name
        // that runs past them is not guessed at or cut short: it is given as
        // empty, while the header's sizes stay valid and n + 1 is returned.
        if (nameLength > length - kZipLocalHeaderSize) {
            name[0] = '\0';
        } else {
            const uint8_t* source = data + kZipLocalHeaderSize;
            uint64_t copied = 0;
            while (copied < nameLength && source[copied] != 0) {
                name[copied] = static_cast<char>(source[copied]);
                ++copied;
            }
            // From an early NUL up to position n inclusive.
            memset(name + copied, 0, static_cast<size_t>(nameLength - copied + 1));
        }
    }
    if (unpackedSizePlusOne != nullptr) *unpackedSizePlusOne = ZipUnpackedSizePlusOne(data);
    return nameLength + 1;
}

bool InflateRawDeflate(const uint8_t* input, uint64_t inputLength, uint8_t* output, uint64_t outputCapacity,
                       uint32_t pieceLimit, uint64_t* produced) noexcept {
    uint64_t producedLocal = 0;
    if (produced == nullptr) produced = &producedLocal;
    *produced = 0;
    if (pieceLimit == 0 || (input == nullptr && inputLength > 0) ||
        (output == nullptr && outputCapacity > 0)) {
        return false;
    }

    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    stream.zalloc = Z_NULL;
    stream.zfree = Z_NULL;
    stream.opaque = Z_NULL;
    stream.next_in = Z_NULL;
    stream.avail_in = 0;
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;

    const uint8_t* nextInput = input;
    uint64_t inputLeft = inputLength;
    uint8_t* nextOutput = output;
    uint64_t outputLeft = outputCapacity;
    // Once output is full, zlib writes into this one byte instead: if a byte
    // lands here the result is larger than allowed. Running on with room for
    // one byte lets zlib reach the end of a stream whose data exactly fills
    // output (the final end-of-block code may still be unread).
    uint8_t overflowProbe = 0;
    bool probing = false;
    uint64_t givenOutput = 0;  // bytes of output handed to zlib so far

    bool ended = false;
    for (;;) {
        if (stream.avail_in == 0 && inputLeft > 0) {
            const uint32_t piece = static_cast<uint32_t>(Min64(inputLeft, pieceLimit));
            stream.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(nextInput));
            stream.avail_in = piece;
            nextInput += piece;
            inputLeft -= piece;
        }
        if (stream.avail_out == 0) {
            if (outputLeft > 0) {
                const uint32_t piece = static_cast<uint32_t>(Min64(outputLeft, pieceLimit));
                stream.next_out = reinterpret_cast<Bytef*>(nextOutput);
                stream.avail_out = piece;
                nextOutput += piece;
                outputLeft -= piece;
                givenOutput += piece;
            } else {
                stream.next_out = &overflowProbe;
                stream.avail_out = 1;
                probing = true;
            }
        }

        const int result = inflate(&stream, Z_NO_FLUSH);
        if (probing && stream.avail_out == 0) break;  // more output than allowed
        if (result == Z_STREAM_END) {
            ended = true;
            break;
        }
        if (result == Z_OK) continue;  // progress was made
        // Z_BUF_ERROR means no progress was possible. Input and output are
        // refilled before every call, so all input is taken: the stream stops
        // before its final block. Z_NEED_DICT (a preset dictionary, which raw
        // deflate cannot name), Z_DATA_ERROR, Z_MEM_ERROR and Z_STREAM_ERROR
        // are failures as well.
        break;
    }

    *produced = probing ? givenOutput : givenOutput - stream.avail_out;
    inflateEnd(&stream);
    return ended;
}

uint64_t InflateZipEntry(const uint8_t* data, uint64_t length, char* destination,
                         uint64_t destinationSize) noexcept {
    if (!IsZipLocalHeader(data, length)) return 0;
    const uint32_t unpackedSizePlusOne = ZipUnpackedSizePlusOne(data);
    if (destination == nullptr || destinationSize < unpackedSizePlusOne) return unpackedSizePlusOne;
    // An uncompressed size of 0xFFFFFFFF wraps to 0 above; the NUL needs room.
    if (destinationSize == 0) return 0;

    // The entry must lie within the given bytes. One that claims more than
    // is there is taken as damaged rather than inflated as far as it goes.
    const uint64_t dataOffset = kZipLocalHeaderSize + LoadLittleEndian16(data + kZipOffsetNameLength) +
                                LoadLittleEndian16(data + kZipOffsetExtraLength);
    const uint64_t compressedSize = LoadLittleEndian32(data + kZipOffsetCompressedSize);
    if (dataOffset > length || compressedSize > length - dataOffset) return 0;

    uint64_t inflated = 0;
    if (!InflateRawDeflate(data + dataOffset, compressedSize, reinterpret_cast<uint8_t*>(destination),
                           destinationSize - 1, kInflatePieceLimit, &inflated)) {
        return 0;
    }
    destination[inflated] = '\0';
    return inflated + 1;
}

uint64_t UnpackDescription(const uint8_t* data, uint64_t length, char* destination,
                           uint64_t destinationSize) noexcept {
    switch (DetectDescriptionKind(data, length)) {
        case kDescriptionZip: {
            if (destination == nullptr) return 0;
            // InflateZipEntry answers a destination below the header's size
            // with that size and writes nothing; here that is a failure.
            if (destinationSize < ZipUnpackedSizePlusOne(data)) return 0;
            return InflateZipEntry(data, length, destination, destinationSize);
        }
        case kDescriptionPlainXml:
            if (destination == nullptr || destinationSize == 0 || destinationSize - 1 < length) return 0;
            CopyBytes(reinterpret_cast<uint8_t*>(destination), data, length);
            destination[length] = '\0';
            return length + 1;
        case kDescriptionNone:
            break;
    }
    return 0;
}

}  // namespace zelvar
