#include "feature_commands.h"

#include <stdio.h>

#include <chrono>
#include <string>
#include <vector>

#include "command_support.h"
#include "commands.h"
#include "console.h"
#include "feature_session.h"
#include "zelvar/host/interruption.h"
#include "session_setup.h"
#include "zelvar/common/safe_text.h"

#include "clp_namespace.h"

namespace zelvar::clp {

FeatureSession::FeatureSession(const Options& options, Session* session)
    : options_(options),
      own_(session == nullptr ? new Session(SettingsFor(options)) : nullptr),
      session_(session != nullptr ? *session : *own_),
      device_(session_) {}

Evaluator& FeatureSession::UseEvaluator(const EvaluationLimits& limits) {
    if (!evaluator_) {
        EvaluatorSettings settings;
        settings.limits = limits;
        evaluator_.reset(new Evaluator(device_, settings));
    }
    return *evaluator_;
}

void PrintLine(const std::string& line) {
    fputs(line.c_str(), stdout);
    fflush(stdout);
}

int FeatureSession::Open() {
    const int status = ReportStatus(own_ ? session_.Start(true, true) : session_.RequireSupported());
    if (status != kExitOk) return status;
    owner_.reset(new LinkRateOwner(session_));
    if (described_) return kExitOk;
    DownloadBar bar;
    FeatureDeviceSettings settings;
    settings.noCache = options_.noCache;
    settings.startEvaluator = false;  // in zelvar-evaluator (RunFeatureChain)
    settings.raiseTo = raiseTo_;
    settings.retries = retries_;
    settings.rateOwner = owner_.get();
    settings.retrying = NoteRetry;
    settings.step = [](const std::string& text) { PrintStep(zelvar::common::SafeText(text)); };  // with XML IDs
    settings.warning = [](const std::string& text) { PrintWarning(zelvar::common::SafeText(text)); };
    settings.downloadProgress = [&](uint64_t done, uint64_t total) { bar.Progress(done, total); };
    settings.downloadEnded = [&](bool completed) { bar.Finish(completed); };
    const Status opened = device_.Open(settings);
    if (opened.outcome == Status::Outcome::kInterrupted && InterruptStatus() != 0) return InterruptStatus();
    described_ = opened.ok();
    return ReportStatus(opened);
}

int FeatureSession::FinishInterrupted() {
    if (!owner_) return InterruptStatus();  // not connected yet: nothing changed
    return zelvar::clp::FinishInterrupted(*owner_,
                                   device_.rateMayHaveMoved() || session_.port().rate() != owner_->rateBefore(), "");
}

bool FeatureSession::Find(const std::string& name, std::string* type) {
    const Result<std::string> found = evaluator_->Find(name);
    if (found.ok()) {
        if (type != nullptr) *type = *found;
        return true;
    }
    if (evaluator_->ended()) return false;
    if (IsDirectRegisterName(name)) {
        PrintError(zelvar::common::SafeText(name) + " is a register, not a feature: get, set and describe take it");
    } else if (!device_.Unusable(name).empty()) {
        PrintError(MissingFeatureText(device_, name));
    } else {
        PrintError(NoFeatureText(name) + " (zelvar-clp features lists them)");
    }
    return false;
}

namespace {

// The evaluator ended the chain: how, and the interruption's end when one caused it.
int ReportEnd(FeatureSession& session) {
    PrintError(zelvar::common::SafeText(session.evaluator().end().text));
    return InterruptStatus() != 0 ? session.FinishInterrupted() : kExitFailure;
}

// The chain's steps in turn, each sending its requests to the evaluator.
int RunSteps(FeatureSession& session, const Options& options, const std::vector<Invocation>& steps) {
    int worst = kExitOk;
    for (const Invocation& step : steps) {
        const auto started = std::chrono::steady_clock::now();
        const int status = step.command->step(session, step);
        // A crash, a hang or a broken protocol ends the chain, --keep-going or not.
        if (session.ended()) return ReportEnd(session);
        // Stopped at a frame: no further step; what the step moved is put back.
        if (InterruptStatus() != 0) return session.FinishInterrupted();
        // --time: a chain's step, "FILE:LINE: get took N ms" for a batch line.
        if (options.time) ReportTime((step.origin.empty() ? "" : step.origin + ": ") + step.name(), started);
        if (status != kExitOk) {
            if (worst == kExitOk || status == kExitUsage) worst = status;
            if (!options.keepGoing) return status;
        }
        fflush(stdout);
    }
    return worst;
}

}  // namespace

// The rate of the download from --max-baud and --camera-rate of the chain's
// commands (and a batch's own); false with *error when they disagree.
// By default the fastest rate, except on the in-process simulated camera
// without --sim-realtime: its link takes no time, and the raise would add the
// driver's settling pauses.
bool DownloadRate(const Options& options, const std::vector<const Invocation*>& invocations, std::string* raiseTo,
                  std::string* error) {
    bool chosen = false;
    for (const Invocation* invocation : invocations) {
        const bool camera = invocation->Has(Opt::kCameraRate), raise = invocation->Has(Opt::kMaxBaud);
        if (!camera && !raise) continue;
        if (camera && raise) {
            *error = "--max-baud and --camera-rate exclude each other";
            return false;
        }
        std::string value;
        uint32_t linkBit = 0;
        if (raise) {
            value = "max";
            if (!invocation->Value(Opt::kMaxBaud).empty()) ParseMaxBaud(invocation->Value(Opt::kMaxBaud), &value, &linkBit);
        }
        if (chosen && value != *raiseTo) {
            *error = "the commands ask for different download rates (--max-baud, --camera-rate); the description is "
                     "downloaded once for all of them";
            return false;
        }
        *raiseTo = value;
        chosen = true;
    }
    if (!chosen) {
        const SessionSettings settings = SettingsFor(options);
        *raiseTo = settings.port.kind == zelvar::common::PortChoice::Kind::kSim && !settings.sim.realtime ? "" : "max";
    }
    return true;
}

int RunFeatureChain(const Options& options, const std::vector<Invocation>& steps, const Invocation* batch) {
    const auto started = std::chrono::steady_clock::now();
    std::vector<const Invocation*> invocations;
    if (batch != nullptr) invocations.push_back(batch);
    for (const Invocation& step : steps) invocations.push_back(&step);
    std::string raiseTo, rateError;
    if (!DownloadRate(options, invocations, &raiseTo, &rateError)) {
        PrintError(rateError);
        return kExitUsage;
    }
    uint32_t retries = 0;
    if (!DownloadRetries(invocations, &retries, &rateError)) {
        PrintError(rateError);
        return kExitUsage;
    }
    std::string limitError;
    const EvaluationLimits limits = EvaluationLimitsFromEnvironment(&limitError);
    if (!limitError.empty()) {
        PrintError(limitError);
        return kExitUsage;
    }
    // One probe, one connection, one description for every step; in a
    // shell, for every command typed.
    std::shared_ptr<FeatureSession> kept;
    if (options.shared != nullptr) {
        if (!options.shared->features) {
            options.shared->features = std::make_shared<FeatureSession>(options, &options.shared->session);
        }
        kept = options.shared->features;
    } else {
        kept = std::make_shared<FeatureSession>(options);
    }
    FeatureSession& session = *kept;
    if (!session.described()) {
        session.SetRaiseTo(raiseTo);
        session.SetRetries(retries);
    }
    const int opened = session.Open();
    if (InterruptStatus() != 0) return session.FinishInterrupted();
    if (opened != kExitOk) return opened;
    if (options.time) ReportTime("connecting and the description", started);
    struct WireSummary {  // what this run moved on the serial line, for -vv
        FeatureSession& session;
        ~WireSummary() {
            PrintStep("wire: " + std::to_string(session.port().bytesWritten()) + " bytes written, " +
                      std::to_string(session.port().bytesRead()) + " bytes read");
        }
    } summary{session};
    // The evaluation runs in zelvar-evaluator: a trap or a hang there ends
    // the chain, not the process that holds the port and the link rate. In a
    // shell it stays from one command to the next; the reads it keeps are
    // this chain's only.
    Evaluator& evaluator = session.UseEvaluator(limits);
    evaluator.BeginUnit();
    const Status began = evaluator.Start();
    if (evaluator.ended()) return ReportEnd(session);
    if (!began.ok()) {
        const int status = ReportStatus(began);
        return InterruptStatus() != 0 ? session.FinishInterrupted() : status;
    }
    return RunSteps(session, options, steps);
}

}  // namespace zelvar::clp
