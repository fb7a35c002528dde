// The camera's serial side: bytes in, answer bytes out, over a Camera register model. No clock;
// a transport (SimSerial, or a pseudo-terminal program) decides when bytes arrive and leave.
//
// Frames: BFS 0x01, header (bits 0-1 address width w -> (w + 1) * 2 address bytes LE, bit 2 BCC
// flag, bits 3-7 opcode: 0 write, 1 read), length n, address, n data bytes for a write, BCC (XOR of
// header .. last data byte) when flagged, BFE 0x03. The camera answers ACK 0x06, then for a read a
// response 01 14|10 n data [BCC] 03 that carries a BCC exactly when the command did; NAK 0x15 for
// a frame it cannot accept.
//
// Receiving rules (what this camera does with bytes that are not a good frame):
// - Idle, a byte other than BFS: one NAK, then the camera ignores bytes until the next BFS or
//   until the line goes quiet (LineIdle).
// - A header with opcode 3..31: NAK at once, then as above. Opcode 2 (a response) is received
//   to its end and NAKed.
// - Wrong BFE or BCC: NAK once the frame's last byte arrived.
// - An incomplete frame is dropped without an answer when the transport reports the line quiet
//   (LineIdle: SimSerial calls it after a gap, 20 ms by default) or garbage (LineNoise: bytes at
//   another rate). A BFS inside an incomplete frame is data, not a new start.
//
// Line noise (CameraOptions::lineNoiseOneIn): bytes heard are lost or changed before these rules
// see them, bytes sent after the answer is made; Frames() logs what the camera heard.
//
// Every frame counts, in arrival order from 0, toward the frame index that faults match on;
// a NAKed or dropped frame counts too (a run of noise answered by one NAK counts as one frame).
//
//   zelvar::sim::CameraWire wire(camera);
//   std::vector<uint8_t> answer = wire.Exchange({0x01, 0x0C, 0x04, 0x34, 0x12, 0x2E, 0x03});
//   wire.AddFault(zelvar::sim::ReplyFault::Nak(), zelvar::sim::FrameMatch::Next().Writes());
#ifndef ZSIM_SIM_WIRE_H
#define ZSIM_SIM_WIRE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "sim_camera.h"

namespace zelvar::sim {

inline constexpr uint8_t kBfs = 0x01;
inline constexpr uint8_t kBfe = 0x03;
inline constexpr uint8_t kAck = 0x06;
inline constexpr uint8_t kNak = 0x15;
inline constexpr uint64_t kForever = UINT64_MAX;

enum class FrameOp { Any, Read, Write };

// Which received frames a fault applies to. Frames are counted from 0 in arrival order; a rule
// fires on frames with index in [first, first + span) that pass the opcode and address filters,
// after passing over `skip` of them, at most `times` times.
struct FrameMatch {
    uint64_t first = 0;
    uint64_t span = kForever;
    bool relative = false;  // first counts from the frames received when the rule is added
    FrameOp op = FrameOp::Any;
    bool hasAddress = false;
    uint64_t address = 0;
    uint64_t skip = 0;
    uint64_t times = kForever;

    static FrameMatch Window(uint64_t first, uint64_t span, bool relative, uint64_t times) {
        FrameMatch m;
        m.first = first;
        m.span = span;
        m.relative = relative;
        m.times = times;
        return m;
    }
    static FrameMatch At(uint64_t index) { return Window(index, 1, false, kForever); }  // that frame only
    static FrameMatch From(uint64_t index) { return Window(index, kForever, false, kForever); }  // and later
    static FrameMatch Next() { return Window(0, kForever, true, 1); }  // the next one that matches
    static FrameMatch Always() { return FrameMatch(); }

    FrameMatch Reads() const {
        FrameMatch m = *this;
        m.op = FrameOp::Read;
        return m;
    }
    FrameMatch Writes() const {
        FrameMatch m = *this;
        m.op = FrameOp::Write;
        return m;
    }
    FrameMatch AtAddress(uint64_t a) const {
        FrameMatch m = *this;
        m.hasAddress = true;
        m.address = a;
        return m;
    }
    FrameMatch Skip(uint64_t n) const {
        FrameMatch m = *this;
        m.skip = n;
        return m;
    }
    FrameMatch Times(uint64_t n) const {
        FrameMatch m = *this;
        m.times = n;
        return m;
    }
};

// How the camera misbehaves on a matching frame. Faults are applied to well-formed command frames
// only. Kinds marked (read) change the response frame and match read commands only.
struct ReplyFault {
    enum class Kind {
        Nak,             // NAK instead of ACK; the command is not executed
        Silence,         // no answer at all; the command is not executed
        AnswerByte,      // `value` instead of ACK; the command is executed and a read's response follows
        Split,           // (read) the response is delivered in `pieces` (bytes each; a 0 is a read that
                         // returns no byte); the ACK is a piece of its own; bytes past the listed pieces
                         // are the last piece
        BadBcc,          // (read) response BCC inverted
        NoBcc,           // (read) response header 0x10, no BCC byte (one byte fewer than a right one)
        BccFlagClear,    // (read) response header 0x10 while the BCC byte is still sent (as many
                         // bytes as a right response)
        WrongLength,     // (read) a well-formed response carrying `value` data bytes (the first ones
                         // read, zero-padded); when `value` is below the size asked, zero filler bytes
                         // follow its BFE so as many bytes arrive as a right response has
        ResponseOpcode,  // (read) the response in another opcode's form: 0 write command (header 0x04,
                         // 2 address bytes, data), 1 read command (header 0x0C, 2 address bytes, no
                         // data), 3..31 the response layout with that opcode in the header
        ResponseHeader,  // (read) header byte replaced by `value`, BCC recomputed, layout unchanged
        RawResponse,     // (read) the response replaced by `bytes`
        Delay,           // the answer starts `delayNs` later
    };
    Kind kind = Kind::Nak;
    uint8_t value = 0;
    std::vector<size_t> pieces;
    std::vector<uint8_t> bytes;
    uint64_t delayNs = 0;

    static ReplyFault Make(Kind kind, uint8_t value = 0) {
        ReplyFault f;
        f.kind = kind;
        f.value = value;
        return f;
    }
    static ReplyFault Nak() { return Make(Kind::Nak); }
    static ReplyFault Silence() { return Make(Kind::Silence); }
    static ReplyFault AnswerByte(uint8_t v) { return Make(Kind::AnswerByte, v); }
    static ReplyFault Split(std::vector<size_t> p) {
        ReplyFault f = Make(Kind::Split);
        f.pieces = std::move(p);
        return f;
    }
    static ReplyFault BadBcc() { return Make(Kind::BadBcc); }
    static ReplyFault NoBcc() { return Make(Kind::NoBcc); }
    static ReplyFault BccFlagClear() { return Make(Kind::BccFlagClear); }
    static ReplyFault WrongLength(uint8_t n) { return Make(Kind::WrongLength, n); }
    static ReplyFault ResponseOpcode(uint8_t opcode) { return Make(Kind::ResponseOpcode, opcode); }
    static ReplyFault ResponseHeader(uint8_t header) { return Make(Kind::ResponseHeader, header); }
    static ReplyFault RawResponse(std::vector<uint8_t> b) {
        ReplyFault f = Make(Kind::RawResponse);
        f.bytes = std::move(b);
        return f;
    }
    static ReplyFault DelayMs(uint32_t ms) {
        ReplyFault f = Make(Kind::Delay);
        f.delayNs = static_cast<uint64_t>(ms) * 1000000;
        return f;
    }
    bool ChangesResponse() const;
};

// What the camera sends for one frame.
struct CameraReply {
    uint64_t frameIndex = 0;
    size_t triggerByte = 0;      // index, in the bytes of the Feed call, after which the camera answers
    std::vector<uint8_t> bytes;  // may be empty (silence)
    std::vector<size_t> pieces;  // delivery pieces over bytes; empty: no split
    uint64_t delayNs = 0;        // processing delay plus fault delays
    uint8_t rateCode = 0;        // the camera's baud code while it sends these bytes
    uint8_t newRateCode = 0;     // non-zero: the camera runs at this code once the bytes are sent
};

enum class FrameVerdict { Ack, Nak, OtherByte, Silent, Dropped };
enum class NakReason { None, NoBfs, BadHeader, ResponseReceived, BadBfe, BadBcc, Refused, Fault };

// One frame as the camera received it.
struct ReceivedFrame {
    uint64_t index = 0;
    std::vector<uint8_t> bytes;  // as received (for a noise run: its first byte)
    int opcode = -1;             // 0 write, 1 read, other: the header's opcode, -1 none
    uint64_t address = 0;
    uint32_t length = 0;
    bool bcc = false;
    FrameVerdict verdict = FrameVerdict::Ack;
    NakReason reason = NakReason::None;
    uint32_t faultsApplied = 0;  // number of fault rules that fired
    uint8_t rateCode = 0;        // the camera's baud code while it heard the frame
};

std::string Describe(const ReceivedFrame& frame);

class CameraWire {
public:
    explicit CameraWire(Camera& camera) : camera_(camera) {}
    CameraWire(const CameraWire&) = delete;
    CameraWire& operator=(const CameraWire&) = delete;

    Camera& camera() { return camera_; }

    // Bytes heard by the camera; replies are appended to out in order.
    void Feed(const uint8_t* data, size_t size, std::vector<CameraReply>& out);
    // Feeds bytes and returns everything the camera sends in answer, concatenated.
    std::vector<uint8_t> Exchange(const std::vector<uint8_t>& bytes);
    void LineIdle();   // the line was quiet: an incomplete frame is dropped, noise skipping ends
    void LineNoise();  // the camera heard garbage: an incomplete frame is dropped
    bool InFrame() const { return state_ == State::InFrame; }

    // Faults. AddFault returns an id for RemoveFault.
    uint32_t AddFault(const ReplyFault& fault, const FrameMatch& match = FrameMatch::Next());
    void RemoveFault(uint32_t id);
    void ClearFaults() { rules_.clear(); }

    // Line noise hits so far (bytes lost, bytes changed), both directions.
    uint64_t NoiseDrops() const { return noiseDrops_; }
    uint64_t NoiseFlips() const { return noiseFlips_; }

    // Log of received frames (on by default).
    const std::vector<ReceivedFrame>& Frames() const { return frames_; }
    void ClearFrames() { frames_.clear(); }
    void SetFrameLog(bool on) { logFrames_ = on; }
    uint64_t FramesReceived() const { return framesReceived_; }

private:
    enum class State { Idle, InFrame, Skipping };
    struct Rule {
        uint32_t id;
        ReplyFault fault;
        FrameMatch match;
        uint64_t seen;  // matching frames so far
        uint64_t fired;
    };

    enum class Hit { None, Drop, Flip };
    Hit NextNoise(uint8_t* mask);  // for the next byte on the line
    void NoiseReply(CameraReply& reply);
    void Finish(ReceivedFrame& frame, size_t triggerByte, std::vector<CameraReply>& out, CameraReply reply);
    void Nak(NakReason reason, size_t triggerByte, std::vector<CameraReply>& out);
    void Execute(size_t triggerByte, std::vector<CameraReply>& out);
    size_t ExpectedLength() const;

    Camera& camera_;
    State state_ = State::Idle;
    std::vector<uint8_t> frame_;  // the frame being received
    std::vector<Rule> rules_;
    uint32_t nextRuleId_ = 1;
    std::vector<ReceivedFrame> frames_;
    bool logFrames_ = true;
    uint64_t framesReceived_ = 0;
    uint64_t noiseSeed_ = 0;   // the seed noiseState_ started from
    uint64_t noiseState_ = 0;
    bool noiseStarted_ = false;
    uint64_t noiseDrops_ = 0, noiseFlips_ = 0;
};

// BCC of size bytes: their exclusive-or.
uint8_t XorBytes(const uint8_t* data, size_t size);

// Command frames as the host builds them, for tests and tools: the shortest address form
// (2, 4, 6 or 8 bytes), BCC flag set.
std::vector<uint8_t> BuildReadCommand(uint64_t address, uint8_t length);
std::vector<uint8_t> BuildWriteCommand(uint64_t address,
                                       const std::vector<uint8_t>& data);  // at most 255 bytes used

}  // namespace zelvar::sim

#endif  // ZSIM_SIM_WIRE_H
