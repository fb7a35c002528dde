// Register access of any length, cut into frames of at most 255 bytes, with
// one redetection of the link rate per call when the camera stops answering.
#ifndef ZELVAR_PROTOCOL_REGISTER_ACCESS_H
#define ZELVAR_PROTOCOL_REGISTER_ACCESS_H

#include <stdint.h>

#include "ZelvarCLProtocol.h"
#include "protocol/transaction.h"

namespace zelvar {

int32_t ReadRegister(ISerial* port, uint32_t cookie, int64_t address, uint8_t* buffer, int64_t length,
                     uint32_t timeoutMs);
// `track` as for WriteRegisterFrame; a redetection before the one retry
// finds port and camera together at its rate (0: at none).
int32_t WriteRegister(ISerial* port, uint32_t cookie, int64_t address, const uint8_t* data, int64_t length,
                      uint32_t timeoutMs, LinkTrack* track = nullptr);
// ReadRegister, then every "#" of the text after the 8-byte header (up to
// its first NUL) becomes "_".
int32_t ReadStringRegister(ISerial* port, uint32_t cookie, int64_t address, uint8_t* buffer, int64_t length,
                           uint32_t timeoutMs);

}  // namespace zelvar

#endif
