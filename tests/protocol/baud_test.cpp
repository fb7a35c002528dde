// Link-rate detection and the fastest shared rate, against the simulated camera.
#include <gtest/gtest.h>

#include "protocol/baud.h"
#include "support/driver_fixture.h"

namespace {

using zelvar_test::Bytes;
using zelvar::sim::PortCall;
using zelvar::sim::PortOp;

// The expected log texts spell this value out as "Cookie=0x7c3e0001", so a change here must be
// carried into those strings too.
const uint32_t kCookie = 0x7C3E0001u;

// Lists the argument of each SetBaudRate call in call order. Refused calls are recorded as well,
// so the result shows what the driver tried, not which rates took effect.
std::vector<uint32_t> RatesSet(const zelvar::sim::SimSerial& port) {
    std::vector<uint32_t> rates;
    for (const PortCall& call : zelvar::sim::Filter(port.Calls(), PortOp::SetBaudRate)) rates.push_back(call.rates);
    return rates;
}

class BaudTest : public zelvar_test::DriverTest {};

TEST_F(BaudTest, DetectsTheCameraInProbeOrder) {
    port_.camera().SetBaudCode(0x14);  // 115200
    EXPECT_EQ(0x10u, zelvar::DetectBaudRate(&port_, kCookie));
    // Detection stops at the first rate that answers: 9600 stays silent, 0x10 answers, and the
    // remaining rates are not tried.
    EXPECT_EQ((std::vector<uint32_t>{0x01, 0x10}), RatesSet(port_));
    EXPECT_EQ(0x10u, port_.PortRate());
    const std::vector<PortCall>& calls = port_.Calls();
    // The flush comes first; every probe frame reads 0x208 with 25 ms timeouts.
    ASSERT_EQ(PortOp::Read, calls[0].op);
    EXPECT_EQ(268u, calls[0].asked);
    EXPECT_EQ(300u, calls[0].timeoutMs);
    for (const PortCall& call : calls) {
        if (call.op == PortOp::Write) {
            // The address 0x208 travels low byte first as 08 02, and the check byte is the XOR
            // from header to address: 0C ^ 01 ^ 08 ^ 02 = 07.
            EXPECT_EQ(Bytes({0x01, 0x0C, 0x01, 0x08, 0x02, 0x07, 0x03}), call.bytes);
            EXPECT_EQ(25u, call.timeoutMs);
        }
    }
    EXPECT_TRUE(zelvar_test::LogHas("Trying baud rate 0x1 (may cause a timeout!)", 600));
    EXPECT_TRUE(
        zelvar_test::LogHas("Finished detection of baud rate. Detected baud rate 0x10 (Cookie=0x7c3e0001)", 600));
}

TEST_F(BaudTest, NoAnswerLeavesThePortAt9600) {
    struct Case {
        const char* name;
        uint32_t supported;
        bool queryFails;
        std::vector<uint32_t> rates;  // SetBaudRate calls
    };
    // The last entry of each list is the reset to 9600, not a probe. A failed query makes
    // detection try all eight rates, while a query that succeeds with an empty set leaves only the
    // reset. The set 0x82 is tried as 0x80, then 0x02: probe order, not numeric order.
    const Case cases[] = {
        {"query fails: every rate", 0xFF, true, {0x01, 0x10, 0x80, 0x08, 0x04, 0x02, 0x40, 0x20, 0x01}},
        {"only 9600", 0x01, false, {0x01, 0x01}},
        {"empty set", 0x00, false, {0x01}},
        {"two rates", 0x82, false, {0x80, 0x02, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zelvar::sim::SimSerial port;
        port.camera().SetBaudCode(0x10);  // a code without a rate: the camera never answers
        port.SetSupportedRates(c.supported);
        if (c.queryFails) port.FailCall(PortOp::GetSupportedBaudRates, -3);
        EXPECT_EQ(0u, zelvar::DetectBaudRate(&port, kCookie));
        EXPECT_EQ(c.rates, RatesSet(port));
        // The reset asks for 0x01 even when the port does not list that rate, so the final rate is
        // checked only for rows whose set contains it.
        if ((c.supported & 0x01) != 0) {
            EXPECT_EQ(0x01u, port.PortRate());
        }
    }
    EXPECT_TRUE(zelvar_test::LogHas("Finished detection of baud rate. Could not detect a valid baud rate. Resetting "
                                    "port to 9600 (Cookie=0x7c3e0001)",
                                    400));
}

TEST_F(BaudTest, TimeOfAFruitlessDetection) {
    // Flush first, then per rate a 25 ms ACK wait and the 300 ms flush after it.
    port_.camera().SetBaudCode(0x10);
    const uint64_t start = port_.NowNs();
    EXPECT_EQ(0u, zelvar::DetectBaudRate(&port_, kCookie));
    const uint64_t waited = port_.NowNs() - start;
    // Sending a frame takes simulated time that depends on the current rate. Taking it off leaves
    // only the waits.
    uint64_t wire = 0;
    for (const PortCall& call : zelvar::sim::Filter(port_.Calls(), PortOp::Write)) wire += call.endNs - call.startNs;
    // The sum is 300 ms for the first flush plus 8 rates at 25 + 300 ms each: 300 + 2600 = 2900
    // ms.
    EXPECT_EQ(2900ull * 1000000ull, waited - wire);
}

TEST_F(BaudTest, CandidateThatThePortRefusesIsSkipped) {
    port_.camera().SetBaudCode(0x17);
    // The refusal code -9 does not end the detection and does not reach the caller, who sees only
    // the rate found next.
    port_.FailSetBaudRate(-9, 0x10);
    EXPECT_EQ(0x80u, zelvar::DetectBaudRate(&port_, kCookie));
    EXPECT_EQ((std::vector<uint32_t>{0x01, 0x10, 0x80}), RatesSet(port_));
    EXPECT_EQ(2u, port_.CallCount(PortOp::Write));  // no frame at the refused rate
}

TEST_F(BaudTest, MaximumRate) {
    struct Case {
        uint32_t mask;
        uint32_t supported;
        uint32_t code;
        const char* log;
    };
    // In each row the winner is the highest supported rate bit below the lowest set bit of the
    // mask. Mask 0x100 admits 0x01 to 0x80, so a port limited to 0x1F gets 0x10. Mask 0x1FE has
    // 0x02 as its lowest bit and admits only 0x01, which the set 0xFE lacks. A mask of 0 admits
    // nothing.
    const Case cases[] = {
        {0x00000100, 0xFF, 0x17, "Max baud rate for camera is 0x80 (Cookie=0x7c3e0001)"},
        {0x00000100, 0x1F, 0x14, "Max baud rate for camera is 0x10 (Cookie=0x7c3e0001)"},
        {0x000001FE, 0x01, 0x0F, "Max baud rate for camera is 0x1 (Cookie=0x7c3e0001)"},
        {0x000001FE, 0xFE, 0x00, "Could not detect max baud rate for camera (Cookie=0x7c3e0001)"},
        {0x00010000, 0x80, 0x17, "Max baud rate for camera is 0x80 (Cookie=0x7c3e0001)"},
        {0x80000000, 0x40, 0x16, "Max baud rate for camera is 0x40 (Cookie=0x7c3e0001)"},
        {0x00000000, 0xFF, 0x00, "Could not detect max baud rate for camera (Cookie=0x7c3e0001)"},
        {0x00000001, 0xFF, 0x00, "Could not detect max baud rate for camera (Cookie=0x7c3e0001)"},
        {0x00000100, 0x00, 0x00, "Could not detect max baud rate for camera (Cookie=0x7c3e0001)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        zelvar::sim::SimSerial port;
        port.camera().SetRateMask(c.mask);
        port.SetSupportedRates(c.supported);
        zelvar_test::ClearCapturedLog();
        // The marker 0xEE tells a written 0 from an untouched output. Finding no shared rate still
        // returns 0 and stores code 0.
        uint32_t code = 0xEE;
        EXPECT_EQ(0, zelvar::DetermineMaxBaudRate(&port, kCookie, &code));
        EXPECT_EQ(c.code, code);
        EXPECT_TRUE(zelvar_test::LogHas(c.log)) << zelvar_test::LogDump();
        EXPECT_EQ(0x01u, port.PortRate());  // the port's rate is not changed
        // The block is one 20-byte read at 0x700 with 60 ms timeouts.
        const std::vector<PortCall> writes = zelvar::sim::Filter(port.Calls(), PortOp::Write);
        // A single write means the answer comes from the register block alone, without probing any
        // rate.
        ASSERT_EQ(1u, writes.size());
        EXPECT_EQ(Bytes({0x01, 0x0C, 0x14, 0x00, 0x07, 0x1F, 0x03}), writes[0].bytes);
        EXPECT_EQ(60u, writes[0].timeoutMs);
    }
}

TEST_F(BaudTest, MaximumRateFailures) {
    uint32_t code = 0xEE;
    port_.camera().SetBaudWord(0x708, 3);
    EXPECT_EQ(-10008, zelvar::DetermineMaxBaudRate(&port_, kCookie, &code));
    // On failure the output keeps its old value, unlike the case of no shared rate, which stores
    // 0.
    EXPECT_EQ(0xEEu, code);
    EXPECT_TRUE(zelvar_test::LogHas("Invalid baud rate register data returned from camera. (Cookie=0x7c3e0001)", 400));

    // The word must be valid again, or the last call of this test would stop at the register check
    // instead of reaching the failing query.
    port_.camera().SetBaudWord(0x708, 4);
    port_.AddFault(zelvar::sim::ReplyFault::Nak());
    EXPECT_EQ(-30208, zelvar::DetermineMaxBaudRate(&port_, kCookie, &code));
    EXPECT_EQ(0xEEu, code);
    EXPECT_TRUE(zelvar_test::LogHas("Error reading baud rate register from camera (Cookie=0x7c3e0001; res=-30208)", 300));

    // A failing query leaves the set empty.
    port_.FailCall(PortOp::GetSupportedBaudRates, -4);
    // The NAK was used up by the previous call, so this read succeeds. A failed query counts here
    // as no rates at all, whereas detection takes it as every rate.
    EXPECT_EQ(0, zelvar::DetermineMaxBaudRate(&port_, kCookie, &code));
    EXPECT_EQ(0u, code);
}

}  // namespace
