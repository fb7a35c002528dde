#include "link_commands.h"

#include <stdio.h>

#include <filesystem>

#include "camera_setup.h"
#include "zelvar/common/cl_serial_api.h"
#include "command_support.h"
#include "commands.h"
#include "console.h"
#include "zelvar/common/json_output.h"
#include "zelvar/common/link_rates.h"
#include "zelvar/common/port_choice.h"
#include "interrupt.h"
#include "zelvar/host/interruption.h"
#include "zelvar/host/platform.h"
#include "zelvar/host/link_rate_owner.h"
#include "zelvar/host/session.h"
#include "session_setup.h"
#include "zelvar/common/safe_text.h"

#include "clp_namespace.h"

namespace zelvar::clp {

namespace {

uint32_t Le32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The rate-table rows the camera offers: from its mask (bit p names row p - 1,
// the lowest set bit counts) down to 9600 bit/s; -1 when it names none.
int CameraTopRow(uint32_t mask) {
    if (mask == 0) return -1;
    int p = 0;
    while (((mask >> p) & 1u) == 0) ++p;
    return p - 1 > 7 ? 7 : p - 1;
}

// A set of link-rate bits as JSON: the rates in bit/s, slowest first, as probe gives them.
zelvar::common::JsonDocument RateArray(uint32_t linkBits) {
    zelvar::common::JsonDocument rates = zelvar::common::JsonDocument::array();
    for (const zelvar::common::LinkRate& rate : zelvar::common::kLinkRates) {
        if ((linkBits & rate.linkBit) != 0) rates.push_back(rate.bitsPerSecond);
    }
    return rates;
}

}  // namespace

int RunBaud(const Options& options, const Invocation& invocation) {
    if (invocation.args.size() > 1) return invocation.Usage("baud takes at most one RATE");
    int row = -1;
    if (!invocation.args.empty()) {
        const zelvar::common::LinkRate* rate = nullptr;
        // As --max-baud takes it: a camera baud code or a rate in bit/s.
        if (zelvar::common::ParseMaxBaud(invocation.args[0], &rate)) row = static_cast<int>(rate - zelvar::common::kLinkRates);
        if (row < 0) return invocation.Usage("'" + invocation.args[0] + "' is not " + zelvar::common::MaxBaudChoices());
    }
    CommandSession use(options);
    const int status = use.Start(true, true);
    Session& session = use.session();
    if (status != kExitOk) return status;
    TapPort& port = session.port();
    LinkRateOwner owner(session);
    uint8_t block[20] = {0};
    int32_t result = session.api().clpReadRegister(&port, session.cookie(), zelvar::common::kBaudBlockRegister, block,
                                                   sizeof(block), session.timeout());
    if (InterruptStatus() != 0) return FinishInterrupted(owner, false, "");
    if (result != 0) return ReportFailure(session, "reading the camera's baud block", result);
    uint32_t portRates = 0;
    if (port.inner().GetSupportedBaudRates(&portRates) != 0) portRates = CLP_BAUD_9600;
    const uint8_t* rateMask = block + (zelvar::common::kRateMaskRegister - zelvar::common::kBaudBlockRegister);
    const int top = Le32(block + 8) >= 4 ? CameraTopRow(Le32(rateMask)) : 0;
    int fastest = -1;
    for (int i = top; i >= 0 && fastest < 0; --i) {
        if ((portRates & zelvar::common::kLinkRates[i].linkBit) != 0) fastest = i;
    }
    if (row >= 0) {
        if (row > top || (portRates & zelvar::common::kLinkRates[row].linkBit) == 0) {
            PrintError(std::to_string(zelvar::common::kLinkRates[row].bitsPerSecond) + " bit/s is not a rate both camera (up to " +
                       std::to_string(zelvar::common::kLinkRates[top < 0 ? 0 : top].bitsPerSecond) + ") and port (" +
                       DescribeRates(portRates) + ") run");
            return kExitFailure;
        }
        // As a host switches: the camera's code to 0x704; the driver switches the port after the ACK.
        uint8_t code = zelvar::common::kLinkRates[row].cameraCode;
        result = session.api().clpWriteRegister(&port, session.cookie(), zelvar::common::kBaudCodeRegister, &code, 1,
                                                session.timeout());
        if (InterruptStatus() != 0) return FinishInterrupted(owner, true, "");
        if (result != 0) return ReportFailure(session, "switching to " + std::to_string(zelvar::common::kLinkRates[row].bitsPerSecond) + " bit/s", result);
        if (options.json) {
            zelvar::common::JsonDocument json;
            json["port"] = port.inner().Name();
            json["current"] = BitsPerSecondOf(port.rate());
            zelvar::common::PrintJsonLine(json);
        } else {
            printf("link now %u bit/s on %s\n", BitsPerSecondOf(port.rate()), port.inner().Name().c_str());
        }
        return kExitOk;
    }
    uint32_t cameraRates = 0;
    for (int i = 0; i <= (top < 0 ? 0 : top); ++i) cameraRates |= zelvar::common::kLinkRates[i].linkBit;
    if (options.json) {
        zelvar::common::JsonDocument json;
        json["port"] = port.inner().Name();
        json["current"] = BitsPerSecondOf(port.rate());
        json["fastest"] = nullptr;
        if (fastest >= 0) json["fastest"] = zelvar::common::kLinkRates[fastest].bitsPerSecond;
        json["cameraRates"] = RateArray(cameraRates);
        json["portRates"] = RateArray(portRates);
        zelvar::common::PrintJsonLine(json);
        return kExitOk;
    }
    printf("current:  %u bit/s\n", BitsPerSecondOf(port.rate()));
    if (fastest >= 0) {
        printf("fastest:  %u bit/s (camera up to %u bit/s)\n", zelvar::common::kLinkRates[fastest].bitsPerSecond,
               zelvar::common::kLinkRates[top < 0 ? 0 : top].bitsPerSecond);
    } else {
        printf("fastest:  none that camera and port share\n");
    }
    printf("port:     %s (%s)\n", port.inner().Name().c_str(), DescribeRates(portRates).c_str());
    return kExitOk;
}

namespace {

struct PortEntry {
    std::string port;         // as --port takes it
    zelvar::common::PortChoice choice;
    std::string description;
    std::string deviceId;     // with --probe, when a camera answered
    std::string problem;      // with --probe, why not
};

// The ports of a Camera Link serial library, by clGetNumSerialPorts and clGetSerialPortIdentifier.
bool LibraryPorts(const std::string& library, std::vector<PortEntry>* entries, std::string* error) {
    void* module = OpenModule(library, error);
    if (module == nullptr) {
        *error = "cannot load the Camera Link serial library " + library + ": " + *error;
        return false;
    }
    auto count = reinterpret_cast<clGetNumSerialPortsFn>(FindModuleSymbol(module, "clGetNumSerialPorts"));
    auto identify = reinterpret_cast<clGetSerialPortIdentifierFn>(FindModuleSymbol(module, "clGetSerialPortIdentifier"));
    uint32_t ports = 0;
    if (count == nullptr || count(&ports) != kClOk) {
        CloseModule(module);
        *error = library + " does not tell its ports (clGetNumSerialPorts)";
        return false;
    }
    for (uint32_t i = 0; i < ports && i < 256; ++i) {
        std::string id;
        if (identify != nullptr) {
            char text[512] = "";
            uint32_t size = sizeof(text);
            if (identify(i, text, &size) == kClOk) {
                text[sizeof(text) - 1] = '\0';
                id = text;
            }
        }
        entries->push_back({"clser:" + library + ":" + std::to_string(i), zelvar::common::PortChoice::ClSerial(library, i), id,
                            "", ""});
    }
    CloseModule(module);
    return true;
}

// Whether a listed port is the one ZELVAR_PORT names: the same text, or the
// same device under another name (/dev/serial/by-id/... and /dev/ttyUSB0).
bool SamePort(const std::string& listed, const std::string& chosen) {
    if (listed == chosen) return true;
    std::error_code code;
    return std::filesystem::equivalent(listed, chosen, code) && !code;
}

// One line a port: its name, description, and what a probe found; the port
// ZELVAR_PORT chooses is marked.
void PrintPorts(const std::vector<PortEntry>& entries, int chosen) {
    for (size_t i = 0; i < entries.size(); ++i) {
        const PortEntry& entry = entries[i];
        std::string line = entry.port;
        if (!entry.description.empty()) line += "  (" + entry.description + ")";
        if (!entry.deviceId.empty()) line += "  " + zelvar::common::SafeText(entry.deviceId);
        if (!entry.problem.empty()) line += "  " + entry.problem;
        if (static_cast<int>(i) == chosen) line += "  [ZELVAR_PORT]";
        printf("%s\n", line.c_str());
    }
}

}  // namespace

int RunPorts(const Options& options, const Invocation& invocation) {
    if (!invocation.args.empty()) return invocation.Usage("ports takes no arguments");
    std::vector<PortEntry> entries;
    if (!options.portError.empty()) {
        PrintError(options.portError);
        return kExitUsage;
    }
    using Kind = zelvar::common::PortChoice::Kind;
    const zelvar::common::PortChoice& choice = options.port;
    std::string error;
    // ZELVAR_PORT chooses among the machine's ports, so they are all listed
    // and the chosen one marked; an explicit --port DEVICE lists that one.
    const bool fromEnvironment = options.portFrom == "ZELVAR_PORT";
    if (choice.kind == Kind::kClSerial) {
        // The library's every port, whichever one an :INDEX names.
        if (!LibraryPorts(choice.library, &entries, &error)) {
            PrintError(error);
            return kExitFailure;
        }
    } else if (choice.kind == Kind::kSerialDevice && !fromEnvironment) {
        entries.push_back({options.portText, choice, "", "", ""});
    } else {
        for (const SerialDevice& device : ListSerialDevices()) {
            entries.push_back({device.path, zelvar::common::PortChoice::SerialDevice(device.path), device.description, "", ""});
        }
    }
    int chosen = -1;
    if (fromEnvironment && choice.kind != Kind::kSim) {
        for (size_t i = 0; i < entries.size() && chosen < 0; ++i) {
            if (SamePort(entries[i].port, options.portText)) chosen = static_cast<int>(i);
        }
        if (chosen < 0 && choice.kind == Kind::kSerialDevice) {
            // A port the listing does not find (a pseudo-terminal, a link elsewhere).
            entries.push_back({options.portText, choice, "", "", ""});
            chosen = static_cast<int>(entries.size()) - 1;
        }
    }
    size_t probed = entries.size();
    if (invocation.Has("--probe")) {
        // Probing talks to every port: an interruption ends it at the port it is at.
        InstallInterruptHandler();
        for (size_t i = 0; i < entries.size(); ++i) {
            PortEntry& entry = entries[i];
            Options one = options;
            one.portText = entry.port;
            one.port = entry.choice;
            if (one.timeoutMs > 100) one.timeoutMs = 100;  // short: a silent port costs little
            SessionSettings settings = SettingsFor(one);
            settings.rememberRate = false;  // a survey: no notes about each camera's rate
            Session session(std::move(settings));
            int status = ReportStatus(session.LoadDriver());
            if (status == kExitOk) {
                status = ReportStatus(session.OpenPort());
                if (status != kExitOk) entry.problem = "cannot open the port";
            }
            Status probeStatus = Status::Ok();
            if (status == kExitOk && InterruptStatus() == 0) probeStatus = session.Probe(false);
            if (InterruptStatus() != 0) {
                probed = i;
                break;
            }
            if (status == kExitOk) {
                // One line a port: its problem in the list; the driver's
                // reason with -vv.
                if (!probeStatus.ok()) {
                    entry.problem = "no camera answered";
                    PrintStep(probeStatus.text);
                } else if (!session.supported()) {
                    entry.problem = "a camera answered that the driver does not support";
                } else {
                    entry.deviceId = session.deviceId();
                }
            }
        }
    }
    if (probed < entries.size()) {
        // What was probed before the interruption, then one line for the rest.
        const std::string stoppedAt = entries[probed].port;
        const size_t total = entries.size();
        entries.resize(probed);
        if (!options.json) PrintPorts(entries, chosen);
        PrintError("interrupted: probing stopped at " + stoppedAt + " (" + std::to_string(probed) + " of " +
                   std::to_string(total) + " ports probed); no camera changed");
        return InterruptStatus();
    }
    if (options.json) {
        zelvar::common::JsonDocument json;
        json["ports"] = zelvar::common::JsonDocument::array();
        for (size_t i = 0; i < entries.size(); ++i) {
            const PortEntry& entry = entries[i];
            zelvar::common::JsonDocument& item = json["ports"].emplace_back();
            item["port"] = entry.port;
            item["description"] = entry.description;
            if (invocation.Has("--probe")) {
                item["deviceId"] = zelvar::common::JsonTextOrNull(entry.deviceId);
                item["problem"] = zelvar::common::JsonTextOrNull(entry.problem);
            }
            if (fromEnvironment) item["chosen"] = static_cast<int>(i) == chosen;
        }
        zelvar::common::PrintJsonLine(json);
        return kExitOk;
    }
    PrintPorts(entries, chosen);
    if (entries.empty()) PrintNote("zelvar-clp: no serial ports found");
    return kExitOk;
}

}  // namespace zelvar::clp
