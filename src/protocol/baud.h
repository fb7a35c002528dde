// Link rates: the pairing of the port's rate bits with the camera's baud
// codes, detection of the rate the camera answers at, and the fastest rate
// camera and port share.
#ifndef ZELVAR_PROTOCOL_BAUD_H
#define ZELVAR_PROTOCOL_BAUD_H

#include <stdint.h>

#include "ZelvarCLProtocol.h"

namespace zelvar {

struct BaudRate {
    uint32_t linkRateBit;  // the port's rate bit
    uint32_t bitsPerSecond;
    uint8_t cameraCode;    // what register 0x704 takes
};

extern const BaudRate BaudRateTable[8];
extern const uint32_t BaudProbeOrder[8];

const int64_t kBaudCodeRegister = 0x704;
const int64_t kBaudBlockRegister = 0x700;
const int64_t kDetectionProbeRegister = 0x208;
const uint32_t kDetectionTimeoutMs = 25;
const uint32_t kBaudBlockTimeoutMs = 60;

// Camera code of the first row whose bit equals `linkRateBit`, else 0.
uint32_t CameraCodeForLinkRate(uint32_t linkRateBit);
// Link-rate bit of the first row whose camera code equals `code`, else 0.
uint32_t LinkRateForCameraCode(uint32_t code);

// The bit of the rate the camera answered at (the port is left there), or 0
// with the port reset to 9600 bit/s.
uint32_t DetectBaudRate(ISerial* port, uint32_t cookie);

// Brings the port to the camera: to `rate`, where the camera was last seen to
// go, or, when the port refuses it or the rate is not known (0), to the rate
// DetectBaudRate finds. The bit port and camera now share, or 0 (the port
// then at 9600 bit/s); *detected says whether a detection found it.
uint32_t JoinCamera(ISerial* port, uint32_t cookie, uint32_t rate, bool* detected);

// On 0, *maxCode is the camera code of the fastest shared rate (0: none).
int32_t DetermineMaxBaudRate(ISerial* port, uint32_t cookie, uint32_t* maxCode);

}  // namespace zelvar

#endif
