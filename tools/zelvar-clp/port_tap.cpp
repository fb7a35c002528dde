/*
 * Wraps another port, passing calls to inner_ while recording byte totals, the rates set and the
 * rates at which data arrived. SetBaudRate stores the current rate, which ReadBytes then marks as
 * answered. Once an interruption is recorded, reads and writes are refused unless restoring_ is
 * set, while rate changes still go through.
 */
#include "port_tap.h"

#include "platform.h"

namespace zclp {

namespace {

uint32_t Little32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// A read response (BFS, header 0x10 to 0x17, length) whose data begin with a
// ZIP local file header: the entry's length on the camera.
uint64_t ZipEntryLength(const uint8_t* bytes, uint32_t count) {
    // Three response bytes and the 30 fixed bytes of a ZIP local header must be present, and the
    // response's own length must cover that header.
    if (count < 3 + 30 || bytes[0] != 0x01 || (bytes[1] & 0xF8) != 0x10 || bytes[2] < 30) return 0;
    const uint8_t* header = bytes + 3;
    if (header[0] != 'P' || header[1] != 'K' || header[2] != 3 || header[3] != 4) return 0;
    const uint64_t nameLength = header[26] | (header[27] << 8);
    const uint64_t extraLength = header[28] | (header[29] << 8);
    // Offset 18 holds the compressed size: an 8-byte name, no extra field and 1000 data bytes give
    // 1038.
    return 30 + nameLength + extraLength + Little32(header + 18);
}

}  // namespace

int32_t CLP_CALL TapPort::ReadBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) {
    if (!restoring_ && InterruptStatus() != 0) return kPortInterrupted;
    const int32_t result = inner_.ReadBytes(buffer, count, timeoutMs);
    if (result == 0 && count != nullptr && *count > 0) {
        bytesRead_ += *count;
        answered_ |= rate_;
        // The first entry recognised fixes the length; later responses are not examined.
        if (zipEntryBytes_ == 0) zipEntryBytes_ = ZipEntryLength(buffer, *count);
        if (observer_) observer_();
    }
    return result;
}

int32_t CLP_CALL TapPort::WriteBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) {
    if (!restoring_ && InterruptStatus() != 0) return kPortInterrupted;
    // Saved first, because the inner port may overwrite *count.
    const uint32_t asked = count != nullptr ? *count : 0;
    const int32_t result = inner_.WriteBytes(buffer, count, timeoutMs);
    if (result == 0 && asked > 0) {
        bytesWritten_ += asked;  // success means the whole buffer went out
        if (observer_) observer_();
    }
    return result;
}

int32_t CLP_CALL TapPort::GetSupportedBaudRates(uint32_t* rates) { return inner_.GetSupportedBaudRates(rates); }

int32_t CLP_CALL TapPort::SetBaudRate(uint32_t rate) {
    const int32_t result = inner_.SetBaudRate(rate);
    // A refused rate leaves the records as they were.
    if (result == 0) {
        rate_ = rate;
        tried_ |= rate;
        if (rate > fastest_) fastest_ = rate;
        SetLinkRateForExit(rate);
    }
    return result;
}

}  // namespace zclp
