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

// Writes `size` (up to 255) bytes. A write that covers the camera's baud
// code register moves the port to the new rate after the camera's ACK.
// When `linkRate` is given and the call moved the port, *linkRate becomes
// the link-rate bit at which port and camera were last found together: the
// new rate after a switch, the rate a redetection found, or 0 when the
// redetection found the camera at none. A call that did not move the port
// leaves it as it was.
int32_t WriteRegisterFrame(ISerial* port, uint32_t cookie, int64_t address, const uint8_t* data, int64_t size,
                           uint32_t timeoutMs, uint32_t* linkRate = nullptr);

// Drains what the camera may still send (one 268-byte read, 300 ms).
void FlushPort(ISerial* port);

}  // namespace zelvar

#endif
