// One host session with the driver, in the order GenICam hosts call it:
// load and check the library, clpInitLib, the device ID templates, probing
// with the chosen template, connecting with the device ID, then the work;
// at the end clpDisconnect, clpCloseLib and unloading.
#ifndef ZELVAR_CLP_SESSION_H
#define ZELVAR_CLP_SESSION_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "driver.h"
#include "command_line.h"
#include "port_tap.h"

namespace zclp {

class Session {
public:
    explicit Session(const Options& options) : options_(options) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { Close(); }

    // Each step returns an exit status (kExitOk, kExitFailure, kExitUsage)
    // and has reported any failure itself.
    int LoadDriver();
    int OpenPort();
    // Probes with the chosen template. A camera that answers but is not
    // supported gives kExitFailure when required, else a warning and kExitOk
    // with supported() false.
    int Probe(bool requireSupported);
    // The host's connect: a cookie-only probe with the device ID, which the
    // driver keeps as the device's ShortDeviceID.
    int Connect();
    // The steps above in turn: up to a probed camera and, when asked, connected.
    int Start(bool requireSupported, bool connect);
    // The XML IDs the driver lists; gives the driver's result, unreported.
    int32_t GetXmlIds(std::vector<std::string>* ids);
    // Probes again with the template, unreported: the driver finds the
    // camera's rate and sets the port to it. Gives the driver's result.
    int32_t Redetect();
    void Close();

    const DriverApi& api() const { return driver_.api(); }
    const DriverLocation& location() const { return location_; }
    const std::vector<std::string>& templates() const { return templates_; }
    uint32_t versionMajor() const { return versionMajor_; }
    uint32_t versionMinor() const { return versionMinor_; }
    const std::vector<uint32_t>& supportedParams() const { return supportedParams_; }
    TapPort& port() { return *tap_; }
    const std::string& deviceId() const { return deviceId_; }
    uint32_t cookie() const { return cookie_; }
    bool supported() const { return supported_; }
    uint32_t timeout() const { return options_.timeoutMs; }

    // "-30209 (CLProtocol could not ...)"
    std::string Describe(int32_t code) const;
    // Reports "what failed: code (text)" and returns kExitFailure.
    int Fail(const std::string& what, int32_t code) const;

private:
    int QueryTemplates();
    // After a probe found no camera: the rates tried and what to check.
    void ExplainNoCamera() const;

    const Options& options_;
    Driver driver_;
    DriverLocation location_;
    bool initialised_ = false;
    uint32_t versionMajor_ = 0, versionMinor_ = 0;
    std::vector<uint32_t> supportedParams_;
    std::vector<std::string> templates_;
    std::unique_ptr<Port> port_;
    std::unique_ptr<TapPort> tap_;
    std::string probeTemplate_;
    std::string deviceId_;
    uint32_t cookie_ = 0;
    bool supported_ = false;
};

// Splits a tab-separated list, as the driver returns templates and XML IDs.
std::vector<std::string> SplitTabs(const std::string& text);

}  // namespace zclp

#endif
