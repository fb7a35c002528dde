/*
 * Answers the driver's port calls from one byte stream with a single read position, so the order
 * of the calls decides which bytes each one gets. A call first checks the driver's arguments, and
 * a breach ends the process through ReportFault before any byte is taken. It then takes control
 * bytes, turns a failure byte into a port code, or gives its answer. A copy of the call goes to
 * Record, which drops it unless recording is on.
 */
#include "fuzz_serial.h"

#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

namespace zfuzz {

namespace {

const uint8_t kBfs = 0x01;
const uint8_t kBfe = 0x03;
const uint8_t kBccFlag = 0x04;

// The driver hands the port a buffer of `size` bytes: all of them must be
// addressable, whatever the port then reads or writes.
void CheckAddressable(const char* operation, const void* buffer, uint32_t size) {
    // With a count of 0 the pointer is not looked at, so a null buffer passes.
    if (size == 0) return;
    if (buffer == nullptr) {
        fprintf(stderr, "%s: null buffer for %u bytes\n", operation, size);
        ReportFault("port buffer is null");
    }
    // The whole range is tested before any copy, so a short buffer is caught even when the answer
    // delivers few bytes.
    void* bad = __asan_region_is_poisoned(const_cast<void*>(buffer), size);
    if (bad != nullptr) {
        fprintf(stderr, "%s: buffer %p of %u bytes is not addressable at %p\n", operation, buffer, size, bad);
        __asan_describe_address(bad);
        ReportFault("port buffer smaller than the count given");
    }
}

}  // namespace

void ReportFault(const char* what) {
    fprintf(stderr, "==FUZZ FAULT== %s\n", what);
    __sanitizer_print_stack_trace();
    fflush(stderr);
    abort();
}

int32_t PortCodeFromByte(uint8_t value) {
    if (value == 0xFE) return CLP_ERR_NO_DATA;
    if (value == 0xFF) return CLP_ERR_INVALID_ACK;
    // 0x80 gives 128 - 127 = 1 and 0xFD gives 126. 0xFE and 0xFF must be handled first, or they
    // would come out as 127 and 128.
    if (value >= 0x80) return static_cast<int32_t>(value) - 0x7F;
    // 0x00 gives -1 and 0x7F gives -128. No byte gives 0, so a chosen failure can't read as
    // success.
    return -(static_cast<int32_t>(value) + 1);
}

uint8_t ByteFromPortCode(int32_t code) {
    if (code == CLP_ERR_NO_DATA) return 0xFE;
    if (code == CLP_ERR_INVALID_ACK) return 0xFF;
    if (code >= 1 && code <= 126) return static_cast<uint8_t>(code + 0x7F);
    if (code <= -1 && code >= -128) return static_cast<uint8_t>(-code - 1);
    return 0;
}

bool IsWellFormedCommandFrame(const uint8_t* bytes, uint32_t count) {
    // Seven is the shortest frame: start, header, length, two address bytes, check byte and end.
    // The test also makes bytes[1] and bytes[2] readable.
    if (count < 7 || bytes[0] != kBfs) return false;
    const uint8_t header = bytes[1];
    const int opcode = header >> 3;
    if (opcode > 1 || (header & kBccFlag) == 0) return false;
    const uint32_t addressLength = (static_cast<uint32_t>(header & 0x03) + 1) * 2;
    const uint32_t n = bytes[2];
    if (opcode == 1 && n == 0) return false;  // a read asks for 1 to 255 bytes
    // Only opcode 0 carries n data bytes. With a 4-byte address and n = 4, payloadEnd is 3 + 4 + 4
    // = 11 and count must be 13.
    const uint32_t payloadEnd = 3 + addressLength + (opcode == 0 ? n : 0);
    if (count != payloadEnd + 2) return false;
    uint8_t bcc = 0;
    // The check byte covers header to last payload byte, without the start byte.
    for (uint32_t i = 1; i < payloadEnd; ++i) bcc ^= bytes[i];
    return bytes[payloadEnd] == bcc && bytes[payloadEnd + 1] == kBfe;
}

void FuzzSerial::Record(FuzzPortCall call) {
    if (recording_) calls_.push_back(std::move(call));
}

int32_t CLP_CALL FuzzSerial::ReadBytes(uint8_t* buffer, uint32_t* count, uint32_t /*timeoutMs*/) {
    if (count == nullptr) ReportFault("ReadBytes: null count");
    const uint32_t asked = *count;
    CheckAddressable("ReadBytes", buffer, asked);

    FuzzPortCall call{PortOp::Read, asked, 0, 0, 0, {}};
    if (Empty()) {
        *count = 0;
        Record(std::move(call));
        return 0;
    }
    const uint8_t control = Take();
    uint32_t deliver = 0;
    uint32_t reported = 0;
    bool overclaim = false;
    switch (control) {
        case kReadFail:
        case kFailMarker:
            call.result = PortCodeFromByte(Take());
            Record(std::move(call));
            return call.result;
        case kReadOverclaim:
            // Asked for 16 with a next byte of 3, the count becomes 20 while at most 16 bytes are
            // written.
            reported = asked + 1 + Take();
            overclaim = true;
            deliver = asked;
            break;
        case kReadCount16: {
            // Separate statements fix the order of the two takes; within one expression it would
            // be unspecified.
            const uint32_t low = Take();
            const uint32_t high = Take();
            deliver = low | (high << 8);
            break;
        }
        case kReadAll:
        case kRatesMarker:
            deliver = asked;
            break;
        default:
            deliver = control;
            break;
    }
    if (deliver > asked) deliver = asked;
    // Asked 8, control 20 and 5 bytes left deliver 5. This keeps position_ from passing size_,
    // which Remaining needs to avoid wrapping.
    if (deliver > Remaining()) deliver = static_cast<uint32_t>(Remaining());
    if (deliver > 0) memcpy(buffer, data_ + position_, deliver);
    position_ += deliver;
    *count = overclaim ? reported : deliver;
    call.returned = *count;
    if (recording_) call.bytes.assign(buffer, buffer + deliver);
    Record(std::move(call));
    return 0;
}

int32_t CLP_CALL FuzzSerial::WriteBytes(uint8_t* buffer, uint32_t* count, uint32_t /*timeoutMs*/) {
    if (count == nullptr) ReportFault("WriteBytes: null count");
    const uint32_t size = *count;
    CheckAddressable("WriteBytes", buffer, size);
    // The frame is checked before the failure marker, so a malformed one aborts even when the
    // write was going to fail.
    if (!IsWellFormedCommandFrame(buffer, size)) {
        fprintf(stderr, "WriteBytes: %u bytes:", size);
        for (uint32_t i = 0; i < size && i < 32; ++i) fprintf(stderr, " %02X", buffer[i]);
        fprintf(stderr, "\n");
        ReportFault("WriteBytes: not a well-formed command frame");
    }
    FuzzPortCall call{PortOp::Write, size, 0, 0, 0, {}};
    if (recording_) call.bytes.assign(buffer, buffer + size);
    if (!Empty() && data_[position_] == kFailMarker) {
        ++position_;
        call.result = PortCodeFromByte(Take());
    }
    const int32_t result = call.result;
    Record(std::move(call));
    return result;
}

int32_t CLP_CALL FuzzSerial::GetSupportedBaudRates(uint32_t* rates) {
    if (rates == nullptr) ReportFault("GetSupportedBaudRates: null out-value");
    if (*rates != 0) ReportFault("GetSupportedBaudRates: out-value not preset to 0");
    FuzzPortCall call{PortOp::GetSupportedBaudRates, 0, 0, 0, 0, {}};
    if (!Empty() && data_[position_] == kFailMarker) {
        ++position_;
        // A marker that is the stream's last byte makes Take give 0, hence code -1.
        call.result = PortCodeFromByte(Take());
        const int32_t result = call.result;
        Record(std::move(call));
        return result;  // the out-value is left as the caller preset it
    }
    uint32_t answer = defaultRates_;
    if (!Empty() && data_[position_] == kRatesMarker) {
        ++position_;
        answer = Take();
    }
    *rates = answer;
    call.rate = answer;
    Record(std::move(call));
    return 0;
}

int32_t CLP_CALL FuzzSerial::SetBaudRate(uint32_t rate) {
    // rate & (rate - 1) clears the lowest set bit: 0x10 leaves 0 and passes, 0x18 leaves 0x10 and
    // aborts.
    if (rate == 0 || rate > 0x80 || (rate & (rate - 1)) != 0) {
        fprintf(stderr, "SetBaudRate(%#x)\n", rate);
        ReportFault("SetBaudRate: not one link-rate bit");
    }
    FuzzPortCall call{PortOp::SetBaudRate, 0, 0, rate, 0, {}};
    if (!Empty() && data_[position_] == kFailMarker) {
        ++position_;
        call.result = PortCodeFromByte(Take());
    }
    const int32_t result = call.result;
    Record(std::move(call));
    return result;
}

}  // namespace zfuzz
