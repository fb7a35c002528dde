// One host session with the driver, in the order GenICam hosts call it:
// load and check the library, clpInitLib, the device ID templates, probing
// with the chosen template, connecting with the device ID, then the work;
// at the end clpDisconnect, clpCloseLib and unloading. The sessions open in
// a process share one loading of the driver (shared_driver.h): the first
// loads and initialises it, the last closes and unloads it. One session is
// used by one thread at a time; sessions on different ports may work on
// different threads at once.
#ifndef ZELVAR_HOST_SESSION_H
#define ZELVAR_HOST_SESSION_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zelvar/host/driver.h"
#include "zelvar/host/link_rate_record.h"
#include "zelvar/host/port_tap.h"
#include "zelvar/host/shared_driver.h"
#include "zelvar/host/status.h"
#include "zelvar/common/port_choice.h"

namespace zelvar::host {

// What a session has to say while it works, for the program to show or not.
// The texts are the library's; where a program words a fact its own way
// (its options, its own name), the event carries the fact.
struct SessionEvents {
    std::function<void(const std::string&)> step;     // a step, for a verbose log
    std::function<void(const std::string&)> warning;  // worth knowing, not a failure
    // The driver the session loads, and how it was found.
    std::function<void(const DriverLocation&)> driverFound;
    // The port the session opens next (before it is opened): the simulated
    // camera too when the settings chose none.
    std::function<void(const zelvar::common::PortChoice&)> openingPort;
    std::function<void(uint32_t linkBit)> portRate;   // the rate the port runs at now
    // A camera answered that the driver does not support, and the session
    // goes on (Probe without requireSupported): the failure it would have
    // been (Status::Cause::kCameraNotSupported).
    std::function<void(const Status&)> unsupportedCamera;
    // The camera answered at found, not at left, the rate this tool last
    // left it at on this port (LinkRateRecord); at most once a session.
    std::function<void(uint32_t found, uint32_t left)> rateMoved;
    // A supported camera answered and the session is connected to it.
    std::function<void(const std::string& deviceId, const std::string& port)> connected;
};

struct SessionSettings {
    std::string library;          // the driver's path; empty: found as hosts find it
    zelvar::common::PortChoice port;  // the simulated camera unless set
    SimPortOptions sim;
    uint32_t timeoutMs = 500;
    std::string deviceTemplate;   // empty: the first template the driver lists
    // ZELVARCLPROTOCOL_HANDLE_ALL set for this session's probes: every camera
    // that answers counts as supported. false leaves the process's own.
    bool handleAll = false;
    // The driver's log callback and threshold (clpInitLib): those of the
    // session that loads the driver; a session that opens while others
    // hold it passes the same, or is refused.
    clpLogCallback logCallback = nullptr;
    int32_t logThreshold = 800;
    // Where the rate each camera is left at is recorded (LinkRateRecord);
    // empty, or rememberRate false, for no record and no rateMoved event.
    std::string rateRecordFolder;
    bool rememberRate = true;
    SessionEvents events;
};

class Session {
public:
    explicit Session(SessionSettings settings) : settings_(std::move(settings)) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { Close(); }

    Status LoadDriver();
    Status OpenPort();
    // Probes with the chosen template. A camera that answers but is not
    // supported fails when required, else gives a warning, Ok and supported() false.
    Status Probe(bool requireSupported);
    // The host's connect: a cookie-only probe with the device ID, which the
    // driver keeps as the device's ShortDeviceID.
    Status Connect();
    // The steps above in turn: up to a probed camera and, when asked, connected.
    Status Start(bool requireSupported, bool connect);
    // The XML IDs the driver lists; a failure carries the driver's result
    // as its code (also when an interruption stopped it).
    Result<std::vector<std::string>> GetXmlIds();
    // Ok for a supported camera; else the failure a command that needs one reports.
    Status RequireSupported() const;
    // After an interrupted command, before the next one on this session:
    // what the camera still sends of an answer cut short is dropped, and the
    // port passes traffic again.
    void RecoverFromInterruption();
    // Probes again with the template: the driver finds the camera's rate and
    // sets the port to it.
    Status Redetect();
    // Records the rate the port runs at as the one the camera is left at
    // (Close does it too).
    void RememberRate();
    void Close();

    // The driver's calls (all null until LoadDriver succeeded). Probes and
    // description downloads go through driver(), which hands the driver
    // this session's parameters.
    const DriverApi& api() const;
    // Valid once LoadDriver succeeded.
    const SharedDriver& driver() const { return *driver_; }
    const DriverLocation& location() const { return location_; }
    const std::vector<std::string>& templates() const { return templates_; }
    uint32_t versionMajor() const { return facts_.versionMajor; }
    uint32_t versionMinor() const { return facts_.versionMinor; }
    const std::vector<uint32_t>& supportedParams() const { return facts_.supportedParams; }
    TapPort& port() { return *tap_; }
    // Null until OpenPort succeeded.
    TapPort* openPort() { return tap_.get(); }
    const std::string& deviceId() const { return deviceId_; }
    uint32_t cookie() const { return cookie_; }
    bool supported() const { return supported_; }
    uint32_t timeout() const { return settings_.timeoutMs; }
    const SessionSettings& settings() const { return settings_; }

    // "-30209 (CLProtocol could not ...)"
    std::string Describe(int32_t code) const;
    // "what failed: code (text)", or what an interruption stopped.
    Status Failure(const std::string& what, int32_t code) const;

private:
    Status QueryTemplates();
    // After a probe found no camera: the rates tried and what to check.
    std::string NoCameraHint() const;
    // What an interrupted probe or connect reports.
    Status ProbeInterrupted() const;
    // What a step that needs the driver and the port reports before they are there.
    Status NotReady(const std::string& what) const;
    // After a probe found a supported camera: the record of the rate it was
    // left at compared with the one it answered at (rateMoved), then updated.
    void CompareWithRecord();
    void Step(const std::string& text) const {
        if (settings_.events.step) settings_.events.step(text);
    }

    SessionSettings settings_;
    std::unique_ptr<SharedDriver> driver_;  // null until LoadDriver succeeded
    DriverLocation location_;
    DriverFacts facts_;
    std::vector<std::string> templates_;
    std::unique_ptr<Port> port_;
    std::unique_ptr<TapPort> tap_;
    std::string probeTemplate_;
    std::string deviceId_;
    uint32_t cookie_ = 0;
    bool supported_ = false;
    std::unique_ptr<LinkRateRecord> record_;  // once a supported camera answered
    uint32_t remembered_ = 0;                 // the rate the record holds
};

// Splits a tab-separated list, as the driver returns templates and XML IDs.
std::vector<std::string> SplitTabs(const std::string& text);

}  // namespace zelvar::host

#endif
