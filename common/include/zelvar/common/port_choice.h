// The port a tool is told to use (--port, ZELVAR_PORT): the simulated camera,
// a serial device of the machine, or a port of a Camera Link serial library.
#ifndef ZELVAR_COMMON_PORT_CHOICE_H
#define ZELVAR_COMMON_PORT_CHOICE_H

#include <stdint.h>

#include <string>

namespace zelvar::common {

struct PortChoice {
    enum class Kind { kSim, kSerialDevice, kClSerial } kind = Kind::kSim;
    std::string device;   // kSerialDevice: the device as the OS opens it
    std::string library;  // kClSerial: the library's path
    uint32_t index = 0;   // kClSerial: its port number
};

// Reads a port as the user writes it:
//   sim                       the simulated camera (SIM, Sim, sim: are refused)
//   clser:LIBRARY[:INDEX]     port INDEX (default 0) of a Camera Link serial
//                             library; the path may hold colons and drive
//                             letters (C:\..., C:/...), so only a last part
//                             after the file name counts as the index
//   COM3: (as Windows users write it) names COM3
//   anything else             a serial device as given: /dev/ttyUSB0, COM3, \\.\COM12
// False with *error ("--port TEXT: ...") when the text names no port.
bool ParsePortChoice(const std::string& text, PortChoice* choice, std::string* error);

}  // namespace zelvar::common

#endif
