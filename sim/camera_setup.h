// The simulated camera as the tools offer it: one set of options (starting
// rate, fastest rate, description, identification) shared by zelvar-camsim,
// zelvar-clp's in-process camera and the Camera Link serial test library.
#ifndef ZELVAR_CAMERA_SETUP_H
#define ZELVAR_CAMERA_SETUP_H

#include <stdint.h>

#include <string>

#include "sim_camera.h"

namespace zelvar::sim {

struct CameraSetup {
    uint32_t baudRate = 9600;         // the rate the camera starts at, bit/s
    uint32_t maxBaudRate = 921600;    // the fastest rate the camera offers, bit/s
    std::string descriptionFile;      // XML or ZIP file to serve; empty: a generated description
    uint64_t descriptionSize = 0;     // the generated description holds at least this many bytes
    bool plainDescription = false;    // serve the XML as it is instead of zipped
    uint64_t widthRegister = 0;       // the generated description's Width register; 0: its own (0x10410)
    std::string modelName;            // identification texts; empty: the camera's own
    std::string firmwareVersion;
    std::string deviceId;
    uint64_t lineNoiseOneIn = 0;      // a byte in this many is lost or changed on the line (0: none)
    uint64_t lineNoiseSeed = 1;       // where the noise hits
};

// Camera options by name, without their leading "--" or any prefix the
// program adds: baud, max-baud, description, description-size, plain,
// width-register, model, firmware, serial, line-noise, line-noise-seed.
// OptionArity gives -1 for a name that is not one of them, 0 for a flag and
// 1 for an option with a value.
int OptionArity(const std::string& name);
// Applies one option; false with *error on a bad value.
bool SetOption(CameraSetup* setup, const std::string& name, const std::string& value, std::string* error);
// Help lines for the options, each name written as "--" prefix name.
std::string OptionsHelp(const std::string& prefix);

// Checks that the options agree (the starting rate not above the fastest);
// false with *error naming the options as written, with prefix ("sim-").
bool CheckSetup(const CameraSetup& setup, const std::string& prefix, std::string* error);
// Builds the camera from the setup. False with *error when the description
// file cannot be read. *servedXml, when given, receives the description as
// the camera serves it before compression (empty for a ZIP file given as such).
bool ApplySetup(const CameraSetup& setup, zelvar::sim::Camera& camera, std::string* error,
                std::string* servedXml = nullptr);

}  // namespace zelvar::sim

#endif
