// The table of devices keyed by cookie.
//
// Entries are allocated one by one and never move: the table holds pointers,
// so growing it leaves every entry where it is. A call that found an entry
// holds a reference on it (DeviceEntryRef) until it returns; clpDisconnect
// frees the cookie at once, but clears the entry's fields only when no call
// is using it any more, and a referenced entry is never handed out again.
// The fields written outside the table's own operations are read and written
// through the accessors below, each a short step under LibraryLock, so two
// calls for one cookie never see a half-written text.
#ifndef ZELVAR_DEVICE_DEVICE_TABLE_H
#define ZELVAR_DEVICE_DEVICE_TABLE_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace zelvar {

const uint32_t kCookieBase = 0x7C3E0000u;
const size_t kManifestSize = 255;

struct DeviceEntry {
    // Guarded by LibraryLock.
    uint32_t cookie;              // 0: free
    std::string shortDeviceID;    // empty: not identified yet
    uint32_t currentBaudCode;     // camera baud code; 0: not known yet
    uint32_t maxBaudCode;         // camera baud code; 0: not known yet
    uint32_t manifestValid;       // 1: manifestCache holds the converted manifest
    uint8_t manifestCache[kManifestSize];
    // Bookkeeping, guarded by LibraryLock.
    uint32_t activeCalls;         // calls holding a DeviceEntryRef
    bool clearPending;            // disconnected while in use: clear on last release
};

// Takes LibraryLock for the scan. Both return the entry with a reference
// taken for the caller, or null (no memory / no such cookie).
DeviceEntry* AllocateDeviceEntry();
DeviceEntry* FindDeviceEntry(uint32_t cookie);
void ReleaseDeviceEntry(DeviceEntry* entry);

// Puts the entry with this cookie into its free state; unknown cookies and 0
// change nothing.
void DisconnectDeviceEntry(uint32_t cookie);

// Frees every entry and the table (at unload).
void DestroyDeviceTable();

// Owns one reference on an entry.
class DeviceEntryRef {
public:
    explicit DeviceEntryRef(DeviceEntry* entry) : entry_(entry) {}
    ~DeviceEntryRef() {
        if (entry_ != nullptr) ReleaseDeviceEntry(entry_);
    }
    DeviceEntryRef(const DeviceEntryRef&) = delete;
    DeviceEntryRef& operator=(const DeviceEntryRef&) = delete;
    DeviceEntry* get() const { return entry_; }
    explicit operator bool() const { return entry_ != nullptr; }

private:
    DeviceEntry* entry_;
};

// Field access outside the table's operations, each under LibraryLock.
uint32_t GetCurrentBaudCode(const DeviceEntry* entry);
uint32_t GetMaxBaudCode(const DeviceEntry* entry);
void SetCurrentBaudCode(DeviceEntry* entry, uint32_t code);
void SetMaxBaudCode(DeviceEntry* entry, uint32_t code);
// Copies the text into `out`; false when memory ran out.
bool GetShortDeviceID(const DeviceEntry* entry, std::string* out);
// False when memory ran out (the entry is left as it was).
bool SetShortDeviceID(DeviceEntry* entry, const char* text, size_t length);
bool IsShortDeviceIDEmpty(const DeviceEntry* entry);

// Testing aid: the counter behind the cookies (guarded by LibraryLock).
void SetCookieCounterForTesting(uint32_t value);
uint32_t GetCookieCounterForTesting();
size_t GetDeviceTableSizeForTesting();

}  // namespace zelvar

#endif
