/*
 * Plays the camera's end of the serial command protocol: assembles incoming bytes into frames,
 * checks them, runs reads and writes on the camera and builds the answers. Bytes enter through
 * Feed, whose state machine passes a bad frame to Nak and a good one to Execute; both end in
 * Finish, which adds delay and line noise, logs the frame and hands the reply on. Partial frame,
 * parser state, frame counter, fault rules and noise generator persist between calls, so a command
 * may be spread over several Feed calls. LineIdle must be called when the line goes quiet, or an
 * unfinished frame would swallow the next command.
 */
#include "sim_wire.h"

#include <stdio.h>

namespace zelvar::sim {

namespace {

// The low two header bits code the address width: 0x0D has 1 there, so (1 + 1) * 2 = 4 bytes.
// Opcode 2, a response, carries no address.
size_t AddressBytes(uint8_t header) {
    return (header >> 3) == 2 ? 0 : (static_cast<size_t>(header & 3) + 1) * 2;
}

// Addresses travel low byte first: 00 40 gives 0x4000.
uint64_t DecodeAddress(const uint8_t* bytes, size_t count) {
    uint64_t address = 0;
    for (size_t i = 0; i < count; ++i) address |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return address;
}

// Picks the narrowest address width that fits and sets the BCC flag. A read of 2 bytes at 0x4000
// has header 1 << 3 | 0x04 | 0 = 0x0C and becomes BFS 0C 02 00 40 4E BFE.
std::vector<uint8_t> BuildCommand(uint8_t opcode, uint64_t address, uint8_t length, const uint8_t* data,
                                  size_t dataSize) {
    uint8_t width = 3;
    if (address <= 0xFFFF) {
        width = 0;
    } else if (address <= 0xFFFFFFFFull) {
        width = 1;
    } else if (address <= 0xFFFFFFFFFFFFull) {
        width = 2;
    }
    std::vector<uint8_t> frame = {kBfs, static_cast<uint8_t>(opcode << 3 | 0x04 | width), length};
    for (size_t i = 0; i < (static_cast<size_t>(width) + 1) * 2; ++i)
        frame.push_back(static_cast<uint8_t>(address >> (8 * i)));
    frame.insert(frame.end(), data, data + dataSize);
    // The BCC covers header through data, hence the start at index 1 to leave out the BFS; the BFE
    // is appended afterwards for the same reason.
    frame.push_back(XorBytes(frame.data() + 1, frame.size() - 1));
    frame.push_back(kBfe);
    return frame;
}

// The response frame of a read, before it is turned into bytes; faults edit its fields.
struct Response {
    uint8_t header = 0x14;
    uint8_t lengthByte = 0;
    std::vector<uint8_t> addressBytes;
    std::vector<uint8_t> data;
    // Says whether a BCC byte is sent. The flag in header is separate, so a fault can make the two
    // disagree.
    bool hasBcc = true;
    bool invertBcc = false;
    size_t filler = 0;
    bool raw = false;
    std::vector<uint8_t> rawBytes;

    void AppendTo(std::vector<uint8_t>& out) const {
        if (raw) {
            out.insert(out.end(), rawBytes.begin(), rawBytes.end());
            return;
        }
        // out may already hold the acknowledge byte, so the BCC range is counted from this frame's
        // own start. The BCC is computed here, after the faults made their edits, and so matches
        // the edited fields unless invertBcc is set.
        const size_t start = out.size();
        out.push_back(kBfs);
        out.push_back(header);
        out.push_back(lengthByte);
        out.insert(out.end(), addressBytes.begin(), addressBytes.end());
        out.insert(out.end(), data.begin(), data.end());
        if (hasBcc) {
            const uint8_t bcc = XorBytes(out.data() + start + 1, out.size() - start - 1);
            out.push_back(invertBcc ? static_cast<uint8_t>(~bcc) : bcc);
        }
        out.push_back(kBfe);
        out.insert(out.end(), filler, 0);
    }
};

const char* VerdictName(FrameVerdict verdict) {
    switch (verdict) {
        case FrameVerdict::Ack:
            return "ACK";
        case FrameVerdict::Nak:
            return "NAK";
        case FrameVerdict::OtherByte:
            return "other byte";
        case FrameVerdict::Silent:
            return "silent";
        case FrameVerdict::Dropped:
            return "dropped";
    }
    return "?";
}

// The texts bring their own leading space, so Describe can append them directly and an
// acknowledged frame ends without a trailing gap.
const char* ReasonName(NakReason reason) {
    switch (reason) {
        case NakReason::None:
            return "";
        case NakReason::NoBfs:
            return " (no BFS)";
        case NakReason::BadHeader:
            return " (bad header)";
        case NakReason::ResponseReceived:
            return " (response frame received)";
        case NakReason::BadBfe:
            return " (bad BFE)";
        case NakReason::BadBcc:
            return " (bad BCC)";
        case NakReason::Refused:
            return " (refused)";
        case NakReason::Fault:
            return " (fault)";
    }
    return "";
}

}  // namespace

uint8_t XorBytes(const uint8_t* data, size_t size) {
    uint8_t value = 0;
    for (size_t i = 0; i < size; ++i) value ^= data[i];
    return value;
}

std::vector<uint8_t> BuildReadCommand(uint64_t address, uint8_t length) {
    return BuildCommand(1, address, length, nullptr, 0);
}

std::vector<uint8_t> BuildWriteCommand(uint64_t address, const std::vector<uint8_t>& data) {
    // The length field is one byte, so data beyond 255 bytes is cut off here.
    const size_t size = data.size() < 255 ? data.size() : 255;
    return BuildCommand(0, address, static_cast<uint8_t>(size), data.data(), size);
}

// True for kinds that edit the response frame, which a write does not have. Execute uses this to
// pass over write frames without using up the rule's skip or times.
bool ReplyFault::ChangesResponse() const {
    switch (kind) {
        case Kind::Split:
        case Kind::BadBcc:
        case Kind::NoBcc:
        case Kind::BccFlagClear:
        case Kind::WrongLength:
        case Kind::ResponseOpcode:
        case Kind::ResponseHeader:
        case Kind::RawResponse:
            return true;
        case Kind::Nak:
        case Kind::Silence:
        case Kind::AnswerByte:
        case Kind::Delay:
            return false;
    }
    return false;
}

std::string Describe(const ReceivedFrame& frame) {
    char text[160];
    const char* op = frame.opcode == 0 ? "write" : frame.opcode == 1 ? "read" : "frame";
    snprintf(text, sizeof(text), "#%llu %s address=0x%llX length=%u at %u bit/s%s: %s%s",
             static_cast<unsigned long long>(frame.index), op, static_cast<unsigned long long>(frame.address),
             frame.length, BitsPerSecondForLinkBit(LinkBitForCode(frame.rateCode)), frame.bcc ? " bcc" : "",
             VerdictName(frame.verdict), ReasonName(frame.reason));
    return text;
}

uint32_t CameraWire::AddFault(const ReplyFault& fault, const FrameMatch& match) {
    Rule rule{nextRuleId_++, fault, match, 0, 0};
    // A relative start is fixed to an absolute frame index once, when the rule is added. After 5
    // frames, first = 0 becomes 5, which is the next frame to arrive.
    if (rule.match.relative) {
        rule.match.first += framesReceived_;
        rule.match.relative = false;
    }
    rules_.push_back(rule);
    return rule.id;
}

void CameraWire::RemoveFault(uint32_t id) {
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        if (it->id == id) {
            rules_.erase(it);
            return;
        }
    }
}

// Needs at least three bytes in frame_, as it reads the header and the length. A write of 4 bytes
// with a two-byte address and BCC gives 3 + 2 + 4 + 1 + 1 = 11.
size_t CameraWire::ExpectedLength() const {
    const uint8_t header = frame_[1];
    const uint8_t opcode = header >> 3;
    // In a read command the length field is the number of bytes asked for, and no data follows.
    const size_t data = opcode == 1 ? 0 : frame_[2];
    return 3 + AddressBytes(header) + data + ((header >> 2) & 1) + 1;
}

// Joins the answers into plain bytes; delays, pieces and rate codes are lost. An incomplete frame
// stays pending for the next call.
std::vector<uint8_t> CameraWire::Exchange(const std::vector<uint8_t>& bytes) {
    std::vector<CameraReply> replies;
    Feed(bytes.data(), bytes.size(), replies);
    std::vector<uint8_t> answer;
    for (const CameraReply& reply : replies)
        answer.insert(answer.end(), reply.bytes.begin(), reply.bytes.end());
    return answer;
}

CameraWire::Hit CameraWire::NextNoise(uint8_t* mask) {
    const CameraOptions& options = camera_.options();
    if (options.lineNoiseOneIn == 0) return Hit::None;
    // The sequence restarts when the seed option changes, so setting the same seed again continues
    // it. Feed and NoiseReply share this one state, so a repeatable run needs the same bytes in
    // both directions in the same order.
    if (!noiseStarted_ || noiseSeed_ != options.lineNoiseSeed) {
        noiseStarted_ = true;
        noiseSeed_ = options.lineNoiseSeed;
        noiseState_ = options.lineNoiseSeed;
    }
    // splitmix64: one draw per byte, two more for a hit.
    auto next = [this]() {
        uint64_t z = (noiseState_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    if (next() % options.lineNoiseOneIn != 0) return Hit::None;
    // The mask is drawn for a drop too, so both kinds of hit advance the generator equally.
    const bool drop = (next() & 1) != 0;
    *mask = static_cast<uint8_t>(1u << (next() % 8));
    if (drop) {
        ++noiseDrops_;
        return Hit::Drop;
    }
    ++noiseFlips_;
    return Hit::Flip;
}

void CameraWire::NoiseReply(CameraReply& reply) {
    if (camera_.options().lineNoiseOneIn == 0) return;
    std::vector<uint8_t> sent;
    sent.reserve(reply.bytes.size());
    for (uint8_t byte : reply.bytes) {
        uint8_t mask = 0;
        const Hit hit = NextNoise(&mask);
        if (hit == Hit::Drop) continue;
        sent.push_back(hit == Hit::Flip ? static_cast<uint8_t>(byte ^ mask) : byte);
    }
    reply.bytes.swap(sent);
}

// triggerByte is the index into this call's data of the byte that caused the reply, counted before
// noise drops bytes.
void CameraWire::Feed(const uint8_t* data, size_t size, std::vector<CameraReply>& out) {
    for (size_t i = 0; i < size; ++i) {
        uint8_t byte = data[i];
        uint8_t mask = 0;
        const Hit hit = NextNoise(&mask);
        if (hit == Hit::Drop) continue;
        if (hit == Hit::Flip) byte ^= mask;
        switch (state_) {
            case State::Idle:
            case State::Skipping:
                if (byte == kBfs) {
                    frame_.assign(1, byte);
                    state_ = State::InFrame;
                } else if (state_ == State::Idle) {
                    // Stray bytes get one NAK per run: the first one answers and moves to
                    // Skipping, where the rest are ignored until a BFS.
                    frame_.assign(1, byte);
                    Nak(NakReason::NoBfs, i, out);
                    state_ = State::Skipping;
                }
                break;
            case State::InFrame:
                frame_.push_back(byte);
                // An opcode above 2 is refused at the header byte, since no length can be worked
                // out for it. A byte equal to kBfs in the remainder starts a new frame.
                if (frame_.size() == 2 && (byte >> 3) > 2) {
                    Nak(NakReason::BadHeader, i, out);
                    // The size test must come first because ExpectedLength reads frame_[2]. The
                    // equality cannot be stepped over: the length is fixed by the first three
                    // bytes and is at least 4.
                    state_ = State::Skipping;
                } else if (frame_.size() >= 3 && frame_.size() == ExpectedLength()) {
                    state_ = State::Idle;
                    const uint8_t header = frame_[1];
                    const bool flag = (header >> 2) & 1;
                    // Index just past the data, which is the BCC's place when flagged. In a 7-byte
                    // frame that is 5, and the XOR runs over the 4 bytes at 1 to 4.
                    const size_t payloadEnd = frame_.size() - 1 - (flag ? 1 : 0);
                    if ((header >> 3) == 2) {
                        Nak(NakReason::ResponseReceived, i, out);
                    } else if (frame_.back() != kBfe) {
                        Nak(NakReason::BadBfe, i, out);
                    } else if (flag && frame_[payloadEnd] != XorBytes(frame_.data() + 1, payloadEnd - 1)) {
                        Nak(NakReason::BadBcc, i, out);
                    } else {
                        Execute(i, out);
                    }
                }
                break;
        }
    }
}

// A dropped frame gets no answer but still takes a frame index, so it moves fault windows on.
// Leaving Skipping as well means that stray bytes after a quiet line are answered with a NAK
// again.
void CameraWire::LineIdle() {
    if (state_ == State::InFrame) {
        ReceivedFrame frame;
        frame.index = framesReceived_++;
        frame.bytes = frame_;
        frame.verdict = FrameVerdict::Dropped;
        frame.rateCode = camera_.BaudCode();
        if (logFrames_) frames_.push_back(std::move(frame));
    }
    state_ = State::Idle;
}

void CameraWire::LineNoise() { LineIdle(); }

// Moves the frame into the log, so callers must not use it afterwards. The logged verdict is the
// one before line noise.
void CameraWire::Finish(ReceivedFrame& frame, size_t triggerByte, std::vector<CameraReply>& out,
                        CameraReply reply) {
    reply.frameIndex = frame.index;
    reply.triggerByte = triggerByte;
    reply.delayNs += camera_.options().processingDelayNs;
    NoiseReply(reply);
    if (logFrames_) frames_.push_back(std::move(frame));
    // A silent answer, or one whose bytes were all lost to noise, produces no reply entry.
    if (!reply.bytes.empty()) out.push_back(std::move(reply));
}

// Runs with one byte (no BFS), two (bad header) or a whole frame, hence the size checks. Fault
// rules are not consulted, but the frame takes an index.
void CameraWire::Nak(NakReason reason, size_t triggerByte, std::vector<CameraReply>& out) {
    ReceivedFrame frame;
    frame.index = framesReceived_++;
    frame.bytes = frame_;
    frame.rateCode = camera_.BaudCode();
    if (frame_.size() >= 2) {
        frame.opcode = frame_[1] >> 3;
        frame.bcc = (frame_[1] >> 2) & 1;
    }
    if (frame_.size() >= 3) frame.length = frame_[2];
    frame.verdict = FrameVerdict::Nak;
    frame.reason = reason;
    CameraReply reply;
    reply.bytes = {kNak};
    reply.rateCode = camera_.BaudCode();
    Finish(frame, triggerByte, out, std::move(reply));
}

void CameraWire::Execute(size_t triggerByte, std::vector<CameraReply>& out) {
    const uint8_t header = frame_[1];
    const int opcode = header >> 3;
    const bool flag = (header >> 2) & 1;
    const size_t addressBytes = AddressBytes(header);
    const uint8_t length = frame_[2];

    ReceivedFrame frame;
    frame.index = framesReceived_++;
    frame.bytes = frame_;
    frame.opcode = opcode;
    frame.address = DecodeAddress(frame_.data() + 3, addressBytes);
    frame.length = length;
    frame.bcc = flag;
    frame.rateCode = camera_.BaudCode();

    // Fault rules that fire on this frame, in the order they were added.
    std::vector<const ReplyFault*> fired;
    for (Rule& rule : rules_) {
        const FrameMatch& m = rule.match;
        // Subtracting instead of computing first + span avoids overflow with an unlimited span.
        if (frame.index < m.first || frame.index - m.first >= m.span) continue;
        if (m.op == FrameOp::Read && opcode != 1) continue;
        if (m.op == FrameOp::Write && opcode != 0) continue;
        if (m.hasAddress && m.address != frame.address) continue;
        if (rule.fault.ChangesResponse() && opcode != 1) continue;
        // seen counts the matching frames, including skipped ones: skip = 2 with times = 1 fires
        // on the third match alone.
        if (rule.seen++ < m.skip || rule.fired >= m.times) continue;
        ++rule.fired;
        fired.push_back(&rule.fault);
    }
    frame.faultsApplied = static_cast<uint32_t>(fired.size());

    CameraReply reply;
    reply.rateCode = camera_.BaudCode();
    // Silence and Nak end the exchange before the camera is touched, so a write has no effect. If
    // both fire, the rule added first decides.
    for (const ReplyFault* fault : fired) {
        if (fault->kind == ReplyFault::Kind::Silence) {
            frame.verdict = FrameVerdict::Silent;
            Finish(frame, triggerByte, out, CameraReply());
            return;
        }
        if (fault->kind == ReplyFault::Kind::Nak) {
            frame.verdict = FrameVerdict::Nak;
            frame.reason = NakReason::Fault;
            reply.bytes = {kNak};
            Finish(frame, triggerByte, out, std::move(reply));
            return;
        }
    }

    Response response;
    bool refused = false;
    if (opcode == 0) {
        const Camera::WriteOutcome outcome =
            camera_.ExecuteWrite(frame.address, frame_.data() + 3 + addressBytes, length);
        refused = !outcome.accepted;
        reply.newRateCode = outcome.newBaudCode;
    } else {
        // 0x10 is opcode 2; the response carries a BCC exactly when the command did.
        response.header = static_cast<uint8_t>(0x10 | (flag ? 0x04 : 0));
        response.hasBcc = flag;
        response.lengthByte = length;
        response.data.assign(length, 0);
        refused = !camera_.ExecuteRead(frame.address, response.data.data(), length);
    }
    if (refused) {
        frame.verdict = FrameVerdict::Nak;
        frame.reason = NakReason::Refused;
        reply.bytes = {kNak};
        reply.newRateCode = 0;
        Finish(frame, triggerByte, out, std::move(reply));
        return;
    }

    reply.bytes = {kAck};
    frame.verdict = FrameVerdict::Ack;
    // Reached after the camera carried out the command, so a write has taken effect whatever is
    // answered. Edits apply in rule order, and a later one wins on the same field.
    for (const ReplyFault* fault : fired) {
        switch (fault->kind) {
            case ReplyFault::Kind::AnswerByte:
                reply.bytes[0] = fault->value;
                frame.verdict = fault->value == kAck ? FrameVerdict::Ack : FrameVerdict::OtherByte;
                break;
            case ReplyFault::Kind::Delay:
                reply.delayNs += fault->delayNs;
                break;
            case ReplyFault::Kind::Split:
                // The leading 1 is the acknowledge byte, so the fault's sizes count from the
                // response frame: {4, 8} becomes 1, 4, 8.
                reply.pieces.assign(1, 1);
                reply.pieces.insert(reply.pieces.end(), fault->pieces.begin(), fault->pieces.end());
                break;
            case ReplyFault::Kind::BadBcc:
                response.invertBcc = true;
                break;
            case ReplyFault::Kind::NoBcc:
                response.hasBcc = false;
                response.header = 0x10;
                break;
            case ReplyFault::Kind::BccFlagClear:
                response.header = 0x10;
                break;
            case ReplyFault::Kind::WrongLength:
                // Zeros after the BFE make up for missing data, so the total stays what the host
                // asked for: length 8 with value 5 sends 5 data bytes and 3 filler bytes. A larger
                // value pads the data with zeros instead.
                response.filler = fault->value < length ? length - fault->value : 0;
                response.lengthByte = fault->value;
                response.data.resize(fault->value, 0);
                break;
            case ReplyFault::Kind::ResponseOpcode: {
                const uint8_t flagBit = response.hasBcc ? 0x04 : 0;
                response.header = static_cast<uint8_t>(fault->value << 3 | flagBit);
                // Opcodes 0 and 1 are commands, so the frame needs an address to look well formed;
                // width bits 0 mean two bytes.
                if (fault->value <= 1) {
                    response.addressBytes = {static_cast<uint8_t>(frame.address),
                                             static_cast<uint8_t>(frame.address >> 8)};
                }
                if (fault->value == 1) response.data.clear();
                break;
            }
            case ReplyFault::Kind::ResponseHeader:
                response.header = fault->value;
                break;
            case ReplyFault::Kind::RawResponse:
                response.raw = true;
                response.rawBytes = fault->bytes;
                break;
            case ReplyFault::Kind::Nak:
            case ReplyFault::Kind::Silence:
                break;
        }
    }
    if (opcode == 1) response.AppendTo(reply.bytes);
    // Switching comes last: reply.rateCode was taken before, so the acknowledge still goes out at
    // the old rate.
    if (reply.newRateCode != 0) camera_.SwitchBaudCode(reply.newRateCode);
    Finish(frame, triggerByte, out, std::move(reply));
}

}  // namespace zelvar::sim
