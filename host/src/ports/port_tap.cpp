#include "zelvar/host/port_tap.h"

#include "zelvar/host/interruption.h"
#include "zelvar/host/platform.h"

namespace zelvar::host {

namespace {

uint32_t Little32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// A read response (BFS, header 0x10 to 0x17, length) whose data begin with a
// ZIP local file header: the entry's length on the camera.
uint64_t ZipEntryLength(const uint8_t* bytes, uint32_t count) {
    if (count < 3 + 30 || bytes[0] != 0x01 || (bytes[1] & 0xF8) != 0x10 || bytes[2] < 30) return 0;
    const uint8_t* header = bytes + 3;
    if (header[0] != 'P' || header[1] != 'K' || header[2] != 3 || header[3] != 4) return 0;
    const uint64_t nameLength = header[26] | (header[27] << 8);
    const uint64_t extraLength = header[28] | (header[29] << 8);
    return 30 + nameLength + extraLength + Little32(header + 18);
}

// A write command frame (BFS, header with opcode 0, length, address, data) whose
// data cover the baud register 0x704: the link-rate bit of the code it
// writes there, or 0.
uint32_t RateWritten(const uint8_t* bytes, uint32_t count) {
    if (count < 3 || bytes[0] != 0x01 || (bytes[1] >> 3) != 0) return 0;
    const uint32_t addressLength = ((bytes[1] & 0x03u) + 1u) * 2u;
    const uint32_t length = bytes[2];
    if (count < 3 + addressLength + length) return 0;
    uint64_t address = 0;
    for (uint32_t i = 0; i < addressLength; ++i) address |= static_cast<uint64_t>(bytes[3 + i]) << (8 * i);
    if (address > zelvar::common::kBaudCodeRegister || zelvar::common::kBaudCodeRegister - address >= length) return 0;
    return zelvar::common::LinkBitOfCode(bytes[3 + addressLength + (zelvar::common::kBaudCodeRegister - address)]);
}

}  // namespace

TapPort::TapPort(Port& inner, std::function<void(uint32_t linkBit)> onRate)
    : inner_(inner), rate_(inner.OpeningRate()), fastest_(rate_), tried_(rate_), onRate_(std::move(onRate)) {
    if (onRate_) onRate_(rate_);
}

int32_t CLP_CALL TapPort::ReadBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) {
    if (!restoring_ && InterruptStatus() != 0) return Refuse();
    const int32_t result = inner_.ReadBytes(buffer, count, timeoutMs);
    if (result == 0 && count != nullptr && *count > 0) {
        bytesRead_ += *count;
        answered_ |= rate_;
        if (zipEntryBytes_ == 0) zipEntryBytes_ = ZipEntryLength(buffer, *count);
        if (observer_) observer_();
    }
    return result;
}

int32_t CLP_CALL TapPort::WriteBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) {
    if (!restoring_ && InterruptStatus() != 0) return Refuse();
    const uint32_t asked = count != nullptr ? *count : 0;
    // From the moment a new rate goes out, the camera may be at either.
    const uint32_t newRate = buffer != nullptr ? RateWritten(buffer, asked) : 0;
    if (newRate != 0) SetLinkRateForExit(rate_ | newRate);
    const int32_t result = inner_.WriteBytes(buffer, count, timeoutMs);
    if (result == 0 && asked > 0) {
        bytesWritten_ += asked;  // success means the whole buffer went out
        if (observer_) observer_();
    }
    return result;
}

int32_t CLP_CALL TapPort::GetSupportedBaudRates(uint32_t* rates) { return inner_.GetSupportedBaudRates(rates); }

int32_t CLP_CALL TapPort::SetBaudRate(uint32_t rate) {
    // A rate change that ends a frame transaction (the camera acknowledged a
    // new rate) still happens; once a read or write was refused, the line
    // stays at the camera's rate until the tool puts both back.
    if (!restoring_ && refused_) return kPortInterrupted;
    const int32_t result = inner_.SetBaudRate(rate);
    if (result == 0) {
        rate_ = rate;
        tried_ |= rate;
        if (rate > fastest_) fastest_ = rate;
        SetLinkRateForExit(rate);
        if (onRate_) onRate_(rate);
    }
    return result;
}

void TapPort::DrainCutShortAnswer() {
    if (drained_) return;
    drained_ = true;
    for (int quiet = 0; quiet < 200; ++quiet) {
        uint8_t scratch[256];
        uint32_t got = sizeof(scratch);
        if (ReadBytes(scratch, &got, 50) != 0 || got == 0) break;
    }
}

}  // namespace zelvar::host
