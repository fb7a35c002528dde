// Frame building and validation corners that the exports cannot reach; the
// worked examples on the wire are checked through the exports elsewhere.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "protocol/frame.h"

namespace {

using zelvar::FrameBuffer;

// Checks how frames are built, measured and validated, working on plain byte buffers with no port.
// Some tests build command frames and inspect the bytes; others pass hand-written bytes through
// FrameOf, whose zero fill gives a defined value to positions that a header names but the list
// does not supply. Building follows an order: command frame, then data, then AddBcc, because the
// check byte covers the data.
FrameBuffer FrameOf(const std::vector<uint8_t>& bytes) {
    FrameBuffer frame;
    memset(frame.bytes, 0, sizeof(frame.bytes));
    memcpy(frame.bytes, bytes.data(), bytes.size());
    return frame;
}

std::vector<uint8_t> Sent(const FrameBuffer& frame) {
    return std::vector<uint8_t>(frame.bytes, frame.bytes + zelvar::FrameLength(frame));
}

TEST(Frame, AddressWidths) {
    struct Case {
        int64_t address;
        size_t bytes;
    };
    // Both sides of each width boundary are listed: 0xFFFF still fits 2 bytes, 0x10000 moves to 4.
    // Negative values take the 2-byte form, however large their magnitude.
    const Case cases[] = {{0xFFFF, 2},         {0x10000, 4},          {0xFFFFFFFFLL, 4},
                          {0x100000000LL, 6},  {0xFFFFFFFFFFFFLL, 6}, {0x1000000000000LL, 8},
                          {INT64_MAX, 8},      {-1, 2},               {INT64_MIN, 2}};
    for (const Case& c : cases) {
        FrameBuffer frame;
        zelvar::BuildCommandFrame(frame, zelvar::kOpcodeRead, c.address, 4);
        EXPECT_EQ(c.bytes, zelvar::AddressLength(frame)) << std::hex << c.address;
    }
    // A negative address sends its lowest 16 bits.
    FrameBuffer frame;
    zelvar::BuildCommandFrame(frame, zelvar::kOpcodeRead, -2, 1);
    zelvar::AddBcc(frame);
    EXPECT_EQ(0xFE, frame.bytes[3]);
    EXPECT_EQ(0xFF, frame.bytes[4]);
    // 3 leading bytes, 2 address bytes, check byte and end byte make 7; the requested length of a
    // read adds nothing.
    EXPECT_EQ(7u, zelvar::FrameLength(frame));
}

TEST(Frame, EmptyWriteAndRepeatedBcc) {
    FrameBuffer frame;
    zelvar::BuildCommandFrame(frame, zelvar::kOpcodeWrite, 0x0010, 0);
    zelvar::AddBcc(frame);
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x04, 0x00, 0x10, 0x00, 0x14, 0x03}), Sent(frame));
    // A second AddBcc must give the same 0x14 (0x04 ^ 0x00 ^ 0x10 ^ 0x00), so it may neither
    // append another byte nor include the old one.
    zelvar::AddBcc(frame);
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x04, 0x00, 0x10, 0x00, 0x14, 0x03}), Sent(frame));
    EXPECT_EQ(0, frame.bytes[7]);  // nothing written past the frame
}

TEST(Frame, LargestWriteFitsTheBuffer) {
    FrameBuffer frame;
    // The widest address with the longest data: 3 + 8 + 255 + 2 = 268 bytes, so the end byte sits
    // at index 267.
    zelvar::BuildCommandFrame(frame, zelvar::kOpcodeWrite, INT64_MAX, 255);
    memset(zelvar::DataField(frame), 0xAA, 255);
    zelvar::AddBcc(frame);
    EXPECT_EQ(zelvar::kFrameBufferSize, zelvar::FrameLength(frame));
    EXPECT_EQ(0x03, frame.bytes[267]);
    EXPECT_TRUE(zelvar::IsValidFrame(frame));
}

TEST(Frame, Validation) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool valid;
    };
    // Bad rows differ from a good frame in one respect where possible. The 0x18 and 0xFF headers
    // carry matching check and end bytes, so their rejection comes from the header alone. Without
    // the 0x04 flag the end byte moves up to index 3 + length.
    const Case cases[] = {
        {"read response", {0x01, 0x14, 0x04, 0xDE, 0xAD, 0xBE, 0xEF, 0x32, 0x03}, true},
        {"empty response", {0x01, 0x14, 0x00, 0x14, 0x03}, true},
        {"width bits ignored", {0x01, 0x17, 0x01, 0xAA, 0x17 ^ 0x01 ^ 0xAA, 0x03}, true},
        {"width bits covered by bcc", {0x01, 0x15, 0x01, 0xAA, 0x14 ^ 0x01 ^ 0xAA, 0x03}, false},
        {"wrong bcc", {0x01, 0x14, 0x04, 0xDE, 0xAD, 0xBE, 0xEF, 0x33, 0x03}, false},
        {"wrong bfe", {0x01, 0x14, 0x04, 0xDE, 0xAD, 0xBE, 0xEF, 0x32, 0x04}, false},
        {"no bfs", {0x02, 0x14, 0x00, 0x14, 0x03}, false},
        {"header 0x18", {0x01, 0x18, 0x00, 0x18, 0x03}, false},
        {"header 0xFF", {0x01, 0xFF, 0x00, 0xFF, 0x03}, false},
        {"no flag: check byte not examined", {0x01, 0x10, 0x02, 0x55, 0x66, 0x03}, true},
        {"no flag: bfe misplaced", {0x01, 0x10, 0x02, 0x55, 0x66, 0x77, 0x03}, false},
        {"read command", {0x01, 0x0C, 0x04, 0x34, 0x12, 0x2E, 0x03}, true},
        {"write command", {0x01, 0x05, 0x04, 0x78, 0x56, 0x34, 0x12, 0x11, 0x22, 0x33, 0x44, 0x4D, 0x03}, true},
        {"length beyond bytes", {0x01, 0x14, 0xFF, 0x01, 0x02, 0x03}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.valid, zelvar::IsValidFrame(FrameOf(c.bytes))) << c.what;

    // The largest position any header can name stays inside the buffer.
    FrameBuffer frame;
    memset(frame.bytes, 0xFF, sizeof(frame.bytes));
    frame.bytes[0] = 0x01;
    frame.bytes[1] = 0x07;  // write, 8 address bytes, flag
    frame.bytes[2] = 0xFF;
    EXPECT_FALSE(zelvar::IsValidFrame(frame));
    EXPECT_EQ(268u, zelvar::FrameLength(frame));
}

TEST(Frame, DataField) {
    // The length byte says 4, but that is the amount requested; a read command carries no data to
    // point at.
    FrameBuffer read = FrameOf({0x01, 0x0C, 0x04, 0x34, 0x12, 0x2E, 0x03});
    EXPECT_EQ(nullptr, zelvar::DataField(read));
    FrameBuffer empty = FrameOf({0x01, 0x14, 0x00, 0x14, 0x03});
    EXPECT_EQ(nullptr, zelvar::DataField(empty));
    FrameBuffer response = FrameOf({0x01, 0x14, 0x04, 0xDE, 0xAD, 0xBE, 0xEF, 0x32, 0x03});
    EXPECT_EQ(response.bytes + 3, zelvar::DataField(response));
}

}  // namespace
