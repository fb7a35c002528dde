// SimSerial: the host's ISerial over one simulated camera, on a virtual clock.
//
//   zelvar::sim::SimSerial port;                          // default camera at 9600, port at 9600
//   port.camera().SetBaudCode(0x14);               // camera now at 115200: the port hears nothing
//   port.SetSupportedRates(CLP_BAUD_9600 | CLP_BAUD_115200);
//   port.AddFault(zelvar::sim::ReplyFault::BadBcc(), zelvar::sim::FrameMatch::Next().Reads());
//   port.FailCall(zelvar::sim::PortOp::Read, -5, zelvar::sim::CallMatch::Next());
//   ... run the code under test with &port ...
//   for (const zelvar::sim::PortCall& c : zelvar::sim::Filter(port.Calls(), zelvar::sim::PortOp::SetBaudRate)) ...
//   std::cout << zelvar::sim::Describe(port.Calls());
//
// Link model. The port runs at a link-rate bit (PortRate), the camera at a camera baud code. A byte
// costs 10 bit times at the sender's rate. Bytes the port sends reach the camera only when the
// camera runs at the same rate at the byte's arrival; otherwise the camera hears garbage (an
// incomplete frame is dropped) and stays silent. Bytes the camera sends are received only when the
// port runs at the camera's rate at their arrival; otherwise the port reads nothing of them.
//
// Clock (nanoseconds, starting at 0). WriteBytes sends at once and returns when its last byte is
// on the line. The camera answers after a command's last byte arrived (plus the camera's processing
// delay and fault delays; after its earlier answer when that is still going out). ReadBytes
// returns when it has the bytes asked for, at the arrival of the last of them; when they do not all
// arrive within the timeout it returns at the timeout with success and what did arrive (ReadMode::
// Partial, the default) or nothing (ReadMode::AllOrNothing: the unread bytes stay queued).
// GetSupportedBaudRates takes no time, nor does SetBaudRate on the ideal link. AdvanceClock stands
// for the host's sleeps.
// Failing port calls (injected faults, bad arguments) take no time and move no byte.
//
// Costs of real links (LinkCosts in PortOptions, each 0 by default, which is the ideal link
// above): the camera's turnaround, from the last byte of a command to the first byte of its
// answer; the port's read latency; the time a successful SetBaudRate takes; the host's cost of a
// ReadBytes call (added when the call has its bytes or its timeout) and of a WriteBytes call
// (before the first byte goes out); and delivery in pieces, where a read returns at the end of
// every piece of `pieceBytes` bytes of an answer (counted from the answer's first byte, the ACK)
// even when it asked for more.
// Read latency without packets (`packetBytes` 0): the adapter holds received bytes in batches; a
// batch starts with the first byte that arrives while none is held, and all of it reaches the
// host `readLatencyNs` after that byte's arrival. With packets of `packetBytes` data bytes, as a
// USB adapter sends them: a packet goes to the host as soon as it is full; otherwise when the
// latency timer runs out, and the timer counts from the last packet sent (data, or the status
// alone that the adapter sends when the timer runs out holding nothing), from time 0 on.
//
// Line faults (PortOptions, off by default): noise at a wrong rate, where each byte that reaches a
// receiver running at another rate than its sender's is heard as one 0x00 byte (a UART takes the
// other rate's bits as a framing error) instead of nothing: the camera answers such noise with
// its NAK (see sim_wire.h) and the port delivers the camera's bytes as zeros; and a port that
// answers a read that timed out with nothing at all with an error code of its own (some answer
// -10004, no data) instead of success with no bytes.
//
// One SimSerial belongs to one thread at a time; separate ones share nothing.
#ifndef ZSIM_SIM_SERIAL_H
#define ZSIM_SIM_SERIAL_H

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "ZelvarCLProtocol.h"
#include "sim_camera.h"
#include "sim_wire.h"

namespace zelvar::sim {

enum class PortOp { Read, Write, GetSupportedBaudRates, SetBaudRate };
const char* OpName(PortOp op);

// Port results of the simulator itself.
inline constexpr int32_t kPortErrorUnsupportedRate = -7001;  // SetBaudRate: not one supported bit
inline constexpr int32_t kPortErrorBadArgument = -7002;      // null buffer, count or out pointer

// Which calls of one operation a port fault applies to; calls are counted per operation from 0.
struct CallMatch {
    uint64_t first = 0;
    uint64_t span = kForever;
    bool relative = false;  // first counts from the calls made when the fault is added
    uint64_t skip = 0;
    uint64_t times = kForever;

    static CallMatch Window(uint64_t first, uint64_t span, bool relative, uint64_t times) {
        CallMatch m;
        m.first = first;
        m.span = span;
        m.relative = relative;
        m.times = times;
        return m;
    }
    static CallMatch At(uint64_t index) { return Window(index, 1, false, kForever); }
    static CallMatch From(uint64_t index) { return Window(index, kForever, false, kForever); }
    static CallMatch Next() { return Window(0, kForever, true, 1); }
    static CallMatch Always() { return CallMatch(); }
    CallMatch Skip(uint64_t n) const {
        CallMatch m = *this;
        m.skip = n;
        return m;
    }
    CallMatch Times(uint64_t n) const {
        CallMatch m = *this;
        m.times = n;
        return m;
    }
};

// One port call as the simulator saw it.
struct PortCall {
    uint64_t seq = 0;  // position in the record
    PortOp op = PortOp::Read;
    uint64_t startNs = 0, endNs = 0;
    uint32_t portRate = 0;       // link-rate bit at the start of the call
    uint32_t timeoutMs = 0;      // Read, Write
    uint32_t asked = 0;          // Read, Write: *count on entry
    uint32_t returned = 0;       // Read, Write: *count on return
    std::vector<uint8_t> bytes;  // Write: bytes sent; Read: bytes delivered
    uint32_t rates = 0;          // SetBaudRate: the argument; GetSupportedBaudRates: the set answered
    int32_t result = 0;
    bool injected = false;  // the result came from a port fault
};

std::vector<PortCall> Filter(const std::vector<PortCall>& calls, PortOp op);
// Opcode of the command frame a Write call sent (0 write, 1 read), -1 if it sent no frame.
int FrameOpcode(const PortCall& call);
std::string Describe(const PortCall& call);
std::string Describe(const std::vector<PortCall>& calls);  // one line per call

enum class ReadMode { Partial, AllOrNothing };

// What a link adds to the bytes' own time on the line (see above).
struct LinkCosts {
    uint64_t turnaroundNs = 0;    // camera: last command byte in -> first answer byte out
    uint64_t readLatencyNs = 0;   // port: a received byte reaches the host at most this much later
    uint64_t setBaudRateNs = 0;   // port: a successful SetBaudRate
    uint32_t pieceBytes = 0;      // port: a read ends after each piece of this many bytes (0: none)
    uint32_t packetBytes = 0;     // port: data bytes of the adapter's packet (0: batches, see above)
    uint64_t readCallNs = 0;      // host: one ReadBytes call
    uint64_t writeCallNs = 0;     // host: one WriteBytes call
};

struct PortOptions {
    uint32_t supportedRates = 0xFF;  // what GetSupportedBaudRates answers and SetBaudRate accepts
    LinkCosts link;
    ReadMode readMode = ReadMode::Partial;
    uint32_t frameGapMs = 20;  // quiet time after which the camera drops an incomplete frame
    bool noiseAtWrongRate = false;  // bytes at another rate are heard as 0x00 bytes, not missed
    int32_t emptyReadResult = 0;    // what a read that received no byte at all answers (0: success)
    bool record = true;        // keep the record of port calls
};

class SimSerial final : public ISerial {
public:
    SimSerial();
    SimSerial(const SimSerial&) = delete;
    SimSerial& operator=(const SimSerial&) = delete;
    ~SimSerial() = default;

    // ISerial.
    int32_t CLP_CALL ReadBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override;
    int32_t CLP_CALL WriteBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override;
    int32_t CLP_CALL GetSupportedBaudRates(uint32_t* rates) override;
    int32_t CLP_CALL SetBaudRate(uint32_t rate) override;

    Camera& camera() { return camera_; }
    CameraWire& wire() { return wire_; }
    PortOptions& options() { return options_; }

    // Link.
    uint32_t PortRate() const { return portRate_; }
    void SetPortRate(uint32_t linkBit);  // test setup: not recorded, not checked against the set
    void SetSupportedRates(uint32_t rates) { options_.supportedRates = rates; }
    // Bytes the camera sent that the port has not delivered yet (arrived or on their way).
    size_t PendingBytes() const;

    // Clock.
    uint64_t NowNs() const { return now_; }
    double NowMs() const { return static_cast<double>(now_) / 1e6; }
    void AdvanceClock(uint32_t ms) { AdvanceClockNs(static_cast<uint64_t>(ms) * 1000000); }
    void AdvanceClockNs(uint64_t ns);
    // Real-time pacing: port calls and AdvanceClock sleep so wall time follows the virtual clock
    // from the moment pacing was switched on.
    void SetRealTimePacing(bool on);

    // Faults. Camera faults go to the wire adapter (see sim_wire.h).
    uint32_t AddFault(const ReplyFault& fault, const FrameMatch& match = FrameMatch::Next()) {
        return wire_.AddFault(fault, match);
    }
    // The matching calls of op fail with code (no byte moves, no time passes, outputs untouched).
    uint32_t FailCall(PortOp op, int32_t code, const CallMatch& match = CallMatch::Next());
    // SetBaudRate fails with code for rate (0: any rate).
    uint32_t FailSetBaudRate(int32_t code, uint32_t rate = 0, const CallMatch& match = CallMatch::Always());
    void RemovePortFault(uint32_t id);
    void ClearFaults();  // port and camera faults

    // Record.
    const std::vector<PortCall>& Calls() const { return calls_; }
    void ClearCalls() { calls_.clear(); }
    uint64_t CallCount(PortOp op) const { return callCounts_[static_cast<size_t>(op)]; }

private:
    struct RxEntry {
        uint64_t at;     // arrival at the port
        uint64_t ready;  // when the host can read it (arrival plus the port's latency)
        uint8_t value;
        bool pieceEnd;     // a read stops after this byte
        bool emptyRead;    // marker: one read returns 0 bytes here
        uint32_t sendBit;  // link-rate bit the camera sent at
    };
    struct PortFault {
        uint32_t id;
        PortOp op;
        int32_t code;
        uint32_t rate;
        CallMatch match;
        uint64_t seen;
        uint64_t fired;
    };

    bool TakeFault(PortOp op, uint32_t rate, int32_t* code);
    void Schedule(const CameraReply& reply, uint64_t arrival);
    uint64_t ReadyAt(uint64_t arrival);
    void Queue(RxEntry entry);  // sets entry.ready by the read latency rule
    void SendPacket(uint64_t at);
    uint32_t PortRateAt(uint64_t t) const;
    uint8_t CameraCodeAt(uint64_t t) const {
        return t < cameraSwitchAt_ ? cameraCodeBefore_ : camera_.BaudCode();
    }
    bool Garbled(const RxEntry& e) const { return !e.emptyRead && e.sendBit != PortRateAt(e.at); }
    // Whether the port hears e, and as what.
    bool Heard(const RxEntry& e, uint8_t* value) const;
    uint32_t ReadPartial(uint8_t* buffer, uint32_t want, uint64_t deadline);
    uint32_t ReadAllOrNothing(uint8_t* buffer, uint32_t want, uint64_t deadline);
    void Record(PortCall call);
    void Pace();

    Camera camera_;
    CameraWire wire_;
    PortOptions options_;

    uint64_t now_ = 0;
    uint32_t portRate_ = 0x01;
    std::vector<std::pair<uint64_t, uint32_t>> portRateHistory_;  // (from time, link-rate bit)
    std::deque<RxEntry> rx_;
    uint64_t cameraTxFreeAt_ = 0;  // the camera's line is busy until then
    uint64_t batchReadyAt_ = 0;    // bytes arriving until then reach the host then (read latency)
    bool batchOpen_ = false;
    uint64_t lastPacketAt_ = 0;  // packets: the adapter sent its last packet then
    uint64_t packetDueAt_ = 0;   // the held packet goes then unless it fills first
    uint32_t packetHeld_ = 0;    // data bytes in the held packet
    size_t packetEntries_ = 0;   // entries of rx_ (from its end) in the held packet
    uint64_t cameraSwitchAt_ = 0;  // before this time the camera still ran at cameraCodeBefore_
    uint8_t cameraCodeBefore_ = 0;
    bool heardAny_ = false;
    uint64_t lastHeardAt_ = 0;  // arrival of the last byte the camera heard (or garbage)

    std::vector<PortFault> portFaults_;
    uint32_t nextFaultId_ = 1;
    uint64_t callCounts_[4] = {0, 0, 0, 0};
    std::vector<PortCall> calls_;

    bool pacing_ = false;
    std::chrono::steady_clock::time_point wallStart_;
    uint64_t virtualStart_ = 0;
};

// Time for `bytes` bytes of 10 bits at bitsPerSecond, in nanoseconds (0 when the rate is 0).
uint64_t WireTimeNs(uint64_t bytes, uint32_t bitsPerSecond);

}  // namespace zelvar::sim

#endif  // ZSIM_SIM_SERIAL_H
