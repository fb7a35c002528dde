/*
 * Simulates a serial port with a camera on its far end, on a virtual nanosecond clock that calls
 * move forward. Written bytes are timed one by one and fed to the wire model, whose replies are
 * spread into a queue of timestamped bytes that later reads consume. The port rate history is kept
 * while bytes are queued, so a rate can be looked up for a past moment. Each port call first asks
 * for an injected fault and is recorded at its end if recording is on.
 */
#include "sim_serial.h"

#include <stdio.h>
#include <string.h>

#include <thread>

namespace zelvar::sim {

uint64_t WireTimeNs(uint64_t bytes, uint32_t bitsPerSecond) {
    // Zero here means no rate, not an instant transfer; callers test the rate themselves.
    if (bitsPerSecond == 0) return 0;
    // bytes * 10 bits * 1e9 ns / rate, split so that it cannot overflow.
    const uint64_t scale = 10000000000ull;
    // Ten bits go on the line per byte, so 12 bytes at 9600 bit/s take 12,500,000 ns. Fractions
    // are cut: one byte at 115200 bit/s gives 86805 ns.
    return (bytes / bitsPerSecond) * scale + ((bytes % bitsPerSecond) * scale) / bitsPerSecond;
}

const char* OpName(PortOp op) {
    switch (op) {
        case PortOp::Read:
            return "Read";
        case PortOp::Write:
            return "Write";
        case PortOp::GetSupportedBaudRates:
            return "GetSupportedBaudRates";
        case PortOp::SetBaudRate:
            return "SetBaudRate";
    }
    return "?";
}

std::vector<PortCall> Filter(const std::vector<PortCall>& calls, PortOp op) {
    std::vector<PortCall> out;
    for (const PortCall& call : calls) {
        if (call.op == op) out.push_back(call);
    }
    return out;
}

int FrameOpcode(const PortCall& call) {
    // Gives -1 for anything but a write of at least two bytes that starts with the frame marker.
    // The opcode is the upper five bits of the second byte, so 0x08 yields 1.
    if (call.op != PortOp::Write || call.bytes.size() < 2 || call.bytes[0] != kBfs) return -1;
    return call.bytes[1] >> 3;
}

std::string Describe(const PortCall& call) {
    char text[200];
    const int head =
        snprintf(text, sizeof(text), "#%llu %10.3f ms %s rate=%#x", static_cast<unsigned long long>(call.seq),
                 static_cast<double>(call.startNs) / 1e6, OpName(call.op), call.portRate);
    std::string line(text, head > 0 ? static_cast<size_t>(head) : 0);
    switch (call.op) {
        case PortOp::Read:
        case PortOp::Write:
            snprintf(text, sizeof(text), " timeout=%u asked=%u got=%u", call.timeoutMs, call.asked,
                     call.returned);
            line += text;
            break;
        case PortOp::GetSupportedBaudRates:
        case PortOp::SetBaudRate:
            snprintf(text, sizeof(text), " rates=%#x", call.rates);
            line += text;
            break;
    }
    if (!call.bytes.empty()) {
        line += " [";
        // Long transfers are cut to their first 24 bytes to keep each call on one line.
        const size_t shown = call.bytes.size() < 24 ? call.bytes.size() : 24;
        for (size_t i = 0; i < shown; ++i) {
            snprintf(text, sizeof(text), i == 0 ? "%02X" : " %02X", call.bytes[i]);
            line += text;
        }
        if (shown < call.bytes.size()) line += " ...";
        line += "]";
    }
    snprintf(text, sizeof(text), " -> %d%s (%.3f ms)", static_cast<int>(call.result),
             call.injected ? " injected" : "", static_cast<double>(call.endNs) / 1e6);
    line += text;
    return line;
}

std::string Describe(const std::vector<PortCall>& calls) {
    std::string text;
    for (const PortCall& call : calls) {
        text += Describe(call);
        text += '\n';
    }
    return text;
}

// The history starts with one entry and is never left empty, which PortRateAt needs for its
// front() call.
SimSerial::SimSerial() : wire_(camera_) { portRateHistory_.emplace_back(0, portRate_); }

void SimSerial::SetPortRate(uint32_t linkBit) {
    portRate_ = linkBit;
    // With no byte queued, earlier rates no longer matter and the history can start afresh.
    if (rx_.empty()) portRateHistory_.clear();
    portRateHistory_.emplace_back(now_, linkBit);
}

uint32_t SimSerial::PortRateAt(uint64_t t) const {
    // The last change at or before t decides; a time before the first entry gets that entry's
    // rate. Of several changes at the same moment the latest wins.
    uint32_t rate = portRateHistory_.front().second;
    for (const auto& change : portRateHistory_) {
        if (change.first > t) break;
        rate = change.second;
    }
    return rate;
}

size_t SimSerial::PendingBytes() const {
    size_t count = 0;
    for (const RxEntry& e : rx_) {
        // Markers for empty reads carry no byte. Bytes that are not ready yet are counted as well.
        if (!e.emptyRead) ++count;
    }
    return count;
}

void SimSerial::AdvanceClockNs(uint64_t ns) {
    now_ += ns;
    Pace();
}

void SimSerial::SetRealTimePacing(bool on) {
    pacing_ = on;
    // Wall and virtual time are tied together at this moment, so virtual time that passed earlier
    // is not slept through.
    wallStart_ = std::chrono::steady_clock::now();
    virtualStart_ = now_;
}

void SimSerial::Pace() {
    if (!pacing_) return;
    // Returns at once when real time is already ahead of the virtual clock.
    std::this_thread::sleep_until(wallStart_ + std::chrono::nanoseconds(now_ - virtualStart_));
}

uint32_t SimSerial::FailCall(PortOp op, int32_t code, const CallMatch& match) {
    PortFault fault{nextFaultId_++, op, code, 0, match, 0, 0};
    if (fault.match.relative) {
        // A relative match counts from the calls made so far: after five reads, a first of 2
        // becomes call index 7.
        fault.match.first += callCounts_[static_cast<size_t>(op)];
        fault.match.relative = false;
    }
    portFaults_.push_back(fault);
    return fault.id;
}

uint32_t SimSerial::FailSetBaudRate(int32_t code, uint32_t rate, const CallMatch& match) {
    const uint32_t id = FailCall(PortOp::SetBaudRate, code, match);
    // Relies on FailCall having just appended the fault at the back. A rate of 0 matches any rate.
    portFaults_.back().rate = rate;
    return id;
}

void SimSerial::RemovePortFault(uint32_t id) {
    for (auto it = portFaults_.begin(); it != portFaults_.end(); ++it) {
        if (it->id == id) {
            portFaults_.erase(it);
            return;
        }
    }
}

void SimSerial::ClearFaults() {
    portFaults_.clear();
    wire_.ClearFaults();
}

bool SimSerial::TakeFault(PortOp op, uint32_t rate, int32_t* code) {
    // Every call advances the counter of its operation, whether or not a fault hits, so indexes
    // are zero-based call numbers.
    const uint64_t index = callCounts_[static_cast<size_t>(op)]++;
    for (PortFault& f : portFaults_) {
        if (f.op != op || (f.rate != 0 && f.rate != rate)) continue;
        // Subtracting first, instead of adding the span to it, keeps a very large span from
        // overflowing.
        if (index < f.match.first || index - f.match.first >= f.match.span) continue;
        // Matching calls are let through until skip is used up, then up to times of them fail.
        // With skip 2 and times 1 only the third matching call fails. A fault that fires ends the
        // search, so faults after it in the list do not count this call.
        if (f.seen++ < f.match.skip || f.fired >= f.match.times) continue;
        ++f.fired;
        *code = f.code;
        return true;
    }
    return false;
}

void SimSerial::Record(PortCall call) {
    if (!options_.record) return;
    call.seq = calls_.size();
    calls_.push_back(std::move(call));
}

uint64_t SimSerial::ReadyAt(uint64_t arrival) {
    const uint64_t latency = options_.link.readLatencyNs;
    if (latency == 0) return arrival;
    // The first byte opens a batch, and all bytes arriving up to its ready time share that time.
    // With a latency of 1 ms, bytes at 0 and 0.5 ms are both ready at 1 ms, while one at 1.1 ms
    // opens a batch ready at 2.1 ms.
    if (!batchOpen_ || arrival > batchReadyAt_) {
        batchOpen_ = true;
        batchReadyAt_ = arrival + latency;
    }
    return batchReadyAt_;
}

void SimSerial::SendPacket(uint64_t at) {
    // The open packet is the tail of the queue. Reads may already have taken some of its entries,
    // hence the limit to the queue size.
    const size_t held = packetEntries_ < rx_.size() ? packetEntries_ : rx_.size();
    for (size_t i = rx_.size() - held; i < rx_.size(); ++i) rx_[i].ready = at;
    lastPacketAt_ = at;
    packetHeld_ = 0;
    packetEntries_ = 0;
}

void SimSerial::Queue(RxEntry e) {
    const uint64_t latency = options_.link.readLatencyNs;
    // Without a packet size or a latency there are no packets to fill, and the simpler batching of
    // ReadyAt applies.
    if (options_.link.packetBytes == 0 || latency == 0) {
        e.ready = ReadyAt(e.at);
        rx_.push_back(e);
        return;
    }
    // An entry arriving at or after the due time comes too late for the open packet, which left
    // when its timer ran out.
    if (packetEntries_ != 0 && e.at >= packetDueAt_) SendPacket(packetDueAt_);
    if (packetEntries_ == 0) {
        // The timer has run out (status packets) every latency since the last packet sent.
        uint64_t due = lastPacketAt_ + latency;
        // Moves on by whole latencies to the first expiry strictly after the arrival. With a
        // latency of 16, a last packet at 0 and an arrival at 40, due goes from 16 to 48.
        if (e.at >= due) due += ((e.at - due) / latency + 1) * latency;
        packetDueAt_ = due;
    }
    e.ready = packetDueAt_;
    rx_.push_back(e);
    ++packetEntries_;
    // A full packet leaves at once, with the arrival of its last byte, and this overrides the due
    // time set above. Markers are part of the packet but do not fill it.
    if (!e.emptyRead && ++packetHeld_ == options_.link.packetBytes) SendPacket(e.at);
}

void SimSerial::Schedule(const CameraReply& reply, uint64_t arrival) {
    const uint32_t bit = LinkBitForCode(reply.rateCode);
    const uint32_t bps = BitsPerSecondForLinkBit(bit);
    if (bps == 0) return;  // a camera without a rate says nothing
    uint64_t start = arrival + reply.delayNs + options_.link.turnaroundNs;
    // Replies do not overlap: a new one waits until the previous one has left the camera.
    if (start < cameraTxFreeAt_) start = cameraTxFreeAt_;
    const uint32_t pieceBytes = options_.link.pieceBytes;

    // Piece boundaries: a read stops after byte (end - 1); a 0 piece is a marker before byte pos.
    std::vector<size_t> ends;
    std::vector<size_t> markers;
    size_t pos = 0;
    // Pieces {3, 0, 2} give ends 3 and 5 and a marker at 3: three bytes end one read, the next
    // read is empty, and two more bytes follow.
    for (size_t piece : reply.pieces) {
        if (piece == 0) {
            markers.push_back(pos);
        } else {
            pos += piece;
            ends.push_back(pos);
        }
    }
    size_t nextEnd = 0;
    size_t nextMarker = 0;
    uint64_t last = start;
    // The loop runs one step past the last byte so that a marker at the very end is queued too.
    for (size_t j = 0; j <= reply.bytes.size(); ++j) {
        while (nextMarker < markers.size() && markers[nextMarker] == j) {
            Queue({last, 0, 0, false, true, bit});
            ++nextMarker;
        }
        if (j == reply.bytes.size()) break;
        while (nextEnd < ends.size() && ends[nextEnd] < j + 1) ++nextEnd;
        const bool pieceEnd = (nextEnd < ends.size() && ends[nextEnd] == j + 1) ||
                              (pieceBytes != 0 && (j + 1) % pieceBytes == 0);
        // Each time is computed from the start of the reply, not from the previous byte, so
        // rounding errors do not add up.
        last = start + WireTimeNs(j + 1, bps);
        Queue({last, 0, reply.bytes[j], pieceEnd, false, bit});
    }
    cameraTxFreeAt_ = start + WireTimeNs(reply.bytes.size(), bps);
    // The rate change is dated to the end of the last reply byte, because the reply itself still
    // goes out at the old rate.
    if (reply.newRateCode != 0) {
        cameraCodeBefore_ = reply.rateCode;
        cameraSwitchAt_ = cameraTxFreeAt_;
    }
}

int32_t SimSerial::WriteBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) {
    PortCall call;
    call.op = PortOp::Write;
    call.startNs = now_;
    call.portRate = portRate_;
    call.timeoutMs = timeoutMs;
    call.asked = count != nullptr ? *count : 0;
    int32_t code = 0;
    // The fault check comes before the argument check, so a call with bad arguments is counted as
    // well.
    if (TakeFault(PortOp::Write, 0, &code)) {
        call.injected = true;
    } else if (buffer == nullptr || count == nullptr) {
        code = kPortErrorBadArgument;
    }
    // A failed write sends nothing and leaves the clock where it was.
    if (code != 0) {
        call.result = code;
        call.endNs = now_;
        Record(std::move(call));
        return code;
    }

    now_ += options_.link.writeCallNs;
    const uint32_t size = *count;
    const uint32_t bps = BitsPerSecondForLinkBit(portRate_);
    const uint64_t start = now_;
    const uint64_t gap = static_cast<uint64_t>(options_.frameGapMs) * 1000000;
    std::vector<CameraReply> replies;
    for (uint32_t i = 0; i < size; ++i) {
        const uint64_t arrival = start + WireTimeNs(static_cast<uint64_t>(i) + 1, bps);
        // The wire model must hear of the silence before it is fed the byte that ends it. The flag
        // keeps the first byte from being measured against a time that was never set by traffic.
        if (heardAny_ && arrival - lastHeardAt_ > gap) wire_.LineIdle();
        heardAny_ = true;
        lastHeardAt_ = arrival;
        // Checked for every byte, since a reply scheduled earlier in this loop can change the
        // camera's rate in the middle of a write.
        if (bps == 0 || LinkBitForCode(CameraCodeAt(arrival)) != portRate_) {
            // At a wrong rate the byte's value is lost either way: the wire model is told of
            // noise, or it is fed a 0x00 in place of the byte.
            if (bps == 0 || !options_.noiseAtWrongRate) {
                wire_.LineNoise();
                continue;
            }
            const uint8_t noise = 0x00;
            replies.clear();
            wire_.Feed(&noise, 1, replies);
            for (const CameraReply& reply : replies) Schedule(reply, arrival);
            continue;
        }
        replies.clear();
        wire_.Feed(buffer + i, 1, replies);
        for (const CameraReply& reply : replies) Schedule(reply, arrival);
    }
    now_ = start + WireTimeNs(size, bps);
    if (rx_.empty() && portRateHistory_.size() > 1) portRateHistory_.assign(1, {now_, portRate_});

    call.returned = size;
    // Records what the caller sent, even where the camera heard something else.
    call.bytes.assign(buffer, buffer + size);
    call.endNs = now_;
    Record(std::move(call));
    Pace();
    return 0;
}

bool SimSerial::Heard(const RxEntry& e, uint8_t* value) const {
    // Tells whether an entry yields a byte for the reader. A garbled byte reads as 0x00 or
    // vanishes, depending on the noise option.
    if (e.emptyRead) return false;
    if (!Garbled(e)) {
        *value = e.value;
        return true;
    }
    *value = 0x00;
    return options_.noiseAtWrongRate;
}

uint32_t SimSerial::ReadPartial(uint8_t* buffer, uint32_t want, uint64_t deadline) {
    uint32_t got = 0;
    while (got < want) {
        // With nothing more in time, the read uses up its whole timeout even if it already has
        // some bytes.
        if (rx_.empty() || rx_.front().ready > deadline) {
            now_ = deadline;
            break;
        }
        const RxEntry e = rx_.front();
        if (e.emptyRead) {
            // At the front of a read the marker is consumed and gives an empty result. After some
            // bytes it only ends the read and stays queued, so the next read comes back empty.
            if (got == 0) {
                rx_.pop_front();
                if (e.ready > now_) now_ = e.ready;
            }
            break;
        }
        rx_.pop_front();
        uint8_t value = 0;
        // A lost byte leaves the queue but neither counts nor moves the clock, and a piece end on
        // it has no effect.
        if (!Heard(e, &value)) continue;
        buffer[got++] = value;
        // The clock only moves forward; a byte that was already waiting costs no time.
        if (e.ready > now_) now_ = e.ready;
        if (e.pieceEnd) break;
    }
    return got;
}

uint32_t SimSerial::ReadAllOrNothing(uint8_t* buffer, uint32_t want, uint64_t deadline) {
    // Find where the want-th good byte lies, within the deadline.
    uint32_t good = 0;
    size_t end = 0;
    // This pass only counts and removes nothing, so that a read that falls short leaves the queue
    // as it was for the next one.
    for (; end < rx_.size() && good < want; ++end) {
        const RxEntry& e = rx_[end];
        if (e.ready > deadline) break;
        uint8_t value = 0;
        if (Heard(e, &value)) ++good;
    }
    if (good < want) {
        now_ = deadline;
        return 0;
    }
    uint32_t got = 0;
    // Everything up to the last wanted byte is taken, and markers and lost bytes on the way are
    // dropped. Piece ends do not matter in this mode.
    for (size_t i = 0; i < end; ++i) {
        const RxEntry e = rx_.front();
        rx_.pop_front();
        uint8_t value = 0;
        if (!Heard(e, &value)) continue;
        buffer[got++] = value;
        if (e.ready > now_) now_ = e.ready;
    }
    return got;
}

int32_t SimSerial::ReadBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) {
    PortCall call;
    call.op = PortOp::Read;
    call.startNs = now_;
    call.portRate = portRate_;
    call.timeoutMs = timeoutMs;
    call.asked = count != nullptr ? *count : 0;
    int32_t code = 0;
    if (TakeFault(PortOp::Read, 0, &code)) {
        call.injected = true;
    } else if (count == nullptr || (buffer == nullptr && *count != 0)) {
        code = kPortErrorBadArgument;
    }
    if (code != 0) {
        call.result = code;
        call.endNs = now_;
        Record(std::move(call));
        return code;
    }

    const uint64_t deadline = now_ + static_cast<uint64_t>(timeoutMs) * 1000000;
    const uint32_t want = *count;
    const uint32_t got = options_.readMode == ReadMode::Partial ? ReadPartial(buffer, want, deadline)
                                                                : ReadAllOrNothing(buffer, want, deadline);
    // The call cost comes on top of the timeout: a read begun at 2 ms with a 50 ms timeout that
    // gets nothing ends at 52 ms plus this cost.
    now_ += options_.link.readCallNs;
    *count = got;
    if (rx_.empty() && portRateHistory_.size() > 1) portRateHistory_.assign(1, {now_, portRate_});
    // The count has already been set to 0 here, so the caller gets both the zero count and the
    // configured result code.
    if (got == 0 && want != 0 && options_.emptyReadResult != 0) code = options_.emptyReadResult;

    call.returned = got;
    if (got != 0) call.bytes.assign(buffer, buffer + got);
    call.result = code;
    call.endNs = now_;
    Record(std::move(call));
    Pace();
    return code;
}

int32_t SimSerial::GetSupportedBaudRates(uint32_t* rates) {
    PortCall call;
    call.op = PortOp::GetSupportedBaudRates;
    call.startNs = call.endNs = now_;
    call.portRate = portRate_;
    int32_t code = 0;
    if (TakeFault(PortOp::GetSupportedBaudRates, 0, &code)) {
        call.injected = true;
    } else if (rates == nullptr) {
        code = kPortErrorBadArgument;
    } else {
        *rates = options_.supportedRates;
        call.rates = options_.supportedRates;
    }
    call.result = code;
    Record(std::move(call));
    return code;
}

int32_t SimSerial::SetBaudRate(uint32_t rate) {
    PortCall call;
    call.op = PortOp::SetBaudRate;
    call.startNs = call.endNs = now_;
    call.portRate = portRate_;
    call.rates = rate;
    int32_t code = 0;
    if (TakeFault(PortOp::SetBaudRate, rate, &code)) {
        call.injected = true;
    } else if (rate == 0 || (rate & (rate - 1)) != 0 || (rate & options_.supportedRates) == 0 ||
               BitsPerSecondForLinkBit(rate) == 0) {
        code = kPortErrorUnsupportedRate;
    } else {
        // The clock moves before the switch, so the history dates the new rate to the end of the
        // call. The record's portRate keeps the rate from before it.
        now_ += options_.link.setBaudRateNs;
        call.endNs = now_;
        SetPortRate(rate);
    }
    call.result = code;
    Record(std::move(call));
    if (code == 0) Pace();
    return code;
}

}  // namespace zelvar::sim
