// The DLL entry point. Static initialisation (the library lock, its unload
// teardown, the device table's registration for it) has run before it sees
// process attach.
#include <windows.h>

#include "platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
    return zelvar::platform::HandleModuleEntry(module, reason);
}
