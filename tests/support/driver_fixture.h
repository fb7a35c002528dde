// Test set-up for the internal suite: a fresh library state, the driver's
// sleeps routed into the simulated port's clock, and the log captured with
// every message rendered as a host on this platform renders it, by the C
// runtime's own printf.
#ifndef ZELVAR_TESTS_DRIVER_FIXTURE_H
#define ZELVAR_TESTS_DRIVER_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelvarCLProtocol.h"
#include "host_os.h"
#include "zsim.h"

namespace zelvar_test {

struct LogRecord {
    int32_t level;
    const char* format;
    std::string text;
};

// Messages delivered to the host callback, on any thread, in order.
std::vector<LogRecord> CapturedLog();
void ClearCapturedLog();
// Installs the capturing callback with threshold -1 (everything passes).
void StartLogCapture();
void StopLogCapture();
// True when some message has exactly this rendered text (and level, if given).
bool LogHas(const std::string& text, int32_t level = 0);
std::string LogDump();
// A pointer as the driver's messages show it.
std::string PointerText(const void* pointer);

// Routes the driver's waits on this thread into `port`'s virtual clock.
void RouteSleepsTo(zelvar::sim::SimSerial* port);

// Resets the library's shared state (init count, log settings, device
// table, cookie counter) so each test starts as after a fresh load.
void ResetLibraryState();

// A fresh library state with the log captured and this thread's waits in
// `port`'s clock: what each test, or each case of a table, starts from.
void StartFreshLibrary(zelvar::sim::SimSerial* port);

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    zelvar::sim::SimSerial port_;
};

// A host's text buffer of `size` bytes and one guard byte after it, all
// filled with kHostFill before the call.
const char kHostFill = '\x7f';
struct HostText {
    std::vector<char> buffer;
    void Fill(uint32_t size) { buffer.assign(static_cast<size_t>(size) + 1, kHostFill); }
    std::string Text() const { return std::string(buffer.data()); }
    bool Untouched() const {
        for (char c : buffer) {
            if (c != kHostFill) return false;
        }
        return true;
    }
};

// A first probe (cookie 0, template "Zelvar#RQ5") that is expected to succeed.
uint32_t ProbeNewCookie(zelvar::sim::SimSerial& port, uint32_t timeoutMs = 500);
// ProbeNewCookie, then the port's calls and the camera's frames forgotten, so
// that what a test looks at starts after the probe.
uint32_t ProbeAndForgetTraffic(zelvar::sim::SimSerial& port, uint32_t timeoutMs = 500);

// The codes the camera received at its baud register (0x704), in order.
std::vector<uint8_t> BaudRegisterWrites(zelvar::sim::SimSerial& port);

// Writes between which every call is recorded: the bytes of each Write call.
std::vector<std::vector<uint8_t>> WrittenFrames(const std::vector<zelvar::sim::PortCall>& calls);
std::vector<uint8_t> Bytes(std::initializer_list<int> values);

}  // namespace zelvar_test

#endif
