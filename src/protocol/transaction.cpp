/*
 * Runs one command frame and its answer over the serial port. A read sends the command, waits for
 * the ACK byte, gathers the response and copies its data out only after the checks have passed. A
 * write waits for the ACK alone, but one that covers the baud code register also moves the port to
 * the new rate once the camera has accepted it. Failures while waiting for answer bytes mostly
 * flush the port, so that late bytes are not taken for the answer to the next command. The port
 * must not be null in either transaction.
 */
#include "transaction.h"

#include <string.h>

#include "core/log.h"
#include "platform/platform.h"
#include "protocol/baud.h"
#include "protocol/frame.h"

namespace zelvar {

void FlushPort(ISerial* port) {
    if (port == nullptr) return;
    LogMessage(kLogInfo, "Flushing port (This will cause a timeout!) (ISerial=" ZELVAR_FMT_PTR ")...",
               LogPointer(port));
    uint8_t scratch[kFrameBufferSize];
    uint32_t count = sizeof(scratch);
    // Result and count are ignored: the bytes are thrown away, and a timeout is the normal end
    // when the line is quiet.
    port->ReadBytes(scratch, &count, kFlushTimeoutMs);
}

int32_t ReadRegisterFrame(ISerial* port, uint32_t cookie, int64_t address, uint8_t* buffer, int64_t size,
                          uint32_t timeoutMs) {
    // The range is checked before the cast to one byte, where a size of 256 would turn into 0.
    if (size <= 0 || size > static_cast<int64_t>(kMaxFrameData)) return CLP_ERR_INVALID_PARAM;

    FrameBuffer command;
    BuildCommandFrame(command, kOpcodeRead, address, static_cast<uint8_t>(size));
    AddBcc(command);
    uint32_t count = static_cast<uint32_t>(FrameLength(command));
    int32_t result = port->WriteBytes(command.bytes, &count, timeoutMs);
    if (result != 0) {
        LogMessage(kLogError,
                   "ReadRegisterFrame: error writing command frame (Cookie=%#x; Address=" ZELVAR_FMT_X64
                   "; res=%i)",
                   cookie, address, result);
        return result;
    }

    // Zero is neither ACK nor NAK, so the start value cannot pass for an answer.
    uint8_t ack[1] = {0};
    count = 1;
    result = port->ReadBytes(ack, &count, timeoutMs);
    if (result != 0) {
        LogMessage(kLogError,
                   "ReadRegisterFrame: error reading ACK/NAK (Cookie=%#x; Address=" ZELVAR_FMT_X64
                   "; res=%i)",
                   cookie, address, result);
        FlushPort(port);
        return result;
    }
    if (count != 1) {
        LogMessage(kLogError, "ReadRegisterFrame: error missing ACK (Cookie=%#x; Address=" ZELVAR_FMT_X64 ")",
                   cookie, address);
        FlushPort(port);
        return CLP_ERR_NO_ACK;
    }
    if (ack[0] != kAck) {
        LogMessage(kLogError,
                   "ReadRegisterFrame: error ack value != ACK (Cookie=%#x; Address=" ZELVAR_FMT_X64
                   "; val=%u)",
                   cookie, address, static_cast<uint32_t>(ack[0]));
        FlushPort(port);
        // The two results are kept apart because ReadRegister redetects the link rate for
        // CLP_ERR_INVALID_ACK but not for CLP_ERR_NAK.
        return ack[0] == kNak ? CLP_ERR_NAK : CLP_ERR_INVALID_ACK;
    }

    FrameBuffer response;
    memset(response.bytes, 0, sizeof(response.bytes));
    // The command always carries a BCC, so the response is size + 5 bytes.
    const uint32_t expected = static_cast<uint32_t>(size) + 4 + (FrameHasBcc(command) ? 1 : 0);
    uint32_t received = 0;
    // The port may deliver the response in pieces. Each read gets the full timeout, so the whole
    // response can take longer than timeoutMs.
    while (received < expected) {
        const uint32_t remaining = expected - received;
        count = remaining;
        result = port->ReadBytes(response.bytes + received, &count, timeoutMs);
        if (result != 0) {
            LogMessage(kLogError,
                       "ReadRegisterFrame: Error reading response data (Cookie=%#x; Address=" ZELVAR_FMT_X64
                       "; BytesRemaining=%u; res=%i)",
                       cookie, address, remaining, result);
            FlushPort(port);
            return result;
        }
        if (count == 0) {
            LogMessage(
                kLogError,
                "ReadRegisterFrame: Error reading response data. BytesRead returned is 0! (Cookie=%#x; "
                "Address=" ZELVAR_FMT_X64 "; BytesRemaining=%u; res=%i)",
                cookie, address, remaining, 0);
            FlushPort(port);
            return CLP_ERR_NO_DATA;
        }
        // A port that claims more than asked is held to what was asked.
        if (count > remaining) count = remaining;
        received += count;
    }

    // Tested before IsValidFrame, which accepts a frame without the flag and then compares no
    // check byte.
    if (FrameHasBcc(response) != FrameHasBcc(command)) {
        LogMessage(kLogError,
                   "ReadRegisterFrame: Response is missing BCC (Cookie=%#x; Address=" ZELVAR_FMT_X64 ")",
                   cookie, address);
        return CLP_ERR_MISSING_BCC;
    }
    if (!IsValidFrame(response)) {
        LogMessage(kLogError,
                   "ReadRegisterFrame: Response data is invalid (most likely BCC check failed) (Cookie=%#x; "
                   "Address=" ZELVAR_FMT_X64 ")",
                   cookie, address);
        return CLP_ERR_INVALID_FRAME;
    }
    // IsValidFrame only shows that the frame agrees with its own length byte. This ties that
    // length to the request, so the copy below takes only data the frame carries.
    if (response.bytes[2] != static_cast<uint8_t>(size)) {
        LogMessage(kLogError,
                   "ReadRegisterFrame: Response data has invalid size. (Cookie=%#x; Address=" ZELVAR_FMT_X64
                   "; BufferSize=" ZELVAR_FMT_I64 "; FrameDataLen=%u)",
                   cookie, address, size, static_cast<uint32_t>(response.bytes[2]));
        return CLP_ERR_INVALID_DATA_LENGTH;
    }
    // Only a read response carries data; a well-formed frame in a command's
    // form is refused without copying.
    if (FrameOpcode(response) != kOpcodeReadResponse) {
        LogMessage(kLogError,
                   "ReadRegisterFrame: Response has unexpected opcode (Cookie=%#x; Address=" ZELVAR_FMT_X64
                   "; Header=%#x)",
                   cookie, address, static_cast<uint32_t>(response.bytes[1]));
        return CLP_ERR_UNEXPECTED_OPCODE;
    }
    // DataField is not null here: the opcode is a read response and the length is at least 1.
    memcpy(buffer, DataField(response), static_cast<size_t>(size));
    return 0;
}

int32_t WriteRegisterFrame(ISerial* port, uint32_t cookie, int64_t address, const uint8_t* data, int64_t size,
                           uint32_t timeoutMs, LinkTrack* track) {
    if (data == nullptr || size < 0 || size > static_cast<int64_t>(kMaxFrameData)) return CLP_ERR_INVALID_PARAM;
    // Nothing to move: no frame is sent.
    if (size == 0) return 0;

    uint32_t rate = 0;
    uint8_t newBaudCode = 0;
    // The distance to the baud register, in unsigned arithmetic: it cannot
    // overflow for any address at or below the register.
    if (address <= kBaudCodeRegister) {
        const uint64_t offset = static_cast<uint64_t>(kBaudCodeRegister) - static_cast<uint64_t>(address);
        // With the register at 0x704, a write of 8 bytes at 0x700 has offset 4 and the code in
        // data[4]; a write of 4 bytes there ends just before the register.
        if (static_cast<uint64_t>(size) > offset) newBaudCode = data[offset];
    }
    // A zero byte written to the register is handled like a write that does not reach it: the port
    // keeps its rate.
    if (newBaudCode != 0) {
        rate = LinkRateForCameraCode(newBaudCode);
        LogMessage(kLogInfo, "WriteRegisterFrame: Baudrate change in write detected (Cookie=%#x; new baud rate = %#x)",
                   cookie, rate);
        uint32_t supported = 0;
        // Checked before anything is sent, since a camera switched to a rate the port cannot run
        // at would be out of reach.
        if (rate == 0 || port->GetSupportedBaudRates(&supported) != 0 || (supported & rate) == 0) {
            LogMessage(kLogError,
                       "WriteRegisterFrame: Unsupported Baudrate in write detected (Cookie=%#x; supported baud "
                       "rates=%#x)",
                       cookie, supported);
            return CLP_ERR_BAUD_NOT_SUPPORTED;
        }
    }

    FrameBuffer command;
    BuildCommandFrame(command, kOpcodeWrite, address, static_cast<uint8_t>(size));
    // The data must be in place before AddBcc computes the check byte over it.
    memcpy(DataField(command), data, static_cast<size_t>(size));
    AddBcc(command);
    // From here on a non-null track also means that this write changes the rate, so the later
    // steps need to test only the pointer.
    if (newBaudCode == 0) track = nullptr;
    // From here until an answer byte is read the camera may take the code.
    if (track != nullptr) track->unanswered = true;
    uint32_t count = static_cast<uint32_t>(FrameLength(command));
    int32_t result = port->WriteBytes(command.bytes, &count, timeoutMs);
    if (result != 0) {
        // The port reported that the write failed, so the frame is taken as not having reached the
        // camera.
        if (track != nullptr) track->unanswered = false;
        LogMessage(kLogError,
                   "WriteRegisterFrame: Error writing frame (Cookie=%#x; Address=" ZELVAR_FMT_X64 "; res=%i)",
                   cookie, address, result);
        return result;
    }

    uint8_t ack[1] = {0};
    count = 1;
    result = port->ReadBytes(ack, &count, timeoutMs);
    if (result != 0) {
        LogMessage(kLogError,
                   "WriteRegisterFrame: Error reading ack (Cookie=%#x; Address=" ZELVAR_FMT_X64 "; res=%i)",
                   cookie, address, result);
        // unanswered stays set here and when the byte count is wrong: the camera may have accepted
        // the code although its ACK was not read.
        FlushPort(port);
        return result;
    }
    if (count != 1) {
        LogMessage(kLogError,
                   "WriteRegisterFrame: Error missing ack (Cookie=%#x; Address=" ZELVAR_FMT_X64 ")", cookie,
                   address);
        FlushPort(port);
        return CLP_ERR_NO_ACK;
    }
    if (ack[0] != kAck) {
        // A NAK refuses the frame; another byte may be a damaged ACK.
        if (track != nullptr && ack[0] == kNak) track->unanswered = false;
        LogMessage(kLogError,
                   "WriteRegisterFrame: Error ack value != ACK (Cookie=%#x; Address=" ZELVAR_FMT_X64
                   "; val=%u)",
                   cookie, address, static_cast<uint32_t>(ack[0]));
        return CLP_ERR_NAK;
    }
    if (newBaudCode == 0) return 0;
    // Camera and port are apart until the port follows.
    if (track != nullptr) {
        track->unanswered = false;
        track->linkRate = 0;
    }

    // The camera runs at the new rate from here on.
    LogMessage(kLogInfo, "WriteRegisterFrame: Setting baud rate on local port to %#x (Cookie=%#x)", rate, cookie);
    // The port waits 500 ms after the ACK before it follows the camera to the new rate.
    platform::SleepMilliseconds(kBaudSettleMs);
    result = port->SetBaudRate(rate);
    if (result == 0) {
        if (track != nullptr) track->linkRate = rate;
        return 0;
    }
    LogMessage(kLogError,
               "WriteRegisterFrame: Error setting baud rate on local port (Cookie=%#x; res=%i). Redetecting baud "
               "rate",
               cookie, result);
    const uint32_t detected = DetectBaudRate(port, cookie);
    if (track != nullptr) track->linkRate = detected;
    // The link works again, but the caller still gets the port's error. CLP_ERR_BAUD_SYNC_FAILED
    // is kept for a camera found at no rate.
    if (detected != 0) return result;
    LogMessage(kLogError, "WriteRegisterFrame: Error redetecting baud rate (Cookie=%#x)", cookie);
    return CLP_ERR_BAUD_SYNC_FAILED;
}

}  // namespace zelvar
