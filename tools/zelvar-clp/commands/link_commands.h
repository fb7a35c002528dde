// Commands about the serial link rather than the camera's features: baud
// (the link rate, as a host switches it) and ports (the serial ports a camera
// may hang on).
#ifndef ZELVAR_CLP_LINK_COMMANDS_H
#define ZELVAR_CLP_LINK_COMMANDS_H

#include <string>
#include <vector>

#include "command_line.h"

namespace zclp {

int RunBaud(const Options& options, const Invocation& invocation);
int RunPorts(const Options& options, const Invocation& invocation);

// A serial device of this machine and what the system says it is.
struct SerialDevice {
    std::string path;         // /dev/ttyUSB0, /dev/serial/by-id/..., COM3
    std::string description;  // the adapter, or empty
};
// /dev/ttyS* that are real ports, /dev/ttyUSB*, /dev/ttyACM*, /dev/serial/by-id/*; COMn on Windows.
std::vector<SerialDevice> ListSerialDevices();

}  // namespace zclp

#endif
