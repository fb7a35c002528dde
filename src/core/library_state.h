// Process-wide library state and the one recursive lock that guards it.
#ifndef ZELVAR_CORE_LIBRARY_STATE_H
#define ZELVAR_CORE_LIBRARY_STATE_H

#include <stdint.h>

#include "ZelvarCLProtocol.h"

namespace zelvar {

// Guards initCount, the log settings, the device table and the cookie
// counter. Recursive: a log callback may call clpGetParam on its own thread.
void EnterLibraryLock();
void LeaveLibraryLock();

// Scoped holder of LibraryLock. Never hold it across serial traffic or logging.
class LibraryLock {
public:
    LibraryLock() { EnterLibraryLock(); }
    ~LibraryLock() { LeaveLibraryLock(); }
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;
};

// What runs at unload while the lock still exists, before it is destroyed.
// Set once, during static initialisation, by the layer that owns what it
// frees; core itself frees nothing above it.
using LibraryTeardown = void (*)();
void SetLibraryTeardown(LibraryTeardown teardown);

// Guarded by LibraryLock.
struct LibraryState {
    uint64_t initCount;
    clpLogCallback logCallback;
    int32_t logLevelThreshold;
};
extern LibraryState g_libraryState;

}  // namespace zelvar

#endif
