// Library state and the load/unload order of the module's static objects:
// the lock is created first, the teardown's owner second, so at unload the
// teardown (set from above: the device table's) runs first and the lock goes
// last.
#include "library_state.h"

#include "platform/platform.h"

namespace zelvar {

LibraryState g_libraryState = {0, nullptr, 800};

namespace {

const uint32_t kLockSpinCount = 4000;

struct LockLifetime {
    platform::RecursiveLock lock;
    LockLifetime() { platform::CreateRecursiveLock(&lock, kLockSpinCount); }
    ~LockLifetime() { platform::DestroyRecursiveLock(&lock); }
};

// Constant-initialised, so a setter that runs before the objects below are
// built finds it in place; read only at unload.
LibraryTeardown g_teardown = nullptr;

struct TeardownLifetime {
    ~TeardownLifetime() {
        if (g_teardown != nullptr) g_teardown();
    }
};

// Declaration order is construction order within this file.
LockLifetime g_lockLifetime;
TeardownLifetime g_teardownLifetime;

}  // namespace

void SetLibraryTeardown(LibraryTeardown teardown) { g_teardown = teardown; }

void EnterLibraryLock() { platform::EnterRecursiveLock(&g_lockLifetime.lock); }
void LeaveLibraryLock() { platform::LeaveRecursiveLock(&g_lockLifetime.lock); }

}  // namespace zelvar
