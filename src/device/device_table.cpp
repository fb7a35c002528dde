/*
 * Keeps the table that maps cookies to device entries and decides when an entry may be cleared and
 * reused. Allocating or finding an entry counts an active call, which the caller must give back
 * through ReleaseDeviceEntry. A disconnect removes the cookie at once but leaves the contents
 * until the last such call ends. Entries stay at the same address until DestroyDeviceTable, and
 * the functions here take the library lock around table and field access.
 */
#include "device_table.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "core/library_state.h"

namespace zelvar {

namespace {

// Guarded by LibraryLock. Plain pointers so the table needs no construction.
DeviceEntry** g_entries = nullptr;
size_t g_entryCount = 0;
size_t g_entryCapacity = 0;
uint32_t g_cookieCounter = 0;

uint32_t MakeCookie() {
    ++g_cookieCounter;
    uint32_t cookie = kCookieBase + g_cookieCounter;
    // Zero marks an entry without a device and is rejected by lookups, so the counter steps past
    // it when the sum wraps.
    if (cookie == 0) {
        ++g_cookieCounter;
        cookie = kCookieBase + g_cookieCounter;
    }
    return cookie;
}

// The cached manifest bytes stay; with manifestValid at 0, LoadManifest reads the camera again
// before using them.
void ClearEntry(DeviceEntry* entry) {
    entry->shortDeviceID.clear();
    entry->currentBaudCode = 0;
    entry->maxBaudCode = 0;
    entry->manifestValid = 0;
    entry->clearPending = false;
}

bool GrowTable() {
    size_t capacity = g_entryCapacity == 0 ? 8 : g_entryCapacity * 2;
    if (capacity > static_cast<size_t>(-1) / sizeof(DeviceEntry*)) return false;
    // Only the pointer array may move, so entry pointers held by callers stay valid. If realloc
    // fails, the old array is still intact and in use.
    void* grown = realloc(g_entries, capacity * sizeof(DeviceEntry*));
    if (grown == nullptr) return false;
    g_entries = static_cast<DeviceEntry**>(grown);
    g_entryCapacity = capacity;
    return true;
}

}  // namespace

DeviceEntry* AllocateDeviceEntry() {
    LibraryLock lock;
    for (size_t i = 0; i < g_entryCount; ++i) {
        DeviceEntry* entry = g_entries[i];
        // Both conditions matter: a disconnected entry has cookie 0 but may still be in use by a
        // running call.
        if (entry->cookie == 0 && entry->activeCalls == 0) {
            entry->cookie = MakeCookie();
            entry->activeCalls = 1;
            return entry;
        }
    }
    const uint32_t cookie = MakeCookie();
    if (g_entryCount == g_entryCapacity && !GrowTable()) return nullptr;
    DeviceEntry* entry = new (std::nothrow) DeviceEntry();
    if (entry == nullptr) return nullptr;
    entry->cookie = cookie;
    entry->activeCalls = 1;
    g_entries[g_entryCount++] = entry;
    return entry;
}

DeviceEntry* FindDeviceEntry(uint32_t cookie) {
    if (cookie == 0) return nullptr;
    LibraryLock lock;
    for (size_t i = 0; i < g_entryCount; ++i) {
        DeviceEntry* entry = g_entries[i];
        if (entry->cookie == cookie) {
            ++entry->activeCalls;
            return entry;
        }
    }
    return nullptr;
}

void ReleaseDeviceEntry(DeviceEntry* entry) {
    LibraryLock lock;
    if (entry->activeCalls > 0) --entry->activeCalls;
    if (entry->activeCalls == 0 && entry->clearPending) ClearEntry(entry);
}

void DisconnectDeviceEntry(uint32_t cookie) {
    if (cookie == 0) return;
    LibraryLock lock;
    for (size_t i = 0; i < g_entryCount; ++i) {
        DeviceEntry* entry = g_entries[i];
        if (entry->cookie == cookie) {
            // From here no lookup finds the entry. With two calls running, the first release
            // lowers the count to 1 and the second to 0, and that one clears the entry.
            entry->cookie = 0;
            if (entry->activeCalls == 0) {
                ClearEntry(entry);
            } else {
                entry->clearPending = true;
            }
            return;
        }
    }
}

// Deletes entries whatever their activeCalls, so no call may still hold one. The cookie counter is
// not reset.
void DestroyDeviceTable() {
    LibraryLock lock;
    for (size_t i = 0; i < g_entryCount; ++i) delete g_entries[i];
    free(g_entries);
    g_entries = nullptr;
    g_entryCount = 0;
    g_entryCapacity = 0;
}

namespace {

// At unload the table is freed first, while the library lock it takes still
// exists (the lock's owner runs this before destroying the lock).
struct TeardownRegistration {
    TeardownRegistration() { SetLibraryTeardown(DestroyDeviceTable); }
};
TeardownRegistration g_teardownRegistration;

}  // namespace

uint32_t GetCurrentBaudCode(const DeviceEntry* entry) {
    LibraryLock lock;
    return entry->currentBaudCode;
}

uint32_t GetMaxBaudCode(const DeviceEntry* entry) {
    LibraryLock lock;
    return entry->maxBaudCode;
}

void SetCurrentBaudCode(DeviceEntry* entry, uint32_t code) {
    LibraryLock lock;
    entry->currentBaudCode = code;
}

void SetMaxBaudCode(DeviceEntry* entry, uint32_t code) {
    LibraryLock lock;
    entry->maxBaudCode = code;
}

// Hands out a copy made under the lock, because a reference could change or be cleared once the
// lock is gone. Running out of memory is reported as false instead of an exception.
bool GetShortDeviceID(const DeviceEntry* entry, std::string* out) {
    LibraryLock lock;
    try {
        *out = entry->shortDeviceID;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool SetShortDeviceID(DeviceEntry* entry, const char* text, size_t length) {
    LibraryLock lock;
    try {
        entry->shortDeviceID.assign(text, length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool IsShortDeviceIDEmpty(const DeviceEntry* entry) {
    LibraryLock lock;
    return entry->shortDeviceID.empty();
}

// The next cookie is kCookieBase + value + 1; a value of 0xFFFFFFFF - kCookieBase makes that sum 0
// and exercises the skip in MakeCookie.
void SetCookieCounterForTesting(uint32_t value) {
    LibraryLock lock;
    g_cookieCounter = value;
}

uint32_t GetCookieCounterForTesting() {
    LibraryLock lock;
    return g_cookieCounter;
}

// Counts disconnected entries too, so reusing one leaves the number unchanged.
size_t GetDeviceTableSizeForTesting() {
    LibraryLock lock;
    return g_entryCount;
}

}  // namespace zelvar
