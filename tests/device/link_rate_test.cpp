// The standard's device parameters through clpGetParam, clpSetParam and
// clpIsParamSupported: the link rate in use (-1), the rates camera and port
// share (-2), a host's switch of the link and what goes over the wire for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelvarCLProtocol.h"
#include "support/driver_fixture.h"

namespace {

using zelvar::sim::PortCall;
using zelvar::sim::PortOp;

const uint32_t kLinkRate = 0xFFFFFFFFu;        // -1
const uint32_t kSupportedRates = 0xFFFFFFFEu;  // -2

int32_t SetRate(ISerial* port, uint32_t cookie, uint32_t rate) {
    return clpSetParam(port, kLinkRate, cookie, &rate);
}

// Calls of `op` since the record was last cleared.
size_t Recorded(const zelvar::sim::SimSerial& port, PortOp op) { return zelvar::sim::Filter(port.Calls(), op).size(); }

uint32_t CurrentRate(uint32_t cookie) {
    uint32_t rate = 0xDEAD;
    EXPECT_EQ(0, clpGetParam(nullptr, kLinkRate, cookie, &rate));
    return rate;
}

class LinkRateTest : public zelvar_test::DriverTest {
protected:
    uint32_t Probe() { return zelvar_test::ProbeAndForgetTraffic(port_); }
};

TEST_F(LinkRateTest, BothIdsAreSupported) {
    EXPECT_EQ(0, clpIsParamSupported(kLinkRate));
    EXPECT_EQ(0, clpIsParamSupported(kSupportedRates));
    EXPECT_EQ(CLP_ERR_PARAM_NOT_SUPPORTED, clpIsParamSupported(3));
}

// -2: the table's rates up to the camera's maximum that the port runs, and
// always the rate in use.
TEST_F(LinkRateTest, SupportedRatesAreWhatCameraAndPortShare) {
    struct Case {
        const char* name;
        uint8_t cameraCode;     // the rate the probe finds
        uint32_t rateMask;      // the camera's maximum
        uint32_t portRates;     // at the probe
        uint32_t portRatesNow;  // at the query (0: the query fails)
        uint32_t current, supported;
    };
    const Case cases[] = {
        {"all rates", 0x0F, 0x100, 0xFF, 0xFF, 0x01, 0xFF},
        {"port up to 230400", 0x0F, 0x100, 0x3F, 0x3F, 0x01, 0x3F},
        {"camera up to 57600", 0x0F, 0x10, 0xFF, 0xFF, 0x01, 0x0F},
        {"port skips rates", 0x14, 0x100, 0x91, 0x91, 0x10, 0x91},
        {"port answers less than at the probe", 0x14, 0x100, 0xFF, 0x01, 0x10, 0x11},
        {"port query fails: the rate in use", 0x14, 0x100, 0xFF, 0, 0x10, 0x10},
        {"no shared maximum: the rate in use", 0x12, 0x01, 0xFF, 0xFF, 0x04, 0x04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zelvar::sim::SimSerial port;
        zelvar_test::StartFreshLibrary(&port);
        port.camera().SetBaudCode(c.cameraCode);
        port.camera().SetRateMask(c.rateMask);
        port.SetSupportedRates(c.portRates);
        const uint32_t cookie = zelvar_test::ProbeNewCookie(port);
        if (c.portRatesNow == 0) {
            port.FailCall(PortOp::GetSupportedBaudRates, -3, zelvar::sim::CallMatch::Always());
        } else {
            port.SetSupportedRates(c.portRatesNow);
        }
        port.ClearCalls();
        uint32_t value = 0;
        EXPECT_EQ(0, clpGetParam(&port, kLinkRate, cookie, &value));
        EXPECT_EQ(c.current, value);
        EXPECT_EQ(0, clpGetParam(&port, kSupportedRates, cookie, &value));
        EXPECT_EQ(c.supported, value);
        EXPECT_EQ(0u, Recorded(port, PortOp::Write));
        EXPECT_EQ(0u, Recorded(port, PortOp::SetBaudRate));
    }
    zelvar_test::RouteSleepsTo(&port_);
}

TEST_F(LinkRateTest, RefusedCalls) {
    const uint32_t cookie = Probe();
    uint32_t value = 0x5A5A;
    for (uint32_t id : {kLinkRate, kSupportedRates}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(CLP_ERR_NULL_POINTER, clpGetParam(&port_, id, cookie, nullptr));
        EXPECT_EQ(CLP_ERR_NULL_POINTER, clpSetParam(&port_, id, cookie, nullptr));
        for (uint32_t unknown : {0u, cookie + 1}) {
            EXPECT_EQ(CLP_ERR_INVALID_COOKIE, clpGetParam(&port_, id, unknown, &value));
        }
    }
    value = CLP_BAUD_115200;
    EXPECT_EQ(CLP_ERR_INVALID_COOKIE, clpSetParam(&port_, kLinkRate, 0, &value));
    EXPECT_EQ(CLP_ERR_INVALID_COOKIE, clpSetParam(&port_, kLinkRate, cookie + 1, &value));
    EXPECT_EQ(CLP_ERR_PARAM_NOT_SUPPORTED,
              clpSetParam(&port_, kSupportedRates, cookie, &value));  // read only
    // The rates need the port; the rate in use does not.
    EXPECT_EQ(CLP_ERR_INVALID_POINTER, clpGetParam(nullptr, kSupportedRates, cookie, &value));
    EXPECT_EQ(CLP_ERR_INVALID_POINTER, clpSetParam(nullptr, kLinkRate, cookie, &value));
    EXPECT_EQ(CLP_BAUD_115200, value);  // refused calls leave the cell as it was
    EXPECT_EQ(CLP_BAUD_9600, CurrentRate(cookie));
    // A disconnected cookie names no camera any more.
    clpDisconnect(cookie);
    EXPECT_EQ(CLP_ERR_INVALID_COOKIE, clpGetParam(&port_, kLinkRate, cookie, &value));
    EXPECT_EQ(0u, Recorded(port_, PortOp::Write));
}

// A switch writes the camera's code to 0x704 once, with a 500 ms timeout; the
// port follows after the ACK and the settle time.
TEST_F(LinkRateTest, SwitchIsOneBaudWriteAndThePortFollowing) {
    const uint32_t cookie = Probe();
    const uint64_t before = port_.NowNs();
    ASSERT_EQ(0, SetRate(&port_, cookie, CLP_BAUD_115200)) << zelvar_test::LogDump();

    const std::vector<PortCall>& calls = port_.Calls();
    // The rate is checked against the port's set (for the shared set, then by
    // the baud write itself), then one frame, its ACK and the port's switch.
    ASSERT_EQ(5u, calls.size()) << zelvar::sim::Describe(calls);
    EXPECT_EQ(PortOp::GetSupportedBaudRates, calls[0].op);
    EXPECT_EQ(PortOp::GetSupportedBaudRates, calls[1].op);
    EXPECT_EQ(PortOp::Write, calls[2].op);
    EXPECT_EQ(zelvar_test::Bytes({0x01, 0x04, 0x01, 0x04, 0x07, 0x14, 0x12, 0x03}), calls[2].bytes);
    EXPECT_EQ(500u, calls[2].timeoutMs);
    EXPECT_EQ(PortOp::Read, calls[3].op);
    EXPECT_EQ(zelvar_test::Bytes({0x06}), calls[3].bytes);
    EXPECT_EQ(500u, calls[3].timeoutMs);
    EXPECT_EQ(PortOp::SetBaudRate, calls[4].op);
    EXPECT_EQ(static_cast<uint32_t>(CLP_BAUD_115200), calls[4].rates);
    EXPECT_GE(calls[4].startNs - calls[3].endNs, 500u * 1000000);
    EXPECT_LT(port_.NowNs() - before, 600u * 1000000);

    EXPECT_EQ(0x14, port_.camera().BaudCode());
    EXPECT_EQ(static_cast<uint32_t>(CLP_BAUD_115200), port_.PortRate());
    EXPECT_EQ(static_cast<uint32_t>(CLP_BAUD_115200), CurrentRate(cookie));
    EXPECT_TRUE(zelvar_test::LogHas("Setting device baud rate to CL rate 0x10 (Cookie=0x7c3e0001)...", 600));
    EXPECT_TRUE(zelvar_test::LogHas(
        "WriteRegisterFrame: Setting baud rate on local port to 0x10 (Cookie=0x7c3e0001)", 600));
    uint8_t model[8] = {0};
    EXPECT_EQ(0, clpReadRegister(&port_, cookie, 0x200, model, sizeof(model), 500));  // the link works

    // Back down to 9600 the same way.
    port_.ClearCalls();
    ASSERT_EQ(0, SetRate(&port_, cookie, CLP_BAUD_9600));
    EXPECT_EQ(1u, Recorded(port_, PortOp::Write));
    EXPECT_EQ(0x0F, port_.camera().BaudCode());
    EXPECT_EQ(static_cast<uint32_t>(CLP_BAUD_9600), port_.PortRate());
    EXPECT_EQ(static_cast<uint32_t>(CLP_BAUD_9600), CurrentRate(cookie));
}

// The rate in use answers 0 at once; anything outside the shared set answers
// -30213; neither sends anything.
TEST_F(LinkRateTest, NoOpAndRefusedRatesSendNothing) {
    port_.SetSupportedRates(0x1F);  // the port runs up to 115200
    const uint32_t cookie = Probe();
    struct Case {
        uint32_t rate;
        int32_t rc;
    };
    const Case cases[] = {
        {CLP_BAUD_9600, 0},
        {0, CLP_ERR_BAUD_NOT_SUPPORTED},
        {CLP_BAUD_230400, CLP_ERR_BAUD_NOT_SUPPORTED},                 // beyond the port
        {CLP_BAUD_9600 | CLP_BAUD_19200, CLP_ERR_BAUD_NOT_SUPPORTED},  // two rates
        {0x100, CLP_ERR_BAUD_NOT_SUPPORTED},                           // no rate of the table
        {0x80000000u, CLP_ERR_BAUD_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        zelvar_test::ClearCapturedLog();
        EXPECT_EQ(c.rc, SetRate(&port_, cookie, c.rate));
        EXPECT_EQ(0u, Recorded(port_, PortOp::Write));
        EXPECT_EQ(0u, Recorded(port_, PortOp::SetBaudRate));
        if (c.rc != 0) {
            char text[128];
            snprintf(
                text, sizeof(text),
                "Unsupported device baud rate CL rate %#x (Cookie=0x7c3e0001; supported baud rates=0x1f)",
                c.rate);
            EXPECT_TRUE(zelvar_test::LogHas(text, 300)) << zelvar_test::LogDump();
        }
    }
    EXPECT_EQ(0x0F, port_.camera().BaudCode());
    EXPECT_EQ(static_cast<uint32_t>(CLP_BAUD_9600), CurrentRate(cookie));
}

// After a failed switch the device's rate is the one the link runs at.
TEST_F(LinkRateTest, FailedSwitchesLeaveTheTrueRate) {
    struct Case {
        const char* name;
        bool nak;             // the camera refuses the write
        int setBaudFailures;  // SetBaudRate(115200) fails this often (-1: always)
        int32_t rc;
        uint8_t cameraCode;  // afterwards
        uint32_t portRate;
        int32_t getRc;  // of a get of -1 afterwards
        uint32_t rate;
    };
    const Case cases[] = {
        {"camera NAKs", true, 0, CLP_ERR_NAK, 0x0F, CLP_BAUD_9600, 0, CLP_BAUD_9600},
        {"port fails once, redetection finds the new rate", false, 1, -42, 0x14, CLP_BAUD_115200, 0,
         CLP_BAUD_115200},
        {"port never reaches the new rate: link lost", false, -1, CLP_ERR_BAUD_SYNC_FAILED, 0x14,
         CLP_BAUD_9600, CLP_ERR_INVALID_COOKIE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zelvar::sim::SimSerial port;
        zelvar_test::StartFreshLibrary(&port);
        const uint32_t cookie = zelvar_test::ProbeNewCookie(port);
        if (c.nak) port.AddFault(zelvar::sim::ReplyFault::Nak(), zelvar::sim::FrameMatch::Next().Writes());
        if (c.setBaudFailures != 0) {
            port.FailSetBaudRate(-42, CLP_BAUD_115200,
                                 c.setBaudFailures < 0 ? zelvar::sim::CallMatch::Always() : zelvar::sim::CallMatch::Next());
        }
        EXPECT_EQ(c.rc, SetRate(&port, cookie, CLP_BAUD_115200));
        EXPECT_EQ(c.cameraCode, port.camera().BaudCode());
        EXPECT_EQ(c.portRate, port.PortRate());
        uint32_t rate = 0;
        EXPECT_EQ(c.getRc, clpGetParam(&port, kLinkRate, cookie, &rate));
        if (c.getRc == 0) {
            EXPECT_EQ(c.rate, rate);
        }
        char text[128];
        snprintf(text, sizeof(text),
                 "Error setting device baud rate to CL rate 0x10 (Cookie=0x7c3e0001; res=%i)", c.rc);
        EXPECT_TRUE(zelvar_test::LogHas(text, 300)) << zelvar_test::LogDump();
        // A lost link is found again by the next probe of the cookie.
        if (c.getRc != 0) {
            port.ClearFaults();
            uint32_t again = cookie;
            EXPECT_EQ(0, clpProbeDevice(&port, "Zelvar#RQ5", nullptr, nullptr, &again, 500));
            EXPECT_EQ(static_cast<uint32_t>(CLP_BAUD_115200), CurrentRate(cookie));
        }
    }
    zelvar_test::RouteSleepsTo(&port_);
}

}  // namespace
