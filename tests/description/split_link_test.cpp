// The raised description download when the host's port fails or throws at
// one of the calls that move the link rate: camera and port end together, at
// the rate the link ran at before, wherever the camera can still be reached.
// Also the two raise paths a download must keep: no raise while the rate in
// use is not known, and a raise cut short before its write still restored.
#include <gtest/gtest.h>
#include <stdio.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ZelvarCLProtocol.h"
#include "support/driver_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zelvar::sim::PortCall;
using zelvar::sim::PortOp;

const char kMaxRateVariable[] = "ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE";
const uint32_t kTimeout = 200;
const int32_t kPortFailure = -4;  // what the host's port answers when it fails

// A port that, at one call counted from 0 over all its operations, throws or
// fails (answers kPortFailure without touching the line) instead of making
// the call; every other call goes to the simulated port unchanged.
class FaultyPort final : public ISerial {
public:
    enum class Mode { kThrow, kFail };
    explicit FaultyPort(zelvar::sim::SimSerial& inner) : inner_(inner) {}

    void FaultAt(uint64_t index, Mode mode) {
        target_ = index;
        mode_ = mode;
    }
    bool Hit() const { return hit_; }

    int32_t CLP_CALL ReadBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override {
        return Faulted() ? kPortFailure : inner_.ReadBytes(buffer, count, timeoutMs);
    }
    int32_t CLP_CALL WriteBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override {
        return Faulted() ? kPortFailure : inner_.WriteBytes(buffer, count, timeoutMs);
    }
    int32_t CLP_CALL GetSupportedBaudRates(uint32_t* rates) override {
        return Faulted() ? kPortFailure : inner_.GetSupportedBaudRates(rates);
    }
    int32_t CLP_CALL SetBaudRate(uint32_t rate) override {
        return Faulted() ? kPortFailure : inner_.SetBaudRate(rate);
    }

private:
    bool Faulted() {
        if (calls_++ != target_) return false;
        hit_ = true;
        if (mode_ == Mode::kThrow) throw std::runtime_error("port gone");
        return true;
    }

    zelvar::sim::SimSerial& inner_;
    uint64_t calls_ = 0;
    uint64_t target_ = UINT64_MAX;
    Mode mode_ = Mode::kFail;
    bool hit_ = false;
};

// The port calls in short, as they went on the line: "G" a query of the
// supported rates, "S80" a switch to 0x80 (with "!" when it failed), "R1" a
// read of one byte, "F" a flush (a read of 268), "B0F@80" a write of code 0x0F
// to the baud register sent at 0x80, "Q@01" any other command frame at 0x01.
std::string Shorthand(const std::vector<PortCall>& calls) {
    std::string text;
    char part[32];
    for (const PortCall& call : calls) {
        if (!text.empty()) text += ' ';
        switch (call.op) {
            case PortOp::GetSupportedBaudRates:
                snprintf(part, sizeof(part), "G");
                break;
            case PortOp::SetBaudRate:
                snprintf(part, sizeof(part), "S%02X%s", call.rates, call.result != 0 ? "!" : "");
                break;
            case PortOp::Read:
                if (call.asked == 268) {
                    snprintf(part, sizeof(part), "F");
                } else {
                    snprintf(part, sizeof(part), "R%u", call.asked);
                }
                break;
            case PortOp::Write: {
                const Bytes& b = call.bytes;
                // 01 04 01 04 07 code BCC 03: a one-byte write at 0x704.
                if (b.size() == 8 && b[1] == 0x04 && b[3] == 0x04 && b[4] == 0x07) {
                    snprintf(part, sizeof(part), "B%02X@%02X", b[5], call.portRate);
                } else {
                    snprintf(part, sizeof(part), "Q@%02X", call.portRate);
                }
                break;
            }
        }
        text += part;
    }
    return text;
}

// The shorthand of the calls from `first` on.
std::string ShorthandFrom(const std::vector<PortCall>& calls, size_t first) {
    return Shorthand(std::vector<PortCall>(calls.begin() + static_cast<std::ptrdiff_t>(first), calls.end()));
}

class SplitLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        zelvar_test::SetEnvironment(kMaxRateVariable, nullptr);
    }
    void TearDown() override {
        zelvar_test::SetEnvironment(kMaxRateVariable, nullptr);
        zelvar_test::StopLogCapture();
        zelvar_test::RouteSleepsTo(nullptr);
        zelvar_test::ResetLibraryState();
    }

    // A camera at 9600 bit/s with a small zipped description, probed.
    uint32_t Start(zelvar::sim::SimSerial& port) {
        zelvar_test::StartFreshLibrary(&port);
        port.camera().InstallDescription(zelvar::sim::MakeZipArchive("desc.xml", Xml()), "desc.zip");
        return zelvar_test::ProbeAndForgetTraffic(port, kTimeout);
    }
    static std::string Xml() {
        std::string xml = "<?xml version=\"1.0\"?>\n<RegisterDescription>\n";
        for (int n = 0; n < 200; ++n) xml += "  <Integer Name=\"F" + std::to_string(n) + "\"/>\n";
        return xml + "</RegisterDescription>\n";
    }
    static uint32_t Needed(zelvar::sim::SimSerial& port, uint32_t cookie) {
        uint32_t size = 0;
        EXPECT_EQ(CLP_ERR_BUFFER_TOO_SMALL, clpGetXMLDescription(&port, cookie, nullptr, nullptr, &size, kTimeout));
        return size;
    }
    // Camera and port answer each other: a register read at the port's rate.
    static bool LinkWorks(zelvar::sim::SimSerial& port, uint32_t cookie) {
        uint8_t model[8] = {0};
        return clpReadRegister(&port, cookie, 0x200, model, sizeof(model), kTimeout) == 0;
    }
};

// The calls of a clean raised download that move the rate: for the raise and
// then the restore, the supported-rates query, the baud write, its ACK read
// and the port's switch, as indices into the download's port calls.
std::vector<size_t> RateCalls(const std::vector<PortCall>& calls) {
    std::vector<size_t> indices;
    for (size_t i = 0; i + 2 < calls.size(); ++i) {
        const Bytes& b = calls[i].bytes;
        if (calls[i].op == PortOp::Write && b.size() == 8 && b[3] == 0x04 && b[4] == 0x07) {
            indices.insert(indices.end(), {i - 1, i, i + 1, i + 2});
        }
    }
    return indices;
}

TEST_F(SplitLinkTest, APortThatFailsOrThrowsWhileTheRateMoves) {
    // The calls of a clean raised download, to count the faults against.
    std::vector<PortCall> clean;
    {
        zelvar::sim::SimSerial port;
        const uint32_t cookie = Start(port);
        zelvar_test::SetEnvironment(kMaxRateVariable, "1");
        uint32_t needed = Needed(port, cookie);
        std::vector<char> buffer(needed);
        port.ClearCalls();
        port.wire().ClearFrames();
        ASSERT_EQ(0, clpGetXMLDescription(&port, cookie, nullptr, buffer.data(), &needed, kTimeout));
        clean = port.Calls();
        TearDown();
    }
    const std::vector<size_t> at = RateCalls(clean);
    ASSERT_EQ(8u, at.size()) << zelvar::sim::Describe(clean);
    ASSERT_EQ(PortOp::GetSupportedBaudRates, clean[at[0]].op);
    ASSERT_EQ(PortOp::SetBaudRate, clean[at[3]].op);
    ASSERT_EQ(PortOp::GetSupportedBaudRates, clean[at[4]].op);
    ASSERT_EQ(PortOp::SetBaudRate, clean[at[7]].op);

    using Mode = FaultyPort::Mode;
    struct Case {
        const char* name;
        size_t call;  // into `at`
        Mode mode;
        int32_t rc;
        Bytes writes;       // codes the camera received at its baud register
        uint8_t codeAfter;  // the camera's code after the call; the port's rate is its rate
        // The calls from the faulted one on, in shorthand, where the camera
        // took a code the port did not follow; empty: not looked at.
        const char* after;
    };
    // clang-format off
    const Case cases[] = {
        {"raise: supported rates throws", 0, Mode::kThrow, CLP_ERR_NO_DATA, {0x0F}, 0x0F, ""},
        {"raise: supported rates fails", 0, Mode::kFail, 0, {0x0F}, 0x0F, ""},
        {"raise: frame write throws", 1, Mode::kThrow, CLP_ERR_NO_DATA, {0x0F}, 0x0F, ""},
        {"raise: frame write fails", 1, Mode::kFail, 0, {0x0F}, 0x0F, ""},
        // The camera took 0x17 and its ACK was lost with the read: the old
        // code at 9600 goes unanswered, a detection finds the camera.
        {"raise: ACK read throws", 2, Mode::kThrow, CLP_ERR_NO_DATA, {0x17, 0x0F}, 0x0F,
         "F G B0F@01 R1 F F G S01 Q@01 R1 F S10 Q@10 R1 F S80 Q@80 R1 R6 G B0F@80 R1 S01"},
        // The same without the exception: the download at 9600 finds no
        // camera and fails, then the restore finds it as above.
        {"raise: ACK read fails", 2, Mode::kFail, CLP_ERR_NO_ACK, {0x17, 0x0F}, 0x0F, ""},
        // The camera acknowledged 0x17, the port did not follow.
        {"raise: port switch throws", 3, Mode::kThrow, CLP_ERR_NO_DATA, {0x17, 0x0F}, 0x0F,
         "F S80 G B0F@80 R1 S01"},
        // The port's own redetection finds the camera: the download runs raised.
        {"raise: port switch fails, found by detection", 3, Mode::kFail, 0, {0x17, 0x0F}, 0x0F, ""},
        {"restore: supported rates throws", 4, Mode::kThrow, CLP_ERR_NO_DATA, {0x17, 0x0F}, 0x0F, ""},
        // Nothing reached the camera: it stays at the raised rate with the
        // port, and the host hears that the restore failed.
        {"restore: supported rates fails", 4, Mode::kFail, CLP_ERR_BAUD_SYNC_FAILED, {0x17}, 0x17, ""},
        {"restore: frame write throws", 5, Mode::kThrow, CLP_ERR_NO_DATA, {0x17, 0x0F}, 0x0F, ""},
        {"restore: frame write fails", 5, Mode::kFail, CLP_ERR_BAUD_SYNC_FAILED, {0x17}, 0x17, ""},
        // The camera took 0x0F, its ACK was lost: found at 9600.
        {"restore: ACK read throws", 6, Mode::kThrow, CLP_ERR_NO_DATA, {0x17, 0x0F}, 0x0F,
         "F G B0F@80 R1 F F G S01 Q@01 R1 R6"},
        {"restore: ACK read fails", 6, Mode::kFail, 0, {0x17, 0x0F}, 0x0F,
         "F F G S01 Q@01 R1 R6"},
        {"restore: port switch throws", 7, Mode::kThrow, CLP_ERR_NO_DATA, {0x17, 0x0F}, 0x0F, "F S01"},
        {"restore: port switch fails, found by detection", 7, Mode::kFail, CLP_ERR_BAUD_SYNC_FAILED,
         {0x17, 0x0F}, 0x0F, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zelvar::sim::SimSerial sim;
        const uint32_t cookie = Start(sim);
        zelvar_test::SetEnvironment(kMaxRateVariable, "1");
        uint32_t size = Needed(sim, cookie);
        std::vector<char> buffer(size);
        sim.ClearCalls();
        sim.wire().ClearFrames();
        FaultyPort port(sim);
        const size_t faulted = at[c.call];
        port.FaultAt(faulted, c.mode);
        EXPECT_EQ(c.rc, clpGetXMLDescription(&port, cookie, nullptr, buffer.data(), &size, kTimeout))
            << zelvar_test::LogDump();
        EXPECT_TRUE(port.Hit());
        EXPECT_EQ(c.writes, zelvar_test::BaudRegisterWrites(sim));
        EXPECT_EQ(c.codeAfter, sim.camera().BaudCode());
        EXPECT_EQ(zelvar::sim::LinkBitForCode(c.codeAfter), sim.PortRate());
        // The faulted call is not in the simulated port's record.
        const std::string after = ShorthandFrom(sim.Calls(), faulted);
        if (c.after != nullptr && c.after[0] != '\0') {
            EXPECT_EQ(c.after, after) << zelvar::sim::Describe(sim.Calls());
            printf("[ sequence ] %s: %s\n", c.name, after.c_str());
        }
        EXPECT_TRUE(LinkWorks(sim, cookie));
        TearDown();
    }
}

// A port that cannot run the raised rate once the camera took it: the camera
// is out of reach, the download fails at 9600 and the restore says so after
// looking for the camera once more.
TEST_F(SplitLinkTest, APortThatNeverReachesTheRaisedRate) {
    zelvar::sim::SimSerial sim;
    const uint32_t cookie = Start(sim);
    zelvar_test::SetEnvironment(kMaxRateVariable, "1");
    uint32_t size = Needed(sim, cookie);
    std::vector<char> buffer(size);
    sim.FailSetBaudRate(kPortFailure, CLP_BAUD_921600);
    sim.wire().ClearFrames();
    EXPECT_EQ(CLP_ERR_NO_ACK, clpGetXMLDescription(&sim, cookie, nullptr, buffer.data(), &size, kTimeout));
    EXPECT_EQ(Bytes({0x17}), zelvar_test::BaudRegisterWrites(sim));
    EXPECT_EQ(0x17, sim.camera().BaudCode());
    EXPECT_EQ(static_cast<uint32_t>(CLP_BAUD_9600), sim.PortRate());
    char restoreError[96];
    snprintf(restoreError, sizeof(restoreError), "Error restoring baud rate after xml download (Cookie=%#x; res=-30215)",
             cookie);
    EXPECT_TRUE(zelvar_test::LogHas(restoreError, 300)) << zelvar_test::LogDump();
}

// A link lost by a host's switch (the camera took 115200 bit/s, the port
// could not follow and no rate answered) and won back by the next call's own
// redetection, once the port runs 115200 again: the rate in use is then not
// known to the driver, so a download with the raise asked for raises nothing
// and leaves the camera at the rate it runs at. The first read of the call
// must fail with an answer that redetection follows: noise heard at the
// wrong rate (the camera NAKs it, the port hears a zero: -30216), or a port
// that answers -10004 for a read that received nothing.
TEST_F(SplitLinkTest, NoRaiseWhileTheRateInUseIsNotKnown) {
    struct Case {
        const char* name;
        bool noise;
        int32_t emptyRead;
    };
    const Case cases[] = {
        {"noise at the wrong rate", true, 0},
        {"a port that answers -10004 for nothing read", false, CLP_ERR_NO_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zelvar::sim::SimSerial sim;
        const uint32_t cookie = Start(sim);
        sim.options().noiseAtWrongRate = c.noise;
        sim.options().emptyReadResult = c.emptyRead;

        // The switch, and the detection after it, cannot set 115200.
        sim.FailSetBaudRate(kPortFailure, CLP_BAUD_115200, zelvar::sim::CallMatch::Next().Times(2));
        uint32_t rate = CLP_BAUD_115200;
        ASSERT_EQ(CLP_ERR_BAUD_SYNC_FAILED, clpSetParam(&sim, 0xFFFFFFFFu, cookie, &rate)) << zelvar_test::LogDump();
        ASSERT_EQ(0x14, sim.camera().BaudCode());
        ASSERT_EQ(static_cast<uint32_t>(CLP_BAUD_9600), sim.PortRate());
        ASSERT_EQ(CLP_ERR_INVALID_COOKIE, clpGetParam(nullptr, 0xFFFFFFFFu, cookie, &rate));

        zelvar_test::SetEnvironment(kMaxRateVariable, "1");
        sim.wire().ClearFrames();
        zelvar_test::ClearCapturedLog();
        uint32_t size = 0;
        ASSERT_EQ(CLP_ERR_BUFFER_TOO_SMALL, clpGetXMLDescription(&sim, cookie, nullptr, nullptr, &size, kTimeout))
            << zelvar_test::LogDump();
        std::vector<char> buffer(size);
        ASSERT_EQ(0, clpGetXMLDescription(&sim, cookie, nullptr, buffer.data(), &size, kTimeout))
            << zelvar_test::LogDump();
        EXPECT_EQ(Xml() + "<!-- |desc.xml| -->", std::string(buffer.data()));
        // The call's first read found the camera again.
        char cookieText[16];
        snprintf(cookieText, sizeof(cookieText), "%#x", cookie);
        EXPECT_TRUE(zelvar_test::LogHas("Finished detection of baud rate. Detected baud rate 0x10 (Cookie=" +
                                        std::string(cookieText) + ")"))
            << zelvar_test::LogDump();
        EXPECT_EQ(Bytes(), zelvar_test::BaudRegisterWrites(sim));
        EXPECT_EQ(0x14, sim.camera().BaudCode());
        EXPECT_EQ(static_cast<uint32_t>(CLP_BAUD_115200), sim.PortRate());
        TearDown();
    }
}

}  // namespace
