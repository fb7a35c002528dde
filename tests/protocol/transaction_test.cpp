// Frame transactions against the simulated camera: the bytes on the wire, the
// failure table with its flushes, responses in pieces and the baud-change write.
#include <gtest/gtest.h>

#include <functional>

#include "protocol/transaction.h"
#include "support/driver_fixture.h"

namespace {

using zelvar_test::Bytes;
using zelvar::sim::FrameMatch;
using zelvar::sim::PortCall;
using zelvar::sim::PortOp;
using zelvar::sim::ReplyFault;

// The rendered log texts in this file contain this value as 0x7c3e0001 and must follow any change.
const uint32_t kCookie = 0x7C3E0001u;

// Recognises a flush by what was asked for, not by what came back, so it also counts when no bytes
// were waiting. The tests here use timeouts of 50 or 100 ms, so an ordinary read cannot be
// mistaken for a flush.
bool Flushed(const std::vector<PortCall>& calls) {
    for (const PortCall& call : calls) {
        if (call.op == PortOp::Read && call.asked == 268 && call.timeoutMs == 300) return true;
    }
    return false;
}

class TransactionTest : public zelvar_test::DriverTest {};

TEST_F(TransactionTest, WorkedExamplesOnTheWire) {
    port_.camera().SetBytes(0x1234, Bytes({0xDE, 0xAD, 0xBE, 0xEF}));
    uint8_t out[4] = {0};
    ASSERT_EQ(0, clpReadRegister(&port_, kCookie, 0x1234, out, 4, 100));
    EXPECT_EQ(Bytes({0xDE, 0xAD, 0xBE, 0xEF}), std::vector<uint8_t>(out, out + 4));
    const std::vector<PortCall>& calls = port_.Calls();
    ASSERT_EQ(3u, calls.size()) << zelvar::sim::Describe(calls);
    // The address 0x1234 fits two bytes and goes out low byte first. The check byte covers
    // everything between the start byte and itself: 0C ^ 04 ^ 34 ^ 12 = 2E.
    EXPECT_EQ(Bytes({0x01, 0x0C, 0x04, 0x34, 0x12, 0x2E, 0x03}), calls[0].bytes);
    EXPECT_EQ(PortOp::Read, calls[1].op);
    EXPECT_EQ(1u, calls[1].asked);
    EXPECT_EQ(Bytes({0x06}), calls[1].bytes);
    // Four data bytes plus start, header, length, check byte and end make 9.
    EXPECT_EQ(9u, calls[2].asked);
    // The response repeats the length but not the address. Its check byte follows the same rule:
    // 14 ^ 04 ^ DE ^ AD ^ BE ^ EF = 32.
    EXPECT_EQ(Bytes({0x01, 0x14, 0x04, 0xDE, 0xAD, 0xBE, 0xEF, 0x32, 0x03}), calls[2].bytes);
    for (const PortCall& call : calls) EXPECT_EQ(100u, call.timeoutMs);

    struct Write {
        int64_t address;
        std::vector<uint8_t> data;
        std::vector<uint8_t> frame;
    };
    // The low bits of the header follow the address width: 05 comes with four address bytes, 06
    // with six. The length byte counts data only, so the address bytes are not part of it.
    const Write writes[] = {
        {0x12345678, Bytes({0x11, 0x22, 0x33, 0x44}),
         Bytes({0x01, 0x05, 0x04, 0x78, 0x56, 0x34, 0x12, 0x11, 0x22, 0x33, 0x44, 0x4D, 0x03})},
        {0x123456789ABCLL, Bytes({0xAB, 0xCD}),
         Bytes({0x01, 0x06, 0x02, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12, 0xAB, 0xCD, 0x4C, 0x03})},
    };
    for (const Write& w : writes) {
        // Each row looks at calls 0 and 1, so the previous exchange has to be removed first.
        port_.ClearCalls();
        ASSERT_EQ(0, clpWriteRegister(&port_, kCookie, w.address, w.data.data(), 2 * (w.data.size() / 2), 100));
        ASSERT_EQ(2u, port_.Calls().size()) << zelvar::sim::Describe(port_.Calls());
        EXPECT_EQ(w.frame, port_.Calls()[0].bytes);
        EXPECT_EQ(Bytes({0x06}), port_.Calls()[1].bytes);
        EXPECT_EQ(w.data, port_.camera().GetBytes(static_cast<uint64_t>(w.address), w.data.size()));
    }

    port_.ClearCalls();
    port_.camera().SetBytes(0x0123456789ABCDEFULL, Bytes({0x5A, 0xA5}));
    ASSERT_EQ(0, clpReadRegister(&port_, kCookie, 0x0123456789ABCDEFLL, out, 2, 100));
    // An eight-byte address gives header 0F. Its bytes cancel out in the XOR (EF ^ CD = AB ^ 89 =
    // 67 ^ 45 = 23 ^ 01 = 22), which leaves 0F ^ 02 = 0D.
    EXPECT_EQ(Bytes({0x01, 0x0F, 0x02, 0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01, 0x0D, 0x03}),
              port_.Calls()[0].bytes);
    EXPECT_EQ(0x5A, out[0]);
    EXPECT_EQ(0xA5, out[1]);
}

TEST_F(TransactionTest, RejectedSizesTouchNoPort) {
    uint8_t buffer[256] = {0};
    // A single read frame accepts 1 to 255 bytes. Zero is an error here, although the export
    // treats a length of zero as success before it builds a frame.
    EXPECT_EQ(-30211, zelvar::ReadRegisterFrame(&port_, kCookie, 0, buffer, 0, 100));
    EXPECT_EQ(-30211, zelvar::ReadRegisterFrame(&port_, kCookie, 0, buffer, 256, 100));
    EXPECT_EQ(-30211, zelvar::ReadRegisterFrame(&port_, kCookie, 0, buffer, -1, 100));
    // The write frame takes 0 to 255 bytes and needs a buffer when there is something to send.
    EXPECT_EQ(-30211, zelvar::WriteRegisterFrame(&port_, kCookie, 0, nullptr, 4, 100));
    EXPECT_EQ(-30211, zelvar::WriteRegisterFrame(&port_, kCookie, 0, buffer, 256, 100));
    EXPECT_EQ(-30211, zelvar::WriteRegisterFrame(&port_, kCookie, 0, buffer, -1, 100));
    // A write of nothing sends nothing.
    EXPECT_EQ(0, zelvar::WriteRegisterFrame(&port_, kCookie, 0x10, buffer, 0, 100));
    EXPECT_TRUE(port_.Calls().empty());
    // These rejections are silent at frame level. The error entry for a null buffer comes from the
    // exports.
    EXPECT_TRUE(zelvar_test::CapturedLog().empty());
}

// One injected fault with everything it must cause. The read flag selects which of the two frame
// functions runs, and code is either the driver's own error or the port's error passed on
// unchanged.
struct FailureRow {
    const char* name;
    bool read;
    // A std::function rather than a plain function pointer, because one row captures the prepared
    // response bytes by reference.
    std::function<void(zelvar::sim::SimSerial&)> inject;
    int32_t code;
    bool flush;
    const char* log;  // the frame's error message, rendered
};

TEST_F(TransactionTest, FailureTable) {
    // A 4-byte read command at 0x1234 carries the response 01 0D 04 .. as a read
    // command with a 4-byte address: well formed, right length, wrong opcode.
    const uint8_t bcc = 0x0D ^ 0x04 ^ 0x11 ^ 0x22 ^ 0x33 ^ 0x44;
    // The check byte works out to 4D and the frame is 9 bytes long, just what the read asks for,
    // so only the opcode test can reject it.
    const std::vector<uint8_t> readCommandForm = Bytes({0x01, 0x0D, 0x04, 0x11, 0x22, 0x33, 0x44, bcc, 0x03});
    // Reads flush whenever the ACK is wrong or missing or the response stops early, because bytes
    // may still be on their way. A response that arrived whole but has bad content needs no flush.
    // Writes flush only when the ACK is missing or its read fails, and they report any wrong byte
    // as -30208, where reads tell NAK (-30208) from other bytes (-30216). The log shows the byte
    // in decimal: 21 is 0x15, 66 is 0x42. With Skip(1) the ACK read passes and the response read
    // fails.
    const FailureRow rows[] = {
        {"read NAK", true, [](zelvar::sim::SimSerial& p) { p.AddFault(ReplyFault::Nak()); }, -30208, true,
         "ReadRegisterFrame: error ack value != ACK (Cookie=0x7c3e0001; Address=0x1234; val=21)"},
        {"read other byte", true, [](zelvar::sim::SimSerial& p) { p.AddFault(ReplyFault::AnswerByte(0x42)); }, -30216, true,
         "ReadRegisterFrame: error ack value != ACK (Cookie=0x7c3e0001; Address=0x1234; val=66)"},
        {"read silence", true, [](zelvar::sim::SimSerial& p) { p.AddFault(ReplyFault::Silence()); }, -30201, true,
         "ReadRegisterFrame: error missing ACK (Cookie=0x7c3e0001; Address=0x1234)"},
        {"read command write fails", true, [](zelvar::sim::SimSerial& p) { p.FailCall(PortOp::Write, -77); }, -77, false,
         "ReadRegisterFrame: error writing command frame (Cookie=0x7c3e0001; Address=0x1234; res=-77)"},
        {"read ack read fails", true, [](zelvar::sim::SimSerial& p) { p.FailCall(PortOp::Read, -78); }, -78, true,
         "ReadRegisterFrame: error reading ACK/NAK (Cookie=0x7c3e0001; Address=0x1234; res=-78)"},
        {"read response read fails", true,
         [](zelvar::sim::SimSerial& p) { p.FailCall(PortOp::Read, -79, zelvar::sim::CallMatch::Next().Skip(1)); }, -79, true,
         "ReadRegisterFrame: Error reading response data (Cookie=0x7c3e0001; Address=0x1234; BytesRemaining=9; "
         "res=-79)"},
        {"read zero-byte piece", true, [](zelvar::sim::SimSerial& p) { p.AddFault(ReplyFault::Split({3, 0})); }, -10004,
         true,
         "ReadRegisterFrame: Error reading response data. BytesRead returned is 0! (Cookie=0x7c3e0001; "
         "Address=0x1234; BytesRemaining=6; res=0)"},
        {"read no BCC", true, [](zelvar::sim::SimSerial& p) { p.AddFault(ReplyFault::BccFlagClear()); }, -30205, false,
         "ReadRegisterFrame: Response is missing BCC (Cookie=0x7c3e0001; Address=0x1234)"},
        {"read bad BCC", true, [](zelvar::sim::SimSerial& p) { p.AddFault(ReplyFault::BadBcc()); }, -30212, false,
         "ReadRegisterFrame: Response data is invalid (most likely BCC check failed) (Cookie=0x7c3e0001; "
         "Address=0x1234)"},
        {"read wrong length", true, [](zelvar::sim::SimSerial& p) { p.AddFault(ReplyFault::WrongLength(3)); }, -30204,
         false,
         "ReadRegisterFrame: Response data has invalid size. (Cookie=0x7c3e0001; Address=0x1234; BufferSize=4; "
         "FrameDataLen=3)"},
        {"read command form", true,
         [&](zelvar::sim::SimSerial& p) { p.AddFault(ReplyFault::RawResponse(readCommandForm)); }, -30203, false,
         "ReadRegisterFrame: Response has unexpected opcode (Cookie=0x7c3e0001; Address=0x1234; Header=0xd)"},
        {"write NAK", false, [](zelvar::sim::SimSerial& p) { p.AddFault(ReplyFault::Nak()); }, -30208, false,
         "WriteRegisterFrame: Error ack value != ACK (Cookie=0x7c3e0001; Address=0x1234; val=21)"},
        {"write other byte", false, [](zelvar::sim::SimSerial& p) { p.AddFault(ReplyFault::AnswerByte(0x42)); }, -30208,
         false, "WriteRegisterFrame: Error ack value != ACK (Cookie=0x7c3e0001; Address=0x1234; val=66)"},
        {"write silence", false, [](zelvar::sim::SimSerial& p) { p.AddFault(ReplyFault::Silence()); }, -30201, true,
         "WriteRegisterFrame: Error missing ack (Cookie=0x7c3e0001; Address=0x1234)"},
        {"write fails", false, [](zelvar::sim::SimSerial& p) { p.FailCall(PortOp::Write, -77); }, -77, false,
         "WriteRegisterFrame: Error writing frame (Cookie=0x7c3e0001; Address=0x1234; res=-77)"},
        {"write ack read fails", false, [](zelvar::sim::SimSerial& p) { p.FailCall(PortOp::Read, -78); }, -78, true,
         "WriteRegisterFrame: Error reading ack (Cookie=0x7c3e0001; Address=0x1234; res=-78)"},
    };
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh port per row keeps faults, recorded calls and unread bytes of one row out of the
        // next.
        zelvar::sim::SimSerial port;
        port.camera().SetBytes(0x1234, Bytes({1, 2, 3, 4}));
        row.inject(port);
        zelvar_test::ClearCapturedLog();
        // The 9s differ from the register content 1 to 4, so even a partial copy from a failed
        // response would be seen.
        uint8_t buffer[4] = {9, 9, 9, 9};
        const uint8_t data[4] = {5, 6, 7, 8};
        const int32_t result = row.read ? zelvar::ReadRegisterFrame(&port, kCookie, 0x1234, buffer, 4, 50)
                                        : zelvar::WriteRegisterFrame(&port, kCookie, 0x1234, data, 4, 50);
        EXPECT_EQ(row.code, result);
        // The comparison works both ways: a flush that is not expected fails the row just like a
        // missing one, since each flush costs the caller a timeout.
        EXPECT_EQ(row.flush, Flushed(port.Calls())) << zelvar::sim::Describe(port.Calls());
        EXPECT_TRUE(zelvar_test::LogHas(row.log, 300)) << zelvar_test::LogDump();
        EXPECT_EQ(9, buffer[0]);  // the caller's buffer is written only on success
        if (row.flush) {
            EXPECT_TRUE(zelvar_test::LogHas(
                "Flushing port (This will cause a timeout!) (ISerial=" + zelvar_test::PointerText(&port) + ")...",
                600));
        }
        // Once the fault is gone the same exchange works.
        port.ClearFaults();
        // The exchange is repeated on the same port, so a byte left over from the failed one would
        // be taken for the ACK and make this call fail.
        EXPECT_EQ(0, row.read ? zelvar::ReadRegisterFrame(&port, kCookie, 0x1234, buffer, 4, 50)
                              : zelvar::WriteRegisterFrame(&port, kCookie, 0x1234, data, 4, 50));
    }
}

TEST_F(TransactionTest, ResponseInPieces) {
    port_.camera().SetBytes(0x40, Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    // The pieces add up to 13, the size of a response with 8 data bytes.
    port_.AddFault(ReplyFault::Split({1, 1, 4, 2, 5}), FrameMatch::Next());
    uint8_t out[8] = {0};
    ASSERT_EQ(0, zelvar::ReadRegisterFrame(&port_, kCookie, 0x40, out, 8, 50));
    EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 6, 7, 8}), std::vector<uint8_t>(out, out + 8));
    // After the ACK each read asks for exactly what is still missing.
    std::vector<uint32_t> asked;
    for (const PortCall& call : zelvar::sim::Filter(port_.Calls(), PortOp::Read)) asked.push_back(call.asked);
    // The first 1 is the ACK read. After it the remainder shrinks by each piece: 13, 12, 11, 7, 5.
    EXPECT_EQ((std::vector<uint32_t>{1, 13, 12, 11, 7, 5}), asked) << zelvar::sim::Describe(port_.Calls());
}

TEST_F(TransactionTest, BaudChangeWriteMovesThePortAfterTheAck) {
    const uint8_t code = 0x14;
    ASSERT_EQ(0, zelvar::WriteRegisterFrame(&port_, kCookie, 0x704, &code, 1, 50));
    const std::vector<PortCall>& calls = port_.Calls();
    // The order matters. The rates are queried before the write, so an impossible change can be
    // refused while the camera is still untouched, and the port moves only after the ACK, which is
    // still read at the old rate.
    ASSERT_EQ(4u, calls.size()) << zelvar::sim::Describe(calls);
    EXPECT_EQ(PortOp::GetSupportedBaudRates, calls[0].op);
    // The code 0x14 is the single data byte at 0x704, and the check byte is 04 ^ 01 ^ 04 ^ 07 ^ 14
    // = 12.
    EXPECT_EQ(Bytes({0x01, 0x04, 0x01, 0x04, 0x07, 0x14, 0x12, 0x03}), calls[1].bytes);
    EXPECT_EQ(Bytes({0x06}), calls[2].bytes);
    EXPECT_EQ(PortOp::SetBaudRate, calls[3].op);
    EXPECT_EQ(0x10u, calls[3].rates);
    // The pause can be measured on the port's clock because the driver's sleeps are routed to the
    // simulated port.
    EXPECT_EQ(500000000u, calls[3].startNs - calls[2].endNs);  // the 500 ms settle
    EXPECT_EQ(0x10u, port_.PortRate());
    EXPECT_EQ(0x14, port_.camera().BaudCode());
    EXPECT_TRUE(zelvar_test::LogHas(
        "WriteRegisterFrame: Baudrate change in write detected (Cookie=0x7c3e0001; new baud rate = 0x10)", 600));
    EXPECT_TRUE(
        zelvar_test::LogHas("WriteRegisterFrame: Setting baud rate on local port to 0x10 (Cookie=0x7c3e0001)", 600));
    uint8_t out[1];
    // This read gets through only if port and camera both moved. With one of them left at the old
    // rate there would be no valid ACK.
    EXPECT_EQ(0, zelvar::ReadRegisterFrame(&port_, kCookie, 0x704, out, 1, 50));  // both at 115200 now
    EXPECT_EQ(0x14, out[0]);
}

TEST_F(TransactionTest, WhichWritesStartTheBaudLogic) {
    struct Case {
        int64_t address;
        std::vector<uint8_t> data;
        bool baudLogic;
    };
    // What counts is whether the written range covers 0x704 with a byte other than 0. Four bytes
    // from 0x700 end at 0x703, while four bytes from 0x702 put their third byte on 0x704. Two
    // bytes from -1 reach only address 0.
    const Case cases[] = {
        {0x700, Bytes({0x11, 0x22, 0x33, 0x44}), false},
        {0x705, Bytes({0x14}), false},
        {0x702, Bytes({0, 0, 0x14, 0}), true},
        {0x702, Bytes({0x11, 0x22, 0, 0x44}), false},  // a 0 at 0x704 is plain data
        {0x704, Bytes({0x0F}), true},
        {INT64_MIN, Bytes({0x14, 0x14}), false},  // far below: the distance must not overflow
        {-1, Bytes({0x14, 0x14}), false},
    };
    for (const Case& c : cases) {
        zelvar::sim::SimSerial port;
        // A row that does change the rate sleeps, and that time has to pass on the clock of the
        // port under test.
        zelvar_test::RouteSleepsTo(&port);
        zelvar::WriteRegisterFrame(&port, kCookie, c.address, c.data.data(), static_cast<int64_t>(c.data.size()), 50);
        // The query for supported rates serves as the sign that the baud logic ran. The result of
        // the write is ignored, as this test is only about the trigger.
        EXPECT_EQ(c.baudLogic ? 1u : 0u, port.CallCount(PortOp::GetSupportedBaudRates)) << std::hex << c.address;
    }
    // The last local port is gone by now, so later sleeps must not be routed to it.
    zelvar_test::RouteSleepsTo(&port_);
}

TEST_F(TransactionTest, UnsupportedBaudCodesSendNothing) {
    const uint8_t unknown = 0x10;
    EXPECT_EQ(-30213, zelvar::WriteRegisterFrame(&port_, kCookie, 0x704, &unknown, 1, 50));
    // A code without a rate is refused before the port is even asked for its rates, which is why
    // the log below shows a supported set of 0.
    EXPECT_TRUE(port_.Calls().empty());
    EXPECT_TRUE(zelvar_test::LogHas(
        "WriteRegisterFrame: Baudrate change in write detected (Cookie=0x7c3e0001; new baud rate = 0)", 600));
    EXPECT_TRUE(zelvar_test::LogHas(
        "WriteRegisterFrame: Unsupported Baudrate in write detected (Cookie=0x7c3e0001; supported baud rates=0)",
        300));

    const uint8_t code = 0x14;
    // The set 0x0F lacks the bit 0x10 that belongs to code 0x14. This time the port was asked, so
    // the log shows its real set.
    port_.SetSupportedRates(0x0F);
    EXPECT_EQ(-30213, zelvar::WriteRegisterFrame(&port_, kCookie, 0x704, &code, 1, 50));
    EXPECT_TRUE(zelvar_test::LogHas(
        "WriteRegisterFrame: Unsupported Baudrate in write detected (Cookie=0x7c3e0001; supported baud rates=0xf)",
        300));
    // With the full set restored, the failing query is the only reason left for the refusal.
    port_.SetSupportedRates(0xFF);
    port_.FailCall(PortOp::GetSupportedBaudRates, -5);
    // The port's own code -5 is not passed on. A failed query ends like a rate that is not
    // supported.
    EXPECT_EQ(-30213, zelvar::WriteRegisterFrame(&port_, kCookie, 0x704, &code, 1, 50));
    EXPECT_EQ(0u, port_.CallCount(PortOp::Write));
    // The camera keeps its code for 9600, since no frame was sent in any of the three attempts.
    EXPECT_EQ(0x0F, port_.camera().BaudCode());
}

TEST_F(TransactionTest, PortThatCannotFollowIsRedetected) {
    // The port refuses 115200 once: detection finds the camera there on its
    // second candidate, and the port's code is the result.
    const uint8_t code = 0x14;
    port_.FailSetBaudRate(-42, 0x10, zelvar::sim::CallMatch::Next());
    // The error is reported although detection has brought the link back, so a caller must not
    // take this result to mean that the camera kept its old rate.
    EXPECT_EQ(-42, zelvar::WriteRegisterFrame(&port_, kCookie, 0x704, &code, 1, 50));
    EXPECT_EQ(0x10u, port_.PortRate());
    EXPECT_TRUE(zelvar_test::LogHas(
        "WriteRegisterFrame: Error setting baud rate on local port (Cookie=0x7c3e0001; res=-42). Redetecting baud rate",
        300));

    // A port that never reaches 230400: the camera is lost.
    const uint8_t faster = 0x15;
    // Without a call match the refusal also holds during the detection, so the rate the camera has
    // just switched to cannot be reached.
    port_.FailSetBaudRate(-43, 0x20);
    // The write itself is acknowledged, because the first half left both ends at 115200. The lost
    // link replaces the port's code -43 with -30215.
    EXPECT_EQ(-30215, zelvar::WriteRegisterFrame(&port_, kCookie, 0x704, &faster, 1, 50));
    // A detection without success leaves the port at 9600, while the camera has already moved to
    // the new rate.
    EXPECT_EQ(0x01u, port_.PortRate());
    EXPECT_TRUE(zelvar_test::LogHas("WriteRegisterFrame: Error redetecting baud rate (Cookie=0x7c3e0001)", 300));
}

}  // namespace
