// The serial devices of this machine a camera may hang on.
#ifndef ZELVAR_HOST_SERIAL_DEVICES_H
#define ZELVAR_HOST_SERIAL_DEVICES_H

#include <string>
#include <vector>

namespace zelvar::host {

// A serial device and what the system says it is.
struct SerialDevice {
    std::string path;         // /dev/ttyUSB0, /dev/serial/by-id/..., COM3
    std::string description;  // the adapter, or empty
};
// /dev/ttyS* that are real ports, /dev/ttyUSB*, /dev/ttyACM*, /dev/serial/by-id/*; COMn on Windows.
std::vector<SerialDevice> ListSerialDevices();

}  // namespace zelvar::host

#endif
