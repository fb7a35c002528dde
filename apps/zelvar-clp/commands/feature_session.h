// The connection the feature commands share in one run: the host session,
// the owner of its link rate, the feature device on it (the description and
// its check) and the evaluator that evaluates it in zelvar-evaluator. Its
// steps send the evaluator requests and print the answers; nothing below
// them prints.
#ifndef ZELVAR_CLP_FEATURE_SESSION_H
#define ZELVAR_CLP_FEATURE_SESSION_H

#include <memory>
#include <string>

#include "command_line.h"
#include "zelvar/host/evaluator.h"
#include "zelvar/host/feature_device.h"
#include "zelvar/host/genicam_features.h"
#include "zelvar/host/link_rate_owner.h"
#include "zelvar/host/session.h"

#include "clp_namespace.h"

namespace zelvar::clp {

class FeatureSession {
public:
    // On a session of its own; with session, on that one, already started
    // (a shell's), where the description and the evaluator stay from one
    // command to the next.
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

    // The evaluator of the device, made with these limits the first time.
    Evaluator& UseEvaluator(const EvaluationLimits& limits);
    Evaluator& evaluator() { return *evaluator_; }
    // The evaluator ended a request of this chain: the step stops at once,
    // and the chain reports how it ended.
    bool ended() const { return evaluator_->ended(); }

    const Options& options() const { return options_; }
    FeatureDevice& device() { return device_; }
    const std::string& deviceId() const { return session_.deviceId(); }
    TapPort& port() { return session_.port(); }
    // Whether the description has a usable feature of that name (its type in
    // *type); reported when it has none (not when the evaluator ended).
    bool Find(const std::string& name, std::string* type = nullptr);

private:
    const Options& options_;
    std::unique_ptr<Session> own_;
    Session& session_;
    FeatureDevice device_;
    std::unique_ptr<Evaluator> evaluator_;  // ends before the device
    bool described_ = false;
    std::unique_ptr<LinkRateOwner> owner_;  // the link rate once connected
    std::string raiseTo_ = "max";
    uint32_t retries_ = 0;
};

// A line of a step's output, out at once: lines printed before the
// evaluator crashes or the tool is interrupted are all there.
void PrintLine(const std::string& line);

}  // namespace zelvar::clp

#endif
