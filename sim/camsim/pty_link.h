// Serving the simulated camera on a pseudo-terminal: the program's side holds
// the master, a host opens the terminal side as it would a serial device.
#ifndef ZELVAR_CAMSIM_PTY_LINK_H
#define ZELVAR_CAMSIM_PTY_LINK_H

#include <string>

#include "sim_camera.h"

namespace zelvar::sim {

struct LinkSettings {
    std::string linkPath;     // also reachable through this symbolic link
    bool realtime = false;    // bytes both ways take the time they need at the line rate
    bool watchStdin = true;   // end of standard input stops the camera
    int verbosity = 0;        // 1: rate changes and ignored traffic; 2: every frame
};

// Opens the pair, prints the terminal's path on standard output and serves
// until Ctrl-C, SIGTERM or (when watched) end of standard input. Returns the
// exit status.
int ServePseudoTerminal(zelvar::sim::Camera& camera, const LinkSettings& settings);

}  // namespace zelvar::sim

#endif
