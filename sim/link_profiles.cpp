#include "link_profiles.h"

#include <string.h>

namespace zelvar::sim {

// Turnaround 0.2 ms for a camera's microcontroller. Per call on the host, measured on a
// pseudo-terminal (bench/port_call_cost.c): 2 us a read, 3 us a write, 2 us a rate change on
// an on-board UART; 1 ms for the control transfer of a rate change on USB. USB adapters: data
// bytes per packet and latency timer; the "old" rows are the batch rule this model had before,
// for the comparison.
//   {turnaround, latency, SetBaudRate, pieces, packet, read call, write call}
const LinkProfile kLinkProfiles[kLinkProfileCount] = {
    {"ideal", {0, 0, 0, 0, 0, 0, 0}},
    {"uart", {200000, 0, 2000, 0, 0, 2000, 3000}},
    {"ftdi-fs-1ms", {200000, 1000000, 1000000, 62, 62, 2000, 3000}},
    {"ftdi-fs-16ms", {200000, 16000000, 1000000, 62, 62, 2000, 3000}},
    {"ftdi-hs-16ms", {200000, 16000000, 1000000, 510, 510, 2000, 3000}},
    {"ch34x", {200000, 1000000, 1000000, 32, 32, 2000, 3000}},
    {"fs-64", {200000, 1000000, 1000000, 64, 64, 2000, 3000}},
    {"old-usb-1ms", {200000, 1000000, 1000000, 62, 0, 0, 0}},
    {"old-usb-16ms", {200000, 16000000, 1000000, 62, 0, 0, 0}},
};

const LinkProfile* FindLinkProfile(const char* name) {
    for (const LinkProfile& profile : kLinkProfiles) {
        if (strcmp(profile.name, name) == 0) return &profile;
    }
    return nullptr;
}

}  // namespace zelvar::sim
