// Shared pieces of the benchmarks: simulated cameras holding a description,
// the prescribed frame sequence of a call and its wire time, the links'
// costs, ports for the contention benchmark and its negative control, a port
// that answers at once from prepared frames, zlib's own inflate as the
// yardstick, clocks.
#ifndef ZELVAR_BENCH_SUPPORT_H
#define ZELVAR_BENCH_SUPPORT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "ZelvarCLProtocol.h"
#include "zsim.h"

namespace zbench {

const uint32_t kCallTimeoutMs = 1000;
const char kDeviceIdTemplate[] = "Zelvar#RQ5";

// ---- Descriptions ---------------------------------------------------------------------------

// One description as the camera stores it: the XML text and the file in the
// camera (a one-entry ZIP archive of the text, or the text itself).
struct DescriptionFile {
    std::string label;            // for benchmark names, e.g. "zip/xml1M"
    std::string xml;              // what the host gets (before the trailing comment)
    std::vector<uint8_t> file;    // what crosses the wire
    std::string fileName;         // name in the local URL
    bool zipped = false;
};

// The simulator's RQ5 description padded to at least xmlMinimumSize bytes.
DescriptionFile MakeDescription(size_t xmlMinimumSize, bool zipped, const std::string& label);

// Host buffer size for a delivery: the text, its NUL and the trailing comment.
uint32_t DeliverySize(const DescriptionFile& description);

// ---- Simulated cameras ----------------------------------------------------------------------

// Camera and port both at linkBit; the description installed at the
// simulator's default layout (URL at 0x9100, file at 0x100000).
void SetUpCamera(zelvar::sim::SimSerial& port, uint32_t linkBit, const DescriptionFile& description);

// clpProbeDevice with a new cookie; aborts the program when the probe fails.
uint32_t ProbeCamera(ISerial* port);

// The driver's waits on the calling thread go into this port's clock (and so
// follow real time when the port paces); with no port they really sleep.
class ScopedSleepRoute {
public:
    explicit ScopedSleepRoute(zelvar::sim::SimSerial* port);
    ~ScopedSleepRoute();
    ScopedSleepRoute(const ScopedSleepRoute&) = delete;
    ScopedSleepRoute& operator=(const ScopedSleepRoute&) = delete;

private:
    zelvar::sim::SimSerial* previous_;
};
void InstallSleepHook();

// ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE set to "1" (raise to the maximum) or unset.
void SetRaiseToMaximum(bool on);

// ---- The prescribed sequence ----------------------------------------------------------------

// Bytes on the wire, both directions, of a register read or write split into
// frames of at most 255 bytes: read frame = command (5 + address bytes), ACK,
// response (n + 5); write frame = command (5 + address bytes + n), ACK.
uint32_t AddressBytes(uint64_t address);
uint64_t ReadWireBytes(uint64_t address, uint64_t length);
uint64_t WriteWireBytes(uint64_t address, uint64_t length);
uint64_t ReadFrames(uint64_t length);

// The frame sequence of a first clpGetXMLDescription on a clean link: the
// manifest (255 bytes at 0x9000), the first URL (255 bytes), the sniff (255
// bytes of the file) at the current rate; with a raise the one-byte write of
// 0x704 at the current rate and a 500 ms settle, the download at the raised
// rate, the one-byte restore write at the raised rate and a 500 ms settle.
struct CallPlan {
    uint64_t bytesAtCurrentRate = 0;
    uint64_t bytesAtDownloadRate = 0;
    uint32_t settles = 0;
    uint64_t readFrames = 0;
    uint64_t writeFrames = 0;
};
CallPlan PlanDescriptionCall(uint64_t urlAddress, uint64_t fileAddress, uint64_t fileLength, bool raised);
double PlanTimeNs(const CallPlan& plan, uint32_t currentBps, uint32_t downloadBps);
double ByteTimeNs(uint64_t bytes, uint32_t bps);  // 10 bit times per byte

// The detection sequence of a first probe for a camera at linkBit on a port
// that supports every rate: the flush (300 ms), then for each rate of the
// probe order before the camera's: the 7-byte read command of 0x208 at that
// rate, 25 ms for the missing ACK and the flush (300 ms); then at the
// camera's rate the read of 0x208 (1 byte), the baud block (20 bytes at
// 0x700) and the identification registers 0x200, 0x400, 0x500 (40 bytes
// each) and 0x300 (244 bytes).
struct ProbePlan {
    double ns = 0;
    uint32_t ratesTried = 0;  // including the camera's
    uint64_t bytesAtCameraRate = 0;
};
ProbePlan PlanFirstProbe(uint32_t cameraLinkBit);

// ---- Links ----------------------------------------------------------------------------------

// The kinds of link a camera meets (sim/link_profiles.h).
using zelvar::sim::LinkProfile;
const size_t kLinkCount = zelvar::sim::kLinkProfileCount;
inline const LinkProfile (&kLinks)[kLinkCount] = zelvar::sim::kLinkProfiles;

// ReadBytes calls a read frame of n data bytes needs at the least when the port
// delivers its answer (ACK, then n + 5 response bytes) in pieces of pieceBytes
// counted from the ACK: one for the ACK, one per piece the response touches.
uint64_t LeastReadsForReadFrame(uint64_t n, uint32_t pieceBytes);

// ---- Ports for the contention benchmark -----------------------------------------------------

// A paced simulated camera whose line also spends the time the calling thread
// spent away from it: before every call the virtual clock catches up with
// wall time, so a thread blocked elsewhere (a lock, a slow log callback) is
// late on its link as it would be on a real one.
class ChargedPort final : public ISerial {
public:
    explicit ChargedPort(zelvar::sim::SimSerial* port) : port_(port) {}
    void Start();  // pacing on, wall and virtual clock aligned from now

    int32_t CLP_CALL ReadBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override;
    int32_t CLP_CALL WriteBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override;
    int32_t CLP_CALL GetSupportedBaudRates(uint32_t* rates) override;
    int32_t CLP_CALL SetBaudRate(uint32_t rate) override;

private:
    void CatchUp();
    zelvar::sim::SimSerial* port_;
    uint64_t wallStart_ = 0;
    uint64_t virtualStart_ = 0;
};

// The negative control: each frame of the port, from its command's WriteBytes
// until the reads have delivered the whole answer (the ACK, and a read's
// response), runs under the driver's library lock, as in a driver that
// serialised its ports; a read that comes back empty or fails ends the frame
// too. The other calls take the lock for themselves.
class LockingPort final : public ISerial {
public:
    explicit LockingPort(ISerial* port) : port_(port) {}
    ~LockingPort();
    LockingPort(const LockingPort&) = delete;
    LockingPort& operator=(const LockingPort&) = delete;

    int32_t CLP_CALL ReadBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override;
    int32_t CLP_CALL WriteBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override;
    int32_t CLP_CALL GetSupportedBaudRates(uint32_t* rates) override;
    int32_t CLP_CALL SetBaudRate(uint32_t rate) override;

private:
    void EndFrame();
    ISerial* port_;
    bool holding_ = false;
    uint32_t answerLeft_ = 0;  // bytes of the frame's answer not yet delivered
};

// The negative control of the raised downloads: from each write frame's
// WriteBytes (the download writes nothing but the baud register) until the
// next SetBaudRate has returned, that is across the driver's settle and its
// rate change, the port holds the driver's library lock, as a driver that
// held a lock around its rate changes would.
class SettleLockingPort final : public ISerial {
public:
    explicit SettleLockingPort(ISerial* port) : port_(port) {}
    ~SettleLockingPort();
    SettleLockingPort(const SettleLockingPort&) = delete;
    SettleLockingPort& operator=(const SettleLockingPort&) = delete;

    int32_t CLP_CALL ReadBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override;
    int32_t CLP_CALL WriteBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override;
    int32_t CLP_CALL GetSupportedBaudRates(uint32_t* rates) override;
    int32_t CLP_CALL SetBaudRate(uint32_t rate) override;

private:
    void Release();
    ISerial* port_;
    bool holding_ = false;
};

// ---- Port call tallies ----------------------------------------------------------------------

struct CallTally {
    uint64_t writes = 0;
    uint64_t reads = 0;
    uint64_t flushes = 0;  // reads of 268 bytes with the 300 ms timeout
    uint64_t setBaudRates = 0;
    uint64_t wireBytes = 0;  // bytes written plus bytes delivered
};
CallTally TallyCalls(const std::vector<zelvar::sim::PortCall>& calls);

// ---- A port that answers at once ------------------------------------------------------------

// One command frame and every byte the camera answered to it (ACK and
// response frame).
struct Exchange {
    std::vector<uint8_t> command;
    std::vector<uint8_t> answer;
};
// The exchanges of a recorded call, in order.
std::vector<Exchange> ExchangesOf(const std::vector<zelvar::sim::PortCall>& calls);

// A call prepared for replay: a probe and a first clpGetXMLDescription on a
// simulated camera holding the description (which caches the manifest), then
// the exchanges of a second call, which every later call on the cookie
// repeats.
struct PreparedCall {
    uint32_t cookie = 0;
    std::vector<Exchange> script;
};
PreparedCall PrepareReplay(const DescriptionFile& description);

// Replays prepared exchanges round and round: each WriteBytes must send the
// next command (else it fails with -1), and ReadBytes hands out the prepared
// answer as far as asked, without delay and without allocating.
class ReplayPort final : public ISerial {
public:
    explicit ReplayPort(const std::vector<Exchange>* script) : script_(script) {}

    int32_t CLP_CALL ReadBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override;
    int32_t CLP_CALL WriteBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override;
    int32_t CLP_CALL GetSupportedBaudRates(uint32_t* rates) override;
    int32_t CLP_CALL SetBaudRate(uint32_t rate) override;

    uint64_t reads = 0;
    uint64_t writes = 0;
    uint64_t mismatches = 0;

private:
    const std::vector<Exchange>* script_;
    size_t next_ = 0;
    const uint8_t* answer_ = nullptr;
    size_t answerLeft_ = 0;
};

// ---- Yardsticks -----------------------------------------------------------------------------

// zlib alone: inflateInit2 (raw, window bits -15), one inflate with Z_FINISH
// of the archive's first entry into out, inflateEnd. Returns the bytes
// inflated, 0 on failure.
size_t InflateWithZlib(const std::vector<uint8_t>& archive, uint8_t* out, size_t outSize);

// ---- Clocks ---------------------------------------------------------------------------------

uint64_t ThreadCpuNs();
uint64_t WallNs();

// Aborts with a message (benchmarks have no test framework to fail into).
[[noreturn]] void Fail(const std::string& message);

}  // namespace zbench

#endif
