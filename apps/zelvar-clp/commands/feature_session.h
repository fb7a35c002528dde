// The connection the feature commands share in one run: the host session,
// the owner of its link rate, and the feature device on it. Its steps print;
// the device below them does not.
#ifndef ZELVAR_CLP_FEATURE_SESSION_H
#define ZELVAR_CLP_FEATURE_SESSION_H

#include <memory>
#include <string>

#include "command_line.h"
#include "zelvar/host/feature_device.h"
#include "zelvar/host/genicam_features.h"
#include "zelvar/host/link_rate_owner.h"
#include "zelvar/host/session.h"

#include "clp_namespace.h"

namespace zelvar::clp {

class FeatureSession {
public:
    // On a session of its own; with session, on that one, already started
    // (a shell's), where the description stays open from one Open to the next.
    explicit FeatureSession(const Options& options, Session* session = nullptr);

    // The rate an uncached description is downloaded at (FeatureDeviceSettings::raiseTo).
    void SetRaiseTo(const std::string& raiseTo) { raiseTo_ = raiseTo; }
    // Its tries after one that a noisy line spoiled (FeatureDeviceSettings::retries).
    void SetRetries(uint32_t retries) { retries_ = retries; }
    // Connects and opens the device (once); reports what failed and gives
    // the exit status. The link rate's owner is the rate from here on.
    int Open();
    bool described() const { return described_; }
    // After an interruption: the camera back at the rate it had once
    // connected; the interruption's status.
    int FinishInterrupted();

    const Options& options() const { return options_; }
    FeatureDevice& device() { return device_; }
    const std::string& deviceId() const { return session_.deviceId(); }
    TapPort& port() { return session_.port(); }
    // The feature of that name; null, reported, when there is none.
    Feature Find(const std::string& name);

private:
    const Options& options_;
    std::unique_ptr<Session> own_;
    Session& session_;
    FeatureDevice device_;
    bool described_ = false;
    std::unique_ptr<LinkRateOwner> owner_;  // the link rate once connected
    std::string raiseTo_ = "max";
    uint32_t retries_ = 0;
};

}  // namespace zelvar::clp

#endif
