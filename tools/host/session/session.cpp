/*
 * Runs a driver session from finding the library to unloading it. Start chains the steps and stops
 * at the first that fails: LoadDriver fills the template list, OpenPort opens the port and wraps
 * it in a tap, and Probe uses both to get the device ID and cookie that Connect and GetXmlIds rely
 * on. Steps that return an exit status print their own errors, mostly through Fail, while
 * GetXmlIds and Redetect hand back the driver's raw result. Close undoes everything in reverse and
 * also runs from the destructor.
 */
#include "session.h"

#include "camera_setup.h"
#include "console.h"
#include "result_text.h"
#include "interruption.h"
#include "platform.h"
#include "port_spec.h"

namespace zclp {

namespace {

// Text answers of the driver: a first call with a buffer that usually fits,
// again with the size the driver asks for.
template <typename Call>
int32_t QueryText(Call call, uint32_t firstSize, std::string* text) {
    // The size goes in as the room available and comes back as the room needed. If the driver
    // answers too small and asks for 5000, a second call gets exactly 5000 bytes. There is one
    // retry at most, and none above 16 MiB; the error code is then returned and *text is left
    // alone. firstSize must not be 0, since the last byte is set to NUL to bound the text.
    std::vector<char> buffer(firstSize, '\0');
    uint32_t size = firstSize;
    int32_t result = call(buffer.data(), &size);
    if (result == CLP_ERR_BUFFER_TOO_SMALL && size > firstSize && size <= 16u * 1024 * 1024) {
        buffer.assign(size, '\0');
        result = call(buffer.data(), &size);
    }
    if (result == 0) {
        buffer.back() = '\0';
        *text = buffer.data();
    }
    return result;
}

}  // namespace

std::vector<std::string> SplitTabs(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\t', start);
        if (end == std::string::npos) end = text.size();
        // Empty fields are dropped, so "a\t\tb\t" gives "a" and "b", and an empty text gives no
        // parts.
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

int Session::Start(bool requireSupported, bool connect) {
    int status = LoadDriver();
    if (status == kExitOk) status = OpenPort();
    if (status == kExitOk) status = Probe(requireSupported);
    if (status == kExitOk && connect) status = Connect();
    return status;
}

std::string Session::Describe(int32_t code) const {
    return DescribeResult(driver_.api(), port_.get(), code);
}

int Session::Fail(const std::string& what, int32_t code) const {
    // An interrupted call also comes back as a failure, so the interruption is checked first and
    // its status is returned in place of kExitFailure.
    if (InterruptStatus() != 0) {
        PrintError("interrupted: " + what + " stopped");
        return InterruptStatus();
    }
    std::string text = what + " failed: " + Describe(code);
    // tap_ is null until OpenPort has run, and LoadDriver can fail before that.
    if (code == CLP_ERR_BAUD_NOT_SUPPORTED && tap_ != nullptr) {
        // The driver's text blames the camera; the port may be what cannot run the rate.
        uint32_t rates = 0;
        if (tap_->inner().GetSupportedBaudRates(&rates) == 0) {
            text += "; the port " + tap_->inner().Name() + " runs " + DescribeRates(rates);
        }
    }
    PrintError(text);
    return kExitFailure;
}

int Session::LoadDriver() {
    std::vector<std::string> searched;
    if (!FindDriver(options_.library, &location_, &searched)) {
        std::string text = "cannot find the driver " + std::string(DriverFileName()) + "; looked at:";
        for (const std::string& place : searched) text += "\n  " + place;
        text += "\nset GENICAM_CLPROTOCOL to the folder that holds " + std::string(PlatformFolderName()) +
                ", or give --library PATH";
        PrintError(text);
        return kExitFailure;
    }
    PrintStep("driver " + location_.path + " (" + location_.how + ")");
    std::string error;
    const Driver::LoadResult loaded = driver_.Load(location_.path, &error);
    if (loaded != Driver::LoadResult::kLoaded) {
        PrintError(error);
        return kExitFailure;
    }
    const DriverApi& api = driver_.api();

    int32_t result = api.clpGetCLProtocolVersion(&versionMajor_, &versionMinor_);
    if (result != 0) return Fail("clpGetCLProtocolVersion", result);
    // A version outside the range, such as 1.3 or 2.0, only brings a warning; the session goes on.
    if (versionMajor_ != 1 || versionMinor_ > 2) {
        PrintWarning("the driver reports CLProtocol version " + std::to_string(versionMajor_) + "." +
                     std::to_string(versionMinor_) + "; hosts accept 1.0 to 1.2 only");
    }
    // Hosts ask for the parameters 1, 2, -1 and 3 before initialising.
    for (uint32_t id : {1u, 2u, 0xFFFFFFFFu, 3u}) {
        // An answer of 0 means the parameter is supported.
        if (api.clpIsParamSupported(id) == 0) supportedParams_.push_back(id);
    }

    // The driver runs in this process and so shares its environment. Close does not unset the
    // variable, so it stays for the rest of the run.
    if (options_.handleAll) SetEnvironment("ZELVARCLPROTOCOL_HANDLE_ALL", "1");
    result = api.clpInitLib(DriverLogCallback(), DriverLogThreshold());
    if (result != 0) return Fail("clpInitLib", result);
    // Set only once clpInitLib has succeeded, and before the templates are asked for: Close then
    // calls clpCloseLib even if that query fails, but not after a failed clpInitLib.
    initialised_ = true;
    return QueryTemplates();
}

int Session::QueryTemplates() {
    const DriverApi& api = driver_.api();
    std::string list;
    const int32_t result = QueryText(
        [&](char* buffer, uint32_t* size) { return api.clpGetShortDeviceIDTemplates(buffer, size); }, 2048, &list);
    if (result != 0) return Fail("clpGetShortDeviceIDTemplates", result);
    templates_ = SplitTabs(list);
    return kExitOk;
}

int Session::OpenPort() {
    ztools::PortSpec spec;
    std::string error;
    // A port text that cannot be parsed is a usage error; a port that cannot be opened returns the
    // status of its opener.
    if (!ztools::ParsePortSpec(options_.port, &spec, &error)) {
        PrintError(error);
        return kExitUsage;
    }
    int status;
    if (spec.kind == ztools::PortSpec::Kind::kSim) {
        if (options_.portFrom.empty()) {
            PrintNote("zelvar-clp: using the simulated camera (no --port given and ZELVAR_PORT not set)");
        }
        status = OpenSimPort(options_.sim, &port_, &error);
    } else if (spec.kind == ztools::PortSpec::Kind::kClSerial) {
        status = OpenClSerialPort(spec.library, spec.index, &port_, &error);
    } else {
        status = OpenOsSerialPort(spec.device, &port_, &error);
    }
    if (status != kExitOk) {
        PrintError(error);
        return status;
    }
    // The tap refers to the port and does not own it, so port_ must outlive tap_.
    tap_.reset(new TapPort(*port_));
    uint32_t rates = 0;
    // Failing to list the rates is not fatal; they are just left out of the message.
    const int32_t result = port_->GetSupportedBaudRates(&rates);
    PrintStep("port " + port_->Name() + (result == 0 ? ", rates " + DescribeRates(rates) : std::string()));
    return kExitOk;
}

int Session::Probe(bool requireSupported) {
    const DriverApi& api = driver_.api();
    // A template from the options wins over the driver's list, whose first entry is the default.
    if (!options_.deviceTemplate.empty()) {
        probeTemplate_ = options_.deviceTemplate;
    } else if (!templates_.empty()) {
        probeTemplate_ = templates_.front();
    } else {
        PrintError("the driver lists no device ID template; give one with --template");
        return kExitFailure;
    }
    PrintStep("probing with template " + probeTemplate_);
    // The record is cleared before probing because ExplainNoCamera reads the silent rates from
    // this same tap.
    tap_->ResetRateRecord();
    cookie_ = 0;
    std::vector<char> buffer(512, '\0');
    uint32_t size = static_cast<uint32_t>(buffer.size());
    int32_t result = api.clpProbeDevice(tap_.get(), probeTemplate_.c_str(), buffer.data(), &size, &cookie_,
                                        options_.timeoutMs);
    // The whole probe is run again with the larger buffer, up to 1 MiB; beyond that the error
    // stands.
    if (result == CLP_ERR_BUFFER_TOO_SMALL && size > buffer.size() && size <= 1024 * 1024) {
        buffer.assign(size, '\0');
        result = api.clpProbeDevice(tap_.get(), probeTemplate_.c_str(), buffer.data(), &size, &cookie_,
                                    options_.timeoutMs);
    }
    if (result != 0) {
        // Fail prints the error before the advice is added, and its status is kept because it may
        // be that of an interruption.
        const int exitStatus = Fail("clpProbeDevice on " + port_->Name(), result);
        if (result == CLP_ERR_BAUD_NOT_DETECTED) ExplainNoCamera();
        return exitStatus;
    }
    buffer.back() = '\0';
    // Success with an empty ID means that a camera answered but the driver does not support it.
    // deviceId_ is then not set, and Connect checks supported_ before using it.
    supported_ = size != 0 && buffer[0] != '\0';
    if (!supported_) {
        const std::string text = "the camera on " + port_->Name() +
                                 " answers but the driver does not support it (--handle-all makes it try anyway)";
        if (requireSupported) {
            PrintError(text);
            return kExitFailure;
        }
        PrintWarning(text);
        return kExitOk;
    }
    deviceId_ = buffer.data();
    char cookie[16];
    snprintf(cookie, sizeof(cookie), "0x%X", cookie_);
    PrintStep("device ID " + deviceId_ + ", cookie " + cookie);
    return kExitOk;
}

// Needs an earlier Probe, which chose the template. The ID and cookie go to locals, so the session
// keeps the ones it has.
int32_t Session::Redetect() {
    std::vector<char> buffer(1024, '\0');
    uint32_t size = static_cast<uint32_t>(buffer.size());
    uint32_t cookie = 0;
    return driver_.api().clpProbeDevice(tap_.get(), probeTemplate_.c_str(), buffer.data(), &size, &cookie,
                                        options_.timeoutMs);
}

void Session::ExplainNoCamera() const {
    // After an interruption, silence says nothing about the cable or the camera.
    if (InterruptStatus() != 0) return;
    const uint32_t silent = tap_->silentRates();
    std::string text = "no camera answered";
    if (silent != 0) text += " at " + DescribeRates(silent);
    text += " on " + port_->Name() + ": check the cable and the camera's power";
    if (options_.console.verbosity == 0) text += ", and run with -v to see each attempt";
    text += "; a camera at a rate this port cannot run stays silent";
    PrintError(text);
}

int Session::Connect() {
    if (!supported_) return kExitOk;
    // Hosts connect with the short form of the device ID: when probing used a
    // long template (FOLDER/...#library#Zelvar#RQ5), its leading fields go.
    std::string connectId = deviceId_;
    for (const std::string& shortTemplate : templates_) {
        const size_t length = shortTemplate.size();
        // The short template must be the tail of the long one and follow a '#', so that a match
        // cannot begin inside a field. With "F#lib#A#B" and "A#B" the lengths are 9 and 3, the
        // character at 5 is '#', and the device ID is cut from 6 on. This relies on the ID
        // starting with the template's own leading fields. If probing already used a short
        // template, nothing is cut.
        if (probeTemplate_.size() > length && probeTemplate_.compare(probeTemplate_.size() - length, length, shortTemplate) == 0 &&
            probeTemplate_[probeTemplate_.size() - length - 1] == '#') {
            connectId = deviceId_.substr(probeTemplate_.size() - length);
            break;
        }
    }
    PrintStep("connecting as " + connectId);
    // Null buffer and size ask for the cookie alone, which replaces the one from Probe.
    const int32_t result =
        driver_.api().clpProbeDevice(tap_.get(), connectId.c_str(), nullptr, nullptr, &cookie_, options_.timeoutMs);
    if (result != 0) return Fail("clpProbeDevice (connect)", result);
    return kExitOk;
}

int32_t Session::GetXmlIds(std::vector<std::string>* ids) {
    const DriverApi& api = driver_.api();
    std::string list;
    const int32_t result = QueryText(
        [&](char* buffer, uint32_t* size) {
            return api.clpGetXMLIDs(tap_.get(), cookie_, buffer, size, options_.timeoutMs);
        },
        2048, &list);
    // *ids changes only on success; the caller reports any failure.
    if (result == 0) *ids = SplitTabs(list);
    return result;
}

// The order matters: the driver was handed the tap, so it disconnects and closes while tap and
// port still exist, and its code is unloaded last. A second call finds nothing loaded and does
// nothing, so closing before the destructor runs is fine.
void Session::Close() {
    if (driver_.loaded()) {
        const DriverApi& api = driver_.api();
        if (initialised_) {
            api.clpDisconnect(cookie_);  // hosts call clpDisconnect(0) when they hold no cookie
            api.clpCloseLib();
        }
        initialised_ = false;
    }
    tap_.reset();
    port_.reset();
    driver_.Unload();
}

}  // namespace zclp
