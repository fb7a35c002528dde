// One host session against a camera, as the camera fuzzer and the seed
// generator run it: probe, XML IDs, XML description, register read and write,
// disconnect, all through the exports.
//
// The first kSessionHeaderSize bytes of an input choose how the host behaves;
// the rest is the camera's side (fuzz_serial.h).
//
//   byte 0   bit 0  ZELVARCLPROTOCOL_HANDLE_ALL set
//            bit 1  ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE set (value: byte 1 bits 5-7)
//            bit 2  first a cookie-only probe (null size pointer)
//            bit 3  probe with a null device ID buffer
//            bit 4  probe a second time with the cookie
//            bit 5  XML IDs buffer of byte 4's size instead of the size answered
//            bit 6  XML description buffer of the size answered + (int8) byte 5
//            bit 7  fetch the XML description twice
//   byte 1   bit 0  read a register, bit 1 write one
//            bit 2  register access before the XML calls instead of after
//            bit 3  a long (2000 characters) device ID template
//            bit 4  XML and register calls with a null ISerial
//            bits 5-7  value of ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE (kMaxBaudValues)
//   byte 2   the rate set GetSupportedBaudRates answers by default
//   byte 3   device ID buffer size of the first probe
//   byte 4   XML IDs buffer size (byte 0 bit 5)
//   byte 5   XML description buffer size change (byte 0 bit 6)
//   byte 6   timeout of every call, in units of 16 ms
//   byte 7   register address: mode in bits 5-7, k in bits 0-4 (RegisterAddress)
//   byte 8-11  r, a 32-bit value for the register address (little-endian)
//   byte 12-13 register access length, 0 to 2047 (little-endian, low 11 bits)
//   byte 14  every byte written by the register write
//   byte 15  bit 0  first XML description query with a null buffer and *size 0xFFFFFFFF
//            bit 1  register read with a null buffer
//            bit 2  XML and register calls with a cookie that no entry holds
//
// Host buffers are allocated with exactly the size the host names, so that
// AddressSanitizer reports a write or read one byte past it.
#ifndef ZELVAR_FUZZ_CAMERA_SESSION_H
#define ZELVAR_FUZZ_CAMERA_SESSION_H

#include <stddef.h>
#include <stdint.h>

#include "ZelvarCLProtocol.h"

namespace zfuzz {

const size_t kSessionHeaderSize = 16;

// Values of ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE, chosen by byte 1 bits 5-7.
extern const char* const kMaxBaudValues[8];

struct SessionConfig {
    bool handleAll;
    bool useMaxBaud;
    const char* maxBaudValue;
    bool cookieOnlyProbe;
    bool nullDeviceIdBuffer;
    bool secondProbe;
    bool xmlIdsSizeFromInput;
    bool xmlSizeFromInput;
    bool xmlTwice;
    bool registerRead;
    bool registerWrite;
    bool registersFirst;
    bool longTemplate;
    bool nullPortAfterProbe;
    bool xmlLargeQuery;
    bool nullRegisterBuffer;
    bool unknownCookie;
    uint32_t defaultRates;
    uint32_t deviceIdSize;
    uint32_t xmlIdsSize;
    int32_t xmlSizeChange;
    uint32_t timeoutMs;
    int64_t registerAddress;
    uint32_t registerLength;
    uint8_t writeFill;
};

SessionConfig DecodeSession(const uint8_t header[kSessionHeaderSize]);

// Mode (bits 5-7) and k (bits 0-4) of byte 7, r from bytes 8-11:
// 0: 0x704 - k   1: r   2: 0x9000 + k   3: r sign-extended   4: r << 16 | k
// 5: r << 32 | r   6: 0x700 + k   7: INT64_MAX - k (chunks wrap past it)
int64_t RegisterAddress(uint8_t selector, uint32_t r);

// Installs the checking log callback (threshold 0: every message) and makes
// the driver's waits return at once. Idempotent.
void InstallHostHooks();

// Sets or clears the two environment variables for the session.
void ApplyEnvironment(const SessionConfig& config);

// Runs the session over the port and disconnects what it probed.
void RunSession(ISerial* port, const SessionConfig& config);

}  // namespace zfuzz

#endif
