// The driver's instructions per delivered description against zlib's own
// inflate of the same archive, counted by callgrind (bench/instructions.py
// runs this program under valgrind --tool=callgrind --instr-atstart=no).
//
// For each archive: a call prepared for replay (a port that answers at once
// from recorded frames), one warm-up call of each side, then the driver's
// clpGetXMLDescription and zlib's inflate of the entry into a buffer of the
// same size, each between CALLGRIND_ZERO_STATS and CALLGRIND_DUMP_STATS_AT
// with the side and the archive in the dump's name. Outside callgrind the
// requests do nothing and the program only checks the deliveries.
#include <stdio.h>
#include <string.h>
#include <valgrind/callgrind.h>

#include <string>
#include <vector>

#include "ZelvarCLProtocol.h"
#include "bench_support.h"

namespace {

void Measure(const zbench::DescriptionFile& d) {
    const zbench::PreparedCall prepared = zbench::PrepareReplay(d);
    zbench::ReplayPort port(&prepared.script);
    std::vector<char> buffer(zbench::DeliverySize(d));
    std::vector<uint8_t> inflated(d.xml.size() + 1);
    const std::string driverDump = "driver " + d.label;
    const std::string zlibDump = "zlib " + d.label;
    CALLGRIND_START_INSTRUMENTATION;
    for (int round = 0; round < 2; ++round) {
        const bool counted = round == 1;
        uint32_t size = static_cast<uint32_t>(buffer.size());
        if (counted) CALLGRIND_ZERO_STATS;
        const int32_t rc = clpGetXMLDescription(&port, prepared.cookie, nullptr, buffer.data(), &size,
                                                zbench::kCallTimeoutMs);
        if (counted) CALLGRIND_DUMP_STATS_AT(driverDump.c_str());
        if (rc != 0 || size != d.xml.size() + 1 || memcmp(buffer.data(), d.xml.data(), d.xml.size()) != 0) {
            zbench::Fail(d.label + ": the replayed call did not deliver the description");
        }
        if (counted) CALLGRIND_ZERO_STATS;
        const size_t produced = zbench::InflateWithZlib(d.file, inflated.data(), inflated.size());
        if (counted) CALLGRIND_DUMP_STATS_AT(zlibDump.c_str());
        if (produced != d.xml.size()) zbench::Fail(d.label + ": zlib could not inflate the archive");
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    printf("%s: %zu file bytes, %zu delivered, %zu frames\n", d.label.c_str(), d.file.size(), d.xml.size() + 1,
           prepared.script.size());
}

}  // namespace

int main() {
    zbench::InstallSleepHook();
    zbench::SetRaiseToMaximum(false);
    clpInitLib(nullptr, 800);
    Measure(zbench::MakeDescription(0, true, "zip/xml127K"));
    Measure(zbench::MakeDescription(1u << 20, true, "zip/xml1M"));
    clpCloseLib();
    return 0;
}
