// The state an interruption needs, kept so that a signal handler (or, on
// Windows, the console's control thread) may read and write it: lock-free
// atomics and a fixed buffer, nothing that allocates or locks. The library
// reads the request at every port call and stops at the next frame; the
// program that installs the handler decides what a request does.
#ifndef ZELVAR_HOST_INTERRUPTION_H
#define ZELVAR_HOST_INTERRUPTION_H

#include <stdint.h>

#include <string>

namespace zelvar::host {

// Counts a request to stop; gives the number of requests so far, this one included.
int CountInterruptRequest();
// Records the exit status a request asks for (130, 143); the first one stays.
void RequestInterrupt(int status);
// 0 until a request was recorded; then the exit status it asks for.
int InterruptStatus();
// Forgets the requests once they were answered, so that a program that goes
// on after an interrupted command (a shell) can be interrupted again.
void ClearInterruptRequests();

// Set while the camera is put back after an interruption: the port passes
// traffic again, and a further request says so.
void SetRestoring(bool restoring);
bool Restoring();

// The link-rate bits of the rates the camera may be left at (two while a
// rate change is on its way), for the message of a forced exit.
void SetLinkRateForExit(uint32_t linkBits);
uint32_t LinkRateForExit();

// The temporary output file a forced exit removes; empty for none.
void SetTemporaryFileForExit(const std::string& path);
// The name, or an empty text; valid until the next SetTemporaryFileForExit.
const char* TemporaryFileForExit();

}  // namespace zelvar::host

#endif
