// FuzzSerial: a host port whose every answer comes from the fuzz input.
//
// The input after the session header (camera_session.h) is a stream of
// answer records, taken in the order the driver calls the port:
//
//   ReadBytes always takes one control byte c, then data bytes:
//     0x00-0xF9  deliver min(c, asked) bytes
//     0xFA, 0xFF fail; the next byte chooses the code (PortCodeFromByte)
//     0xFB       next byte e; deliver the asked bytes but report asked + 1 + e
//     0xFC       next two bytes (little-endian) are the count, cut to asked
//     0xFD, 0xFE deliver all asked bytes
//   The delivered bytes follow the control bytes. When the stream holds fewer,
//   the port delivers what is left.
//
//   WriteBytes, GetSupportedBaudRates and SetBaudRate only look at the next
//   byte and take it only when it is meant for them:
//     0xFF       fail; the next byte chooses the code
//     0xFE       GetSupportedBaudRates only: the next byte is the rate set
//     otherwise  success without taking anything (GetSupportedBaudRates then
//                answers the session's default set)
//
// Once the stream is used up every read succeeds with 0 bytes (the camera is
// silent), and the other operations succeed. So every run ends: the driver
// gives up after a bounded number of silent answers.
//
// The port also holds the driver to its side of the interface: every buffer
// must be addressable for the count given, every frame sent must be a
// well-formed command frame, the supported-rate cell must be preset to 0 and
// every rate set must be one link-rate bit. A breach aborts with a message,
// so libFuzzer records the input.
#ifndef ZELVAR_FUZZ_FUZZ_SERIAL_H
#define ZELVAR_FUZZ_FUZZ_SERIAL_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "ZelvarCLProtocol.h"

namespace zfuzz {

const uint8_t kReadFail = 0xFA;
const uint8_t kReadOverclaim = 0xFB;
const uint8_t kReadCount16 = 0xFC;
const uint8_t kReadAll = 0xFD;
const uint8_t kMaxLiteralCount = 0xF9;
const uint8_t kRatesMarker = 0xFE;
const uint8_t kFailMarker = 0xFF;

// 0x00-0x7F: -1 to -128; 0x80-0xFD: 1 to 126; 0xFE: -10004; 0xFF: -30216.
int32_t PortCodeFromByte(uint8_t value);
// The byte for a code, or 0 (code -1) when the code has none.
uint8_t ByteFromPortCode(int32_t code);

enum class PortOp : uint8_t { Read, Write, GetSupportedBaudRates, SetBaudRate };

// One port call as FuzzSerial answered it (kept only when recording is on).
struct FuzzPortCall {
    PortOp op;
    uint32_t asked;              // Read: *count on entry; Write: bytes sent
    uint32_t returned;           // Read: *count on return
    uint32_t rate;               // SetBaudRate: argument; GetSupportedBaudRates: answer
    int32_t result;
    std::vector<uint8_t> bytes;  // Write: bytes sent; Read: bytes delivered
};

// Aborts with the message and a stack trace.
[[noreturn]] void ReportFault(const char* what);

class FuzzSerial final : public ISerial {
public:
    FuzzSerial(const uint8_t* answers, size_t size, uint32_t defaultRates)
        : data_(answers), size_(size), defaultRates_(defaultRates) {}
    FuzzSerial(const FuzzSerial&) = delete;
    FuzzSerial& operator=(const FuzzSerial&) = delete;
    ~FuzzSerial() = default;

    int32_t CLP_CALL ReadBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override;
    int32_t CLP_CALL WriteBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override;
    int32_t CLP_CALL GetSupportedBaudRates(uint32_t* rates) override;
    int32_t CLP_CALL SetBaudRate(uint32_t rate) override;

    void SetRecording(bool on) { recording_ = on; }
    const std::vector<FuzzPortCall>& Calls() const { return calls_; }
    size_t Remaining() const { return size_ - position_; }

private:
    bool Empty() const { return position_ >= size_; }
    uint8_t Take() { return Empty() ? 0 : data_[position_++]; }
    void Record(FuzzPortCall call);

    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    uint32_t defaultRates_;
    bool recording_ = false;
    std::vector<FuzzPortCall> calls_;
};

// True when bytes[0, count) is a command frame as the camera accepts it.
bool IsWellFormedCommandFrame(const uint8_t* bytes, uint32_t count);

}  // namespace zfuzz

#endif
