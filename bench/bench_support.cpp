/*
 * Supplies a driver benchmark with simulated cameras, predictions of line traffic and time, and
 * ports that change how a call runs. The plans add up the bytes and waits a call should need, to
 * be set against what TallyCalls counts in a recording. The wrapper ports charge real processing
 * time to the simulated clock or hold the library lock over parts of an exchange. PrepareReplay
 * records a description call against the simulator, and ReplayPort then plays it back without a
 * camera. A sleep advances the simulated clock while a ScopedSleepRoute is in place on the thread,
 * and really sleeps otherwise.
 */
#include "bench_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <zlib.h>

#include "core/library_state.h"
#include "description/camera_description.h"
#include "platform/platform.h"

namespace zbench {

namespace {

const uint64_t kFrameData = 255;
const uint64_t kManifestAddress = 0x9000;
const uint64_t kBaudCodeAddress = 0x704;
const uint32_t kSettleMs = 500;
const uint32_t kFlushMs = 300;
const uint32_t kDetectAckTimeoutMs = 25;
const uint32_t kFlushBytes = 268;
// PlanFirstProbe walks this list up to the camera's bit, so the order decides the predicted time.
const uint32_t kProbeOrder[8] = {0x01, 0x10, 0x80, 0x08, 0x04, 0x02, 0x40, 0x20};
const char kEntryName[] = "ZelvarRQ5.xml";

// One route per thread, so that threads with their own simulated ports do not advance each other's
// clocks.
thread_local zelvar::sim::SimSerial* t_sleepPort = nullptr;

void SleepHook(uint32_t milliseconds, void*) {
    if (t_sleepPort != nullptr) {
        t_sleepPort->AdvanceClock(milliseconds);
    } else {
        zelvar::platform::SleepNative(milliseconds);
    }
}

uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Little-endian; each byte is widened before its shift because a top byte of 0x80 or more would
// not fit a signed int.
uint32_t Load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// Does not return, and callers rely on that: they go on to use the results they have just checked.
void Fail(const std::string& message) {
    fprintf(stderr, "zelvar_bench: %s\n", message.c_str());
    fflush(stderr);
    abort();
}

DescriptionFile MakeDescription(size_t xmlMinimumSize, bool zipped, const std::string& label) {
    zelvar::sim::DescriptionOptions options;
    options.minimumSize = xmlMinimumSize;
    DescriptionFile d;
    d.label = label;
    d.xml = zelvar::sim::BuildCameraDescriptionXml(options);
    d.zipped = zipped;
    if (zipped) {
        d.file = zelvar::sim::MakeZipArchive(kEntryName, d.xml);
        d.fileName = "ZelvarRQ5.zip";
        if (d.file.empty()) Fail("zlib could not build the archive");
    } else {
        d.file.assign(d.xml.begin(), d.xml.end());
        d.fileName = kEntryName;
    }
    return d;
}

// Sized from the plain XML even for a zipped description, since the call delivers the unpacked
// text.
uint32_t DeliverySize(const DescriptionFile& description) {
    // Text, NUL and a comment naming the entry or the URL (at most 255 characters).
    return static_cast<uint32_t>(description.xml.size() + 1 + 11 + 255);
}

// The camera's baud code and the port's rate come from the same link bit, so both ends start at
// one rate.
void SetUpCamera(zelvar::sim::SimSerial& port, uint32_t linkBit, const DescriptionFile& description) {
    port.camera().SetBaudCode(zelvar::sim::CodeForLinkBit(linkBit));
    port.SetPortRate(linkBit);
    port.camera().InstallDescription(description.file, description.fileName);
}

uint32_t ProbeCamera(ISerial* port) {
    char id[256];
    uint32_t idSize = sizeof(id);
    uint32_t cookie = 0;
    const int32_t rc = clpProbeDevice(port, kDeviceIdTemplate, id, &idSize, &cookie, kCallTimeoutMs);
    if (rc != 0 || idSize == 0) Fail("probe failed with " + std::to_string(rc));
    return cookie;
}

void InstallSleepHook() { zelvar::platform::SetSleepHook(&SleepHook, nullptr); }

// Remembers the route it replaces, so scopes can nest; each must end on the thread that opened it,
// as the route is thread-local.
ScopedSleepRoute::ScopedSleepRoute(zelvar::sim::SimSerial* port) : previous_(t_sleepPort) { t_sleepPort = port; }
ScopedSleepRoute::~ScopedSleepRoute() { t_sleepPort = previous_; }

void SetRaiseToMaximum(bool on) {
    if (on) {
        setenv("ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE", "1", 1);
    } else {
        unsetenv("ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE");
    }
}

// Width of the address field in a command: 0xFFFF still takes 2 bytes, 0x10000 takes 4. The
// comparison is signed, so an address with the top bit set takes the first branch.
uint32_t AddressBytes(uint64_t address) {
    const int64_t a = static_cast<int64_t>(address);
    if (a <= 0xFFFF) return 2;
    if (a <= 0xFFFFFFFFll) return 4;
    if (a <= 0xFFFFFFFFFFFFll) return 6;
    return 8;
}

uint64_t ReadFrames(uint64_t length) { return (length + kFrameData - 1) / kFrameData; }

// Each frame costs a command of 5 bytes plus the address, one ACK, and a response of 5 bytes plus
// the data. Reading 300 bytes at 0x9000 takes frames of 255 and 45: (7 + 1 + 260) + (7 + 1 + 50) =
// 326 bytes. The address width is worked out per frame because a long read can cross into a wider
// one.
uint64_t ReadWireBytes(uint64_t address, uint64_t length) {
    uint64_t bytes = 0;
    for (uint64_t done = 0; done < length; done += kFrameData) {
        const uint64_t n = length - done < kFrameData ? length - done : kFrameData;
        bytes += (5 + AddressBytes(address + done)) + 1 + (n + 5);
    }
    return bytes;
}

// The data travels in the command and only the ACK comes back: one byte written at 0x704 costs 5 +
// 2 + 1 + 1 = 9 bytes.
uint64_t WriteWireBytes(uint64_t address, uint64_t length) {
    uint64_t bytes = 0;
    for (uint64_t done = 0; done < length; done += kFrameData) {
        const uint64_t n = length - done < kFrameData ? length - done : kFrameData;
        bytes += (5 + AddressBytes(address + done) + n) + 1;
    }
    return bytes;
}

// Three reads of 255 bytes go at the current rate, then the whole file at the download rate.
// Raising adds two writes of the baud code, one counted at each rate, and a settle for each. A
// file of 1000 bytes takes 4 frames, so readFrames is 7.
CallPlan PlanDescriptionCall(uint64_t urlAddress, uint64_t fileAddress, uint64_t fileLength, bool raised) {
    CallPlan plan;
    plan.bytesAtCurrentRate = ReadWireBytes(kManifestAddress, 255) + ReadWireBytes(urlAddress, 255) +
                              ReadWireBytes(fileAddress, 255);
    plan.readFrames = 3 + ReadFrames(fileLength);
    plan.bytesAtDownloadRate = ReadWireBytes(fileAddress, fileLength);
    if (raised) {
        plan.bytesAtCurrentRate += WriteWireBytes(kBaudCodeAddress, 1);
        plan.bytesAtDownloadRate += WriteWireBytes(kBaudCodeAddress, 1);
        plan.settles = 2;
        plan.writeFrames = 2;
    }
    return plan;
}

// Ten bits on the line per byte, with start and stop bit, times 1e9 ns: 9 bytes at 9600 bit/s take
// 9.375 ms.
double ByteTimeNs(uint64_t bytes, uint32_t bps) { return static_cast<double>(bytes) * 1e10 / bps; }

double PlanTimeNs(const CallPlan& plan, uint32_t currentBps, uint32_t downloadBps) {
    return ByteTimeNs(plan.bytesAtCurrentRate, currentBps) + ByteTimeNs(plan.bytesAtDownloadRate, downloadBps) +
           plan.settles * kSettleMs * 1e6;
}

// Each rate tried in vain costs a 7-byte command, the 25 ms ACK timeout and another 300 ms flush.
// For bit 0x80, third in the order, that is 300 + 2 * 325 = 950 ms plus the byte times, and
// ratesTried is 3 because the matching rate counts too.
ProbePlan PlanFirstProbe(uint32_t cameraLinkBit) {
    ProbePlan plan;
    plan.ns = kFlushMs * 1e6;
    for (uint32_t bit : kProbeOrder) {
        ++plan.ratesTried;
        if (bit == cameraLinkBit) break;
        plan.ns += ByteTimeNs(5 + AddressBytes(0x208), zelvar::sim::BitsPerSecondForLinkBit(bit)) +
                   (kDetectAckTimeoutMs + kFlushMs) * 1e6;
    }
    plan.bytesAtCameraRate = ReadWireBytes(0x208, 1) + ReadWireBytes(0x700, 20) + ReadWireBytes(0x200, 40) +
                             ReadWireBytes(0x400, 40) + ReadWireBytes(0x500, 40) + ReadWireBytes(0x300, 244);
    plan.ns += ByteTimeNs(plan.bytesAtCameraRate, zelvar::sim::BitsPerSecondForLinkBit(cameraLinkBit));
    return plan;
}

// One read fetches the ACK; the rest counts the pieces that bytes 1 to answer - 1 fall into, with
// pieces cut from the ACK on. For n = 255 and pieces of 16 the answer is 261 bytes: 1 + (260 / 16
// - 0 + 1) = 18 reads. A piece size of 0 means no splitting: ACK and response, 2 reads.
uint64_t LeastReadsForReadFrame(uint64_t n, uint32_t pieceBytes) {
    const uint64_t answer = 1 + n + 5;  // ACK, then the response
    if (pieceBytes == 0) return 2;
    return 1 + ((answer - 1) / pieceBytes - 1 / pieceBytes + 1);
}

// Sets the zero point of both clocks; CatchUp compares the time passed since here, so this comes
// before the first transfer.
void ChargedPort::Start() {
    port_->SetRealTimePacing(true);
    wallStart_ = WallNs();
    virtualStart_ = port_->NowNs();
}

// Moves the simulated clock up to the real time spent, never back: with 5 ms real and 3 ms
// simulated it advances 2 ms. It runs ahead of the forwarded call so that the caller's computing
// time is charged first.
void ChargedPort::CatchUp() {
    const uint64_t wall = WallNs() - wallStart_;
    const uint64_t simulated = port_->NowNs() - virtualStart_;
    if (wall > simulated) port_->AdvanceClockNs(wall - simulated);
}

int32_t ChargedPort::ReadBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) {
    CatchUp();
    return port_->ReadBytes(buffer, count, timeoutMs);
}
int32_t ChargedPort::WriteBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) {
    CatchUp();
    return port_->WriteBytes(buffer, count, timeoutMs);
}
int32_t ChargedPort::GetSupportedBaudRates(uint32_t* rates) { return port_->GetSupportedBaudRates(rates); }
int32_t ChargedPort::SetBaudRate(uint32_t rate) {
    CatchUp();
    return port_->SetBaudRate(rate);
}

LockingPort::~LockingPort() { EndFrame(); }

// May be called repeatedly: the lock is left only if held.
void LockingPort::EndFrame() {
    if (holding_) zelvar::LeaveLibraryLock();
    holding_ = false;
    answerLeft_ = 0;
}

int32_t LockingPort::WriteBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) {
    EndFrame();
    // A command frame: BFS, header (opcode in bits 3-7), length, ...: a read
    // is answered by the ACK and a response of length + 5 bytes (with BCC),
    // a write by the ACK alone.
    uint32_t answer = 0;
    if (buffer != nullptr && count != nullptr && *count >= 3 && buffer[0] == zelvar::sim::kBfs) {
        // Opcode 1 is a read, and bit 2 of the header adds the BCC. With header 0x0C and length
        // 255 the answer is 1 + 255 + 4 + 1 = 261 bytes.
        answer = (buffer[1] >> 3) == 1 ? 1u + buffer[2] + 4u + ((buffer[1] & 0x04) != 0 ? 1u : 0u) : 1u;
    }
    zelvar::EnterLibraryLock();
    holding_ = true;
    const int32_t rc = port_->WriteBytes(buffer, count, timeoutMs);
    answerLeft_ = answer;
    // Without an expected answer no later read would release the lock, so it is given up at once.
    if (rc != 0 || answer == 0) EndFrame();
    return rc;
}

int32_t LockingPort::ReadBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) {
    // Outside a frame, as when stale input is flushed, the lock covers this one call only.
    if (!holding_) {
        zelvar::LibraryLock lock;
        return port_->ReadBytes(buffer, count, timeoutMs);
    }
    const int32_t rc = port_->ReadBytes(buffer, count, timeoutMs);
    // A failed or empty read ends the frame as a complete answer does; a partial one keeps the
    // lock. Testing against answerLeft_ first also keeps the subtraction below from wrapping.
    if (rc != 0 || *count == 0 || *count >= answerLeft_) {
        EndFrame();
    } else {
        answerLeft_ -= *count;
    }
    return rc;
}

int32_t LockingPort::GetSupportedBaudRates(uint32_t* rates) {
    zelvar::LibraryLock lock;
    return port_->GetSupportedBaudRates(rates);
}
int32_t LockingPort::SetBaudRate(uint32_t rate) {
    EndFrame();
    zelvar::LibraryLock lock;
    return port_->SetBaudRate(rate);
}

SettleLockingPort::~SettleLockingPort() { Release(); }

void SettleLockingPort::Release() {
    if (holding_) zelvar::LeaveLibraryLock();
    holding_ = false;
}

// Takes the lock at a write frame (opcode 0) and keeps it through the ACK and the settle until
// SetBaudRate, a failed write or destruction. A further write frame in between does not take it a
// second time.
int32_t SettleLockingPort::WriteBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) {
    const bool writeFrame = buffer != nullptr && count != nullptr && *count >= 2 && buffer[0] == zelvar::sim::kBfs &&
                            (buffer[1] >> 3) == 0;
    if (writeFrame && !holding_) {
        zelvar::EnterLibraryLock();
        holding_ = true;
    }
    const int32_t rc = port_->WriteBytes(buffer, count, timeoutMs);
    if (rc != 0) Release();
    return rc;
}

int32_t SettleLockingPort::ReadBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) {
    return port_->ReadBytes(buffer, count, timeoutMs);
}

int32_t SettleLockingPort::GetSupportedBaudRates(uint32_t* rates) { return port_->GetSupportedBaudRates(rates); }

int32_t SettleLockingPort::SetBaudRate(uint32_t rate) {
    const int32_t rc = port_->SetBaudRate(rate);
    Release();
    return rc;
}

CallTally TallyCalls(const std::vector<zelvar::sim::PortCall>& calls) {
    CallTally tally;
    for (const zelvar::sim::PortCall& call : calls) {
        switch (call.op) {
            case zelvar::sim::PortOp::Write:
                ++tally.writes;
                tally.wireBytes += call.bytes.size();
                break;
            case zelvar::sim::PortOp::Read:
                ++tally.reads;
                tally.wireBytes += call.bytes.size();
                // A flush is recognised by its size and timeout together, and counts among the
                // reads as well.
                if (call.asked == kFlushBytes && call.timeoutMs == kFlushMs) ++tally.flushes;
                break;
            case zelvar::sim::PortOp::SetBaudRate:
                ++tally.setBaudRates;
                break;
            case zelvar::sim::PortOp::GetSupportedBaudRates:
                break;
        }
    }
    return tally;
}

// Starts an exchange at each write and appends all bytes read until the next one, however they
// were split. Empty reads add nothing, so an unanswered command keeps an empty answer.
std::vector<Exchange> ExchangesOf(const std::vector<zelvar::sim::PortCall>& calls) {
    std::vector<Exchange> exchanges;
    for (const zelvar::sim::PortCall& call : calls) {
        if (call.op == zelvar::sim::PortOp::Write) {
            exchanges.push_back(Exchange{call.bytes, {}});
        } else if (call.op == zelvar::sim::PortOp::Read && !call.bytes.empty()) {
            if (exchanges.empty()) Fail("bytes read before any command in the recorded call");
            exchanges.back().answer.insert(exchanges.back().answer.end(), call.bytes.begin(), call.bytes.end());
        }
    }
    return exchanges;
}

PreparedCall PrepareReplay(const DescriptionFile& description) {
    zelvar::sim::SimSerial sim;
    SetUpCamera(sim, 0x80, description);
    ScopedSleepRoute route(&sim);
    PreparedCall prepared;
    prepared.cookie = ProbeCamera(&sim);
    std::vector<char> buffer(DeliverySize(description));
    // The calls are cleared before each round, so the script holds only the second one, made when
    // the driver has already fetched this description once.
    for (int call = 0; call < 2; ++call) {
        sim.ClearCalls();
        uint32_t size = static_cast<uint32_t>(buffer.size());
        const int32_t rc =
            clpGetXMLDescription(&sim, prepared.cookie, nullptr, buffer.data(), &size, kCallTimeoutMs);
        if (rc != 0 || size != description.xml.size() + 1 ||
            memcmp(buffer.data(), description.xml.data(), description.xml.size()) != 0) {
            Fail(description.label + ": the description call to be replayed failed");
        }
    }
    prepared.script = ExchangesOf(sim.Calls());
    return prepared;
}

// Hands out what is left of the current answer, at most *count bytes; once it is used up, reads
// succeed at once with 0 bytes.
int32_t ReplayPort::ReadBytes(uint8_t* buffer, uint32_t* count, uint32_t /*timeoutMs*/) {
    ++reads;
    const size_t n = *count < answerLeft_ ? *count : answerLeft_;
    memcpy(buffer, answer_, n);
    answer_ += n;
    answerLeft_ -= n;
    *count = static_cast<uint32_t>(n);
    return 0;
}

int32_t ReplayPort::WriteBytes(uint8_t* buffer, uint32_t* count, uint32_t /*timeoutMs*/) {
    ++writes;
    const Exchange& e = (*script_)[next_];
    // A command that differs from the script fails without moving next_, so the same exchange is
    // expected again.
    if (*count != e.command.size() || memcmp(buffer, e.command.data(), *count) != 0) {
        ++mismatches;
        answerLeft_ = 0;
        return -1;
    }
    // Points into the script, which must therefore stay alive and unchanged while it is replayed.
    answer_ = e.answer.data();
    answerLeft_ = e.answer.size();
    // Wraps to the first exchange after the last, so the recorded call can be replayed any number
    // of times.
    next_ = next_ + 1 == script_->size() ? 0 : next_ + 1;
    return 0;
}

int32_t ReplayPort::GetSupportedBaudRates(uint32_t* rates) {
    *rates = 0xFF;
    return 0;
}

int32_t ReplayPort::SetBaudRate(uint32_t /*rate*/) { return 0; }

// Unpacks the first entry from its local header: the data follows the 30 fixed bytes, the name and
// the extra field. With the 13 characters of kEntryName and no extra field it starts at 43.
size_t InflateWithZlib(const std::vector<uint8_t>& archive, uint8_t* out, size_t outSize) {
    if (archive.size() < 30) return 0;
    const uint8_t* header = archive.data();
    const size_t offset = 30u + Load16(header + 26) + Load16(header + 28);
    const uint32_t compressed = Load32(header + 18);
    if (offset + compressed > archive.size()) return 0;

    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    // Negative window bits select raw deflate, as zip entries carry no zlib header.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return 0;
    stream.next_in = const_cast<Bytef*>(header + offset);
    stream.avail_in = compressed;
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(outSize);
    const int rc = inflate(&stream, Z_FINISH);
    const size_t produced = outSize - stream.avail_out;
    inflateEnd(&stream);
    // Output that does not fit ends without Z_STREAM_END and gives 0, like damaged data.
    return rc == Z_STREAM_END ? produced : 0;
}

// Counts only time this thread spends running, so sleeps and waits for a lock do not show.
uint64_t ThreadCpuNs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

// Monotonic, so only differences mean anything and setting the system's date does not disturb
// them.
uint64_t WallNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

}  // namespace zbench
