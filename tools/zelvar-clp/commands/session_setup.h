// The host library's session as the command line uses it: its settings from
// the run's options, its events on the console, and its outcomes as
// messages and exit statuses.
#ifndef ZELVAR_CLP_SESSION_SETUP_H
#define ZELVAR_CLP_SESSION_SETUP_H

#include <string>

#include "command_line.h"
#include "session.h"

namespace zclp {

SessionSettings SettingsFor(const Options& options);
// Reports a failure (its text, then its hint) and gives the exit status:
// kExitOk, kExitFailure, kExitUsage, or the interruption's.
int ReportStatus(const Status& status);
// Reports "what failed: code (text)" and gives the exit status.
int ReportFailure(const Session& session, const std::string& what, int32_t code);

}  // namespace zclp

#endif
