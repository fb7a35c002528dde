// SimSerial: link rates, the virtual clock, port faults, delivery faults and the record.
#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "zsim.h"

namespace {

using Bytes = std::vector<uint8_t>;

int32_t Write(zelvar::sim::SimSerial& port, Bytes bytes, uint32_t timeout = 100) {
    uint32_t count = static_cast<uint32_t>(bytes.size());
    return port.WriteBytes(bytes.data(), &count, timeout);
}

// One ReadBytes call: the bytes it delivered.
Bytes Read(zelvar::sim::SimSerial& port, uint32_t count, uint32_t timeout = 100, int32_t* result = nullptr) {
    Bytes buffer(count + 1, 0xEE);
    const int32_t rc = port.ReadBytes(buffer.data(), &count, timeout);
    if (result != nullptr) *result = rc;
    EXPECT_EQ(buffer[count], 0xEE);  // nothing past the count
    buffer.resize(rc == 0 ? count : 0);
    return buffer;
}

// Everything the port delivers until a read times out empty.
Bytes ReadAll(zelvar::sim::SimSerial& port) {
    Bytes all;
    for (;;) {
        const Bytes piece = Read(port, 300, 50);
        if (piece.empty()) return all;
        all.insert(all.end(), piece.begin(), piece.end());
    }
}

const Bytes kReadCommand = {0x01, 0x0C, 0x04, 0x34, 0x12, 0x2E, 0x03};
const Bytes kResponse = {0x01, 0x14, 0x04, 0xDE, 0xAD, 0xBE, 0xEF, 0x32, 0x03};

class SimSerialTest : public ::testing::Test {
protected:
    void SetUp() override { port.camera().SetBytes(0x1234, {0xDE, 0xAD, 0xBE, 0xEF}); }
    zelvar::sim::SimSerial port;
};

TEST_F(SimSerialTest, ReadTransactionTakesTenBitTimesPerByte) {
    // 7 command bytes, then ACK, then 9 response bytes, back to back on the line (within rounding).
    struct Case {
        uint32_t linkBit;
        uint8_t cameraCode;
        double commandEnd, ackAt, responseEnd;  // ns
    } cases[] = {
        {CLP_BAUD_9600, 0x0F, 7291666.7, 8333333.3, 17708333.3},
        {CLP_BAUD_115200, 0x14, 607638.9, 694444.4, 1475694.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linkBit);
        zelvar::sim::SimSerial p;
        p.camera().SetBytes(0x1234, {0xDE, 0xAD, 0xBE, 0xEF});
        p.camera().SetBaudCode(c.cameraCode);
        p.SetPortRate(c.linkBit);
        ASSERT_EQ(Write(p, kReadCommand), 0);
        EXPECT_NEAR(static_cast<double>(p.NowNs()), c.commandEnd, 2.0);
        EXPECT_EQ(Read(p, 1), Bytes{zelvar::sim::kAck});
        EXPECT_NEAR(static_cast<double>(p.NowNs()), c.ackAt, 2.0);
        EXPECT_EQ(Read(p, 9), kResponse);
        EXPECT_NEAR(static_cast<double>(p.NowNs()), c.responseEnd, 2.0);
    }
}

TEST_F(SimSerialTest, LinkCostsDelayWhatTheHostSees) {
    // At 9600 bit/s a byte takes 1041666.7 ns; the command ends at 7291666.7 ns.
    struct Case {
        const char* name;
        zelvar::sim::LinkCosts link;
        double ackAt;                 // the one-byte ACK read returns
        std::vector<uint32_t> reads;  // then reads of the 9-byte response: bytes each delivered
        double responseAt;            // when the last of them returns
    } cases[] = {
        {"ideal", {}, 8333333.3, {9}, 17708333.3},
        {"turnaround 0.2 ms", {200000, 0, 0, 0}, 8533333.3, {9}, 17908333.3},
        // The ACK opens a batch held 16 ms; the response arrives within it and comes with it.
        {"latency 16 ms", {0, 16000000, 0, 0}, 24333333.3, {9}, 24333333.3},
        // A batch closes 1 ms after its first byte: 1041666.7 ns a byte makes one byte a batch.
        {"latency 1 ms", {0, 1000000, 0, 0}, 9333333.3, {9}, 18708333.3},
        // Pieces of 4 bytes from the ACK on: ACK + 3, then 4, then 2.
        {"pieces of 4", {0, 0, 0, 4}, 8333333.3, {3, 4, 2}, 17708333.3},
        // Packets of 4 data bytes, timer 16 ms from time 0: ACK + 3 go when full (11.46 ms), the
        // next 4 when full (15.63 ms); the last 2 when the timer, restarted by that packet, runs out.
        {"packets of 4, latency 16 ms", {0, 16000000, 0, 0, 4}, 11458333.3, {9}, 31625000.0},
        // A write costs 20 us before its first byte, a read 50 us after it has its bytes.
        {"call costs", {0, 0, 0, 0, 0, 50000, 20000}, 8403333.3, {9}, 17778333.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zelvar::sim::SimSerial p;
        p.options().link = c.link;
        p.camera().SetBytes(0x1234, {0xDE, 0xAD, 0xBE, 0xEF});
        ASSERT_EQ(0, Write(p, kReadCommand));
        EXPECT_EQ(Bytes{0x06}, Read(p, 1));
        EXPECT_NEAR(c.ackAt, static_cast<double>(p.NowNs()), 2.0);  // whole ns, rounded down
        Bytes response;
        std::vector<uint32_t> sizes;
        while (response.size() < kResponse.size()) {
            const Bytes piece = Read(p, static_cast<uint32_t>(kResponse.size() - response.size()));
            ASSERT_FALSE(piece.empty());
            sizes.push_back(static_cast<uint32_t>(piece.size()));
            response.insert(response.end(), piece.begin(), piece.end());
        }
        EXPECT_EQ(kResponse, response);
        EXPECT_EQ(c.reads, sizes);
        EXPECT_NEAR(c.responseAt, static_cast<double>(p.NowNs()), 2.0);
    }

    // A rate change costs its time when it succeeds, nothing when refused.
    port.options().link.setBaudRateNs = 5000000;
    port.SetSupportedRates(CLP_BAUD_9600 | CLP_BAUD_19200);
    EXPECT_EQ(0, port.SetBaudRate(CLP_BAUD_19200));
    EXPECT_EQ(5000000u, port.NowNs());
    EXPECT_EQ(zelvar::sim::kPortErrorUnsupportedRate, port.SetBaudRate(CLP_BAUD_115200));
    EXPECT_EQ(5000000u, port.NowNs());
    EXPECT_EQ(5000000u, port.Calls().front().endNs);
}

TEST_F(SimSerialTest, ReadThatTimesOutAdvancesTheClockAndReturnsWhatArrived) {
    int32_t rc = -1;
    EXPECT_TRUE(Read(port, 1, 25, &rc).empty());
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(port.NowNs(), 25000000u);

    ASSERT_EQ(Write(port, kReadCommand), 0);
    const uint64_t start = port.NowNs();
    Bytes got = Read(port, 20, 300, &rc);  // 10 bytes come, 20 were asked
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(got.size(), 10u);
    EXPECT_EQ(port.NowNs(), start + 300000000u);

    // A host port that copies nothing on a timeout keeps the bytes for a later read.
    port.options().readMode = zelvar::sim::ReadMode::AllOrNothing;
    ASSERT_EQ(Write(port, kReadCommand), 0);
    EXPECT_TRUE(Read(port, 20, 300).empty());
    EXPECT_EQ(Read(port, 10, 0).size(), 10u);
}

TEST_F(SimSerialTest, CameraSwitchesRateAfterItsAckAndIgnoresOtherRates) {
    ASSERT_EQ(Write(port, {0x01, 0x04, 0x01, 0x04, 0x07, 0x14, 0x12, 0x03}), 0);
    // The host sleeps and follows before reading the ACK: the ACK came at the old rate.
    port.AdvanceClock(500);
    ASSERT_EQ(port.SetBaudRate(CLP_BAUD_115200), 0);
    EXPECT_EQ(Read(port, 1), Bytes{zelvar::sim::kAck});
    EXPECT_EQ(port.camera().BaudCode(), 0x14);

    ASSERT_EQ(Write(port, kReadCommand), 0);
    EXPECT_EQ(ReadAll(port).size(), 10u);

    // Port at 9600, camera at 115200: the camera hears garbage and says nothing.
    ASSERT_EQ(port.SetBaudRate(CLP_BAUD_9600), 0);
    const uint64_t framesBefore = port.wire().FramesReceived();
    ASSERT_EQ(Write(port, kReadCommand), 0);
    EXPECT_TRUE(ReadAll(port).empty());
    EXPECT_EQ(port.wire().FramesReceived(), framesBefore);

    // Camera answers at 115200 while the port moved to 9600 before the answer arrived.
    ASSERT_EQ(port.SetBaudRate(CLP_BAUD_115200), 0);
    ASSERT_EQ(Write(port, kReadCommand), 0);
    ASSERT_EQ(port.SetBaudRate(CLP_BAUD_9600), 0);
    EXPECT_TRUE(ReadAll(port).empty());
}

TEST_F(SimSerialTest, ResponseFaultsChangeExactlyWhatTheHostReceives) {
    struct Case {
        const char* name;
        zelvar::sim::ReplyFault fault;
        Bytes delivered;
    } cases[] = {
        {"NAK", zelvar::sim::ReplyFault::Nak(), {0x15}},
        {"silence", zelvar::sim::ReplyFault::Silence(), {}},
        {"other byte",
         zelvar::sim::ReplyFault::AnswerByte(0x07),
         {0x07, 0x01, 0x14, 0x04, 0xDE, 0xAD, 0xBE, 0xEF, 0x32, 0x03}},
        {"bad BCC", zelvar::sim::ReplyFault::BadBcc(), {0x06, 0x01, 0x14, 0x04, 0xDE, 0xAD, 0xBE, 0xEF, 0xCD, 0x03}},
        {"no BCC", zelvar::sim::ReplyFault::NoBcc(), {0x06, 0x01, 0x10, 0x04, 0xDE, 0xAD, 0xBE, 0xEF, 0x03}},
        {"BCC flag clear",
         zelvar::sim::ReplyFault::BccFlagClear(),
         {0x06, 0x01, 0x10, 0x04, 0xDE, 0xAD, 0xBE, 0xEF, 0x36, 0x03}},
        {"length 3",
         zelvar::sim::ReplyFault::WrongLength(3),
         {0x06, 0x01, 0x14, 0x03, 0xDE, 0xAD, 0xBE, 0xDA, 0x03, 0x00}},
        {"write-command form",
         zelvar::sim::ReplyFault::ResponseOpcode(0),
         {0x06, 0x01, 0x04, 0x04, 0x34, 0x12, 0xDE, 0xAD, 0xBE, 0xEF, 0x04, 0x03}},
        {"read-command form",
         zelvar::sim::ReplyFault::ResponseOpcode(1),
         {0x06, 0x01, 0x0C, 0x04, 0x34, 0x12, 0x2E, 0x03}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zelvar::sim::SimSerial p;
        p.camera().SetBytes(0x1234, {0xDE, 0xAD, 0xBE, 0xEF});
        p.AddFault(c.fault);
        ASSERT_EQ(Write(p, kReadCommand), 0);
        EXPECT_EQ(ReadAll(p), c.delivered);
        ASSERT_EQ(Write(p, kReadCommand), 0);  // the fault was for the next frame only
        EXPECT_EQ(ReadAll(p).size(), 10u);
    }
}

TEST_F(SimSerialTest, SplitResponseLimitsEachReadToItsPiece) {
    port.AddFault(zelvar::sim::ReplyFault::Split({2, 0, 3}));
    ASSERT_EQ(Write(port, kReadCommand), 0);
    EXPECT_EQ(Read(port, 1), Bytes{zelvar::sim::kAck});
    EXPECT_EQ(Read(port, 9), (Bytes{0x01, 0x14}));
    const uint64_t before = port.NowNs();
    int32_t rc = -1;
    EXPECT_TRUE(Read(port, 7, 100, &rc).empty());  // the 0-byte piece: at once, success
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(port.NowNs(), before);
    EXPECT_EQ(Read(port, 7), (Bytes{0x04, 0xDE, 0xAD}));
    EXPECT_EQ(Read(port, 4), (Bytes{0xBE, 0xEF, 0x32, 0x03}));
}

TEST_F(SimSerialTest, PortCallsFailOnRequest) {
    port.FailCall(zelvar::sim::PortOp::Read, -5);
    port.FailCall(zelvar::sim::PortOp::Write, -6, zelvar::sim::CallMatch::Next().Skip(1));
    port.FailSetBaudRate(-9, CLP_BAUD_115200);
    port.FailCall(zelvar::sim::PortOp::GetSupportedBaudRates, -4, zelvar::sim::CallMatch::At(1));
    port.SetSupportedRates(CLP_BAUD_9600 | CLP_BAUD_115200 | CLP_BAUD_921600);

    int32_t rc = 0;
    Read(port, 1, 10, &rc);
    EXPECT_EQ(rc, -5);
    EXPECT_EQ(port.NowNs(), 0u);  // a failing read waits for nothing
    Read(port, 1, 10, &rc);
    EXPECT_EQ(rc, 0);

    EXPECT_EQ(Write(port, kReadCommand), 0);
    EXPECT_EQ(Write(port, kReadCommand), -6);
    EXPECT_EQ(Write(port, kReadCommand), 0);

    EXPECT_EQ(port.SetBaudRate(CLP_BAUD_115200), -9);
    EXPECT_EQ(port.PortRate(), static_cast<uint32_t>(CLP_BAUD_9600));
    EXPECT_EQ(port.SetBaudRate(CLP_BAUD_921600), 0);
    EXPECT_EQ(port.SetBaudRate(CLP_BAUD_230400), zelvar::sim::kPortErrorUnsupportedRate);
    EXPECT_EQ(port.SetBaudRate(CLP_BAUD_9600 | CLP_BAUD_115200), zelvar::sim::kPortErrorUnsupportedRate);
    EXPECT_EQ(port.PortRate(), static_cast<uint32_t>(CLP_BAUD_921600));

    uint32_t rates = 0;
    EXPECT_EQ(port.GetSupportedBaudRates(&rates), 0);
    EXPECT_EQ(rates, 0x91u);
    rates = 0;
    EXPECT_EQ(port.GetSupportedBaudRates(&rates), -4);
    EXPECT_EQ(rates, 0u);

    port.ClearFaults();
    EXPECT_EQ(port.SetBaudRate(CLP_BAUD_115200), 0);
}

TEST_F(SimSerialTest, RecordHoldsEveryCallWithRateTimeoutAndBytes) {
    port.SetPortRate(CLP_BAUD_115200);
    port.camera().SetBaudCode(0x14);
    ASSERT_EQ(Write(port, kReadCommand, 25), 0);
    Read(port, 1, 25);
    Read(port, 9, 25);
    uint32_t rates = 0;
    port.GetSupportedBaudRates(&rates);
    port.SetBaudRate(CLP_BAUD_9600);

    const std::vector<zelvar::sim::PortCall>& calls = port.Calls();
    ASSERT_EQ(calls.size(), 5u) << zelvar::sim::Describe(calls);
    EXPECT_EQ(calls[0].op, zelvar::sim::PortOp::Write);
    EXPECT_EQ(zelvar::sim::FrameOpcode(calls[0]), 1);
    EXPECT_EQ(calls[0].bytes, kReadCommand);
    EXPECT_EQ(calls[1].op, zelvar::sim::PortOp::Read);
    EXPECT_EQ(calls[1].bytes, Bytes{zelvar::sim::kAck});
    EXPECT_EQ(calls[2].asked, 9u);
    EXPECT_EQ(calls[2].returned, 9u);
    EXPECT_EQ(calls[2].endNs, port.NowNs());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[i].timeoutMs, 25u);
        EXPECT_EQ(calls[i].portRate, static_cast<uint32_t>(CLP_BAUD_115200));
    }
    EXPECT_EQ(calls[3].rates, 0xFFu);
    EXPECT_EQ(calls[4].rates, static_cast<uint32_t>(CLP_BAUD_9600));
    EXPECT_EQ(zelvar::sim::Filter(calls, zelvar::sim::PortOp::Read).size(), 2u);
    EXPECT_NE(zelvar::sim::Describe(calls[2]).find("[01 14 04 DE AD BE EF 32 03]"), std::string::npos);
}

}  // namespace
