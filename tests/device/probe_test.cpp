// Probing through the export against the simulated camera: the stages, what
// each failure leaves, identification and the device ID's size rules.
#include <gtest/gtest.h>

#include <string.h>

#include "support/driver_fixture.h"

namespace {

using zelvar::sim::IdentRegister;
using zelvar::sim::PortCall;
using zelvar::sim::PortOp;

// First part of the device IDs expected below. The driver appends '#' and the ShortDeviceID to the
// template, so "Zelvar#RQ5" and "RQ5-4096M-CL#2.04.0317#Z21A4K0193" give the full ID.
const char kTemplate[] = "Zelvar#RQ5";

// Fixture whose helper makes the usual probe on the shared port_. Tests that need a separate
// camera per table row, a null argument or a particular buffer size call clpProbeDevice directly.
class ProbeTest : public zelvar_test::DriverTest {
protected:
    // The cookie is passed through in both directions: 0 asks for a new entry, while a value from
    // an earlier probe continues with that entry. A failed probe gives an empty deviceID, so a
    // caller that cares about the difference must check the result as well.
    int32_t Probe(uint32_t* cookie, std::string* deviceID = nullptr, uint32_t timeout = 500,
                  const char* deviceTemplate = kTemplate) {
        char buffer[256];
        // The fill contains no NUL, so the terminator that std::string(buffer) relies on has to
        // come from the driver.
        memset(buffer, 'x', sizeof(buffer));
        uint32_t size = sizeof(buffer);
        const int32_t result = clpProbeDevice(&port_, deviceTemplate, buffer, &size, cookie, timeout);
        lastSize_ = size;
        if (deviceID != nullptr) *deviceID = result == 0 ? std::string(buffer) : std::string();
        return result;
    }
    // Size cell as the last Probe() left it, stored after failures too.
    uint32_t lastSize_ = 0;
};

TEST_F(ProbeTest, FirstProbeOfACameraAt115200) {
    // Camera code 0x14 is the one detected at port rate 0x10, just as code 0x13 is detected at
    // 0x08 in StagesAndWhatFailuresLeave.
    port_.camera().SetBaudCode(0x14);
    uint32_t cookie = 0;
    std::string id;
    ASSERT_EQ(0, Probe(&cookie, &id));
    EXPECT_EQ(0x7C3E0001u, cookie);
    EXPECT_EQ("Zelvar#RQ5#RQ5-4096M-CL#2.04.0317#Z21A4K0193", id);
    // The size told includes the NUL: this ID has 44 characters, so 45 is expected.
    EXPECT_EQ(id.size() + 1, lastSize_);
    EXPECT_EQ(0x10u, port_.PortRate());
    EXPECT_TRUE(zelvar_test::LogHas("Current baud rate of camera is 0x10", 600));
    EXPECT_TRUE(zelvar_test::LogHas("Max baud rate for camera is 0x80 (Cookie=0x7c3e0001)", 600));
    EXPECT_TRUE(zelvar_test::LogHas("Found supported camera (ShortDeviceID='RQ5-4096M-CL#2.04.0317#Z21A4K0193' "
                                    "FWversion='RQ5 FW 2.04.0317 build 2026-03-17 FPGA 1.12')",
                                    600));

    // A second probe answers from the entry without a byte on the wire, with
    // the template it is given.
    port_.ClearCalls();
    ASSERT_EQ(0, Probe(&cookie, &id, 500, "Other#Tpl"));
    EXPECT_EQ("Other#Tpl#RQ5-4096M-CL#2.04.0317#Z21A4K0193", id);
    EXPECT_TRUE(port_.Calls().empty());
    EXPECT_EQ(0x7C3E0001u, cookie);
}

// The identification reads wait at least 400 ms: 0 and 100 are raised to 400, while 1000 is used
// as given. A new port and a zero cookie in each round make the driver read the registers again.
TEST_F(ProbeTest, IdentificationReadsAndTheirTimeouts) {
    struct Case {
        uint32_t given;
        uint32_t used;
    };
    for (const Case& c : {Case{100, 400}, Case{1000, 1000}, Case{0, 400}}) {
        zelvar::sim::SimSerial port;
        zelvar_test::RouteSleepsTo(&port);
        uint32_t cookie = 0, size = 256;
        char buffer[256];
        ASSERT_EQ(0, clpProbeDevice(&port, kTemplate, buffer, &size, &cookie, c.given));
        std::vector<std::pair<uint64_t, uint32_t>> reads;  // identification frames: address, length
        for (const zelvar::sim::ReceivedFrame& frame : port.wire().Frames()) {
            // 0x208 lies inside the address range but is not one of the four identification reads,
            // so it is left out here.
            if (frame.address >= 0x200 && frame.address < 0x600 && frame.address != 0x208) {
                reads.push_back({frame.address, frame.length});
            }
        }
        // The order matters to other tests: model name, firmware version, device ID, then firmware
        // text. The lengths are the accepted word 1 values plus the 8 bytes of the two header
        // words: 32 + 8 = 40 and 236 + 8 = 244.
        EXPECT_EQ((std::vector<std::pair<uint64_t, uint32_t>>{{0x200, 40}, {0x400, 40}, {0x500, 40}, {0x300, 244}}),
                  reads);
        // The last four command frames are the identification reads.
        const std::vector<PortCall> writes = zelvar::sim::Filter(port.Calls(), PortOp::Write);
        // Stops the test before writes.size() - 4 could wrap around in unsigned arithmetic.
        ASSERT_GE(writes.size(), 4u);
        for (size_t i = writes.size() - 4; i < writes.size(); ++i) EXPECT_EQ(c.used, writes[i].timeoutMs);
    }
    // The loop's ports are gone by now, so sleeps must go back to the fixture's port.
    zelvar_test::RouteSleepsTo(&port_);
}

TEST_F(ProbeTest, HeadersDecideSupport) {
    struct Case {
        const char* name;
        IdentRegister reg;
        uint32_t word0, word1;
        bool supported;
        const char* log;  // when not supported
    };
    // Word 0 passes from 0x40000000 up, with 0x3FFFFFFF just below the limit. Word 1 must be 32,
    // or 236 for the firmware text, which is why the last row fails despite its high word 0. The
    // logged name shows how far identification got: a bad model name leaves the two later fields
    // empty, but the text of the rejected register itself is still included.
    const Case cases[] = {
        {"word 0 0x40000000", IdentRegister::ModelName, 0x40000000, 32, true, nullptr},
        {"word 0 0x80000000", IdentRegister::FirmwareText, 0x80000000, 236, true, nullptr},
        {"word 0 0x3FFFFFFF", IdentRegister::ModelName, 0x3FFFFFFF, 32, false,
         "Device 'RQ5-4096M-CL##' not supported!"},
        {"word 1 40", IdentRegister::ModelName, 0x40000000, 40, false, "Device 'RQ5-4096M-CL##' not supported!"},
        {"device id", IdentRegister::DeviceId, 0, 32, false, "Device 'RQ5-4096M-CL#2.04.0317#Z21A4K0193' not supported!"},
        {"firmware text", IdentRegister::FirmwareText, 0xC0000000, 32, false,
         "Device 'RQ5-4096M-CL#2.04.0317#Z21A4K0193' not supported!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zelvar::sim::SimSerial port;
        zelvar_test::StartFreshLibrary(&port);
        port.camera().SetIdentHeader(c.reg, c.word0, c.word1);
        uint32_t cookie = 0, size = 256;
        char buffer[256] = "garbage";
        // An unsupported camera is not an error: the result is 0, and the size of 0 with an empty
        // string tells the host.
        ASSERT_EQ(0, clpProbeDevice(&port, kTemplate, buffer, &size, &cookie, 500));
        if (c.supported) {
            EXPECT_NE(0u, size);
            continue;
        }
        EXPECT_EQ(0u, size);
        EXPECT_EQ('\0', buffer[0]);
        EXPECT_TRUE(zelvar_test::LogHas(c.log, 300)) << zelvar_test::LogDump();
        // Registers after an invalid one are not read.
        size_t identificationReads = 0;
        for (const zelvar::sim::ReceivedFrame& frame : port.wire().Frames()) {
            if (frame.address != 0x208 && frame.address >= 0x200 && frame.address < 0x600) ++identificationReads;
        }
        // The counts follow from the read order: the model name is read first, the device ID third
        // and the firmware text fourth, and reading stops at the register whose header is refused.
        EXPECT_EQ(static_cast<size_t>(c.reg == IdentRegister::ModelName      ? 1
                                      : c.reg == IdentRegister::DeviceId     ? 3
                                                                             : 4),
                  identificationReads);
        // The entry stays unidentified: the next probe reads the registers again.
        port.camera().SetIdentHeader(c.reg, 0x40000000, c.reg == IdentRegister::FirmwareText ? 236 : 32);
        port.ClearCalls();
        // The unsupported probe left 0 here, which would be too small for the ID now expected.
        size = 256;
        ASSERT_EQ(0, clpProbeDevice(&port, kTemplate, buffer, &size, &cookie, 500));
        EXPECT_STREQ("Zelvar#RQ5#RQ5-4096M-CL#2.04.0317#Z21A4K0193", buffer);
        // Four writes mean that the baud rates found by the first probe were kept, although the
        // identification was not.
        EXPECT_EQ(4u, zelvar::sim::Filter(port.Calls(), PortOp::Write).size()) << "only the identification reads";
    }
    zelvar_test::RouteSleepsTo(&port_);
}

TEST_F(ProbeTest, UnsupportedCameraAndABufferOfSizeZero) {
    // The empty device ID goes only into a buffer that has room for it.
    port_.camera().SetIdentHeader(IdentRegister::ModelName, 0, 32);
    // Size 0 succeeds here because there is no ID to deliver. With an ID to return, the same size
    // gives -10001, as DeviceIDSizeRules shows.
    uint32_t cookie = 0, size = 0;
    char buffer[4] = {'x', 'x', 'x', 'x'};
    ASSERT_EQ(0, clpProbeDevice(&port_, kTemplate, buffer, &size, &cookie, 500));
    EXPECT_EQ(0u, size);
    EXPECT_EQ('x', buffer[0]);
    // One byte is enough for the lone NUL.
    size = 1;
    ASSERT_EQ(0, clpProbeDevice(&port_, kTemplate, buffer, &size, &cookie, 500));
    EXPECT_EQ('\0', buffer[0]);
}

TEST_F(ProbeTest, TextsBecomeTheShortDeviceID) {
    struct Case {
        const char* model;
        const char* version;
        const char* id;
        const char* deviceID;
    };
    // A '#' inside a camera text becomes '_', so that '#' keeps separating the fields: "A#B" and
    // "v#1" appear as "A_B" and "v_1". A model name that uses all 32 characters is kept whole.
    const Case cases[] = {
        {"", "1.0", "SN1", "Zelvar#RQ5#?#1.0#SN1"},
        {"A#B", "v#1", "", "Zelvar#RQ5#A_B#v_1#?"},
        {"12345678901234567890123456789012", "x", "y", "Zelvar#RQ5#12345678901234567890123456789012#x#y"},
    };
    for (const Case& c : cases) {
        zelvar_test::ResetLibraryState();
        zelvar::sim::SimSerial port;
        zelvar_test::RouteSleepsTo(&port);
        port.camera().SetModelName(c.model);
        port.camera().SetFirmwareVersion(c.version);
        port.camera().SetDeviceId(c.id);
        uint32_t cookie = 0, size = 256;
        char buffer[256];
        ASSERT_EQ(0, clpProbeDevice(&port, kTemplate, buffer, &size, &cookie, 500));
        EXPECT_STREQ(c.deviceID, buffer);
    }
    zelvar_test::RouteSleepsTo(&port_);
}

TEST_F(ProbeTest, HandleAllAcceptsUnsupportedCameras) {
    zelvar_test::SetEnvironment("ZELVARCLPROTOCOL_HANDLE_ALL", "");
    // Word 1 of 31 instead of 32 makes the firmware version header invalid. Its text is still
    // used, but the device ID that would be read next is not, hence the '?' in the last field.
    port_.camera().SetIdentHeader(IdentRegister::FirmwareVersion, 0x40000000, 31);
    uint32_t cookie = 0;
    std::string id;
    const int32_t result = Probe(&cookie, &id);
    // Reset before the assertion, because a failing ASSERT leaves the test at once and the setting
    // would carry over into later tests.
    zelvar_test::SetEnvironment("ZELVARCLPROTOCOL_HANDLE_ALL", nullptr);
    ASSERT_EQ(0, result);
    EXPECT_EQ("Zelvar#RQ5#RQ5-4096M-CL#2.04.0317#?", id);
    EXPECT_TRUE(zelvar_test::LogHas("Handling all devices!", 600));
}

TEST_F(ProbeTest, StagesAndWhatFailuresLeave) {
    // No rate answers: the cookie is out, both codes stay unknown.
    port_.camera().SetBaudCode(0x10);
    uint32_t cookie = 0;
    EXPECT_EQ(-30209, Probe(&cookie));
    EXPECT_EQ(0x7C3E0001u, cookie);
    // The failed search leaves the port at 0x01.
    EXPECT_EQ(0x01u, port_.PortRate());

    // The next probe of that cookie detects again; the baud block is unusable.
    port_.camera().SetBaudCode(0x13);
    port_.camera().SetBaudWord(0x708, 3);
    port_.ClearCalls();
    EXPECT_EQ(-10008, Probe(&cookie));
    // Detection itself succeeded, so the port stays at the rate that was found even though the
    // probe failed.
    EXPECT_EQ(0x08u, port_.PortRate());
    // Next time only the block is read again (the current rate is known).
    port_.camera().SetBaudWord(0x708, 4);
    port_.ClearCalls();
    // The earlier probes may have logged the detection message, so it must be cleared for its
    // absence to mean anything.
    zelvar_test::ClearCapturedLog();
    std::string id;
    EXPECT_EQ(0, Probe(&cookie, &id));
    EXPECT_FALSE(zelvar_test::LogHas("Getting current baud rate (ISerial=" + zelvar_test::PointerText(&port_) +
                                     "; Cookie=0x7c3e0001)..."));
    EXPECT_EQ(0u, zelvar::sim::Filter(port_.Calls(), PortOp::SetBaudRate).size());
    EXPECT_EQ("Zelvar#RQ5#RQ5-4096M-CL#2.04.0317#Z21A4K0193", id);

    // An identification read error is returned; the entry keeps its codes.
    uint32_t other = 0;
    port_.AddFault(zelvar::sim::ReplyFault::Nak(), zelvar::sim::FrameMatch::Always().AtAddress(0x500));
    EXPECT_EQ(-30208, Probe(&other));
    EXPECT_TRUE(zelvar_test::LogHas("Error reading camera device id (ISerial=" + zelvar_test::PointerText(&port_) +
                                        "; Cookie=0x7c3e0002; res=-30208)",
                                    600));
    port_.ClearFaults();
    port_.AddFault(zelvar::sim::ReplyFault::Nak(), zelvar::sim::FrameMatch::Always().AtAddress(0x400));
    // The firmware version comes before the device ID that failed last time, so this error shows
    // that identification starts over from the model name instead of resuming at the failed
    // register.
    EXPECT_EQ(-30208, Probe(&other));
    EXPECT_TRUE(zelvar_test::LogHas("Error reading camera fw version (ISerial=" + zelvar_test::PointerText(&port_) +
                                        "; Cookie=0x7c3e0002; res=-30208)",
                                    300));
    port_.ClearFaults();
    port_.ClearCalls();
    EXPECT_EQ(0, Probe(&other));
    // Only the four identification reads go out, as the entry kept its baud codes through both
    // failures.
    EXPECT_EQ(4u, zelvar::sim::Filter(port_.Calls(), PortOp::Write).size()) << zelvar::sim::Describe(port_.Calls());
}

TEST_F(ProbeTest, NullArgumentsAndUnknownCookies) {
    uint32_t cookie = 0, size = 64;
    char buffer[64];
    EXPECT_EQ(-10011, clpProbeDevice(&port_, nullptr, buffer, &size, &cookie, 500));
    EXPECT_EQ(-10011, clpProbeDevice(&port_, kTemplate, buffer, &size, nullptr, 500));
    cookie = 0x12345678;
    EXPECT_EQ(-20103, clpProbeDevice(&port_, kTemplate, buffer, &size, &cookie, 500));
    // Covers all three calls above: they are refused before any use of the port.
    EXPECT_TRUE(port_.Calls().empty());

    // A null port is noticed before any call on it, after the cookie is out.
    cookie = 0;
    EXPECT_EQ(-30210, clpProbeDevice(nullptr, kTemplate, buffer, &size, &cookie, 500));
    // Still the first cookie number, so the refused calls above did not use one up.
    EXPECT_EQ(0x7C3E0001u, cookie);
    // With the rates known and the camera not identified (it was found
    // unsupported), the model name read reports the null port.
    port_.camera().SetIdentHeader(IdentRegister::ModelName, 0, 32);
    size = sizeof(buffer);
    // The entry created with a null port works normally once a real port is passed with its
    // cookie.
    ASSERT_EQ(0, clpProbeDevice(&port_, kTemplate, buffer, &size, &cookie, 500));
    EXPECT_EQ(0u, size);
    size = sizeof(buffer);
    EXPECT_EQ(-30210, clpProbeDevice(nullptr, kTemplate, buffer, &size, &cookie, 500));
    EXPECT_TRUE(zelvar_test::LogHas("Error reading modelname (ISerial=" + zelvar_test::PointerText(nullptr) +
                                        "; Cookie=0x7c3e0001; res=-30210)",
                                    300));
    // A probe that needs no serial traffic never looks at the port.
    EXPECT_EQ(0, clpProbeDevice(nullptr, kTemplate, nullptr, nullptr, &cookie, 500));
    size = sizeof(buffer);
    // The cookie-only probe just before stored its template as the ShortDeviceID, so the entry now
    // counts as identified although the camera was found unsupported. The template therefore
    // appears twice.
    EXPECT_EQ(0, clpProbeDevice(nullptr, kTemplate, buffer, &size, &cookie, 500));
    EXPECT_STREQ("Zelvar#RQ5#Zelvar#RQ5", buffer);
}

TEST_F(ProbeTest, CookieOnlyProbeStoresTheTemplate) {
    uint32_t cookie = 0;
    const char longTemplate[] = "Zelvar#RQ5#RQ5-4096M-CL#2.04.0317#Z21A4K0193";
    ASSERT_EQ(0, clpProbeDevice(&port_, longTemplate, nullptr, nullptr, &cookie, 500));
    EXPECT_TRUE(zelvar_test::LogHas("Returning cookie (Cookie=0x7c3e0001)", 600));
    // Counts every frame so far, so the equal count after the next probe rules out baud traffic as
    // well as identification reads.
    const size_t identificationBefore = port_.wire().Frames().size();
    std::string id;
    ASSERT_EQ(0, Probe(&cookie, &id));
    // The stored template stands in for the camera's texts and is not parsed or shortened: the new
    // template, '#', then the whole long text.
    EXPECT_EQ(std::string(kTemplate) + "#" + longTemplate, id);
    EXPECT_EQ(identificationBefore, port_.wire().Frames().size());  // no identification reads

    // The XML ID carries the stored text as its ShortDeviceID.
    char ids[512];
    uint32_t size = sizeof(ids);
    ASSERT_EQ(0, clpGetXMLIDs(&port_, cookie, ids, &size, 500)) << zelvar_test::LogDump();
    EXPECT_EQ(std::string("SchemaVersion.1.1@") + longTemplate + "@XMLVersion.1.0.0", ids);
}

TEST_F(ProbeTest, DeviceIDSizeRules) {
    uint32_t cookie = 0;
    // Storing the template fixes the ID without depending on camera texts.
    ASSERT_EQ(0, clpProbeDevice(&port_, kTemplate, nullptr, nullptr, &cookie, 500));
    const std::string expected = "Zelvar#RQ5#Zelvar#RQ5";
    // 10 + 1 + 10 characters plus the NUL make 22.
    const uint32_t need = static_cast<uint32_t>(expected.size() + 1);
    char buffer[64];
    memset(buffer, 'x', sizeof(buffer));
    // One byte short: the call fails, reports 22 and leaves the buffer untouched instead of
    // cutting the ID.
    uint32_t size = need - 1;
    EXPECT_EQ(-10001, clpProbeDevice(&port_, kTemplate, buffer, &size, &cookie, 500));
    EXPECT_EQ(need, size);
    EXPECT_EQ('x', buffer[0]);
    size = need;
    EXPECT_EQ(0, clpProbeDevice(&port_, kTemplate, buffer, &size, &cookie, 500));
    EXPECT_EQ(expected, buffer);
    // Without a buffer the call is a size query, and the cell is lowered from 1000 to the 22 bytes
    // needed.
    size = 1000;
    EXPECT_EQ(0, clpProbeDevice(&port_, kTemplate, nullptr, &size, &cookie, 500));
    EXPECT_EQ(need, size);
    size = 0;
    // The size is checked even without a buffer, so a query starting from 0 returns -10001 but
    // still delivers the needed size. Callers must read the cell despite the error.
    EXPECT_EQ(-10001, clpProbeDevice(&port_, kTemplate, nullptr, &size, &cookie, 500));
    EXPECT_EQ(need, size);
}

}  // namespace
