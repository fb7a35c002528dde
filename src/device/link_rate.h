// The device parameters of the GenICam CLProtocol standard: the link rate at
// which a probed camera and the host's port run, the rates both can run, and
// the host's own switch of the link to another rate.
#ifndef ZELVAR_DEVICE_LINK_RATE_H
#define ZELVAR_DEVICE_LINK_RATE_H

#include <stdint.h>

#include "ZelvarCLProtocol.h"

namespace zelvar {

// The timeout of the baud register write of a switch. The standard's
// declaration passes a timeout after the value's size; callers that follow
// this library's own declaration do not, so it is never read.
const uint32_t kDeviceBaudRateTimeoutMs = 500;

// *rate = the link-rate bit in use. CLP_ERR_INVALID_COOKIE when the cookie
// names no probed camera (or one whose rate is not known since a lost link).
int32_t GetDeviceBaudRate(uint32_t cookie, uint32_t* rate);

// *rates = the rates of the rate table up to the camera's maximum that the
// port also runs, always with the rate in use, even when the port's answer is
// unusable. CLP_ERR_INVALID_POINTER for a null port.
int32_t GetSupportedDeviceBaudRates(ISerial* port, uint32_t cookie, uint32_t* rates);

// Switches camera and port to `rate` (one bit of the supported set;
// CLP_ERR_BAUD_NOT_SUPPORTED for anything else, with nothing sent) through the camera's baud register.
// 0 only when both run at the new rate. The rate in use is the same: 0 at
// once. Afterwards the device's current rate is the one the link runs at.
int32_t SetDeviceBaudRate(ISerial* port, uint32_t cookie, uint32_t rate);

}  // namespace zelvar

#endif
