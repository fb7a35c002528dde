// POSIX implementation of the platform layer.
#include "platform.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <cerrno>

namespace zelvar {
namespace platform {

namespace {
// The mutex lives inside the caller's storage, so a RecursiveLock must not be copied or moved once
// created.
pthread_mutex_t* AsMutex(RecursiveLock* lock) {
    static_assert(sizeof(pthread_mutex_t) <= sizeof(lock->storage), "lock storage too small");
    return reinterpret_cast<pthread_mutex_t*>(lock->storage);
}
}  // namespace

// The recursive type lets the holding thread enter again; a default mutex could deadlock there.
// The attributes are needed only during initialisation.
void CreateRecursiveLock(RecursiveLock* lock, uint32_t /*spinCount*/) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(AsMutex(lock), &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void DestroyRecursiveLock(RecursiveLock* lock) { pthread_mutex_destroy(AsMutex(lock)); }

void EnterRecursiveLock(RecursiveLock* lock) { pthread_mutex_lock(AsMutex(lock)); }

// Each enter needs its own leave, from the same thread.
void LeaveRecursiveLock(RecursiveLock* lock) { pthread_mutex_unlock(AsMutex(lock)); }

// Nanoseconds must stay below one second, hence the split: 1500 ms becomes 1 s and 500000000 ns.
void SleepNative(uint32_t milliseconds) {
    struct timespec remaining;
    remaining.tv_sec = static_cast<time_t>(milliseconds / 1000u);
    remaining.tv_nsec = static_cast<long>(milliseconds % 1000u) * 1000000L;
    // A signal cuts the sleep short and leaves the rest in `remaining`, so the loop sleeps just
    // that; any other error ends the wait.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

bool EnvironmentVariableExists(const char* name) { return getenv(name) != nullptr; }

bool ReadShortEnvironmentVariable(const char* name, char* out, size_t maxChars) {
    const char* value = getenv(name);
    if (value == nullptr) return false;
    size_t length = strlen(value);
    if (length > maxChars) return false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        out[i] = c < 0x80 ? static_cast<char>(c) : '?';
    }
    out[length] = '\0';
    return true;
}

void WriteDebugString(const char* text) { fputs(text, stderr); }

// The reason is unsigned, so one upper bound covers the range.
int HandleModuleEntry(void* /*module*/, uint32_t reason) {
    if (reason > 3) WriteDebugString("*** Invalid ul_reason_for_call!!! ***");
    return 1;
}

}  // namespace platform
}  // namespace zelvar
