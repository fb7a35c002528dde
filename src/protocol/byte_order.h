// Explicit little-endian loads and stores on byte arrays.
#ifndef ZELVAR_PROTOCOL_BYTE_ORDER_H
#define ZELVAR_PROTOCOL_BYTE_ORDER_H

#include <stdint.h>

namespace zelvar {

// The bytes promote to int before the shift, so bytes 0x34 0x12 give 0x1234.
inline uint16_t LoadLittleEndian16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline uint32_t LoadLittleEndian32(const uint8_t* bytes) {
    // Each byte becomes unsigned before it is shifted; as an int, a top byte of 0x80 or more would
    // be shifted into the sign bit.
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

inline uint64_t LoadLittleEndian64(const uint8_t* bytes) {
    return static_cast<uint64_t>(LoadLittleEndian32(bytes)) |
           (static_cast<uint64_t>(LoadLittleEndian32(bytes + 4)) << 32);
}

inline void StoreLittleEndian64(uint8_t* bytes, uint64_t value) {
    // The value 0x0102 is stored as 02 01 and six zero bytes.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace zelvar

#endif
