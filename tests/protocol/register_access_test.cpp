// Register access through the exports: chunking, timeouts, the one retry per
// call, failure logs and the "#" replacement of string registers.
#include <gtest/gtest.h>

#include <numeric>

#include "protocol/register_access.h"
#include "support/driver_fixture.h"

namespace {

using zelvar_test::Bytes;
using zelvar::sim::FrameMatch;
using zelvar::sim::PortCall;
using zelvar::sim::PortOp;
using zelvar::sim::ReplyFault;

// Appears in the expected log texts as "Cookie=0x7c3e0001", so both must change together.
const uint32_t kCookie = 0x7C3E0001u;

// The opcode is the simulator's decoded number, 0 for a write and 1 for a read in these tests, not
// the header byte seen on the wire.
struct FrameOnWire {
    int opcode;
    uint64_t address;
    uint32_t length;
};

// Takes the frames as the camera's end decoded them, so tests can compare addresses and lengths
// without parsing the bytes of each write call. Probe frames of a rate detection are frames too
// and would be listed as well.
std::vector<FrameOnWire> CommandFrames(zelvar::sim::SimSerial& port) {
    std::vector<FrameOnWire> frames;
    for (const zelvar::sim::ReceivedFrame& frame : port.wire().Frames()) {
        frames.push_back({frame.opcode, frame.address, frame.length});
    }
    return frames;
}

// The step 7 is odd, so the values repeat only after 256 bytes, one more than a full frame holds.
// Byte 0 is 3 and byte 255 is 252, so a chunk that is repeated or placed 255 bytes off changes the
// data and fails the comparison.
std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

class RegisterAccessTest : public zelvar_test::DriverTest {};

// A port whose read after a write frame to one of the addresses fails once
// with "no data", as a port does whose driver lost the ACK.
struct AckReadFailsAfter final : ISerial {
    // Only a reference to the port is kept, so the port must outlive this wrapper.
    AckReadFailsAfter(zelvar::sim::SimSerial& p, std::vector<uint64_t> a) : port(p), addresses(std::move(a)) {}
    int32_t CLP_CALL ReadBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override {
        // Fails one read without passing it on, so the reply is not taken from the wrapped port
        // here. Clearing the flag first lets the flush and the probes that follow reach the real
        // port.
        if (failNext) {
            failNext = false;
            return -10004;
        }
        return port.ReadBytes(buffer, count, timeoutMs);
    }
    int32_t CLP_CALL WriteBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override {
        // The write goes through first, because the frame shows up in Frames() only once the port
        // has taken it. The camera therefore receives the data, and only its ACK appears lost.
        const int32_t result = port.WriteBytes(buffer, count, timeoutMs);
        const std::vector<zelvar::sim::ReceivedFrame>& frames = port.wire().Frames();
        // Only write frames arm the failure. The read frames that a detection sends in between do
        // not.
        if (!frames.empty() && frames.back().opcode == 0) {
            for (size_t i = 0; i < addresses.size(); ++i) {
                if (addresses[i] != frames.back().address) continue;
                // Removing the address makes the failure happen once, so the repeated frame gets
                // its ACK. The loop must end after this, since the erase shifts the later
                // elements.
                addresses.erase(addresses.begin() + static_cast<std::ptrdiff_t>(i));
                failNext = true;
                break;
            }
        }
        return result;
    }
    // Rate calls pass straight through, so the wrapped port's call counters also cover a driver
    // that works on this wrapper.
    int32_t CLP_CALL GetSupportedBaudRates(uint32_t* rates) override { return port.GetSupportedBaudRates(rates); }
    int32_t CLP_CALL SetBaudRate(uint32_t rate) override { return port.SetBaudRate(rate); }

    zelvar::sim::SimSerial& port;
    std::vector<uint64_t> addresses;  // not failed yet
    // Armed by WriteBytes and consumed by the very next ReadBytes, which is the ACK read of that
    // frame.
    bool failNext = false;
};

TEST_F(RegisterAccessTest, ReadsAreCutInto255ByteFrames) {
    struct Case {
        int64_t length;
        std::vector<uint32_t> chunks;
    };
    // A frame carries at most 255 data bytes: 256 needs a second frame for one byte, and 600
    // becomes 255 + 255 + 90.
    const Case cases[] = {{1, {1}}, {255, {255}}, {256, {255, 1}}, {600, {255, 255, 90}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        zelvar::sim::SimSerial port;
        const std::vector<uint8_t> data = Pattern(static_cast<size_t>(c.length));
        port.camera().SetBytes(0x9000, data);
        // The extra last byte is a guard that must still be 0xEE after the read, which shows that
        // nothing is stored past the requested length.
        std::vector<uint8_t> out(data.size() + 1, 0xEE);
        // 1000 ms: a whole 260-byte response arrives within one read at 9600 bit/s.
        ASSERT_EQ(0, clpReadRegister(&port, kCookie, 0x9000, out.data(), c.length, 1000));
        EXPECT_EQ(data, std::vector<uint8_t>(out.begin(), out.end() - 1));
        EXPECT_EQ(0xEE, out.back());
        const std::vector<FrameOnWire> frames = CommandFrames(port);
        ASSERT_EQ(c.chunks.size(), frames.size());
        uint64_t address = 0x9000;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(1, frames[i].opcode);
            EXPECT_EQ(address, frames[i].address);
            EXPECT_EQ(c.chunks[i], frames[i].length);
            // Each frame starts where the previous one ended, so 600 bytes are read from 0x9000,
            // 0x90FF and 0x91FE.
            address += c.chunks[i];
        }
        // One ACK read and one response read per frame when the port delivers it whole.
        const std::vector<PortCall> reads = zelvar::sim::Filter(port.Calls(), PortOp::Read);
        ASSERT_EQ(2 * frames.size(), reads.size()) << zelvar::sim::Describe(port.Calls());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(1u, reads[2 * i].asked);
            // A response has five bytes around its data: start, header, length, check byte and
            // end. A full chunk therefore asks for 260 bytes, and the 90-byte rest for 95.
            EXPECT_EQ(c.chunks[i] + 5, reads[2 * i + 1].asked);
            EXPECT_EQ(c.chunks[i] + 5, reads[2 * i + 1].returned);
        }
        // Reads keep the caller's timeout for every frame, unlike writes, which raise it from the
        // second frame on.
        for (const PortCall& call : port.Calls()) EXPECT_EQ(1000u, call.timeoutMs);
    }
}

TEST_F(RegisterAccessTest, WritesDoubleTheTimeoutFromTheSecondFrame) {
    const std::vector<uint8_t> data = Pattern(600);
    ASSERT_EQ(0, clpWriteRegister(&port_, kCookie, 0x10000, data.data(), 600, 100));
    EXPECT_EQ(data, port_.camera().GetBytes(0x10000, 600));
    std::vector<uint32_t> timeouts;
    for (const PortCall& call : zelvar::sim::Filter(port_.Calls(), PortOp::Write)) timeouts.push_back(call.timeoutMs);
    // The timeout is doubled once and then kept. It does not grow with each frame, which would
    // give 100, 200, 400.
    EXPECT_EQ((std::vector<uint32_t>{100, 200, 200}), timeouts);
    const std::vector<FrameOnWire> frames = CommandFrames(port_);
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(0x10000u + 510, frames[2].address);
    EXPECT_EQ(90u, frames[2].length);

    // The doubling is 32-bit unsigned arithmetic.
    port_.ClearCalls();
    ASSERT_EQ(0, clpWriteRegister(&port_, kCookie, 0x10000, data.data(), 300, 0x80000001u));
    // Twice 0x80000001 is 0x100000002, of which 32 bits keep 2. The 300 bytes make two frames, so
    // the second one shows the wrapped value.
    EXPECT_EQ(2u, zelvar::sim::Filter(port_.Calls(), PortOp::Write)[1].timeoutMs);
}

TEST_F(RegisterAccessTest, NothingToMove) {
    uint8_t out[4];
    for (int64_t length : {0, -1, -600}) {
        EXPECT_EQ(0, clpReadRegister(&port_, kCookie, 0x10, out, length, 100));
        EXPECT_EQ(0, clpWriteRegister(&port_, kCookie, 0x10, out, length, 100));
        // The length is tested before the buffer, so a null pointer is accepted as long as there
        // is nothing to move.
        EXPECT_EQ(0, clpReadRegister(&port_, kCookie, 0x10, nullptr, length, 100));
    }
    EXPECT_TRUE(port_.Calls().empty());
}

TEST_F(RegisterAccessTest, NullArguments) {
    uint8_t out[4];
    EXPECT_EQ(-30210, clpReadRegister(nullptr, kCookie, 0x1234, out, 4, 100));
    EXPECT_EQ(-30210, clpWriteRegister(nullptr, kCookie, 0x1234, out, 4, 100));
    const std::vector<zelvar_test::LogRecord> log = zelvar_test::CapturedLog();
    // A null port is turned down after the trace entry and before any error is logged, in contrast
    // to the null buffer below, which does leave an error entry.
    ASSERT_EQ(2u, log.size()) << zelvar_test::LogDump();  // the traces alone
    EXPECT_EQ("ReadRegister (ISerial=" + zelvar_test::PointerText(nullptr) +
                  "; Cookie=0x7c3e0001; Address=0x1234; Size=4, TimeOut=100)...",
              log[0].text);
    EXPECT_EQ(700, log[0].level);

    zelvar_test::ClearCapturedLog();
    // The null buffer counts only because the length is positive. It is rejected before the port
    // is touched, and the export logs the failure with the byte count reached so far, 0.
    EXPECT_EQ(-30211, clpReadRegister(&port_, kCookie, 0x1234, nullptr, 4, 100));
    EXPECT_TRUE(zelvar_test::LogHas("Error reading register (Cookie=0x7c3e0001; Address=0x1234; res=-30211, "
                                    "bytesRead=0) ",
                                    300));
    EXPECT_EQ(-30211, clpWriteRegister(&port_, kCookie, 0x1234, nullptr, 4, 100));
    EXPECT_TRUE(zelvar_test::LogHas("Error writing register (Cookie=0x7c3e0001; Address=0x1234; res=-30211, "
                                    "bytesWritten=0) ",
                                    300));
    EXPECT_TRUE(port_.Calls().empty());
}

TEST_F(RegisterAccessTest, OneRedetectionPerCall) {
    // The camera runs at 115200. The first frame is answered with a stray
    // byte: the rate is detected again (9600 first, then 115200) and the
    // frame repeated; a second stray byte in the same call is reported.
    port_.camera().SetBaudCode(0x14);
    // Port and camera start at the same rate, so the injected byte is the only reason for the
    // first exchange to fail.
    port_.SetPortRate(0x10);
    const std::vector<uint8_t> data = Pattern(600);
    port_.camera().SetBytes(0x9000, data);
    // Limited to one frame at this address, the fault spares both the probe frames and the
    // repeated frame.
    port_.AddFault(ReplyFault::AnswerByte(0x42), FrameMatch::Always().AtAddress(0x9000).Times(1));
    std::vector<uint8_t> out(600);
    ASSERT_EQ(0, clpReadRegister(&port_, kCookie, 0x9000, out.data(), 600, 100));
    EXPECT_EQ(data, out);
    // Detection asks for the supported rates once per run and a plain register read does not ask,
    // so this count is the number of detections.
    EXPECT_EQ(1u, port_.CallCount(PortOp::GetSupportedBaudRates));

    port_.ClearCalls();
    port_.AddFault(ReplyFault::AnswerByte(0x42), FrameMatch::Always().AtAddress(0x9000).Times(1));
    // The third frame gets its ACK and one response byte, then a piece of zero bytes, which yields
    // -10004. The first frame has already spent the retry of this call.
    port_.AddFault(ReplyFault::Split({1, 0}), FrameMatch::Always().AtAddress(0x9000 + 510).Times(1));
    zelvar_test::ClearCapturedLog();
    EXPECT_EQ(-10004, clpReadRegister(&port_, kCookie, 0x9000, out.data(), 600, 100));
    // ClearCalls empties the call list but not this counter, so the detection of the first read is
    // still included.
    EXPECT_EQ(2u, port_.CallCount(PortOp::GetSupportedBaudRates));  // one more detection, not two
    // The count of 510 covers the two frames that were completed, 255 + 255. The failed third
    // frame adds nothing.
    EXPECT_TRUE(zelvar_test::LogHas("Error reading register (Cookie=0x7c3e0001; Address=0x9000; res=-10004, "
                                    "bytesRead=510) ",
                                    300))
        << zelvar_test::LogDump();
}

TEST_F(RegisterAccessTest, RedetectionThatFindsNothing) {
    port_.AddFault(ReplyFault::Split({1, 0}), FrameMatch::Next());
    // Counting from the frame after the first, every probe of the detection meets silence, so no
    // rate is found.
    port_.AddFault(ReplyFault::Silence(), FrameMatch::From(1));  // the camera is gone
    uint8_t out[4];
    // The caller gets the error of the original frame, not a code for the failed detection.
    EXPECT_EQ(-10004, clpReadRegister(&port_, kCookie, 0x1234, out, 4, 100));
    EXPECT_EQ(0x01u, port_.PortRate());
    const std::vector<zelvar_test::LogRecord> log = zelvar_test::CapturedLog();
    ASSERT_FALSE(log.empty());
    // The export logs its failure last, after all messages of the detection it started.
    EXPECT_EQ("Error reading register (Cookie=0x7c3e0001; Address=0x1234; res=-10004, bytesRead=0) ",
              log.back().text);
    EXPECT_TRUE(zelvar_test::LogHas("Finished detection of baud rate. Could not detect a valid baud rate. Resetting "
                                    "port to 9600 (Cookie=0x7c3e0001)",
                                    400));
}

TEST_F(RegisterAccessTest, WritesRetryToo) {
    // A port that reports no data for the ACK read is treated like a frame
    // that timed out: detection, then the frame again.
    port_.FailCall(PortOp::Read, -10004, zelvar::sim::CallMatch::Next());
    const uint8_t data[2] = {0xAB, 0xCD};
    EXPECT_EQ(0, clpWriteRegister(&port_, kCookie, 0x10020, data, 2, 100));
    EXPECT_EQ(Bytes({0xAB, 0xCD}), port_.camera().GetBytes(0x10020, 2));
    EXPECT_EQ(1u, port_.CallCount(PortOp::GetSupportedBaudRates));

    // The retry belongs to the call, not to the frame: in a write of three
    // frames, the ACK reads of the second and the third fail once each; the
    // second frame is repeated after a detection, the third fails the call.
    port_.ClearCalls();
    // These are the start addresses of the second and third frame of the block written below.
    AckReadFailsAfter failing(port_, {0x10000 + 255, 0x10000 + 510});
    const std::vector<uint8_t> block = Pattern(600);
    zelvar_test::ClearCapturedLog();
    EXPECT_EQ(-10004, clpWriteRegister(&failing, kCookie, 0x10000, block.data(), 600, 100));
    // The counter still includes the detection from the first half of this test.
    EXPECT_EQ(2u, port_.CallCount(PortOp::GetSupportedBaudRates));  // one more detection, not two
    // An empty list proves that both failures happened, so the third frame was really sent and
    // then failed.
    EXPECT_TRUE(failing.addresses.empty());
    // The count covers acknowledged bytes only. The third frame did reach the camera, but without
    // its ACK it is left out of the 510.
    EXPECT_TRUE(zelvar_test::LogHas("Error writing register (Cookie=0x7c3e0001; Address=0x10000; res=-10004, "
                                    "bytesWritten=510) ",
                                    300))
        << zelvar_test::LogDump();
}

TEST_F(RegisterAccessTest, NakIsNeverRetried) {
    // The fault stays active for every frame, so a hidden retry would be refused too and would
    // show up in the write count below.
    port_.AddFault(ReplyFault::Nak(), FrameMatch::Always());
    uint8_t out[4];
    EXPECT_EQ(-30208, clpReadRegister(&port_, kCookie, 0x1234, out, 4, 100));
    const uint8_t data[1] = {1};
    EXPECT_EQ(-30208, clpWriteRegister(&port_, kCookie, 0x1234, data, 1, 100));
    // A NAK proves that both ends understand each other at the current rate, so looking for
    // another rate would gain nothing.
    EXPECT_EQ(0u, port_.CallCount(PortOp::GetSupportedBaudRates));
    EXPECT_EQ(2u, port_.CallCount(PortOp::Write));
}

TEST_F(RegisterAccessTest, StringRegistersReplaceHashInTheText) {
    std::vector<uint8_t> reg = Bytes({'#', 0x23, 0, 0, 0x20, 0, 0, 0, 'a', 'b', '#', 'c', 0, '#', 'x'});
    port_.camera().SetBytes(0x600, reg);
    std::vector<uint8_t> out(reg.size());
    ASSERT_EQ(0, zelvar::ReadStringRegister(&port_, kCookie, 0x600, out.data(), static_cast<int64_t>(out.size()), 100));
    // Replacement starts at offset 8, after the binary head, and stops at the first zero byte. The
    // '#' at offset 10 becomes '_', while those at offsets 0 and 1 and the one at 13, behind the
    // terminator, stay as they are.
    EXPECT_EQ(Bytes({'#', 0x23, 0, 0, 0x20, 0, 0, 0, 'a', 'b', '_', 'c', 0, '#', 'x'}), out);
}

}  // namespace
