/*
 * Turns a serial port's result code into text, naming the device for I/O and rate errors; a code
 * it does not know gives an empty string.
 */
#include "zelvar/host/port.h"

namespace zelvar::host {

std::string SerialPortErrorText(const std::string& device, const std::string& lastError, int32_t code) {
    switch (code) {
        case kPortIoError: return device + ": " + lastError;
        case kPortRateNotSupported: return device + ": rate not supported by the port";
        case kPortBadArgument: return "null buffer or count passed to the port";
        case kPortInterrupted: return "interrupted";
        default: return {};
    }
}

}  // namespace zelvar::host
