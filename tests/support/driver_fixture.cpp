/*
 * Gives each driver test a clean library whose log and waiting time it can observe. A test starts
 * by resetting the library's shared state, then installs a callback that renders and stores log
 * messages, then directs the driver's sleeps into a simulated port's clock; tear-down detaches
 * these and resets again. The reset has to come before the callback is installed, because it
 * clears the log settings. Stored messages are shared by all threads under a mutex, while the port
 * that receives sleeps is set per thread. The remaining helpers probe a device and pick out
 * recorded traffic.
 */
#include "driver_fixture.h"

#include <stdarg.h>

#include <mutex>
#include <sstream>

#include "core/library_state.h"
#include "core/log_format.h"
#include "device/device_table.h"
#include "platform/platform.h"
#include "zelvar/common/runtime_format.h"

namespace zelvar_test {

namespace {

std::mutex g_logMutex;
std::vector<LogRecord> g_log;

void CLP_CALL CaptureCallback(int32_t level, const char* format, va_list args) {
    // The argument list is valid only during the callback, so the text is rendered here, before
    // the lock is taken. The format pointer is kept as it is, not copied.
    LogRecord record{level, format, zelvar::common::FormatWithRuntime(format, args)};
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.push_back(record);
}

// Per thread, so a wait on a thread that never called RouteSleepsTo advances no port's clock.
thread_local zelvar::sim::SimSerial* t_sleepPort = nullptr;

void SleepHook(uint32_t milliseconds, void*) {
    if (t_sleepPort != nullptr) t_sleepPort->AdvanceClock(milliseconds);
}

}  // namespace

std::vector<LogRecord> CapturedLog() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    // Returns a copy, so callers can walk the log while other threads keep adding to it.
    return g_log;
}

void ClearCapturedLog() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.clear();
}

void StartLogCapture() {
    clpLogCallback callback = &CaptureCallback;
    // The parameter is passed by address: this is a pointer to the callback variable, not the
    // callback itself.
    clpSetParam(nullptr, CLP_PARAM_LOG_CALLBACK, 0, &callback);
    int32_t level = -1;
    clpSetParam(nullptr, CLP_PARAM_LOG_LEVEL, 0, &level);
}

void StopLogCapture() {
    clpLogCallback callback = nullptr;
    clpSetParam(nullptr, CLP_PARAM_LOG_CALLBACK, 0, &callback);
}

bool LogHas(const std::string& text, int32_t level) {
    for (const LogRecord& record : CapturedLog()) {
        // Level 0 accepts any level, so a search cannot be limited to messages of level 0.
        if (record.text == text && (level == 0 || record.level == level)) return true;
    }
    return false;
}

std::string LogDump() {
    std::ostringstream out;
    for (const LogRecord& record : CapturedLog()) out << record.level << " " << record.text << "\n";
    return out.str();
}

std::string PointerText(const void* pointer) {
    return zelvar::common::FormatWithRuntimeV(ZELVAR_FMT_PTR, zelvar::LogPointer(pointer));
}

void RouteSleepsTo(zelvar::sim::SimSerial* port) {
    t_sleepPort = port;
    zelvar::platform::SetSleepHook(port != nullptr ? &SleepHook : nullptr, nullptr);
}

void ResetLibraryState() {
    zelvar::DestroyDeviceTable();
    zelvar::SetCookieCounterForTesting(0);
    zelvar::LibraryLock lock;
    // The null here drops any installed log callback.
    zelvar::g_libraryState = {0, nullptr, 800};
}

void StartFreshLibrary(zelvar::sim::SimSerial* port) {
    ResetLibraryState();
    ClearCapturedLog();
    StartLogCapture();
    RouteSleepsTo(port);
}

void DriverTest::SetUp() { StartFreshLibrary(&port_); }

void DriverTest::TearDown() {
    // Must happen before the fixture's port is destroyed, or this thread would keep a pointer to a
    // dead port.
    RouteSleepsTo(nullptr);
    StopLogCapture();
    ResetLibraryState();
}

uint32_t ProbeNewCookie(zelvar::sim::SimSerial& port, uint32_t timeoutMs) {
    char id[256];
    uint32_t size = sizeof(id);
    uint32_t cookie = 0;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failed probe the caller still gets whatever the cookie holds.
    EXPECT_EQ(0, clpProbeDevice(&port, "Zelvar#RQ5", id, &size, &cookie, timeoutMs));
    EXPECT_NE(0u, cookie);
    return cookie;
}

uint32_t ProbeAndForgetTraffic(zelvar::sim::SimSerial& port, uint32_t timeoutMs) {
    const uint32_t cookie = ProbeNewCookie(port, timeoutMs);
    port.ClearCalls();
    port.wire().ClearFrames();
    return cookie;
}

std::vector<uint8_t> BaudRegisterWrites(zelvar::sim::SimSerial& port) {
    std::vector<uint8_t> codes;
    for (const zelvar::sim::ReceivedFrame& frame : port.wire().Frames()) {
        // One data byte, then BCC and BFE.
        if (frame.opcode == 0 && frame.address == 0x704 && frame.length == 1) {
            // In 01 04 01 04 07 14 12 03 this is index 8 - 3 = 5, the 0x14. It relies on the frame
            // carrying a BCC.
            codes.push_back(frame.bytes[frame.bytes.size() - 3]);
        }
    }
    return codes;
}

std::vector<std::vector<uint8_t>> WrittenFrames(const std::vector<zelvar::sim::PortCall>& calls) {
    std::vector<std::vector<uint8_t>> frames;
    for (const zelvar::sim::PortCall& call : calls) {
        // Selected by operation alone, so a write that returned an error is listed too.
        if (call.op == zelvar::sim::PortOp::Write) frames.push_back(call.bytes);
    }
    return frames;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> bytes;
    // Keeps the low 8 bits of each value: 0x114 becomes 0x14.
    for (int value : values) bytes.push_back(static_cast<uint8_t>(value));
    return bytes;
}

}  // namespace zelvar_test
