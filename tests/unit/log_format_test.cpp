// The log messages as hosts render them: with the platform's own C runtime
// (glibc on Linux, the Microsoft runtime on Windows), which must give the same
// texts on every build, 64-bit values above 4 GiB and pointers included.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "support/driver_fixture.h"

namespace {

using zelvar::sim::PortOp;

class LogFormatTest : public zelvar_test::DriverTest {};

// A failing frame at an address above 4 GiB, with a byte count above 4 GiB:
// the trace, the frame's error and the request's error carry full 64-bit values.
TEST_F(LogFormatTest, SixtyFourBitValuesKeepTheirUpperHalf) {
    port_.FailCall(PortOp::Write, -5, zelvar::sim::CallMatch::Always());
    uint8_t buffer[4] = {0};
    const int64_t address = 0x123456789ABLL;
    const int64_t count = 0x100000010LL;
    EXPECT_EQ(-5, clpReadRegister(&port_, 0x7C3E0001u, address, buffer, count, 500));
    const std::string port = zelvar_test::PointerText(&port_);
    EXPECT_TRUE(zelvar_test::LogHas(
        "ReadRegister (ISerial=" + port +
            "; Cookie=0x7c3e0001; Address=0x123456789ab; Size=4294967312, TimeOut=500)...",
        700))
        << zelvar_test::LogDump();
    EXPECT_TRUE(zelvar_test::LogHas(
        "ReadRegisterFrame: error writing command frame (Cookie=0x7c3e0001; Address=0x123456789ab; res=-5)",
        300));
    EXPECT_TRUE(zelvar_test::LogHas(
        "Error reading register (Cookie=0x7c3e0001; Address=0x123456789ab; res=-5, bytesRead=0) ", 300));

    // A negative 64-bit address shows all sixteen digits.
    zelvar_test::ClearCapturedLog();
    EXPECT_EQ(-5, clpWriteRegister(&port_, 0x7C3E0001u, -2, buffer, 1, 500));
    EXPECT_TRUE(zelvar_test::LogHas(
        "WriteRegisterFrame: Error writing frame (Cookie=0x7c3e0001; Address=0xfffffffffffffffe; res=-5)",
        300))
        << zelvar_test::LogDump();
}

// Pointers read as the Microsoft runtime prints "%#p" on every build: "0X" and
// the address in upper-case hex padded to the pointer's width; null as zeros.
TEST_F(LogFormatTest, PointersReadAlikeOnEveryBuild) {
    const int digits = static_cast<int>(2 * sizeof(void*));
    const struct {
        uintptr_t value;
        std::string want;
    } cases[] = {
        {0, std::string(static_cast<size_t>(digits), '0')},
        {0x1234ABu, "0X" + std::string(static_cast<size_t>(digits) - 6, '0') + "1234AB"},
        {UINTPTR_MAX, "0X" + std::string(static_cast<size_t>(digits), 'F')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.want, zelvar_test::PointerText(reinterpret_cast<const void*>(c.value)));
    }
}

}  // namespace
