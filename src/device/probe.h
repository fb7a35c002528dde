// Probing a camera: link rates, identification, cookie and device ID.
#ifndef ZELVAR_DEVICE_PROBE_H
#define ZELVAR_DEVICE_PROBE_H

#include <stdint.h>

#include "ZelvarCLProtocol.h"

namespace zelvar {

int32_t ProbeDevice(ISerial* port, const char* deviceIDTemplate, char* deviceID, uint32_t* deviceIDSize,
                    uint32_t* cookie, uint32_t timeoutMs);

}  // namespace zelvar

#endif
