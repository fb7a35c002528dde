// The port a tool is told to use (--port, ZELVAR_PORT): the simulated camera,
// a serial device of the machine, or a port of a Camera Link serial library.
// A program reads the user's text once (ParsePortChoice) and hands the
// choice on typed; what opens, records or names a port switches on its kind.
#ifndef ZELVAR_COMMON_PORT_CHOICE_H
#define ZELVAR_COMMON_PORT_CHOICE_H

#include <stdint.h>

#include <string>

namespace zelvar::common {

struct PortChoice {
    // Each kind with the fields it reads. A kind to come (a recorded link
    // replayed from its file, say) adds its name here and its own fields;
    // the switches over Kind, which have no default, then show every place
    // that has to learn it.
    enum class Kind { kSim, kSerialDevice, kClSerial } kind = Kind::kSim;
    std::string device;   // kSerialDevice: the device as the OS opens it
    std::string library;  // kClSerial: the library's path
    uint32_t index = 0;   // kClSerial: its port number

    static PortChoice Sim() { return PortChoice(); }
    static PortChoice SerialDevice(std::string device);
    static PortChoice ClSerial(std::string library, uint32_t index = 0);

    bool operator==(const PortChoice& other) const {
        return kind == other.kind && device == other.device && library == other.library && index == other.index;
    }
    bool operator!=(const PortChoice& other) const { return !(*this == other); }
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

// The choice as a user writes it: sim, the device, clser:LIBRARY:INDEX.
// ParsePortChoice reads it back as the same choice (for every choice it gives).
std::string PortChoiceText(const PortChoice& choice);

}  // namespace zelvar::common

#endif
