// The simulated camera's frame protocol, fed by hand: bytes in, exact bytes out.
#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "zsim.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One row drives both directions: the answer the camera must give to the command, and the command
// that the build helpers must produce from the address and data.
struct WorkedExample {
    const char* name;
    // The value decides the address width on the line, and the low two bits of the header carry
    // it: 0x1234 goes as 2 bytes (0x0C), 0x12345678 as 4 (0x05), the 48-bit one as 6 (0x06), the
    // 64-bit one as 8 (0x0F). Address bytes go lowest first.
    uint64_t address;
    Bytes data;  // what the command moves
    bool write;
    // The byte before the closing 0x03 is the XOR of everything after the leading 0x01. For the
    // first row: 0x0C ^ 0x04 ^ 0x34 ^ 0x12 = 0x2E.
    Bytes command;  // as the host sends it
    // Starts with the ACK byte. A write gets nothing more, a read gets a response frame right
    // behind it.
    Bytes answer;   // what the camera sends back
};

// The frame examples of the wire protocol, and the camera's answer to each.
const WorkedExample kExamples[] = {
    {"read 4 at 0x1234",
     0x1234,
     {0xDE, 0xAD, 0xBE, 0xEF},
     false,
     {0x01, 0x0C, 0x04, 0x34, 0x12, 0x2E, 0x03},
     {0x06, 0x01, 0x14, 0x04, 0xDE, 0xAD, 0xBE, 0xEF, 0x32, 0x03}},
    {"write 4 at 0x12345678",
     0x12345678,
     {0x11, 0x22, 0x33, 0x44},
     true,
     {0x01, 0x05, 0x04, 0x78, 0x56, 0x34, 0x12, 0x11, 0x22, 0x33, 0x44, 0x4D, 0x03},
     {0x06}},
    {"write 2 at 0x123456789ABC",
     0x123456789ABCull,
     {0xAB, 0xCD},
     true,
     {0x01, 0x06, 0x02, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12, 0xAB, 0xCD, 0x4C, 0x03},
     {0x06}},
    {"read 2 at 0x0123456789ABCDEF",
     0x0123456789ABCDEFull,
     {0x5A, 0xA5},
     false,
     {0x01, 0x0F, 0x02, 0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01, 0x0D, 0x03},
     {0x06, 0x01, 0x14, 0x02, 0x5A, 0xA5, 0xE9, 0x03}},
    {"write 0 at 0x0010", 0x0010, {}, true, {0x01, 0x04, 0x00, 0x10, 0x00, 0x14, 0x03}, {0x06}},
};

TEST(SimWire, WorkedExamplesGiveExactAnswers) {
    for (const WorkedExample& ex : kExamples) {
        SCOPED_TRACE(ex.name);
        zelvar::sim::Camera camera;
        zelvar::sim::CameraWire wire(camera);
        // Only reads preload memory. Doing it for a write as well would let the memory check below
        // pass even if the write stored nothing.
        if (!ex.write) camera.SetBytes(ex.address, ex.data);
        EXPECT_EQ(wire.Exchange(ex.command), ex.answer);
        // For a write this proves the data arrived, for a read that memory was left as it was. The
        // zero-length write compares two empty vectors.
        EXPECT_EQ(camera.GetBytes(ex.address, ex.data.size()), ex.data);
        // The helpers that build commands for other tests produce the same bytes.
        EXPECT_EQ(ex.write ? zelvar::sim::BuildWriteCommand(ex.address, ex.data)
                           : zelvar::sim::BuildReadCommand(ex.address, static_cast<uint8_t>(ex.data.size())),
                  ex.command);
    }
}

TEST(SimWire, CommandWithoutBccGetsResponseWithoutBcc) {
    zelvar::sim::Camera camera;
    zelvar::sim::CameraWire wire(camera);
    camera.SetBytes(0x1234, {0xDE, 0xAD, 0xBE, 0xEF});
    // Header 0x08 is the usual 0x0C with the BCC flag 0x04 cleared, and the frame is one byte
    // shorter. The response mirrors that: 0x10 instead of 0x14, with 0x03 straight after the data.
    EXPECT_EQ(wire.Exchange({0x01, 0x08, 0x04, 0x34, 0x12, 0x03}),
              (Bytes{0x06, 0x01, 0x10, 0x04, 0xDE, 0xAD, 0xBE, 0xEF, 0x03}));
}

// Each case gets its own camera, so a parser left in a bad state by one row cannot affect the
// next. The good frame at the end shows that the same camera still answers after the error.
TEST(SimWire, BrokenFramesAreNakedOnceAndTheCameraResynchronises) {
    const Bytes good = {0x01, 0x0C, 0x04, 0x34, 0x12, 0x2E, 0x03};
    struct Case {
        const char* name;
        Bytes bytes;
        // Tells apart rows that look alike on the line, since each of them is answered by the same
        // single NAK byte.
        zelvar::sim::NakReason reason;
    } cases[] = {
        {"bad BCC", {0x01, 0x0C, 0x04, 0x34, 0x12, 0x2F, 0x03}, zelvar::sim::NakReason::BadBcc},
        {"bad BFE", {0x01, 0x0C, 0x04, 0x34, 0x12, 0x2E, 0x04}, zelvar::sim::NakReason::BadBfe},
        {"bad BFS", {0x02, 0x0C, 0x04, 0x34, 0x12, 0x2E, 0x03}, zelvar::sim::NakReason::NoBfs},
        {"opcode 3", {0x01, 0x18, 0x04, 0x34, 0x12, 0x2E, 0x03}, zelvar::sim::NakReason::BadHeader},
        {"response sent to camera",
         {0x01, 0x14, 0x04, 0xDE, 0xAD, 0xBE, 0xEF, 0x32, 0x03},
         zelvar::sim::NakReason::ResponseReceived},
        {"write with bad BCC",
         {0x01, 0x04, 0x04, 0x34, 0x12, 0x77, 0x77, 0x77, 0x77, 0x00, 0x03},
         zelvar::sim::NakReason::BadBcc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zelvar::sim::Camera camera;
        zelvar::sim::CameraWire wire(camera);
        // The bad write in the last row targets this same address with 0x77 bytes, so a camera
        // that stored data before checking the BCC would be caught by the memory check.
        camera.SetBytes(0x1234, {0xDE, 0xAD, 0xBE, 0xEF});
        // Comparing the whole answer also catches a second NAK, which would come if the bytes left
        // over from a refused frame were taken as new frames.
        EXPECT_EQ(wire.Exchange(c.bytes), Bytes{zelvar::sim::kNak});
        ASSERT_EQ(wire.Frames().size(), 1u);
        EXPECT_EQ(wire.Frames()[0].reason, c.reason);
        EXPECT_EQ(camera.GetBytes(0x1234, 4), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));  // nothing written
        // Marks the gap on the line that separates the refused bytes from the next frame.
        wire.LineIdle();
        EXPECT_EQ(wire.Exchange(good), (Bytes{0x06, 0x01, 0x14, 0x04, 0xDE, 0xAD, 0xBE, 0xEF, 0x32, 0x03}));
    }
}

TEST(SimWire, IncompleteFrameIsDroppedWhenTheLineGoesQuiet) {
    zelvar::sim::Camera camera;
    zelvar::sim::CameraWire wire(camera);
    camera.SetBytes(0x1234, {0xDE, 0xAD, 0xBE, 0xEF});
    // Stops after the low address byte, so the camera is still waiting and has nothing to answer
    // yet.
    EXPECT_TRUE(wire.Exchange({0x01, 0x0C, 0x04, 0x34}).empty());
    EXPECT_TRUE(wire.InFrame());
    // Without the quiet line, the next frame's 0x01 would be taken as the missing high address
    // byte.
    wire.LineIdle();
    EXPECT_EQ(wire.Exchange({0x01, 0x0C, 0x04, 0x34, 0x12, 0x2E, 0x03}).size(), 10u);
    ASSERT_EQ(wire.Frames().size(), 2u);
    EXPECT_EQ(wire.Frames()[0].verdict, zelvar::sim::FrameVerdict::Dropped);
    EXPECT_EQ(wire.Frames()[1].verdict, zelvar::sim::FrameVerdict::Ack);
}

TEST(SimWire, BaudCodeWriteSwitchesAfterAckAndUnknownCodesAreRefused) {
    zelvar::sim::Camera camera;
    zelvar::sim::CameraWire wire(camera);
    ASSERT_EQ(camera.BaudCode(), 0x0F);

    std::vector<zelvar::sim::CameraReply> replies;
    // Writes the single byte 0x14 to 0x0704.
    const Bytes toFast = {0x01, 0x04, 0x01, 0x04, 0x07, 0x14, 0x12, 0x03};
    // Feed is used instead of Exchange because the test needs the rate codes attached to the
    // reply, not just its bytes.
    wire.Feed(toFast.data(), toFast.size(), replies);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].bytes, Bytes{zelvar::sim::kAck});
    EXPECT_EQ(replies[0].rateCode, 0x0F);  // the ACK still goes out at the old rate
    EXPECT_EQ(replies[0].newRateCode, 0x14);
    EXPECT_EQ(camera.BaudCode(), 0x14);
    EXPECT_EQ(camera.GetWord32(zelvar::sim::kBaudCodeAddress), 0x14u);

    // 0x10 has no rate: NAK, nothing stored, no switch. A 4-byte write at 0x702 covers 0x704 too.
    EXPECT_EQ(wire.Exchange(zelvar::sim::BuildWriteCommand(0x704, {0x10})), Bytes{zelvar::sim::kNak});
    // The four bytes land on 0x702 to 0x705, so the third one, 0x10, is what would reach the baud
    // register.
    EXPECT_EQ(wire.Exchange(zelvar::sim::BuildWriteCommand(0x702, {0xAA, 0xBB, 0x10, 0})), Bytes{zelvar::sim::kNak});
    EXPECT_EQ(camera.BaudCode(), 0x14);
    EXPECT_EQ(camera.GetWord32(zelvar::sim::kBaudCodeAddress), 0x14u);

    // Code 0 is stored and switches nothing.
    replies.clear();
    // Five bytes from 0x700 put the final 0 on 0x704.
    const Bytes zero = zelvar::sim::BuildWriteCommand(0x700, {1, 2, 3, 4, 0});
    wire.Feed(zero.data(), zero.size(), replies);
    ASSERT_EQ(replies.size(), 1u);
    // A new rate code of 0 in a reply means that no switch follows it.
    EXPECT_EQ(replies[0].newRateCode, 0);
    EXPECT_EQ(camera.BaudCode(), 0x14);
}

// Frames are numbered from 0 and faulted ones count too, so the order of the exchanges below is
// part of the test. Adding or moving one shifts the frames that At(1) and From(3) select.
TEST(SimWire, FaultsMatchFramesByIndexOpcodeAndCount) {
    zelvar::sim::Camera camera;
    zelvar::sim::CameraWire wire(camera);
    const Bytes read = zelvar::sim::BuildReadCommand(0x208, 1);
    const Bytes write = zelvar::sim::BuildWriteCommand(0x8000, {1});
    wire.AddFault(zelvar::sim::ReplyFault::Nak(), zelvar::sim::FrameMatch::At(1));
    wire.AddFault(zelvar::sim::ReplyFault::Silence(), zelvar::sim::FrameMatch::Next().Writes());
    // From(3) excludes frames 0 to 2, frame 3 uses up the skip, and frame 4 is a write and does
    // not count. That leaves frame 5 to get the 0x07, and Times(1) lets frame 6 through.
    wire.AddFault(zelvar::sim::ReplyFault::AnswerByte(0x07), zelvar::sim::FrameMatch::From(3).Reads().Skip(1).Times(1));

    // Only the first byte is compared, since the data read from 0x208 does not matter here.
    EXPECT_EQ(wire.Exchange(read).front(), zelvar::sim::kAck);  // 0
    EXPECT_EQ(wire.Exchange(read), Bytes{zelvar::sim::kNak});   // 1: At(1)
    EXPECT_TRUE(wire.Exchange(write).empty());           // 2: next write silenced, not executed
    EXPECT_EQ(camera.GetBytes(0x8000, 1), Bytes{0});
    EXPECT_EQ(wire.Exchange(read).front(), zelvar::sim::kAck);  // 3: skipped
    EXPECT_EQ(wire.Exchange(write), Bytes{zelvar::sim::kAck});  // 4: the write fault was used up
    EXPECT_EQ(wire.Exchange(read).front(), 0x07);        // 5: fires once
    EXPECT_EQ(wire.Exchange(read).front(), zelvar::sim::kAck);  // 6
    wire.AddFault(zelvar::sim::ReplyFault::Nak(), zelvar::sim::FrameMatch::Always());
    EXPECT_EQ(wire.Exchange(read), Bytes{zelvar::sim::kNak});
    wire.ClearFaults();
    EXPECT_EQ(wire.Exchange(read).front(), zelvar::sim::kAck);
}

}  // namespace
