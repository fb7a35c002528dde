// Benchmarks of the driver against the serial link it drives. Each figure is a
// ratio whose sides are measured in the same run, and each is one that a wrong
// driver would fail:
//
//   download/...    a first clpGetXMLDescription on a simulated camera (virtual
//                   clock) under nine links (ideal, on-board UART, USB
//                   adapters by packet size and latency timer, and the former
//                   batch latency rule), at 9600 and 921600 bit/s, with
//                   and without the raise: against the physical limit (the
//                   file's bytes at 8N1) and against the prescribed frame
//                   sequence on the ideal link; on the ideal link the driver
//                   must match that sequence exactly
//   pieces/...      the same call on a port that delivers in pieces: ReadBytes
//                   calls against the least those pieces need (a driver that
//                   does not ask for the remaining count each time reads more)
//   cpu/...         the call on a port that answers at once from prepared
//                   frames: CPU time per delivered byte against zlib's own
//                   inflate (or a plain copy), heap allocations per call; five
//                   repetitions for the spread
//   contention/...  8 downloads at once on 8 paced cameras against one alone,
//                   each thread's time away from its link charged to the link;
//                   beside it the negative control (a port that holds the
//                   library lock across each frame: near 8) and a host log
//                   callback that takes 5 ms per message; and raised from
//                   115200 to 921600 bit/s, beside a port that holds the
//                   library lock across each settle and rate change
//   probe/...       a first clpProbeDevice at each link rate against the
//                   detection sequence the protocol prescribes
//
// Times of download/, pieces/ and probe/ are virtual (the simulated link's
// clock); cpu/ reports CPU time, contention/ wall time.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZelvarCLProtocol.h"
#include "alloc_count.h"
#include "bench_support.h"
#include "zsim.h"

namespace {

using zbench::DescriptionFile;

const uint64_t kUrlAddress = 0x9100;    // the simulator's default layout
const uint64_t kFileAddress = 0x100000;

struct Descriptions {
    DescriptionFile zipSmall;  // the natural description, zipped
    DescriptionFile zip1M;     // 1 MiB of XML, zipped
    DescriptionFile zip8M;     // 8 MiB of XML, zipped
    DescriptionFile plain1M;   // 1 MiB of XML, stored as text
};
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void CheckDelivery(const DescriptionFile& d, const std::vector<char>& buffer, int32_t rc, uint32_t size) {
    if (rc != 0) zbench::Fail(d.label + ": clpGetXMLDescription returned " + std::to_string(rc));
    if (size != d.xml.size() + 1 || memcmp(buffer.data(), d.xml.data(), d.xml.size()) != 0) {
        zbench::Fail(d.label + ": the delivered description differs from the camera's");
    }
}

// ---- download/ and pieces/ -------------------------------------------------------------------

struct CallMeasurement {
    double virtualNs = 0;
    double prescribedNs = 0;  // the prescribed sequence on the ideal link
    double physicalNs = 0;    // the file's bytes at 8N1 at the download rate
    zbench::CallTally tally;
    zbench::CallPlan plan;
    uint64_t leastReads = 0;  // for the port's pieces, over the frames the camera received
    uint64_t frames = 0;
};

CallMeasurement MeasureFirstDescriptionCall(const DescriptionFile& d, uint32_t startBit, bool raise,
                                            const zelvar::sim::LinkCosts& link) {
    zelvar::sim::SimSerial port;
    port.options().link = link;
    zbench::SetUpCamera(port, startBit, d);
    zbench::ScopedSleepRoute route(&port);
    const uint32_t cookie = zbench::ProbeCamera(&port);
    std::vector<char> buffer(zbench::DeliverySize(d));
    uint32_t size = static_cast<uint32_t>(buffer.size());

    zbench::SetRaiseToMaximum(raise);
    port.ClearCalls();
    port.wire().ClearFrames();
    const uint64_t start = port.NowNs();
    const int32_t rc = clpGetXMLDescription(&port, cookie, nullptr, buffer.data(), &size, zbench::kCallTimeoutMs);
    const uint64_t end = port.NowNs();
    zbench::SetRaiseToMaximum(false);
    CheckDelivery(d, buffer, rc, size);
    clpDisconnect(cookie);

    CallMeasurement m;
    m.virtualNs = static_cast<double>(end - start);
    m.tally = zbench::TallyCalls(port.Calls());
    const bool raised = raise && startBit != 0x80;
    m.plan = zbench::PlanDescriptionCall(kUrlAddress, kFileAddress, d.file.size(), raised);
    const uint32_t startBps = zelvar::sim::BitsPerSecondForLinkBit(startBit);
    const uint32_t downloadBps = raised ? 921600 : startBps;
    m.prescribedNs = zbench::PlanTimeNs(m.plan, startBps, downloadBps);
    m.physicalNs = zbench::ByteTimeNs(d.file.size(), downloadBps);
    for (const zelvar::sim::ReceivedFrame& frame : port.wire().Frames()) {
        ++m.frames;
        m.leastReads += frame.opcode == 1 ? zbench::LeastReadsForReadFrame(frame.length, link.pieceBytes) : 1;
    }
    return m;
}

void BM_Download(benchmark::State& state, const DescriptionFile* d, uint32_t startBit, bool raise, size_t linkIndex) {
    const zbench::LinkProfile& link = zbench::kLinks[linkIndex];
    CallMeasurement m;
    for (auto _ : state) {
        m = MeasureFirstDescriptionCall(*d, startBit, raise, link.costs);
        state.SetIterationTime(m.virtualNs / 1e9);
    }
    const bool raised = raise && startBit != 0x80;
    state.SetLabel(link.name);
    state.counters["link"] = static_cast<double>(linkIndex);
    state.counters["start_bps"] = zelvar::sim::BitsPerSecondForLinkBit(startBit);
    state.counters["download_bps"] = raised ? 921600 : zelvar::sim::BitsPerSecondForLinkBit(startBit);
    state.counters["file_bytes"] = static_cast<double>(d->file.size());
    state.counters["xml_bytes"] = static_cast<double>(d->xml.size());
    state.counters["virtual_ms"] = m.virtualNs / 1e6;
    state.counters["physical_ms"] = m.physicalNs / 1e6;
    state.counters["prescribed_ms"] = m.prescribedNs / 1e6;
    state.counters["ratio_physical"] = m.virtualNs / m.physicalNs;
    state.counters["ratio_prescribed"] = m.virtualNs / m.prescribedNs;
    state.counters["wire_bytes"] = static_cast<double>(m.tally.wireBytes);
    state.counters["prescribed_wire_bytes"] =
        static_cast<double>(m.plan.bytesAtCurrentRate + m.plan.bytesAtDownloadRate);
    state.counters["writes"] = static_cast<double>(m.tally.writes);
    state.counters["reads"] = static_cast<double>(m.tally.reads);
    state.counters["least_reads"] = static_cast<double>(m.leastReads);
    state.counters["extra_writes"] =
        static_cast<double>(m.tally.writes) - static_cast<double>(m.plan.readFrames + m.plan.writeFrames);
    state.counters["flushes"] = static_cast<double>(m.tally.flushes);
    state.counters["set_baud_rates"] = static_cast<double>(m.tally.setBaudRates);
}

void BM_Pieces(benchmark::State& state, const DescriptionFile* d, uint32_t pieceBytes) {
    zelvar::sim::LinkCosts link;
    link.pieceBytes = pieceBytes;
    CallMeasurement m;
    for (auto _ : state) {
        m = MeasureFirstDescriptionCall(*d, 0x80, false, link);
        state.SetIterationTime(m.virtualNs / 1e9);
    }
    state.counters["piece_bytes"] = pieceBytes;
    state.counters["frames"] = static_cast<double>(m.frames);
    state.counters["reads"] = static_cast<double>(m.tally.reads);
    state.counters["least_reads"] = static_cast<double>(m.leastReads);
    state.counters["reads_per_frame"] = static_cast<double>(m.tally.reads) / static_cast<double>(m.frames);
    state.counters["ratio"] = static_cast<double>(m.tally.reads) / static_cast<double>(m.leastReads);
}

// ---- cpu/ -------------------------------------------------------------------------------------

void BM_Cpu(benchmark::State& state, const DescriptionFile* d) {
    const zbench::PreparedCall prepared = zbench::PrepareReplay(*d);
    const uint32_t cookie = prepared.cookie;
    zbench::ReplayPort port(&prepared.script);
    std::vector<char> buffer(zbench::DeliverySize(*d));
    uint32_t size = 0;
    int32_t rc = 0;

    std::vector<uint8_t> baselineOut(d->xml.size() + 1);
    std::vector<double> driverNs, baselineNs;
    uint64_t driverAllocs = 0, baselineAllocs = 0, calls = 0;
    bool driverFirst = true;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == driverFirst) {
                size = static_cast<uint32_t>(buffer.size());
                const unsigned long long allocs = ZbenchAllocationCount();
                const uint64_t t0 = zbench::ThreadCpuNs();
                rc = clpGetXMLDescription(&port, cookie, nullptr, buffer.data(), &size, zbench::kCallTimeoutMs);
                const uint64_t t1 = zbench::ThreadCpuNs();
                driverAllocs += ZbenchAllocationCount() - allocs;
                if (rc != 0 || size != d->xml.size() + 1) zbench::Fail(d->label + ": replayed call failed");
                driverNs.push_back(static_cast<double>(t1 - t0));
                benchmark::DoNotOptimize(buffer.data());
            } else {
                const unsigned long long allocs = ZbenchAllocationCount();
                const uint64_t t0 = zbench::ThreadCpuNs();
                size_t produced = d->file.size();
                if (d->zipped) {
                    produced = zbench::InflateWithZlib(d->file, baselineOut.data(), baselineOut.size());
                } else {
                    memcpy(baselineOut.data(), d->file.data(), d->file.size());
                }
                baselineOut[produced] = 0;
                const uint64_t t1 = zbench::ThreadCpuNs();
                baselineAllocs += ZbenchAllocationCount() - allocs;
                if (produced != d->xml.size()) zbench::Fail(d->label + ": zlib could not inflate the archive");
                baselineNs.push_back(static_cast<double>(t1 - t0));
                benchmark::DoNotOptimize(baselineOut.data());
            }
        }
        driverFirst = !driverFirst;
        ++calls;
    }
    if (memcmp(buffer.data(), d->xml.data(), d->xml.size()) != 0) zbench::Fail(d->label + ": wrong text replayed");
    const double delivered = static_cast<double>(d->xml.size() + 1);
    const double frames = static_cast<double>(port.writes) / static_cast<double>(calls);
    state.SetBytesProcessed(static_cast<int64_t>(calls * (d->xml.size() + 1)));
    state.counters["file_bytes"] = static_cast<double>(d->file.size());
    state.counters["xml_bytes"] = static_cast<double>(d->xml.size());
    state.counters["delivered_bytes"] = delivered;
    state.counters["driver_ns_per_byte"] = Median(driverNs) / delivered;
    state.counters["baseline_ns_per_byte"] = Median(baselineNs) / delivered;
    state.counters["ratio"] = Median(driverNs) / Median(baselineNs);
    state.counters["driver_allocs_per_call"] = static_cast<double>(driverAllocs) / static_cast<double>(calls);
    state.counters["baseline_allocs_per_call"] = static_cast<double>(baselineAllocs) / static_cast<double>(calls);
    state.counters["frames_per_call"] = frames;
    state.counters["mismatches"] = static_cast<double>(port.mismatches);
}

// ---- contention/ ------------------------------------------------------------------------------

enum class Contention { Driver, LockingPort, SlowLog, SettleLockingPort };

std::atomic<uint64_t> g_logMessages{0};  // during the measured calls
std::atomic<bool> g_measuring{false};
void CLP_CALL SlowLogCallback(int32_t, const char*, va_list) {
    if (g_measuring.load()) g_logMessages.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Wall time from the common start until the last of n concurrent downloads
// has finished; each thread has its own paced camera, charged for the time
// its thread spends away from it.
double ConcurrentDownloadsNs(int n, const DescriptionFile& d, Contention kind, uint32_t startBit) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<uint64_t> ends(static_cast<size_t>(n), 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            std::unique_ptr<zelvar::sim::SimSerial> sim(new zelvar::sim::SimSerial);
            sim->options().record = false;
            sim->wire().SetFrameLog(false);
            zbench::SetUpCamera(*sim, startBit, d);
            zbench::ScopedSleepRoute route(sim.get());
            zbench::ChargedPort charged(sim.get());
            zbench::LockingPort locking(&charged);
            zbench::SettleLockingPort settleLocking(&charged);
            ISerial* port = kind == Contention::LockingPort         ? static_cast<ISerial*>(&locking)
                            : kind == Contention::SettleLockingPort ? static_cast<ISerial*>(&settleLocking)
                                                                    : &charged;
            const uint32_t cookie = zbench::ProbeCamera(port);
            std::vector<char> buffer(zbench::DeliverySize(d));
            uint32_t size = static_cast<uint32_t>(buffer.size());
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            charged.Start();
            const int32_t rc = clpGetXMLDescription(port, cookie, nullptr, buffer.data(), &size, zbench::kCallTimeoutMs);
            ends[static_cast<size_t>(i)] = zbench::WallNs();
            CheckDelivery(d, buffer, rc, size);
            clpDisconnect(cookie);
        });
    }
    while (ready.load() != n) std::this_thread::yield();
    g_measuring.store(true);
    const uint64_t start = zbench::WallNs();
    go.store(true);
    for (std::thread& t : threads) t.join();
    g_measuring.store(false);
    return static_cast<double>(*std::max_element(ends.begin(), ends.end()) - start);
}

// With raise, every download starts at startBit and is raised to the camera's
// maximum (921600 bit/s): two 500 ms settles per call.
void BM_Contention(benchmark::State& state, const DescriptionFile* d, int threads, Contention kind, int32_t logLevel,
                   uint32_t startBit, bool raise) {
    clpLogCallback callback = kind == Contention::SlowLog ? &SlowLogCallback : nullptr;
    int32_t level = kind == Contention::SlowLog ? logLevel : 800;
    clpSetParam(nullptr, CLP_PARAM_LOG_CALLBACK, 0, &callback);
    clpSetParam(nullptr, CLP_PARAM_LOG_LEVEL, 0, &level);
    g_logMessages = 0;
    std::vector<double> single, many, ratios;
    uint64_t downloads = 0;
    for (auto _ : state) {
        zbench::SetRaiseToMaximum(raise);
        const double one = ConcurrentDownloadsNs(1, *d, kind, startBit);
        const double all = ConcurrentDownloadsNs(threads, *d, kind, startBit);
        zbench::SetRaiseToMaximum(false);
        downloads += 1 + static_cast<uint64_t>(threads);
        single.push_back(one);
        many.push_back(all);
        ratios.push_back(all / one);
        state.SetIterationTime(all / 1e9);
    }
    callback = nullptr;
    level = 800;
    clpSetParam(nullptr, CLP_PARAM_LOG_CALLBACK, 0, &callback);
    clpSetParam(nullptr, CLP_PARAM_LOG_LEVEL, 0, &level);
    const zbench::CallPlan plan = zbench::PlanDescriptionCall(kUrlAddress, kFileAddress, d->file.size(), raise);
    const uint32_t startBps = zelvar::sim::BitsPerSecondForLinkBit(startBit);
    state.counters["file_bytes"] = static_cast<double>(d->file.size());
    state.counters["threads"] = threads;
    state.counters["log_level"] = kind == Contention::SlowLog ? logLevel : 800;
    state.counters["start_bps"] = startBps;
    state.counters["download_bps"] = raise ? 921600 : startBps;
    state.counters["prescribed_s"] = zbench::PlanTimeNs(plan, startBps, raise ? 921600 : startBps) / 1e9;
    state.counters["single_s"] = Median(single) / 1e9;
    state.counters["concurrent_s"] = Median(many) / 1e9;
    state.counters["ratio"] = Median(ratios);
    state.counters["best_ratio"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["worst_ratio"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["log_messages_per_call"] =
        static_cast<double>(g_logMessages.load()) / static_cast<double>(downloads);
}

// ---- probe/ -----------------------------------------------------------------------------------

void BM_Probe(benchmark::State& state, uint32_t linkBit) {
    double measured = 0;
    zbench::CallTally tally;
    for (auto _ : state) {
        zelvar::sim::SimSerial port;
        port.camera().SetBaudCode(zelvar::sim::CodeForLinkBit(linkBit));  // the port starts at 9600 bit/s
        zbench::ScopedSleepRoute route(&port);
        const uint64_t start = port.NowNs();
        const uint32_t cookie = zbench::ProbeCamera(&port);
        measured = static_cast<double>(port.NowNs() - start);
        tally = zbench::TallyCalls(port.Calls());
        clpDisconnect(cookie);
        state.SetIterationTime(measured / 1e9);
    }
    const zbench::ProbePlan plan = zbench::PlanFirstProbe(linkBit);
    state.counters["camera_bps"] = zelvar::sim::BitsPerSecondForLinkBit(linkBit);
    state.counters["rates_tried"] = plan.ratesTried;
    state.counters["probe_ms"] = measured / 1e6;
    state.counters["prescribed_ms"] = plan.ns / 1e6;
    state.counters["ratio"] = measured / plan.ns;
    state.counters["flushes"] = static_cast<double>(tally.flushes);
    state.counters["writes"] = static_cast<double>(tally.writes);
}

// ---- registration -----------------------------------------------------------------------------

std::string RateName(uint32_t linkBit) { return std::to_string(zelvar::sim::BitsPerSecondForLinkBit(linkBit)); }

void RegisterAll(const Descriptions& ds, bool shortRun) {
    struct RateCase {
        uint32_t startBit;
        bool raise;
        const char* name;
    };
    const RateCase rates[] = {{0x01, false, "9600"}, {0x01, true, "9600-raised-921600"}, {0x80, false, "921600"}};
    for (const DescriptionFile* d : {&ds.zipSmall, &ds.zip1M, &ds.plain1M}) {
        for (const RateCase& r : rates) {
            for (size_t link = 0; link < zbench::kLinkCount; ++link) {
                benchmark::RegisterBenchmark(
                    ("download/" + d->label + "/" + r.name + "/" + zbench::kLinks[link].name).c_str(), BM_Download, d,
                    r.startBit, r.raise, link)
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    for (uint32_t pieces : {1u, 7u, 62u, 255u}) {
        benchmark::RegisterBenchmark(("pieces/" + ds.zip1M.label + "/921600/" + std::to_string(pieces)).c_str(),
                                     BM_Pieces, &ds.zip1M, pieces)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (const DescriptionFile* d : {&ds.zipSmall, &ds.zip1M, &ds.zip8M, &ds.plain1M}) {
        benchmark::RegisterBenchmark(("cpu/" + d->label).c_str(), BM_Cpu, d)
            ->MinTime(shortRun ? 0.05 : 0.5)
            ->Repetitions(5)
            ->Unit(benchmark::kMicrosecond);
    }
    struct ContentionCase {
        const char* rate;
        const char* name;
        Contention kind;
        int32_t level;
        uint32_t startBit;
        bool raise;
        int rounds;
    };
    // The raised cases: from 115200 bit/s, so that each call holds two settles
    // and two rate changes; three rounds, as the best round is what is held.
    const ContentionCase contention[] = {
        {"921600", "driver", Contention::Driver, 800, 0x80, false, 5},
        {"921600", "locking-port", Contention::LockingPort, 800, 0x80, false, 5},
        {"921600", "log-5ms", Contention::SlowLog, 300, 0x80, false, 5},  // every message
        {"115200-raised-921600", "driver", Contention::Driver, 800, 0x10, true, 3},
        {"115200-raised-921600", "settle-locking-port", Contention::SettleLockingPort, 800, 0x10, true, 3},
    };
    for (const ContentionCase& c : contention) {
        benchmark::RegisterBenchmark(
            ("contention/" + ds.zipSmall.label + "/" + c.rate + "/8-ports/" + c.name).c_str(), BM_Contention,
            &ds.zipSmall, 8, c.kind, c.level, c.startBit, c.raise)
            ->Iterations(c.rounds)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (const zelvar::sim::BaudRate& rate : zelvar::sim::kBaudRates) {
        benchmark::RegisterBenchmark(("probe/" + RateName(rate.linkBit)).c_str(), BM_Probe, rate.linkBit)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    zbench::InstallSleepHook();
    zbench::SetRaiseToMaximum(false);
    clpInitLib(nullptr, 800);

    Descriptions descriptions;
    descriptions.zipSmall = zbench::MakeDescription(0, true, "zip/xml127K");
    descriptions.zip1M = zbench::MakeDescription(1u << 20, true, "zip/xml1M");
    descriptions.zip8M = zbench::MakeDescription(8u << 20, true, "zip/xml8M");
    descriptions.plain1M = zbench::MakeDescription(1u << 20, false, "plain/xml1M");
    // ZELVAR_BENCH_SHORT=1: the CPU cases run 0.05 s a repetition instead of 0.5 s.
    const char* shortRun = getenv("ZELVAR_BENCH_SHORT");
    RegisterAll(descriptions, shortRun != nullptr && strcmp(shortRun, "1") == 0);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    clpCloseLib();
    return 0;
}
