// Windows implementation of the platform layer.
#include "platform.h"

#include <windows.h>

namespace zelvar {
namespace platform {

namespace {
// The critical section lives inside the caller's storage, so a RecursiveLock must not be copied or
// moved once created.
CRITICAL_SECTION* AsCriticalSection(RecursiveLock* lock) {
    static_assert(sizeof(CRITICAL_SECTION) <= sizeof(lock->storage), "lock storage too small");
    return reinterpret_cast<CRITICAL_SECTION*>(lock->storage);
}
}  // namespace

void CreateRecursiveLock(RecursiveLock* lock, uint32_t spinCount) {
    InitializeCriticalSectionAndSpinCount(AsCriticalSection(lock), spinCount);
}

void DestroyRecursiveLock(RecursiveLock* lock) { DeleteCriticalSection(AsCriticalSection(lock)); }

// The owning thread may enter again, but needs one leave for each enter before another thread gets
// in.
void EnterRecursiveLock(RecursiveLock* lock) { EnterCriticalSection(AsCriticalSection(lock)); }

void LeaveRecursiveLock(RecursiveLock* lock) { LeaveCriticalSection(AsCriticalSection(lock)); }

void SleepNative(uint32_t milliseconds) { Sleep(milliseconds); }

// With no buffer nothing is copied and only the last error matters. It is cleared first, because a
// stale ERROR_ENVVAR_NOT_FOUND would make an existing variable look missing.
bool EnvironmentVariableExists(const char* name) {
    SetLastError(ERROR_SUCCESS);
    GetEnvironmentVariableA(name, nullptr, 0);
    return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

bool ReadShortEnvironmentVariable(const char* name, char* out, size_t maxChars) {
    WCHAR wideName[64];
    size_t nameLength = 0;
    for (; name[nameLength] != '\0'; ++nameLength) {
        // Names of up to 63 characters fit beside the NUL; a longer one answers false without a
        // look-up.
        if (nameLength + 1 >= sizeof(wideName) / sizeof(wideName[0])) return false;
        // Going through unsigned char keeps bytes from 0x80 up from being sign-extended.
        wideName[nameLength] = static_cast<WCHAR>(static_cast<unsigned char>(name[nameLength]));
    }
    wideName[nameLength] = 0;

    WCHAR value[64];
    // The local buffer limits the request: 63 characters and the NUL fit, while a maxChars of 64
    // is refused however short the value is.
    if (maxChars + 1 > sizeof(value) / sizeof(value[0])) return false;
    // The buffer holds maxChars characters and the NUL; a longer value makes
    // the call answer the size it would need, which is more than maxChars.
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(wideName, value, static_cast<DWORD>(maxChars + 1));
    // Zero means either missing or empty. The last error, cleared before the call, tells them
    // apart, and an empty value counts as success.
    if (length == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
        out[0] = '\0';
        return true;
    }
    if (length > maxChars) return false;
    for (DWORD i = 0; i < length; ++i) out[i] = value[i] < 0x80 ? static_cast<char>(value[i]) : '?';
    out[length] = '\0';
    return true;
}

void WriteDebugString(const char* text) { OutputDebugStringA(text); }

int HandleModuleEntry(void* module, uint32_t reason) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            // The library needs no per-thread work, so thread notices are switched off; a null
            // module skips the call.
            if (module != nullptr) DisableThreadLibraryCalls(static_cast<HMODULE>(module));
            break;
        case DLL_PROCESS_DETACH:
        case DLL_THREAD_ATTACH:
        case DLL_THREAD_DETACH:
            break;
        default:
            WriteDebugString("*** Invalid ul_reason_for_call!!! ***");
            break;
    }
    return TRUE;
}

}  // namespace platform
}  // namespace zelvar
