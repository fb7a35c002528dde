/*
 * Joins the command line to the session library: options become SessionSettings, CommandSession
 * either borrows the run's shared session or owns a new one, and each Status becomes messages and
 * an exit status.
 */
#include "session_setup.h"

#include "console.h"
#include "interruption.h"
#include "safe_text.h"

namespace zclp {

SessionSettings SettingsFor(const Options& options) {
    SessionSettings settings;
    settings.library = options.library;
    settings.port = options.port;
    // An empty portFrom means that the port is the default one, not a choice.
    settings.portChosen = !options.portFrom.empty();
    settings.sim = options.sim;
    settings.timeoutMs = options.timeoutMs;
    settings.deviceTemplate = options.deviceTemplate;
    settings.handleAll = options.handleAll;
    settings.logCallback = DriverLogCallback();
    settings.logThreshold = DriverLogThreshold();
    if (options.console.verbosity == 0) settings.verboseHint = ", and run with -v to see each attempt";
    // What the session tells may hold the camera's texts (its device ID).
    settings.events.step = [](const std::string& text) { PrintStep(zelvar_tools::SafeText(text)); };
    settings.events.note = [](const std::string& text) { PrintNote(zelvar_tools::SafeText(text)); };
    settings.events.warning = [](const std::string& text) { PrintWarning(zelvar_tools::SafeText(text)); };
    settings.events.portRate = NotePortRate;
    return settings;
}

// session_ points at the session in use either way; own_ is filled only when there is no shared
// one, so a shared session is never destroyed from here.
CommandSession::CommandSession(const Options& options) : shared_(options.shared != nullptr) {
    if (shared_) {
        session_ = &options.shared->session;
    } else {
        own_.reset(new Session(SettingsFor(options)));
        session_ = own_.get();
    }
}

// A shared session is not started again, and connect has no effect on it; only the check for a
// supported camera is still made when asked for.
int CommandSession::Start(bool requireSupported, bool connect) {
    if (!shared_) return ReportStatus(session_->Start(requireSupported, connect));
    return requireSupported ? ReportStatus(session_->RequireSupported()) : kExitOk;
}

int CommandSession::StartDriver() { return shared_ ? kExitOk : ReportStatus(session_->LoadDriver()); }

int ReportStatus(const Status& status) {
    switch (status.outcome) {
        case Status::Outcome::kOk:
            return kExitOk;
        case Status::Outcome::kInterrupted:
            PrintError(status.text);
            // InterruptStatus() can be 0 here, and returning that would report success, so
            // kExitFailure takes its place.
            return InterruptStatus() != 0 ? InterruptStatus() : kExitFailure;
        case Status::Outcome::kBadRequest:
            PrintError(status.text);
            return kExitUsage;
        // Leaves the switch for the general failure path below, the only one that also prints the
        // hint.
        case Status::Outcome::kFailed:
            break;
    }
    PrintError(status.text);
    if (!status.hint.empty()) PrintError(status.hint);
    return kExitFailure;
}

int ReportFailure(const Session& session, const std::string& what, int32_t code) {
    return ReportStatus(session.Failure(what, code));
}

}  // namespace zclp
