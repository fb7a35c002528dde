// A whole host session against the built module, in the order real GenICam
// hosts call it, with the simulated camera as the host's port. On 32-bit
// Windows this also proves the calling convention: the module calls the
// port object of another module through its virtual table.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "description/camera_description.h"
#include "support/module_api.h"
#include "zsim.h"

namespace {

// Calls the exports of the built module with a simulated serial port and camera behind them. The
// tests follow one path: a probe yields a cookie, a call with a null buffer yields the
// description's size, a second call fills the buffer, and a disconnect gives the cookie back. One
// test walks through the wider session with library setup, templates and registers. The other two
// raise the link rate for the download, by environment variable or by device parameter, and
// require port and camera to end at their starting rate.
int g_logCalls = 0;
// The callback has no argument for a caller's own data, so the count is a global; tests set it to
// 0 before the part they measure.
void CLP_CALL CountingLogger(int32_t, const char*, va_list) { ++g_logCalls; }

// The module is loaded and unloaded around each test, so library settings made in one test are not
// relied on by the next.
class HostSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(api_.Load(zelvar_test::ModulePath(), &error)) << error;
    }
    void TearDown() override {
        // Done here and not in the test that sets it, so the variable is also removed when an
        // ASSERT ends that test early.
        zelvar_test::SetEnvironment("ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE", nullptr);
        api_.Unload();
    }

    // A camera at 115200 bit/s with a zipped description of at least 300 KB.
    std::string InstallLargeDescription(zelvar::sim::SimSerial& port) {
        zelvar::sim::DescriptionOptions options;
        options.minimumSize = 300 * 1024;
        const std::string xml = zelvar::sim::BuildCameraDescriptionXml(options);
        port.camera().SetBaudCode(0x14);
        // The camera holds the zip archive while the plain XML is returned, so the tests compare
        // the download with the text before compression.
        port.camera().InstallDescription(zelvar::sim::MakeZipArchive("ZelvarRQ5.xml", xml), "ZelvarRQ5.zip");
        return xml;
    }

    zelvar_test::ModuleApi api_;
};

TEST_F(HostSessionTest, ProbeConnectDescriptionAndRegisters) {
    zelvar::sim::SimSerial port;
    const std::string xml = InstallLargeDescription(port);
    EXPECT_GE(xml.size(), 300u * 1024);

    uint32_t major = 0, minor = 0;
    ASSERT_EQ(0, api_.clpGetCLProtocolVersion(&major, &minor));
    // The reference host's order: 1, 2, -1, -2 (asked because -1 is supported), 3.
    for (uint32_t id : {1u, 2u, 0xFFFFFFFFu, 0xFFFFFFFEu}) EXPECT_EQ(0, api_.clpIsParamSupported(id));
    EXPECT_EQ(-20105, api_.clpIsParamSupported(3));
    g_logCalls = 0;
    // Threshold 300 and the counter go in together; the check at the end of the test needs at
    // least one logged message.
    ASSERT_EQ(0, api_.clpInitLib(&CountingLogger, 300));

    char templates[2048];
    uint32_t size = sizeof(templates);
    ASSERT_EQ(0, api_.clpGetShortDeviceIDTemplates(templates, &size));
    EXPECT_STREQ("Zelvar#RQ5", templates);

    // Template listing and probing: the host passes a long template.
    const char probeTemplate[] = "FOLDER/Linux64_x64#libZelvarCLProtocol.so#Zelvar#RQ5";
    char deviceID[512];
    // The size is capacity on the way in and length on the way out, so it is set again before each
    // call that reuses it.
    size = sizeof(deviceID);
    uint32_t cookie = 0;
    ASSERT_EQ(0, api_.clpProbeDevice(&port, probeTemplate, deviceID, &size, &cookie, 500));
    // The template passed in is kept whole as the start of the device ID, folder part included,
    // and the camera's own fields are appended.
    EXPECT_EQ(std::string(probeTemplate) + "#RQ5-4096M-CL#2.04.0317#Z21A4K0193", deviceID);
    EXPECT_EQ(0x7C3E0001u, cookie);
    EXPECT_EQ(0, api_.clpDisconnect(cookie));

    // Connecting: a cookie-only probe with the short device ID.
    const char shortID[] = "Zelvar#RQ5#RQ5-4096M-CL#2.04.0317#Z21A4K0193";
    // Cleared so that the cookie used from here on can only come from the second probe, not from
    // the one just disconnected.
    cookie = 0;
    ASSERT_EQ(0, api_.clpProbeDevice(&port, shortID, nullptr, nullptr, &cookie, 500));
    char xmlIDs[2048];
    size = sizeof(xmlIDs);
    ASSERT_EQ(0, api_.clpGetXMLIDs(&port, cookie, xmlIDs, &size, 500));
    EXPECT_EQ(std::string("SchemaVersion.1.1@") + shortID + "@XMLVersion.1.0.0", xmlIDs);

    uint32_t needed = 0;
    // -10001 reports that the buffer is too small, the normal answer to a size query. The size
    // covers the XML, one null and the 24 characters of the comment, so it is the XML's length
    // plus 25.
    ASSERT_EQ(-10001, api_.clpGetXMLDescription(&port, cookie, xmlIDs, nullptr, &needed, 500));
    const std::string comment = "<!-- |ZelvarRQ5.xml| -->";
    EXPECT_EQ(xml.size() + 1 + comment.size(), needed);
    std::vector<char> buffer(needed);
    size = needed;
    ASSERT_EQ(0, api_.clpGetXMLDescription(&port, cookie, xmlIDs, buffer.data(), &size, 500));
    // The size reported after the download counts the XML and one null but not the comment, so it
    // is 24 less than the size asked for. The text in the buffer still runs on through the
    // comment, as the next check shows.
    EXPECT_EQ(xml.size() + 1, size);
    EXPECT_EQ(xml + comment, std::string(buffer.data()));

    // GenApi-style register access: a string, an integer, back and forth.
    uint8_t model[32] = {0};
    ASSERT_EQ(0, api_.clpReadRegister(&port, cookie, 0x208, model, sizeof(model), 500));
    EXPECT_STREQ("RQ5-4096M-CL", reinterpret_cast<char*>(model));
    const uint8_t value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(0, api_.clpWriteRegister(&port, cookie, 0x10000, value, 8, 500));
    uint8_t back[8] = {0};
    ASSERT_EQ(0, api_.clpReadRegister(&port, cookie, 0x10000, back, 8, 500));
    EXPECT_EQ(0, memcmp(value, back, 8));

    // The host's extra trailing arguments are harmless.
    using SetParamWithExtras = int32_t(CLP_CALL*)(void*, uint32_t, uint32_t, void*, uint32_t, uint32_t);
    int32_t level = 700;
    // Looked up by name and cast, because the declared function takes fewer arguments. The caller
    // removes the arguments under __cdecl, so the surplus ones do not unbalance the stack.
    auto setParam = reinterpret_cast<SetParamWithExtras>(zelvar_test::FindSymbol(api_.library, "clpSetParam"));
    EXPECT_EQ(0, setParam(nullptr, 1, 0, &level, 4, 0));
    using ErrorTextWithExtra = int32_t(CLP_CALL*)(int32_t, char*, uint32_t*, uint32_t);
    size = 0;
    auto errorText = reinterpret_cast<ErrorTextWithExtra>(zelvar_test::FindSymbol(api_.library, "clpGetErrorText"));
    // A size query again: a null buffer and size 0 give -10001 and the length needed.
    EXPECT_EQ(-10001, errorText(-30208, nullptr, &size, cookie));
    EXPECT_EQ(21u, size);

    EXPECT_EQ(0, api_.clpDisconnect(cookie));
    // A cookie of 0 stands for no connection, and giving it back is accepted.
    EXPECT_EQ(0, api_.clpDisconnect(0));
    EXPECT_EQ(0, api_.clpCloseLib());
    EXPECT_GT(g_logCalls, 0);
}

TEST_F(HostSessionTest, RaisedDownloadIsByteExact) {
    zelvar::sim::SimSerial port;
    const std::string xml = InstallLargeDescription(port);
    uint32_t cookie = 0;
    ASSERT_EQ(0, api_.clpProbeDevice(&port, "Zelvar#RQ5", nullptr, nullptr, &cookie, 500));
    uint32_t size = 0;
    ASSERT_EQ(-10001, api_.clpGetXMLDescription(&port, cookie, nullptr, nullptr, &size, 500));
    std::vector<char> buffer(size);

    const uint64_t before = port.NowNs();
    // Drops the calls of the probe and the size query, so the list examined below starts with the
    // download.
    port.ClearCalls();
    // Set after the size query, so the raise applies to the download alone.
    zelvar_test::SetEnvironment("ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE", "1");
    ASSERT_EQ(0, api_.clpGetXMLDescription(&port, cookie, nullptr, buffer.data(), &size, 500));
    EXPECT_EQ(xml + "<!-- |ZelvarRQ5.xml| -->", std::string(buffer.data()));
    // Raised to 921600 for the download and back to 115200 afterwards.
    std::vector<uint32_t> rates;
    for (const zelvar::sim::PortCall& call : zelvar::sim::Filter(port.Calls(), zelvar::sim::PortOp::SetBaudRate)) rates.push_back(call.rates);
    // The whole sequence is compared: one raise, one return and nothing between or after. An extra
    // or missing change of rate would fail.
    EXPECT_EQ((std::vector<uint32_t>{0x80, 0x10}), rates);
    EXPECT_EQ(0x10u, port.PortRate());
    // Port and camera name the same rate differently, 0x10 and 0x14 both being 115200. Both are
    // checked, since a link with its ends at different rates is dead.
    EXPECT_EQ(0x14, port.camera().BaudCode());
    EXPECT_GT(port.NowNs(), before);
    EXPECT_EQ(0, api_.clpDisconnect(cookie));
}

// The standard's own raise, as its reference host makes it through the
// module with its six-argument declaration: get -1, get -2, set -1 to the
// highest shared rate, the download at that rate, set -1 back. The logger
// arrives as the standard's record.
TEST_F(HostSessionTest, HostRaiseThroughTheDeviceParameters) {
    zelvar::sim::SimSerial port;
    const std::string xml = InstallLargeDescription(port);
    clpLogCallbackRecord record = {CLP_LOG_CALLBACK_RECORD_ID, &CountingLogger};
    ASSERT_EQ(0, api_.clpSetParam(nullptr, CLP_PARAM_LOG_CALLBACK, 0, &record));
    int32_t threshold = 300;
    ASSERT_EQ(0, api_.clpSetParam(nullptr, CLP_PARAM_LOG_LEVEL, 0, &threshold));
    // Reset after the logger is installed, so the count below comes from the probe and shows that
    // the record was accepted.
    g_logCalls = 0;
    uint32_t cookie = 0;
    ASSERT_EQ(0, api_.clpProbeDevice(&port, "Zelvar#RQ5", nullptr, nullptr, &cookie, 500));
    EXPECT_GT(g_logCalls, 0);

    using ParamWithExtras = int32_t(CLP_CALL*)(ISerial*, uint32_t, uint32_t, void*, uint32_t, uint32_t);
    auto getParam = reinterpret_cast<ParamWithExtras>(zelvar_test::FindSymbol(api_.library, "clpGetParam"));
    auto setParam = reinterpret_cast<ParamWithExtras>(zelvar_test::FindSymbol(api_.library, "clpSetParam"));
    uint32_t current = 0;
    uint32_t supported = 0;
    ASSERT_EQ(0, getParam(&port, 0xFFFFFFFFu, cookie, &current, 4, 500));
    ASSERT_EQ(0, getParam(&port, 0xFFFFFFFEu, cookie, &supported, 4, 500));
    EXPECT_EQ(0x10u, current);
    // The supported rates are a mask: 0xFF has its top bit at 0x80, which is the rate the test
    // then asks for.
    EXPECT_EQ(0xFFu, supported);
    uint32_t raised = 0x80;
    ASSERT_EQ(0, setParam(&port, 0xFFFFFFFFu, cookie, &raised, 4, 500));
    // Setting the parameter must move both ends, the port to 0x80 and the camera to its code 0x17.
    EXPECT_EQ(0x80u, port.PortRate());
    EXPECT_EQ(0x17, port.camera().BaudCode());

    uint32_t size = 0;
    ASSERT_EQ(-10001, api_.clpGetXMLDescription(&port, cookie, nullptr, nullptr, &size, 500));
    std::vector<char> buffer(size);
    // Cleared so that the loop below sees the download's calls and not the raise itself.
    port.ClearCalls();
    ASSERT_EQ(0, api_.clpGetXMLDescription(&port, cookie, nullptr, buffer.data(), &size, 500));
    EXPECT_EQ(xml + "<!-- |ZelvarRQ5.xml| -->", std::string(buffer.data()));
    for (const zelvar::sim::PortCall& call : port.Calls()) {
        // All traffic runs at the host's rate and the module sets none of its own: a raise made by
        // the host is the host's to undo.
        EXPECT_EQ(0x80u, call.portRate);
        EXPECT_NE(zelvar::sim::PortOp::SetBaudRate, call.op);
    }

    // current still holds the 0x10 read before the raise, so the host restores what it found and
    // not a fixed rate.
    ASSERT_EQ(0, setParam(&port, 0xFFFFFFFFu, cookie, &current, 4, 500));
    EXPECT_EQ(0x10u, port.PortRate());
    EXPECT_EQ(0x14, port.camera().BaudCode());
    EXPECT_EQ(0, api_.clpDisconnect(cookie));
}

}  // namespace
