// Benchmarks of the driver against the serial link it drives.
//
//   wire/...      a first clpGetXMLDescription on a simulated camera (virtual
//                 clock) at each link rate, with and without the raise to the
//                 fastest rate, against the least wire time the protocol allows
//   raise/...     the same call at 9600 bit/s without and with the raise to
//                 921600 bit/s, side by side
//   cpu/...       the call on a port that answers at once from prepared frames:
//                 CPU time per delivered byte against zlib's own inflate (or a
//                 plain copy) of the same file, heap allocations per call
//   scaling/...   8 downloads at once on 8 cameras paced in real time, against
//                 one alone
//   probe/...     a first clpProbeDevice at each link rate against the
//                 detection sequence the protocol prescribes
//
// Times of wire/, raise/ and probe/ are virtual (the simulated link's clock);
// cpu/ reports CPU time, scaling/ wall time. Every ratio is measured within
// one benchmark, both sides in the same run.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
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
    DescriptionFile scaling;   // 4 MiB of XML, zipped: about 1.9 s at 921600 bit/s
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

// ---- wire/ and raise/ -------------------------------------------------------------------------

struct CallMeasurement {
    double virtualNs = 0;
    double limitNs = 0;
    zbench::CallTally tally;
    zbench::CallPlan plan;
    uint64_t limitWireBytes = 0;
};

CallMeasurement MeasureFirstDescriptionCall(const DescriptionFile& d, uint32_t startBit, bool raise) {
    zsim::SimSerial port;
    zbench::SetUpCamera(port, startBit, d);
    zbench::ScopedSleepRoute route(&port);
    const uint32_t cookie = zbench::ProbeCamera(&port);
    std::vector<char> buffer(zbench::DeliverySize(d));
    uint32_t size = static_cast<uint32_t>(buffer.size());

    zbench::SetRaiseToMaximum(raise);
    port.ClearCalls();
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
    const uint32_t startBps = zsim::BitsPerSecondForLinkBit(startBit);
    m.limitNs = zbench::PlanTimeNs(m.plan, startBps, raised ? 921600 : startBps);
    m.limitWireBytes = m.plan.bytesAtCurrentRate + m.plan.bytesAtDownloadRate;
    return m;
}

void BM_Wire(benchmark::State& state, const DescriptionFile* d, uint32_t startBit, bool raise) {
    CallMeasurement m;
    for (auto _ : state) {
        m = MeasureFirstDescriptionCall(*d, startBit, raise);
        state.SetIterationTime(m.virtualNs / 1e9);
    }
    const bool raised = raise && startBit != 0x80;
    state.counters["start_bps"] = zsim::BitsPerSecondForLinkBit(startBit);
    state.counters["download_bps"] = raised ? 921600 : zsim::BitsPerSecondForLinkBit(startBit);
    state.counters["file_bytes"] = static_cast<double>(d->file.size());
    state.counters["virtual_ms"] = m.virtualNs / 1e6;
    state.counters["limit_ms"] = m.limitNs / 1e6;
    state.counters["ratio"] = m.virtualNs / m.limitNs;
    state.counters["wire_bytes"] = static_cast<double>(m.tally.wireBytes);
    state.counters["limit_wire_bytes"] = static_cast<double>(m.limitWireBytes);
    state.counters["writes"] = static_cast<double>(m.tally.writes);
    state.counters["reads"] = static_cast<double>(m.tally.reads);
    state.counters["extra_writes"] =
        static_cast<double>(m.tally.writes) - static_cast<double>(m.plan.readFrames + m.plan.writeFrames);
    state.counters["extra_reads"] =
        static_cast<double>(m.tally.reads) - static_cast<double>(2 * m.plan.readFrames + m.plan.writeFrames);
    state.counters["flushes"] = static_cast<double>(m.tally.flushes);
    state.counters["set_baud_rates"] = static_cast<double>(m.tally.setBaudRates);
}

void BM_RaiseSpeedup(benchmark::State& state, const DescriptionFile* d) {
    CallMeasurement slow, fast;
    for (auto _ : state) {
        slow = MeasureFirstDescriptionCall(*d, 0x01, false);
        fast = MeasureFirstDescriptionCall(*d, 0x01, true);
        state.SetIterationTime((slow.virtualNs + fast.virtualNs) / 1e9);
    }
    state.counters["file_bytes"] = static_cast<double>(d->file.size());
    state.counters["without_raise_s"] = slow.virtualNs / 1e9;
    state.counters["with_raise_s"] = fast.virtualNs / 1e9;
    state.counters["speedup"] = slow.virtualNs / fast.virtualNs;
    state.counters["limit_speedup"] = slow.limitNs / fast.limitNs;
}

// ---- cpu/ -------------------------------------------------------------------------------------

void BM_Cpu(benchmark::State& state, const DescriptionFile* d) {
    // Prepare: probe, a first call that caches the manifest, then record the
    // exchanges of a second call, which every later call repeats.
    zsim::SimSerial sim;
    zbench::SetUpCamera(sim, 0x80, *d);
    zbench::ScopedSleepRoute route(&sim);
    const uint32_t cookie = zbench::ProbeCamera(&sim);
    std::vector<char> buffer(zbench::DeliverySize(*d));
    uint32_t size = static_cast<uint32_t>(buffer.size());
    int32_t rc = clpGetXMLDescription(&sim, cookie, nullptr, buffer.data(), &size, zbench::kCallTimeoutMs);
    CheckDelivery(*d, buffer, rc, size);
    sim.ClearCalls();
    size = static_cast<uint32_t>(buffer.size());
    rc = clpGetXMLDescription(&sim, cookie, nullptr, buffer.data(), &size, zbench::kCallTimeoutMs);
    CheckDelivery(*d, buffer, rc, size);
    const std::vector<zbench::Exchange> script = zbench::ExchangesOf(sim.Calls());
    zbench::ReplayPort port(&script);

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
    state.counters["delivered_bytes"] = delivered;
    state.counters["driver_ns_per_byte"] = Median(driverNs) / delivered;
    state.counters["baseline_ns_per_byte"] = Median(baselineNs) / delivered;
    state.counters["ratio"] = Median(driverNs) / Median(baselineNs);
    state.counters["driver_allocs_per_call"] = static_cast<double>(driverAllocs) / static_cast<double>(calls);
    state.counters["baseline_allocs_per_call"] = static_cast<double>(baselineAllocs) / static_cast<double>(calls);
    state.counters["frames_per_call"] = frames;
    state.counters["reads_per_frame"] = static_cast<double>(port.reads) / static_cast<double>(port.writes);
    state.counters["mismatches"] = static_cast<double>(port.mismatches);
}

// ---- scaling/ ---------------------------------------------------------------------------------

std::atomic<uint64_t> g_logMessages{0};
void CLP_CALL CountingLogCallback(int32_t, const char*, va_list) { g_logMessages.fetch_add(1); }

// Wall time from the common start until the last of n concurrent downloads
// has finished; each thread has its own paced camera.
double ConcurrentDownloadsNs(int n, const DescriptionFile& d, uint32_t linkBit) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<uint64_t> ends(static_cast<size_t>(n), 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            std::unique_ptr<zsim::SimSerial> port(new zsim::SimSerial);
            port->options().record = false;
            zbench::SetUpCamera(*port, linkBit, d);
            zbench::ScopedSleepRoute route(port.get());
            const uint32_t cookie = zbench::ProbeCamera(port.get());
            std::vector<char> buffer(zbench::DeliverySize(d));
            uint32_t size = static_cast<uint32_t>(buffer.size());
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            port->SetRealTimePacing(true);
            const int32_t rc =
                clpGetXMLDescription(port.get(), cookie, nullptr, buffer.data(), &size, zbench::kCallTimeoutMs);
            ends[static_cast<size_t>(i)] = zbench::WallNs();
            CheckDelivery(d, buffer, rc, size);
            clpDisconnect(cookie);
        });
    }
    while (ready.load() != n) std::this_thread::yield();
    const uint64_t start = zbench::WallNs();
    go.store(true);
    for (std::thread& t : threads) t.join();
    return static_cast<double>(*std::max_element(ends.begin(), ends.end()) - start);
}

void BM_Scaling(benchmark::State& state, const DescriptionFile* d, int threads, uint32_t startBit, bool raise) {
    clpLogCallback callback = &CountingLogCallback;
    int32_t level = 0;  // every message reaches the host
    clpSetParam(nullptr, CLP_PARAM_LOG_CALLBACK, 0, &callback);
    clpSetParam(nullptr, CLP_PARAM_LOG_LEVEL, 0, &level);
    g_logMessages = 0;
    zbench::SetRaiseToMaximum(raise);
    std::vector<double> single, many, ratios;
    for (auto _ : state) {
        const double one = ConcurrentDownloadsNs(1, *d, startBit);
        const double all = ConcurrentDownloadsNs(threads, *d, startBit);
        single.push_back(one);
        many.push_back(all);
        ratios.push_back(all / one);
        state.SetIterationTime(all / 1e9);
    }
    zbench::SetRaiseToMaximum(false);
    callback = nullptr;
    level = 800;
    clpSetParam(nullptr, CLP_PARAM_LOG_CALLBACK, 0, &callback);
    clpSetParam(nullptr, CLP_PARAM_LOG_LEVEL, 0, &level);
    const bool raised = raise && startBit != 0x80;
    const zbench::CallPlan plan = zbench::PlanDescriptionCall(kUrlAddress, kFileAddress, d->file.size(), raised);
    const uint32_t startBps = zsim::BitsPerSecondForLinkBit(startBit);
    state.counters["file_bytes"] = static_cast<double>(d->file.size());
    state.counters["threads"] = threads;
    state.counters["start_bps"] = startBps;
    state.counters["download_bps"] = raised ? 921600 : startBps;
    state.counters["wire_limit_s"] = zbench::PlanTimeNs(plan, startBps, raised ? 921600 : startBps) / 1e9;
    state.counters["single_s"] = Median(single) / 1e9;
    state.counters["concurrent_s"] = Median(many) / 1e9;
    state.counters["ratio"] = Median(ratios);
    state.counters["worst_ratio"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["log_messages_per_call"] =
        static_cast<double>(g_logMessages.load()) / static_cast<double>(state.iterations() * (threads + 1));
}

// ---- probe/ -----------------------------------------------------------------------------------

void BM_Probe(benchmark::State& state, uint32_t linkBit) {
    double measured = 0;
    zbench::CallTally tally;
    for (auto _ : state) {
        zsim::SimSerial port;
        port.camera().SetBaudCode(zsim::CodeForLinkBit(linkBit));  // the port starts at 9600 bit/s
        zbench::ScopedSleepRoute route(&port);
        const uint64_t start = port.NowNs();
        const uint32_t cookie = zbench::ProbeCamera(&port);
        measured = static_cast<double>(port.NowNs() - start);
        tally = zbench::TallyCalls(port.Calls());
        clpDisconnect(cookie);
        state.SetIterationTime(measured / 1e9);
    }
    const zbench::ProbePlan plan = zbench::PlanFirstProbe(linkBit);
    state.counters["camera_bps"] = zsim::BitsPerSecondForLinkBit(linkBit);
    state.counters["rates_tried"] = plan.ratesTried;
    state.counters["probe_ms"] = measured / 1e6;
    state.counters["prescribed_ms"] = plan.ns / 1e6;
    state.counters["ratio"] = measured / plan.ns;
    state.counters["flushes"] = static_cast<double>(tally.flushes);
    state.counters["writes"] = static_cast<double>(tally.writes);
}

// ---- registration -----------------------------------------------------------------------------

std::string RateName(uint32_t linkBit) { return std::to_string(zsim::BitsPerSecondForLinkBit(linkBit)); }

void RegisterAll(const Descriptions& ds) {
    for (const DescriptionFile* d : {&ds.zip1M, &ds.plain1M}) {
        for (const zsim::BaudRate& rate : zsim::kBaudRates) {
            benchmark::RegisterBenchmark(("wire/" + d->label + "/" + RateName(rate.linkBit)).c_str(), BM_Wire, d,
                                         rate.linkBit, false)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
        for (const zsim::BaudRate& rate : zsim::kBaudRates) {
            if (rate.linkBit == 0x80) continue;
            benchmark::RegisterBenchmark(
                ("wire/" + d->label + "/" + RateName(rate.linkBit) + "-raised-921600").c_str(), BM_Wire, d,
                rate.linkBit, true)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (const DescriptionFile* d : {&ds.zip1M, &ds.zip8M, &ds.plain1M}) {
        benchmark::RegisterBenchmark(("raise/" + d->label + "/9600-to-921600").c_str(), BM_RaiseSpeedup, d)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (const DescriptionFile* d : {&ds.zipSmall, &ds.zip1M, &ds.zip8M, &ds.plain1M}) {
        benchmark::RegisterBenchmark(("cpu/" + d->label).c_str(), BM_Cpu, d)
            ->MinTime(1.0)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark(("scaling/" + ds.scaling.label + "/921600/8-ports").c_str(), BM_Scaling,
                                 &ds.scaling, 8, 0x80u, false)
        ->Iterations(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("scaling/" + ds.scaling.label + "/115200-raised-921600/8-ports").c_str(),
                                 BM_Scaling, &ds.scaling, 8, 0x10u, true)
        ->Iterations(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    for (const zsim::BaudRate& rate : zsim::kBaudRates) {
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
    descriptions.scaling = zbench::MakeDescription(4u << 20, true, "zip/xml4M");
    RegisterAll(descriptions);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    clpCloseLib();
    return 0;
}
