/*
 * Splits a register transfer into frames and runs them in order, stopping at the first one that
 * fails. Reads and writes share one recovery rule: if a frame ends in CLP_ERR_NO_DATA or
 * CLP_ERR_INVALID_ACK, the link rate is detected again and the same frame is repeated. Frames
 * already done are not undone, so a failed call can leave part of the buffer or of the registers
 * changed.
 */
#include "register_access.h"

#include "core/log.h"
#include "protocol/baud.h"
#include "protocol/frame.h"
#include "protocol/transaction.h"

namespace zelvar {

namespace {

// CLP_ERR_NAK is left out, so a frame the camera refuses costs no rate detection.
bool IsRetryable(int32_t result) { return result == CLP_ERR_NO_DATA || result == CLP_ERR_INVALID_ACK; }

int64_t ChunkSize(int64_t length, int64_t done) {
    const int64_t left = length - done;
    // A length of 600 is cut into 255, 255 and 90.
    return left < static_cast<int64_t>(kMaxFrameData) ? left : static_cast<int64_t>(kMaxFrameData);
}

}  // namespace

int32_t ReadRegister(ISerial* port, uint32_t cookie, int64_t address, uint8_t* buffer, int64_t length,
                     uint32_t timeoutMs) {
    LogMessage(kLogTrace,
               "ReadRegister (ISerial=" ZELVAR_FMT_PTR "; Cookie=%#x; Address=" ZELVAR_FMT_X64
               "; Size=" ZELVAR_FMT_I64 ", TimeOut=%u)...",
               LogPointer(port), cookie, address, length, timeoutMs);
    if (port == nullptr) return CLP_ERR_INVALID_POINTER;
    int64_t done = 0;
    bool retryAllowed = true;
    int32_t result = 0;
    // A length of zero or less skips the loop and returns 0 without using the port, even when the
    // buffer is null.
    while (done < length) {
        const int64_t chunk = ChunkSize(length, done);
        if (buffer == nullptr) {
            result = CLP_ERR_INVALID_PARAM;
            break;
        }
        // Addresses wrap as 64-bit register addresses do.
        const int64_t chunkAddress = static_cast<int64_t>(static_cast<uint64_t>(address) + static_cast<uint64_t>(done));
        result = ReadRegisterFrame(port, cookie, chunkAddress, buffer + done, chunk, timeoutMs);
        if (IsRetryable(result) && retryAllowed) {
            // Spent for the whole call, not for this chunk: a later chunk that fails in the same
            // way ends the transfer.
            retryAllowed = false;
            // If no rate is found, the error of the first attempt stands.
            if (DetectBaudRate(port, cookie) != 0) {
                result = ReadRegisterFrame(port, cookie, chunkAddress, buffer + done, chunk, timeoutMs);
            }
        }
        if (result != 0) break;
        done += chunk;
    }
    if (result != 0) {
        LogMessage(kLogError,
                   "Error reading register (Cookie=%#x; Address=" ZELVAR_FMT_X64
                   "; res=%i, bytesRead=" ZELVAR_FMT_I64 ") ",
                   cookie, address, result, done);
    }
    return result;
}

int32_t WriteRegister(ISerial* port, uint32_t cookie, int64_t address, const uint8_t* data, int64_t length,
                      uint32_t timeoutMs, LinkTrack* track) {
    LogMessage(kLogTrace,
               "WriteRegister (ISerial=" ZELVAR_FMT_PTR "; Cookie=%#x; Address=" ZELVAR_FMT_X64
               "; Size=" ZELVAR_FMT_I64 ", TimeOut=%u)...",
               LogPointer(port), cookie, address, length, timeoutMs);
    if (port == nullptr) return CLP_ERR_INVALID_POINTER;
    int64_t done = 0;
    int64_t chunkIndex = 0;
    bool retryAllowed = true;
    int32_t result = 0;
    uint32_t timeout = timeoutMs;
    while (done < length) {
        const int64_t chunk = ChunkSize(length, done);
        // From the second chunk on, every frame gets twice the timeout.
        if (chunkIndex == 1) timeout = timeoutMs * 2u;
        const int64_t chunkAddress = static_cast<int64_t>(static_cast<uint64_t>(address) + static_cast<uint64_t>(done));
        // Null is passed on without an offset, so that WriteRegisterFrame recognises and refuses
        // it.
        const uint8_t* chunkData = data != nullptr ? data + done : nullptr;
        result = WriteRegisterFrame(port, cookie, chunkAddress, chunkData, chunk, timeout, track);
        if (IsRetryable(result) && retryAllowed) {
            retryAllowed = false;
            const uint32_t detected = DetectBaudRate(port, cookie);
            if (track != nullptr) {
                // Recorded before the retry, because a repeated baud write updates the same track
                // again. A detected rate also settles which rate the camera took; with none found,
                // that doubt remains and unanswered keeps its value.
                track->linkRate = detected;
                if (detected != 0) track->unanswered = false;
            }
            if (detected != 0) {
                result = WriteRegisterFrame(port, cookie, chunkAddress, chunkData, chunk, timeout, track);
            }
        }
        if (result != 0) break;
        done += chunk;
        ++chunkIndex;
    }
    if (result != 0) {
        LogMessage(kLogError,
                   "Error writing register (Cookie=%#x; Address=" ZELVAR_FMT_X64
                   "; res=%i, bytesWritten=" ZELVAR_FMT_I64 ") ",
                   cookie, address, result, done);
    }
    return result;
}

int32_t ReadStringRegister(ISerial* port, uint32_t cookie, int64_t address, uint8_t* buffer, int64_t length,
                           uint32_t timeoutMs) {
    const int32_t result = ReadRegister(port, cookie, address, buffer, length, timeoutMs);
    if (result != 0) return result;
    // The length bounds the loop as well as the NUL, so text that fills the register ends at the
    // end of the buffer.
    for (int64_t i = 8; i < length && buffer[i] != 0; ++i) {
        if (buffer[i] == '#') buffer[i] = '_';
    }
    return 0;
}

}  // namespace zelvar
