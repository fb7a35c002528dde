// Library state and the load/unload order of the module's static objects:
// the lock is created first, the device table's teardown registered second,
// so at unload the table goes first and the lock last.
#include "library_state.h"

#include "device/device_table.h"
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

struct DeviceTableLifetime {
    ~DeviceTableLifetime() { DestroyDeviceTable(); }
};

// Declaration order is construction order within this file.
LockLifetime g_lockLifetime;
DeviceTableLifetime g_deviceTableLifetime;

}  // namespace

void EnterLibraryLock() { platform::EnterRecursiveLock(&g_lockLifetime.lock); }
void LeaveLibraryLock() { platform::LeaveRecursiveLock(&g_lockLifetime.lock); }

}  // namespace zelvar
