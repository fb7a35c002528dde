// One frame transaction: a command frame, the camera's acknowledge byte and,
// for a read, its response frame.
#ifndef ZELVAR_PROTOCOL_TRANSACTION_H
#define ZELVAR_PROTOCOL_TRANSACTION_H

#include <stdint.h>

#include "ZelvarCLProtocol.h"

namespace zelvar {

const uint32_t kFlushTimeoutMs = 300;
const uint32_t kBaudSettleMs = 500;

// Reads `size` (1 to 255) bytes at `address` into `buffer`; the buffer is
// written only on success. `port` must not be null.
int32_t ReadRegisterFrame(ISerial* port, uint32_t cookie, int64_t address, uint8_t* buffer, int64_t size,
                          uint32_t timeoutMs);

// What the baud writes of one owner leave known of the link. A write that
// covers the camera's baud code register keeps it up to date as its exchange
// goes, also when the host's port throws in the middle of it:
// - linkRate: the link-rate bit at which port and camera were last found
//   together: the new rate after a switch, the rate a redetection found; 0
//   from the camera's ACK until the port runs at the new rate, and for good
//   when a redetection found the camera at no rate.
// - unanswered: the frame may have reached the camera and neither its ACK nor
//   its NAK was read, so the camera may run at the new rate or the old one.
// Writes that leave the baud register alone do not touch it.
struct LinkTrack {
    uint32_t linkRate = 0;
    bool unanswered = false;
};

// Writes `size` (up to 255) bytes. A write that covers the camera's baud
// code register moves the port to the new rate after the camera's ACK, and
// reports in `track`, when given, what is known of the link.
int32_t WriteRegisterFrame(ISerial* port, uint32_t cookie, int64_t address, const uint8_t* data, int64_t size,
                           uint32_t timeoutMs, LinkTrack* track = nullptr);

// Drains what the camera may still send (one 268-byte read, 300 ms).
void FlushPort(ISerial* port);

}  // namespace zelvar

#endif
