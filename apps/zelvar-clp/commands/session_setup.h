// The host library's session as the command line uses it: its settings from
// the run's options, its events on the console, and its outcomes as
// messages and exit statuses.
#ifndef ZELVAR_CLP_SESSION_SETUP_H
#define ZELVAR_CLP_SESSION_SETUP_H

#include <memory>
#include <string>

#include "command_line.h"
#include "zelvar/host/session.h"

#include "clp_namespace.h"

namespace zelvar::clp {

class FeatureSession;

SessionSettings SettingsFor(const Options& options);

// The session of a shell: started once (probed, and connected to a
// supported camera), then lent to every command typed; the feature
// commands' description is opened on it at the first of them and kept.
struct SharedSession {
    explicit SharedSession(SessionSettings settings) : session(std::move(settings)) {}
    Session session;
    std::shared_ptr<FeatureSession> features;  // null until a feature command opened it
};

// The session a camera command runs on: in a shell the shell's, already
// started; otherwise one of its own, started here and closed with this.
class CommandSession {
public:
    explicit CommandSession(const Options& options);
    // Up to a probed camera, and connected when asked; reports what failed
    // and gives the exit status. In a shell: only whether the camera is
    // supported, when required.
    int Start(bool requireSupported, bool connect);
    // Only the driver loaded (in a shell: already).
    int StartDriver();
    Session& session() { return *session_; }

private:
    std::unique_ptr<Session> own_;
    Session* session_;
    bool shared_;
};
// How the command line names the rule that found the driver: --library,
// GENICAM_CLPROTOCOL, installed with zelvar-clp, beside zelvar-clp.
const char* FoundText(DriverFound found);
// The status with the command line's own way out of its cause added (an
// option to give, a command to run as the folder's owner).
Status WithRemedy(Status status);
// Reports a failure (its text, then its hint, each with the command line's
// remedy for its cause) and gives the exit status: kExitOk, kExitFailure,
// kExitUsage, or the interruption's.
int ReportStatus(const Status& status);
// Reports "what failed: code (text)" and gives the exit status.
int ReportFailure(const Session& session, const std::string& what, int32_t code);

}  // namespace zelvar::clp

#endif
