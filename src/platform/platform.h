// Everything that differs between operating systems: the library lock, sleep,
// environment look-ups, debugger output and the export attribute. One source
// file per OS implements it (platform_win32.cpp, platform_posix.cpp).
#ifndef ZELVAR_PLATFORM_H
#define ZELVAR_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
// Exports come from the module export list (.def); nothing to mark.
#define ZELVAR_EXPORT
#else
#define ZELVAR_EXPORT __attribute__((visibility("default")))
#endif

namespace zelvar {
namespace platform {

// A recursive lock. Storage is opaque here and sized for every OS's native
// object (a CRITICAL_SECTION on Windows, a pthread mutex elsewhere).
struct RecursiveLock {
    alignas(8) unsigned char storage[64];
};

// Windows: InitializeCriticalSectionAndSpinCount with the given spin count.
void CreateRecursiveLock(RecursiveLock* lock, uint32_t spinCount);
void DestroyRecursiveLock(RecursiveLock* lock);
void EnterRecursiveLock(RecursiveLock* lock);
void LeaveRecursiveLock(RecursiveLock* lock);

// Blocks the calling thread. A hook may take over (tests route the wait into
// a simulated camera's clock); with no hook the thread really sleeps.
void SleepMilliseconds(uint32_t milliseconds);
using SleepHook = void (*)(uint32_t milliseconds, void* context);
void SetSleepHook(SleepHook hook, void* context);
// The OS's own sleep, for SleepMilliseconds.
void SleepNative(uint32_t milliseconds);

// True when the variable exists, whatever its value (Windows: a buffer-less
// GetEnvironmentVariableA that does not fail with ERROR_ENVVAR_NOT_FOUND).
bool EnvironmentVariableExists(const char* name);

// Reads a variable of at most `maxChars` characters (wide on Windows) into
// `out` as narrow text; a character outside ASCII becomes '?'. `out` must hold
// maxChars + 1 bytes. Returns false when the variable is unset or longer.
bool ReadShortEnvironmentVariable(const char* name, char* out, size_t maxChars);

// A message for an attached debugger (stderr on POSIX).
void WriteDebugString(const char* text);

// Body of the module entry point: on process attach (1) switches thread
// notifications off for `module`; reasons other than 0 to 3 are reported to
// the debugger. Never fails the load: always returns 1 (TRUE).
int HandleModuleEntry(void* module, uint32_t reason);

}  // namespace platform
}  // namespace zelvar

#endif
