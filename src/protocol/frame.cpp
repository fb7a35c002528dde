/*
 * Lays out, measures and checks serial frames inside one fixed buffer. The header byte carries the
 * opcode, the BCC flag and the address width, and together with the length byte it yields the
 * offsets of data, BCC and BFE, which are worked out again on each call. A write command is built
 * first, then filled through DataField and only then given its BCC, because the check byte covers
 * the data.
 */
#include "frame.h"

#include <string.h>

namespace zelvar {

namespace {

uint8_t ComputeBcc(const FrameBuffer& frame) {
    uint8_t bcc = 0;
    const size_t end = PayloadEnd(frame);
    // Starts at 1, so BFS is left out but the header counts; the BCC flag must be set before this
    // runs.
    for (size_t i = 1; i < end; ++i) bcc ^= frame.bytes[i];
    return bcc;
}

}  // namespace

int FrameOpcode(const FrameBuffer& frame) {
    const int opcode = frame.bytes[1] >> 3;
    return opcode <= kOpcodeReadResponse ? opcode : kOpcodeNone;
}

bool FrameHasBcc(const FrameBuffer& frame) { return (frame.bytes[1] & kHeaderBccFlag) != 0; }

size_t AddressLength(const FrameBuffer& frame) {
    if (FrameOpcode(frame) == kOpcodeReadResponse) return 0;
    return (static_cast<size_t>(frame.bytes[1] & 0x03) + 1) * 2;
}

size_t PayloadEnd(const FrameBuffer& frame) {
    size_t end = 3 + AddressLength(frame);
    // In a read command the length byte is the count asked for, and no data follows it.
    if (FrameOpcode(frame) != kOpcodeRead) end += frame.bytes[2];
    return end;
}

size_t FrameLength(const FrameBuffer& frame) {
    return PayloadEnd(frame) + (FrameHasBcc(frame) ? 1 : 0) + 1;
}

const uint8_t* DataField(const FrameBuffer& frame) {
    if (FrameOpcode(frame) == kOpcodeRead || frame.bytes[2] == 0) return nullptr;
    return frame.bytes + 3 + AddressLength(frame);
}

uint8_t* DataField(FrameBuffer& frame) {
    return const_cast<uint8_t*>(DataField(static_cast<const FrameBuffer&>(frame)));
}

void BuildCommandFrame(FrameBuffer& frame, uint8_t opcode, int64_t address, uint8_t n) {
    frame.bytes[0] = kBfs;
    uint8_t widthCode = 3;
    if (address <= 0xFFFF) {
        widthCode = 0;
    } else if (address <= 0xFFFFFFFFLL) {
        widthCode = 1;
    } else if (address <= 0xFFFFFFFFFFFFLL) {
        widthCode = 2;
    }
    frame.bytes[1] = static_cast<uint8_t>(opcode * 8 + widthCode);
    frame.bytes[2] = n;
    const size_t addressLength = (static_cast<size_t>(widthCode) + 1) * 2;
    const uint64_t bits = static_cast<uint64_t>(address);
    for (size_t i = 0; i < addressLength; ++i) frame.bytes[3 + i] = static_cast<uint8_t>(bits >> (8 * i));
    // Until the caller fills them, the data bytes of a write command are zero.
    memset(frame.bytes + 3 + addressLength, 0, kFrameBufferSize - 3 - addressLength);
    frame.bytes[PayloadEnd(frame)] = kBfe;
}

void AddBcc(FrameBuffer& frame) {
    const bool hadFlag = FrameHasBcc(frame);
    frame.bytes[1] |= kHeaderBccFlag;
    const uint8_t bcc = ComputeBcc(frame);
    if (hadFlag) return;
    const size_t end = PayloadEnd(frame);
    // This overwrites the BFE that closed the frame without a BCC, so BFE is written again one
    // byte later.
    frame.bytes[end] = bcc;
    frame.bytes[end + 1] = kBfe;
}

bool IsValidFrame(const FrameBuffer& frame) {
    if (frame.bytes[0] != kBfs || FrameOpcode(frame) == kOpcodeNone) return false;
    const size_t end = PayloadEnd(frame);
    const bool hasBcc = FrameHasBcc(frame);
    // The largest end is 3 + 8 + 255 = 266, so even an arbitrary header and length read no further
    // than offset 267, the last byte of the buffer.
    if (frame.bytes[end + (hasBcc ? 1 : 0)] != kBfe) return false;
    if (!hasBcc) return true;
    return frame.bytes[end] == ComputeBcc(frame);
}

}  // namespace zelvar
