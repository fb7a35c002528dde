/*
 * Keeps the state of an interruption in process-wide lock-free atomics and one fixed buffer, so a
 * signal handler can use it without locking or allocating.
 */
#include "zelvar/host/interruption.h"

#include <string.h>

#include <atomic>

namespace zelvar::host {

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

std::atomic<int> g_requests{0};
std::atomic<int> g_status{0};
std::atomic<int> g_restoring{0};
std::atomic<int> g_exitRates{0};
char g_temporary[4096] = {0};

}  // namespace

// Gives the count with this request included, so the first after a clear gets 1.
int CountInterruptRequest() { return ++g_requests; }

void RequestInterrupt(int status) {
    int none = 0;
    // Swaps only while the status is 0, so the first one stays: after 2, a later 15 changes
    // nothing until ClearInterruptRequests.
    g_status.compare_exchange_strong(none, status);
}

int InterruptStatus() { return g_status; }

void ClearInterruptRequests() {
    g_status = 0;
    g_requests = 0;
}

void SetRestoring(bool restoring) { g_restoring = restoring ? 1 : 0; }
bool Restoring() { return g_restoring != 0; }

// Only the low eight bits are kept: 0x1FF reads back as 0xFF.
void SetLinkRateForExit(uint32_t linkBits) { g_exitRates = static_cast<int>(linkBits & 0xFFu); }
uint32_t LinkRateForExit() { return static_cast<uint32_t>(g_exitRates.load()); }

void SetTemporaryFileForExit(const std::string& path) {
    // The first byte goes in last: a handler sees either no name or a whole one.
    g_temporary[0] = '\0';
    // The longest path that fits has 4095 bytes, as the NUL needs one; a longer one leaves no name
    // set.
    if (path.empty() || path.size() >= sizeof(g_temporary)) return;
    memcpy(g_temporary + 1, path.c_str() + 1, path.size());  // the rest and the terminating NUL
    g_temporary[0] = path[0];
}

const char* TemporaryFileForExit() { return g_temporary; }

}  // namespace zelvar::host
