/*
 * Takes one camera session from finding the driver to closing the port. Start runs the stages in
 * order (load the driver, open the port, probe, connect), and the first Status that is not ok ends
 * the chain. The driver talks to the camera through tap_, a wrapper around port_, which also
 * supplies the rates used in hints and in the rate record. Probe leaves supported_, and for a
 * supported camera deviceId_, for Connect; cookie_ goes on to GetXmlIds and Close. Failed driver
 * calls become a Status through Failure, which reports a pending interruption in place of the
 * driver's code.
 */
#include "zelvar/host/session.h"

#include "camera_setup.h"
#include "zelvar/host/result_text.h"
#include "zelvar/host/interruption.h"
#include "zelvar/host/platform.h"

namespace zelvar::host {

namespace {

// Text answers of the driver: a first call with a buffer that usually fits,
// again with the size the driver asks for.
template <typename Call>
int32_t QueryText(Call call, uint32_t firstSize, std::string* text) {
    std::vector<char> buffer(firstSize, '\0');
    uint32_t size = firstSize;
    int32_t result = call(buffer.data(), &size);
    // The second call happens only if the driver asks for more than it was given and at most 16
    // MiB; otherwise the too-small code goes back to the caller. There is no third call.
    if (result == CLP_ERR_BUFFER_TOO_SMALL && size > firstSize && size <= 16u * 1024 * 1024) {
        buffer.assign(size, '\0');
        result = call(buffer.data(), &size);
    }
    if (result == 0) {
        // Ends the text inside the buffer even if the driver filled it to the last byte, since the
        // assignment below reads up to the first NUL.
        buffer.back() = '\0';
        *text = buffer.data();
    }
    return result;
}

}  // namespace

// Empty fields are dropped, so "A\t\tB" gives A and B, and an empty text gives an empty list.
std::vector<std::string> SplitTabs(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\t', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        // When no tab is left, end is text.size(), so start becomes size + 1 and the loop ends.
        // For "A\t\tB" (size 4) start runs 0, 2, 3, 5.
        start = end + 1;
    }
    return parts;
}

// With requireSupported false, an unsupported camera still gives Ok: Probe only raises an event
// and Connect returns at once.
Status Session::Start(bool requireSupported, bool connect) {
    Status status = LoadDriver();
    if (status.ok()) status = OpenPort();
    if (status.ok()) status = Probe(requireSupported);
    if (status.ok() && connect) status = Connect();
    return status;
}

// Without a driver this returns a default-constructed table. It is static, so the reference stays
// valid and Describe can be called before LoadDriver.
const DriverApi& Session::api() const {
    static const DriverApi kNone;
    return driver_ != nullptr ? driver_->api() : kNone;
}

std::string Session::Describe(int32_t code) const { return DescribeResult(api(), port_.get(), code); }

Status Session::Failure(const std::string& what, int32_t code) const {
    // The interruption is checked before the code, because a stopped call also comes back as an
    // error and would otherwise read as a driver failure.
    if (InterruptStatus() != 0) return Status::Interrupted("interrupted: " + what + " stopped");
    std::string text = what + " failed: " + Describe(code);
    if (code == CLP_ERR_BAUD_NOT_SUPPORTED && tap_ != nullptr) {
        // The driver's text blames the camera; the port may be what cannot run the rate.
        uint32_t rates = 0;
        // Asks the port itself and adds its rates only if it answers, so a second failure here
        // doesn't replace the one being reported.
        if (tap_->inner().GetSupportedBaudRates(&rates) == 0) {
            text += "; the port " + tap_->inner().Name() + " runs " + DescribeRates(rates);
        }
    }
    return Status::Failed(text, code);
}

Status Session::LoadDriver() {
    std::vector<std::string> searched;
    if (!FindDriver(settings_.library, &location_, &searched)) {
        std::string text = "cannot find the driver " + std::string(DriverFileName()) + "; looked at:";
        for (const std::string& place : searched) text += "\n  " + place;
        text += "\nset GENICAM_CLPROTOCOL to the folder that holds " + std::string(PlatformFolderName());
        return Status::Failed(text).Because(Status::Cause::kDriverNotFound);
    }
    if (settings_.events.driverFound) settings_.events.driverFound(location_);
    Result<std::unique_ptr<SharedDriver>> shared =
        SharedDriver::Open(location_.path, settings_.logCallback, settings_.logThreshold, &facts_);
    // Checked before shared.ok() because SharedDriver::Open fills the facts before clpInitLib: the
    // warning comes even when initialising fails. Versions 1.0 to 1.2 pass, 1.3 and 2.0 warn, and
    // the session goes on either way.
    if (facts_.versionRead && (facts_.versionMajor != 1 || facts_.versionMinor > 2) && settings_.events.warning) {
        settings_.events.warning("the driver reports CLProtocol version " + std::to_string(facts_.versionMajor) + "." +
                                 std::to_string(facts_.versionMinor) + "; hosts accept 1.0 to 1.2 only");
    }
    if (!shared.ok()) return shared.status();
    // From here the session holds a share of the driver, even if QueryTemplates fails; Close or
    // destruction gives it back.
    driver_ = std::move(*shared);
    return QueryTemplates();
}

Status Session::QueryTemplates() {
    const DriverApi& api = driver_->api();
    std::string list;
    const int32_t result = QueryText(
        [&](char* buffer, uint32_t* size) { return api.clpGetShortDeviceIDTemplates(buffer, size); }, 2048, &list);
    if (result != 0) return Failure("clpGetShortDeviceIDTemplates", result);
    templates_ = SplitTabs(list);
    return Status::Ok();
}

Status Session::OpenPort() {
    using Kind = zelvar::common::PortChoice::Kind;
    const zelvar::common::PortChoice& choice = settings_.port;
    if (settings_.events.openingPort) settings_.events.openingPort(choice);
    std::string detail;
    // Stays in place as the error if no case below assigns a port.
    Result<std::unique_ptr<Port>> opened = Status::Failed("no port");
    switch (choice.kind) {
        case Kind::kSim:
            opened = OpenSimPort(settings_.sim);
            break;
        case Kind::kSerialDevice:
            opened = OpenOsSerialPort(choice.device);
            break;
        case Kind::kClSerial:
            opened = OpenClSerialPort(choice.library, choice.index, &detail);
            break;
    }
    if (!opened.ok()) return opened.status();
    port_ = std::move(*opened);
    if (!detail.empty()) Step(detail);
    // The tap refers to *port_ and doesn't own it, so port_ must outlive it; Close resets them in
    // that order.
    tap_.reset(new TapPort(*port_, settings_.events.portRate));
    uint32_t rates = 0;
    const int32_t result = port_->GetSupportedBaudRates(&rates);
    // A port that cannot tell its rates is still usable: the text merely leaves them out.
    Step("port " + port_->Name() + (result == 0 ? ", rates " + DescribeRates(rates) : std::string()));
    return Status::Ok();
}

// The answer of methods called out of order, given before they would dereference a null driver_ or
// tap_.
Status Session::NotReady(const std::string& what) const {
    return Status::BadRequest(what + " needs the driver loaded and the port open (LoadDriver, OpenPort)");
}

// Chooses the template, lets the driver detect the camera and stores what it found. The template
// from the settings wins over the driver's list, of which only the first entry is tried.
Status Session::Probe(bool requireSupported) {
    if (driver_ == nullptr || tap_ == nullptr) return NotReady("probing");
    if (!settings_.deviceTemplate.empty()) {
        probeTemplate_ = settings_.deviceTemplate;
    } else if (!templates_.empty()) {
        probeTemplate_ = templates_.front();
    } else {
        return Status::Failed("the driver lists no device ID template").Because(Status::Cause::kNoDeviceTemplate);
    }
    Step("probing with template " + probeTemplate_);
    tap_->ResetRateRecord();
    // Close passes cookie_ to clpDisconnect, where 0 stands for no cookie, so a value from an
    // earlier probe must not survive a failed one.
    cookie_ = 0;
    std::vector<char> buffer(512, '\0');
    uint32_t size = static_cast<uint32_t>(buffer.size());
    int32_t result = driver_->ProbeDevice(settings_.handleAll, tap_.get(), probeTemplate_.c_str(), buffer.data(),
                                          &size, &cookie_, settings_.timeoutMs);
    // One retry with the size the driver asks for, up to 1 MiB. The whole probe runs again, with
    // the same timeout.
    if (result == CLP_ERR_BUFFER_TOO_SMALL && size > buffer.size() && size <= 1024 * 1024) {
        buffer.assign(size, '\0');
        result = driver_->ProbeDevice(settings_.handleAll, tap_.get(), probeTemplate_.c_str(), buffer.data(), &size,
                                      &cookie_, settings_.timeoutMs);
    }
    if (result != 0 && InterruptStatus() != 0) return ProbeInterrupted();
    if (result != 0) {
        Status failed = Failure("clpProbeDevice on " + port_->Name(), result);
        // Failure may have returned an interruption that arrived after the check above; the cable
        // and power hint belongs only to a real failure.
        if (result == CLP_ERR_BAUD_NOT_DETECTED && failed.outcome == Status::Outcome::kFailed) {
            failed.hint = NoCameraHint();
            failed.cause = Status::Cause::kNoCameraAnswered;
        }
        return failed;
    }
    buffer.back() = '\0';
    // Success with an empty ID means that a camera answered but the driver doesn't support it.
    supported_ = size != 0 && buffer[0] != '\0';
    if (!supported_) {
        const Status unsupported = RequireSupported();
        if (requireSupported) return unsupported;
        if (settings_.events.unsupportedCamera) settings_.events.unsupportedCamera(unsupported);
        return Status::Ok();
    }
    deviceId_ = buffer.data();
    char cookie[16];
    snprintf(cookie, sizeof(cookie), "0x%X", cookie_);
    Step("device ID " + deviceId_ + ", cookie " + cookie);
    // Needs deviceId_, under which the rate is recorded, so it comes after the ID is stored.
    CompareWithRecord();
    return Status::Ok();
}

// Also builds the text for Probe. Without an open port, the port is named from the settings.
Status Session::RequireSupported() const {
    if (supported_) return Status::Ok();
    return Status::Failed("the camera on " +
                          (port_ != nullptr ? port_->Name() : zelvar::common::PortChoiceText(settings_.port)) +
                          " answers but the driver does not support it")
        .Because(Status::Cause::kCameraNotSupported);
}

// The cut-short answer is drained before the interruption is cleared, and the restoring mode
// covers the drain alone. The requests are cleared even when no port was opened.
void Session::RecoverFromInterruption() {
    if (tap_ != nullptr) {
        tap_->SetRestoring(true);
        tap_->DrainCutShortAnswer();
        tap_->SetRestoring(false);
        tap_->ClearInterruption();
    }
    ClearInterruptRequests();
}

void Session::CompareWithRecord() {
    // An existing record_ means the comparison was already made, so probing again in the same
    // session neither recalls nor warns twice.
    if (!settings_.rememberRate || record_ != nullptr) return;
    record_.reset(new LinkRateRecord(settings_.rateRecordFolder, settings_.port));
    const uint32_t left = record_->Recall(deviceId_);
    const uint32_t found = tap_->rate();
    // A rate of 0 means unknown on either side and raises no event. If the record says 9600 and
    // the camera is found at 115200, the event gets the found rate first, then the recorded one.
    if (left != 0 && found != 0 && left != found && settings_.events.rateMoved) settings_.events.rateMoved(found, left);
    // From now on the record holds the rate found, until the end says otherwise:
    // after a forced exit or a SIGKILL it still tells the next run what to expect.
    remembered_ = left;
    RememberRate();
}

void Session::RememberRate() {
    if (record_ == nullptr || tap_ == nullptr) return;
    const uint32_t rate = tap_->rate();
    // An unknown rate never overwrites a known one, and an unchanged rate costs no write.
    if (rate == 0 || rate == remembered_) return;
    record_->Remember(rate, deviceId_);
    remembered_ = rate;
}

// Repeats the detection with the template Probe chose, so call it after Probe. The ID and cookie
// go to locals: deviceId_ and cookie_ keep their values.
Status Session::Redetect() {
    if (driver_ == nullptr || tap_ == nullptr) return NotReady("probing");
    std::vector<char> buffer(1024, '\0');
    uint32_t size = static_cast<uint32_t>(buffer.size());
    uint32_t cookie = 0;
    const int32_t result = driver_->ProbeDevice(settings_.handleAll, tap_.get(), probeTemplate_.c_str(), buffer.data(),
                                                &size, &cookie, settings_.timeoutMs);
    return result == 0 ? Status::Ok() : Failure("clpProbeDevice", result);
}

Status Session::ProbeInterrupted() const {
    // A probe reads and never writes the baud register: whatever the
    // detection tried, the camera stays where it was.
    return Status::Interrupted("interrupted: probing " + port_->Name() + " stopped; the camera's rate unchanged");
}

std::string Session::NoCameraHint() const {
    const uint32_t silent = tap_->silentRates();
    std::string text = "no camera answered";
    if (silent != 0) text += " at " + DescribeRates(silent);
    text += " on " + port_->Name() + ": check the cable and the camera's power";
    return text + "; a camera at a rate this port cannot run stays silent";
}

Status Session::Connect() {
    if (!supported_) return Status::Ok();
    // Hosts connect with the short form of the device ID: when probing used a
    // long template (FOLDER/...#library#Zelvar#RQ5), its leading fields go.
    std::string connectId = deviceId_;
    // Looks for a listed template that ends the probing template right after a '#', so that only
    // whole fields match. With "dir#lib#Zelvar#RQ5" (18 characters) and "Zelvar#RQ5" (10), the
    // first 8 characters of the device ID are cut. This relies on the ID starting with the same
    // leading fields as the template. Probing with a short template leaves the ID whole.
    for (const std::string& shortTemplate : templates_) {
        const size_t length = shortTemplate.size();
        if (probeTemplate_.size() > length &&
            probeTemplate_.compare(probeTemplate_.size() - length, length, shortTemplate) == 0 &&
            probeTemplate_[probeTemplate_.size() - length - 1] == '#') {
            connectId = deviceId_.substr(probeTemplate_.size() - length);
            break;
        }
    }
    Step("connecting as " + connectId);
    // Null buffer and size: the ID is already known, and this call is made for the cookie, which
    // replaces the one from probing.
    const int32_t result = driver_->ProbeDevice(settings_.handleAll, tap_.get(), connectId.c_str(), nullptr, nullptr,
                                                &cookie_, settings_.timeoutMs);
    if (result != 0 && InterruptStatus() != 0) return ProbeInterrupted();
    if (result != 0) return Failure("clpProbeDevice (connect)", result);
    if (settings_.events.connected) settings_.events.connected(deviceId_, port_->Name());
    return Status::Ok();
}

Result<std::vector<std::string>> Session::GetXmlIds() {
    if (driver_ == nullptr || tap_ == nullptr) return NotReady("clpGetXMLIDs");
    const DriverApi& api = driver_->api();
    std::string list;
    const int32_t result = QueryText(
        [&](char* buffer, uint32_t* size) {
            return api.clpGetXMLIDs(tap_.get(), cookie_, buffer, size, settings_.timeoutMs);
        },
        2048, &list);
    if (result == 0) return SplitTabs(list);
    Status failed = Failure("clpGetXMLIDs", result);
    // Failure gives an interrupted Status no code, so the driver's result is set here for both
    // outcomes.
    failed.code = result;
    return failed;
}

// The order matters: the rate is read from the tap, the driver disconnects while the port still
// exists, the tap goes before the port it refers to, and the driver share goes last. A second call
// finds null pointers and does nothing.
void Session::Close() {
    RememberRate();
    record_.reset();
    // Hosts call clpDisconnect(0) when they hold no cookie.
    if (driver_ != nullptr) driver_->api().clpDisconnect(cookie_);
    tap_.reset();
    port_.reset();
    driver_.reset();  // the last session's: clpCloseLib and unloading
}

}  // namespace zelvar::host
