/*
 * Turns a run's options into a host session and the session's outcomes into console messages and
 * exit statuses. SettingsFor fills in the settings and the event callbacks that print while a
 * session works. CommandSession then either creates a session from them or borrows the shell's, so
 * a command runs the same way in both cases. Starting it gives a Status, which ReportStatus
 * extends through WithRemedy, prints and maps to an exit status; driver error codes join the same
 * path through ReportFailure.
 */
#include "session_setup.h"

#include <filesystem>

#include "command_table.h"
#include "console.h"
#include "zelvar/host/description_cache.h"
#include "zelvar/host/interruption.h"
#include "zelvar/common/safe_text.h"

#include "clp_namespace.h"

namespace zelvar::clp {

namespace {

// A port name as a shell takes it back: quoted when it holds anything but
// the characters of ordinary paths.
std::string QuotedForShell(const std::string& text) {
    // An empty text is not plain either: it must come out as '' or the shell would drop the
    // argument.
    const bool plain = !text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                               "0123456789/._-:+@,=") == std::string::npos;
    if (plain) return text;
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote in the text closes the string, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

SessionSettings SettingsFor(const Options& options) {
    SessionSettings settings;
    settings.library = options.library;
    settings.port = options.port;
    settings.sim = options.sim;
    settings.timeoutMs = options.timeoutMs;
    settings.deviceTemplate = options.deviceTemplate;
    settings.handleAll = options.handleAll;
    settings.logCallback = DriverLogCallback();
    settings.logThreshold = DriverLogThreshold();
    // What the session tells may hold the camera's texts (its device ID).
    settings.events.step = [](const std::string& text) { PrintStep(zelvar::common::SafeText(text)); };
    settings.events.warning = [](const std::string& text) { PrintWarning(zelvar::common::SafeText(text)); };
    settings.events.driverFound = [](const DriverLocation& location) {
        PrintStep(zelvar::common::SafeText("driver " + location.path + " (" + FoundText(location.found) + ")"));
    };
    // With a port source recorded the callback stays unset, so the note appears only when the
    // simulated camera was picked by default.
    if (options.portFrom.empty()) {
        settings.events.openingPort = [](const zelvar::common::PortChoice& port) {
            if (port.kind == zelvar::common::PortChoice::Kind::kSim) {
                PrintNote("zelvar-clp: using the simulated camera (no --port given and ZELVAR_PORT not set)");
            }
        };
    }
    settings.events.unsupportedCamera = [](const Status& status) {
        PrintWarning(zelvar::common::SafeText(WithRemedy(status).text));
    };
    settings.events.portRate = NotePortRate;
    const std::string folder = DescriptionCacheFolder();
    // Without a cache folder rateRecordFolder keeps its default value.
    if (!folder.empty()) settings.rateRecordFolder = (std::filesystem::path(folder) / "link-rates").string();
    // The suggested command repeats --port only if the port came from that option.
    const std::string port = options.portFrom == "--port" ? "--port " + QuotedForShell(options.portText) + " " : "";
    // port is captured by value because the callback runs after SettingsFor has returned. For a
    // rate left at 115200 on --port /dev/ttyS0, the note suggests `zelvar-clp --port /dev/ttyS0
    // baud 115200`.
    settings.events.rateMoved = [port](uint32_t found, uint32_t left) {
        const std::string rate = std::to_string(BitsPerSecondOf(left));
        PrintNote("zelvar-clp: note: the camera answered at " + std::to_string(BitsPerSecondOf(found)) +
                  " bit/s, not " + rate + " as zelvar-clp left it; `zelvar-clp " + zelvar::common::SafeText(port) +
                  "baud " + rate + "` sets it back");
    };
    // Feature commands print values only: the camera and its port go to
    // standard error, as the summaries of read and xml name them.
    const bool features = !options.commands.empty() && (options.commands.front().command->Has(kChainable) ||
                                                         options.commands.front().command->Has(kRunsCommands));
    // Decided by the first command of the run alone, with an empty list counting as no feature
    // command.
    if (features) {
        settings.events.connected = [](const std::string& deviceId, const std::string& portName) {
            PrintNote("zelvar-clp: " + zelvar::common::SafeText(deviceId) + " on " + portName);
        };
    }
    return settings;
}

// Only picks or creates the session; nothing is started until Start or StartDriver. In a shell
// own_ stays null and session_ points into options.shared, which must therefore outlive this
// object.
CommandSession::CommandSession(const Options& options) : shared_(options.shared != nullptr) {
    if (shared_) {
        session_ = &options.shared->session;
    } else {
        own_.reset(new Session(SettingsFor(options)));
        session_ = own_.get();
    }
}

// In a shell connect is ignored, since the shared session was brought up before it was lent.
int CommandSession::Start(bool requireSupported, bool connect) {
    if (!shared_) return ReportStatus(session_->Start(requireSupported, connect));
    return requireSupported ? ReportStatus(session_->RequireSupported()) : kExitOk;
}

int CommandSession::StartDriver() { return shared_ ? kExitOk : ReportStatus(session_->LoadDriver()); }

// The switch has no default, so compilers that check enum switches can point out a rule added
// without a name; the empty string covers values outside the enum.
const char* FoundText(DriverFound found) {
    switch (found) {
        case DriverFound::kGivenPath: return "--library";
        case DriverFound::kListedFolder: return "GENICAM_CLPROTOCOL";
        case DriverFound::kInstalled: return "installed with zelvar-clp";
        case DriverFound::kBeside: return "beside zelvar-clp";
    }
    return "";
}

// Works on its own copy, so the caller's status keeps the library's wording. Some causes extend
// the text, others the hint, and a cause of kNone passes through unchanged.
Status WithRemedy(Status status) {
    using Cause = Status::Cause;
    // The last clause of the library's hint after a probe no camera answered.
    static const std::string kSilentClause = "; a camera at a rate this port cannot run stays silent";
    switch (status.cause) {
        case Cause::kNone:
            break;
        case Cause::kDriverNotFound:
            status.text += ", or give --library PATH";
            break;
        case Cause::kNoDeviceTemplate:
            status.text += "; give one with --template";
            break;
        case Cause::kCameraNotSupported:
            status.text += " (--handle-all makes it try anyway)";
            break;
        case Cause::kNoCameraAnswered: {
            // Wraps to a huge value when the hint is shorter than the clause; the size test in the
            // condition comes before compare, so at is used only when it is valid.
            const size_t at = status.hint.size() - kSilentClause.size();
            if (Console().verbosity == 0 && status.hint.size() >= kSilentClause.size() &&
                status.hint.compare(at, kSilentClause.size(), kSilentClause) == 0) {
                // Inserted ahead of the closing clause so the sentence still reads on, and only at
                // verbosity 0, where the attempts are not already shown.
                status.hint.insert(at, ", and run with -v to see each attempt");
            }
            break;
        }
        case Cause::kLinkTargetNotFound:
            status.text += "; give --library PATH";
            break;
        case Cause::kNoFolderChosen:
            status.text += ": give --into FOLDER, the first folder hosts read";
            break;
        case Cause::kFolderOwnerNeeded:
            status.hint += " (sudo zelvar-clp install-driver ...)";
            break;
        case Cause::kNotOnThisPlatform:
            // Replaces the text instead of adding to it, as the whole command does not apply on
            // this platform.
            status.text = "install-driver links the driver on Linux; on Windows, install.cmd places it into the "
                          "first folder GENICAM_CLPROTOCOL lists";
            break;
    }
    return status;
}

int ReportStatus(const Status& given) {
    const Status status = WithRemedy(given);
    switch (status.outcome) {
        case Status::Outcome::kOk:
            return kExitOk;
        case Status::Outcome::kInterrupted:
            PrintError(status.text);
            // Falls back to kExitFailure if no interruption is recorded, so an interrupted outcome
            // never ends with a status of 0.
            return InterruptStatus() != 0 ? InterruptStatus() : kExitFailure;
        case Status::Outcome::kBadRequest:
            PrintError(status.text);
            return kExitUsage;
        case Status::Outcome::kFailed:
            break;
    }
    PrintError(status.text);
    // The hint is printed for kFailed only; the interrupted and bad-request outcomes return above
    // with their text alone.
    if (!status.hint.empty()) PrintError(status.hint);
    return kExitFailure;
}

int ReportFailure(const Session& session, const std::string& what, int32_t code) {
    return ReportStatus(session.Failure(what, code));
}

}  // namespace zelvar::clp
