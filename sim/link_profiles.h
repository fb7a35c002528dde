// The kinds of serial link a camera meets, as costs of the simulated link
// (LinkCosts, see sim_serial.h): the ideal link, an on-board UART, USB adapters
// by their packet's data bytes and latency timer, and the former batch rule.
// docs/performance.md gives the figures and where they come from.
#ifndef ZSIM_LINK_PROFILES_H
#define ZSIM_LINK_PROFILES_H

#include <stddef.h>

#include "sim_serial.h"

namespace zelvar::sim {

struct LinkProfile {
    const char* name;  // for benchmark names, e.g. "ftdi-fs-16ms"
    LinkCosts costs;
};

// ideal, on-board UART, FTDI full speed at 1 and 16 ms, FTDI high speed, CH34x, the 64-byte
// full-speed adapters (PL2303, CP210x, CDC-ACM), and the former batch rule at 1 and 16 ms.
const size_t kLinkProfileCount = 9;
extern const LinkProfile kLinkProfiles[kLinkProfileCount];

// The profile of that name, or null.
const LinkProfile* FindLinkProfile(const char* name);

}  // namespace zelvar::sim

#endif  // ZSIM_LINK_PROFILES_H
