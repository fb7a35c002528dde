// Frames of the camera's serial register protocol: building command frames,
// adding the check byte and validating received frames, all in place in a
// fixed buffer.
#ifndef ZELVAR_PROTOCOL_FRAME_H
#define ZELVAR_PROTOCOL_FRAME_H

#include <stddef.h>
#include <stdint.h>

namespace zelvar {

const uint8_t kBfs = 0x01;
const uint8_t kBfe = 0x03;
const uint8_t kAck = 0x06;
const uint8_t kNak = 0x15;

const uint8_t kOpcodeWrite = 0;
const uint8_t kOpcodeRead = 1;
const uint8_t kOpcodeReadResponse = 2;
const int kOpcodeNone = -1;

const uint8_t kHeaderBccFlag = 0x04;
const size_t kMaxFrameData = 255;
// BFS, header, length, 8 address bytes, 255 data bytes, BCC, BFE.
const size_t kFrameBufferSize = 1 + 1 + 1 + 8 + kMaxFrameData + 1 + 1;

struct FrameBuffer {
    uint8_t bytes[kFrameBufferSize];
};

// Header bits 3-7, or kOpcodeNone for 3 to 31.
int FrameOpcode(const FrameBuffer& frame);
bool FrameHasBcc(const FrameBuffer& frame);
// Address bytes: 0 for a read response, otherwise (width code + 1) * 2.
size_t AddressLength(const FrameBuffer& frame);
// Offset of the BCC (when flagged), just past header, length, address and data.
size_t PayloadEnd(const FrameBuffer& frame);
// Bytes of the whole frame, BFS to BFE.
size_t FrameLength(const FrameBuffer& frame);
// The data bytes, or null when the frame carries none (read command, length 0).
const uint8_t* DataField(const FrameBuffer& frame);
uint8_t* DataField(FrameBuffer& frame);

// A command frame without BCC; opcode is kOpcodeWrite or kOpcodeRead, n 0-255.
void BuildCommandFrame(FrameBuffer& frame, uint8_t opcode, int64_t address, uint8_t n);
// Sets the BCC flag and appends BCC and BFE; a frame that has the flag already
// is left as it is.
void AddBcc(FrameBuffer& frame);
bool IsValidFrame(const FrameBuffer& frame);

}  // namespace zelvar

#endif
