// Commands about the serial link rather than the camera's features: baud
// (the link rate, as a host switches it) and ports (the serial ports a camera
// may hang on).
#ifndef ZELVAR_CLP_LINK_COMMANDS_H
#define ZELVAR_CLP_LINK_COMMANDS_H

#include <string>
#include <vector>

#include "command_line.h"
#include "zelvar/host/serial_devices.h"

#include "clp_namespace.h"

namespace zelvar::clp {

int RunBaud(const Options& options, const Invocation& invocation);
int RunPorts(const Options& options, const Invocation& invocation);

}  // namespace zelvar::clp

#endif
