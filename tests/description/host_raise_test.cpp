// A host's own link-rate raise around the description download, as the
// standard's reference host makes it through the device parameters, and a
// host port or log callback that throws through a raised download.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ZelvarCLProtocol.h"
#include "support/driver_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zelvar::sim::PortCall;
using zelvar::sim::PortOp;

const char kMaxRateVariable[] = "ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE";
const uint32_t kLinkRate = 0xFFFFFFFFu;        // -1
const uint32_t kSupportedRates = 0xFFFFFFFEu;  // -2
const uint32_t kTimeout = 500;

// A description whose archive is about 17 KB, as the closing figures use.
std::string MakeXml(size_t lines) {
    std::string xml =
        "<?xml version=\"1.0\"?>\n<RegisterDescription ModelName=\"RQ5\" VendorName=\"Zelvar\">\n";
    uint32_t state = 7;
    for (size_t n = 0; n < lines; ++n) {
        state = state * 1664525u + 1013904223u;
        char line[96];
        snprintf(line, sizeof(line), "  <Integer Name=\"F%zu\"><Value>0x%08X</Value></Integer>\n", n, state);
        xml += line;
    }
    return xml + "</RegisterDescription>\n";
}

uint32_t HighestBit(uint32_t rates) {
    uint32_t bit = 0x80000000u;
    while (bit != 0 && (rates & bit) == 0) bit >>= 1;
    return bit;
}

std::string HighestBitName(uint32_t rates) {
    char text[16];
    snprintf(text, sizeof(text), "%#x", HighestBit(rates));
    return text;
}

struct Download {
    int32_t rc = 0;
    std::string text;
    double ms = 0;  // on the port's clock, size query included
};

// The size query and the download, as hosts make them.
Download FetchDescription(ISerial* port, zelvar::sim::SimSerial& clock, uint32_t cookie) {
    Download result;
    const uint64_t start = clock.NowNs();
    uint32_t size = 0;
    result.rc = clpGetXMLDescription(port, cookie, nullptr, nullptr, &size, kTimeout);
    if (result.rc != CLP_ERR_BUFFER_TOO_SMALL) return result;
    std::vector<char> buffer(size, '\x7f');
    result.rc = clpGetXMLDescription(port, cookie, nullptr, buffer.data(), &size, kTimeout);
    if (result.rc == 0) result.text = buffer.data();
    result.ms = static_cast<double>(clock.NowNs() - start) / 1e6;
    return result;
}

class HostRaiseTest : public zelvar_test::DriverTest {
protected:
    void SetUp() override {
        zelvar_test::DriverTest::SetUp();
        zelvar_test::SetEnvironment(kMaxRateVariable, nullptr);
        xml_ = MakeXml(1900);
        archive_ = zelvar::sim::MakeZipArchive("ZelvarRQ5.xml", xml_);
        port_.camera().InstallDescription(archive_, "ZelvarRQ5.zip");
        cookie_ = zelvar_test::ProbeAndForgetTraffic(port_);
    }
    void TearDown() override {
        zelvar_test::SetEnvironment(kMaxRateVariable, nullptr);
        zelvar_test::DriverTest::TearDown();
    }
    std::string Expected() const { return xml_ + "<!-- |ZelvarRQ5.xml| -->"; }

    std::string xml_;
    Bytes archive_;
    uint32_t cookie_ = 0;
};

// The reference host's download: get -1, get -2, raise to the highest shared
// rate, size query and download at that rate, then back to the old rate. The
// driver's own raise (the variable) adds nothing on top of it.
TEST_F(HostRaiseTest, HostRaisesDownloadsAndRestores) {
    ASSERT_GE(archive_.size(), 16u * 1024);
    ASSERT_LE(archive_.size(), 18u * 1024);
    zelvar_test::SetEnvironment(kMaxRateVariable, "1");

    const uint64_t start = port_.NowNs();
    uint32_t current = 0;
    uint32_t supported = 0;
    ASSERT_EQ(0, clpGetParam(&port_, kLinkRate, cookie_, &current));
    ASSERT_EQ(0, clpGetParam(&port_, kSupportedRates, cookie_, &supported));
    EXPECT_EQ(static_cast<uint32_t>(CLP_BAUD_9600), current);
    EXPECT_EQ(0xFFu, supported);
    uint32_t raised = HighestBit(supported);
    ASSERT_EQ(0, clpSetParam(&port_, kLinkRate, cookie_, &raised)) << zelvar_test::LogDump();
    const std::vector<PortCall> raiseCalls = port_.Calls();
    const size_t afterRaise = raiseCalls.size();

    const Download download = FetchDescription(&port_, port_, cookie_);
    ASSERT_EQ(0, download.rc) << zelvar_test::LogDump();
    EXPECT_EQ(Expected(), download.text);
    const size_t afterDownload = port_.Calls().size();
    ASSERT_EQ(0, clpSetParam(&port_, kLinkRate, cookie_, &current));
    const double hostMs = static_cast<double>(port_.NowNs() - start) / 1e6;

    // Every frame of the download ran at the raised rate; the only baud writes
    // are the host's.
    EXPECT_EQ(Bytes({0x17, 0x0F}), zelvar_test::BaudRegisterWrites(port_));
    for (size_t i = afterRaise; i < afterDownload; ++i) {
        const PortCall& call = port_.Calls()[i];
        if (call.op == PortOp::Write) {
            EXPECT_EQ(static_cast<uint32_t>(CLP_BAUD_921600), call.portRate);
        }
        EXPECT_NE(PortOp::SetBaudRate, call.op);
    }
    EXPECT_FALSE(
        zelvar_test::LogHas("Maximizing baud rate for xml download to CL rate 0x80 (Cookie=0x7c3e0001)..."));
    EXPECT_EQ(0x0F, port_.camera().BaudCode());
    EXPECT_EQ(static_cast<uint32_t>(CLP_BAUD_9600), port_.PortRate());
    uint32_t after = 0;
    ASSERT_EQ(0, clpGetParam(&port_, kLinkRate, cookie_, &after));
    EXPECT_EQ(current, after);

    // The same download unraised, side by side.
    zelvar_test::SetEnvironment(kMaxRateVariable, nullptr);
    const Download plain = FetchDescription(&port_, port_, cookie_);
    ASSERT_EQ(0, plain.rc);
    EXPECT_EQ(Expected(), plain.text);
    EXPECT_GT(plain.ms, 5 * hostMs);

    printf(
        "[ figures  ] archive %zu bytes at 9600 bit/s: host-raised to %s %.1f ms (download alone %.1f ms), "
        "unraised %.1f ms\n",
        archive_.size(), HighestBitName(supported).c_str(), hostMs, download.ms, plain.ms);
    printf("[ figures  ] wire sequence of the host's raise (set of -1 to 0x80):\n%s",
           zelvar::sim::Describe(raiseCalls).c_str());
}

// A port object that throws from one of its calls, as a C++ host's may.
class ThrowingPort final : public ISerial {
public:
    enum class Kind { Runtime, Memory };
    explicit ThrowingPort(zelvar::sim::SimSerial& inner) : inner_(inner) {}

    // The n-th call of op from now on (0 the next) throws, once.
    void ThrowAt(PortOp op, uint64_t n, Kind kind) {
        op_ = op;
        countdown_ = static_cast<int64_t>(n);
        kind_ = kind;
    }
    bool Thrown() const { return thrown_; }

    int32_t CLP_CALL ReadBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override {
        Maybe(PortOp::Read);
        return inner_.ReadBytes(buffer, count, timeoutMs);
    }
    int32_t CLP_CALL WriteBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override {
        Maybe(PortOp::Write);
        return inner_.WriteBytes(buffer, count, timeoutMs);
    }
    int32_t CLP_CALL GetSupportedBaudRates(uint32_t* rates) override {
        Maybe(PortOp::GetSupportedBaudRates);
        return inner_.GetSupportedBaudRates(rates);
    }
    int32_t CLP_CALL SetBaudRate(uint32_t rate) override {
        Maybe(PortOp::SetBaudRate);
        return inner_.SetBaudRate(rate);
    }

private:
    void Maybe(PortOp op) {
        if (op != op_ || countdown_ < 0) return;
        if (countdown_-- != 0) return;
        thrown_ = true;
        if (kind_ == Kind::Memory) throw std::bad_alloc();
        throw std::runtime_error("port gone");
    }

    zelvar::sim::SimSerial& inner_;
    PortOp op_ = PortOp::Read;
    int64_t countdown_ = -1;
    Kind kind_ = Kind::Runtime;
    bool thrown_ = false;
};

// An exception in the middle of a raised download: the rate is restored on the
// wire, the download buffer freed (the asan suite sees any leak), and the
// export answers a code.
TEST_F(HostRaiseTest, ThrowingPortOnTheRaisedPath) {
    struct Case {
        const char* name;
        PortOp op;
        uint64_t n;  // counted from the first call of the download
        ThrowingPort::Kind kind;
        int32_t rc;
    };
    const Case cases[] = {
        {"a read of the download", PortOp::Read, 40, ThrowingPort::Kind::Runtime, CLP_ERR_NO_DATA},
        {"a command of the download", PortOp::Write, 20, ThrowingPort::Kind::Runtime, CLP_ERR_NO_DATA},
        {"memory, in a read", PortOp::Read, 41, ThrowingPort::Kind::Memory, CLP_ERR_OUT_OF_MEMORY},
    };
    zelvar_test::SetEnvironment(kMaxRateVariable, "1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port_.wire().ClearFrames();
        ThrowingPort port(port_);
        uint32_t size = 0;
        ASSERT_EQ(CLP_ERR_BUFFER_TOO_SMALL,
                  clpGetXMLDescription(&port, cookie_, nullptr, nullptr, &size, kTimeout));
        std::vector<char> buffer(size, '\x7f');
        port.ThrowAt(c.op, c.n, c.kind);
        EXPECT_EQ(c.rc, clpGetXMLDescription(&port, cookie_, nullptr, buffer.data(), &size, kTimeout));
        EXPECT_TRUE(port.Thrown());
        EXPECT_EQ(Bytes({0x17, 0x0F}), zelvar_test::BaudRegisterWrites(port_));
        EXPECT_EQ(0x0F, port_.camera().BaudCode());
        EXPECT_EQ(static_cast<uint32_t>(CLP_BAUD_9600), port_.PortRate());
        // The link works at the old rate.
        uint8_t model[8] = {0};
        EXPECT_EQ(0, clpReadRegister(&port_, cookie_, 0x200, model, sizeof(model), kTimeout));
    }
}

// Register access, probing and the device parameters answer a code too.
TEST_F(HostRaiseTest, EveryExportThatCallsThePortHasTheBoundary) {
    ThrowingPort port(port_);
    uint8_t bytes[4] = {0};
    port.ThrowAt(PortOp::Write, 0, ThrowingPort::Kind::Runtime);
    EXPECT_EQ(CLP_ERR_NO_DATA, clpReadRegister(&port, cookie_, 0x200, bytes, 4, kTimeout));
    port.ThrowAt(PortOp::Read, 0, ThrowingPort::Kind::Memory);
    EXPECT_EQ(CLP_ERR_OUT_OF_MEMORY, clpWriteRegister(&port, cookie_, 0x100, bytes, 4, kTimeout));
    port.ThrowAt(PortOp::Write, 0, ThrowingPort::Kind::Runtime);
    char ids[256];
    uint32_t idsSize = sizeof(ids);
    EXPECT_EQ(CLP_ERR_NO_DATA, clpGetXMLIDs(&port, cookie_, ids, &idsSize, kTimeout));
    port.ThrowAt(PortOp::Read, 0, ThrowingPort::Kind::Runtime);
    uint32_t cookie = 0;
    EXPECT_EQ(CLP_ERR_NO_DATA, clpProbeDevice(&port, "Zelvar#RQ5", nullptr, nullptr, &cookie, kTimeout));
    port.ThrowAt(PortOp::GetSupportedBaudRates, 0, ThrowingPort::Kind::Runtime);
    uint32_t rates = 0;
    EXPECT_EQ(CLP_ERR_NO_DATA, clpGetParam(&port, kSupportedRates, cookie_, &rates));
    port.ThrowAt(PortOp::SetBaudRate, 0, ThrowingPort::Kind::Memory);
    uint32_t rate = CLP_BAUD_115200;
    EXPECT_EQ(CLP_ERR_OUT_OF_MEMORY, clpSetParam(&port, kLinkRate, cookie_, &rate));
}

void CLP_CALL ThrowingLogger(int32_t, const char*, va_list) { throw std::runtime_error("logger"); }

// A log callback that throws: the call answers a code and the library lock is
// free again for every thread.
TEST_F(HostRaiseTest, ThrowingLogCallback) {
    clpLogCallback logger = &ThrowingLogger;
    ASSERT_EQ(0, clpSetParam(nullptr, CLP_PARAM_LOG_CALLBACK, 0, &logger));
    uint8_t bytes[4] = {0};
    EXPECT_EQ(CLP_ERR_NO_DATA, clpReadRegister(&port_, cookie_, 0x200, bytes, 4, kTimeout));
    int32_t level = 0;
    std::thread other([&] { EXPECT_EQ(0, clpGetParam(nullptr, CLP_PARAM_LOG_LEVEL, 0, &level)); });
    other.join();
    EXPECT_EQ(-1, level);
    zelvar_test::StartLogCapture();
}

}  // namespace
