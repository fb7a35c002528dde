// shell, and batch -: one session for many commands read from standard
// input. The session is started once (the driver loaded, the port opened,
// the camera probed and connected) and lent to every command typed, so the
// probe's rate detection is paid once. Each command keeps its own rules for
// an interruption: on a terminal, Ctrl-C stops the running command, which
// puts back what it moved, and the session goes on; at the prompt it clears
// the line. End of input ends the session: the link back at the rate the
// session found, the port closed.
#include <stdio.h>

#include "command_support.h"
#include "console.h"
#include "feature_commands.h"
#include "zelvar/host/interruption.h"
#include "line_reader.h"
#include "zelvar/host/link_rate_owner.h"
#include "zelvar/host/platform.h"
#include "zelvar/common/safe_text.h"
#include "session_setup.h"
#include "terminal.h"

#include "clp_namespace.h"

namespace zelvar::clp {

namespace {

const char kPrompt[] = "zelvar-clp> ";

// How a session treats its commands: the shell takes every command and goes
// on after a failure; batch takes the feature commands of a batch file and
// stops at the first failure unless --keep-going.
enum class Rules { kShell, kBatch };

// Where the lines typed are kept: ZELVAR_CLP_HISTORY (empty: nowhere), else
// ~/.zelvar_clp_history.
std::string HistoryFile() {
    std::string path;
    if (GetEnvironment("ZELVAR_CLP_HISTORY", &path)) return path;
    if (GetEnvironment("HOME", &path) && !path.empty()) return path + "/.zelvar_clp_history";
    return std::string();
}

std::vector<std::string> CompletionWords() {
    std::vector<std::string> words{"exit", "quit"};
    for (const Command& command : Commands()) words.push_back(command.name);
    return words;
}

// Why a command cannot run inside this session; empty when it can.
std::string Refusal(const Options& options, const Invocation& step, Rules rules) {
    const Command& command = *step.command;
    const std::string name = command.name;
    if (name == "shell" || (name == "batch" && !step.args.empty() && step.args[0] == "-")) {
        return name + (name == "batch" ? " -" : "") + " reads standard input, which this session reads already";
    }
    if (name == "ports" && step.Has(Opt::kProbe)) {
        return "ports --probe opens each port with a session of its own; run it outside the session";
    }
    if (rules == Rules::kBatch && !command.Has(kChainable)) {
        return "'" + name + "' is not a feature command (the commands batch runs: " + CommandsWith(kChainable) +
               "; zelvar-clp shell runs every command)";
    }
    if (command.Has(kNeedsEvaluator) && !kHaveEvaluator) return EvaluatorMissingText(command);
    if (options.json && !command.Has(kJsonForm)) {
        return "--json does not apply to the " + name + " command (a JSON form: " + CommandsWith(kJsonForm) + ")";
    }
    return std::string();
}

// "--help" or "-h" among a line's words before a "--": the command's help.
bool AsksForHelp(const std::vector<std::string>& words) {
    for (size_t i = 1; i < words.size() && words[i] != "--"; ++i) {
        if (words[i] == "--help" || words[i] == "-h") return true;
    }
    return false;
}

class ShellRun {
public:
    ShellRun(const Options& options, Rules rules)
        : options_(options), rules_(rules), shared_(SettingsFor(options)) {
        options_.shared = &shared_;
    }

    int Run();

private:
    // One line: parsed, checked and run. Gives the command's exit status.
    int RunLine(const std::string& text, const std::string& origin);
    // The session's end: the link rate put back when a command left it moved.
    int Finish(int status);

    Options options_;  // the run's, with the shared session; every command gets these
    Rules rules_;
    SharedSession shared_;
    std::unique_ptr<LinkRateOwner> rate_;  // the rate the session found
};

int ShellRun::RunLine(const std::string& text, const std::string& origin) {
    std::string line = text;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    const std::vector<std::string> words = SplitCommandWords(line);
    if (words.empty()) return kExitOk;
    const std::string lead = origin.empty() ? std::string() : origin + ": ";
    const std::string session = rules_ == Rules::kShell ? "shell" : "batch -";
    if (words[0].size() > 1 && words[0][0] == '-') {
        PrintError(lead + "a line starts with a command; " + words[0] +
                   " and the other options of the whole run are given when starting the session (zelvar-clp [OPTIONS] " +
                   session + ")");
        return kExitUsage;
    }
    const Command* command = FindCommand(words[0]);
    if (command != nullptr && AsksForHelp(words)) {
        fputs(HelpText(command).c_str(), stdout);
        return kExitOk;
    }
    Invocation step;
    std::string error;
    const std::string runOptionWhere = "when starting the session (zelvar-clp [OPTIONS] " + session + ")";
    if (ParseCommandWords(words, origin, options_, &step, &error, runOptionWhere) != kExitOk) {
        if (command == nullptr) {
            error += " (help lists the commands)";
        } else if (error.find(runOptionWhere) == std::string::npos) {
            error += " (see help " + std::string(command->name) + ")";
        }
        PrintError(error);
        return kExitUsage;
    }
    const std::string refused = Refusal(options_, step, rules_);
    if (!refused.empty()) {
        PrintError(lead + refused);
        return kExitUsage;
    }
    if (std::string(step.name()) == "help") {
        Options help = options_;
        if (!step.args.empty()) {
            help.helpFor = FindCommand(step.args[0]);
            if (help.helpFor == nullptr) {
                PrintError(lead + "unknown command '" + step.args[0] + "' (help lists the commands)");
                return kExitUsage;
            }
        }
        return RunHelp(help, step);
    }
    if (step.command->Has(kChainable)) return RunFeatureChain(options_, {step});
    return step.command->run(options_, step);
}

int ShellRun::Run() {
    const bool interactive = StdinIsTerminal() && StderrIsTerminal();
    const int started = ReportStatus(shared_.session.Start(false, true));
    if (started != kExitOk) return started;
    rate_.reset(new LinkRateOwner(shared_.session));
    Session& session = shared_.session;
    if (interactive) {
        PrintNote("zelvar-clp: " +
                  (session.supported() ? zelvar::common::SafeText(session.deviceId())
                                       : std::string("a camera the driver does not support")) +
                  " on " + session.port().inner().Name() + " at " + RateText(session.port().rate()) +
                  " bit/s; " +
                  (rules_ == Rules::kShell ? std::string("help lists the commands")
                                           : std::string("feature commands, one a line") +
                                                 (options_.keepGoing ? "" : "; the first that fails ends the batch")) +
                  ", Ctrl-D ends the session");
    }
    LineReader reader(interactive, CompletionWords(), interactive ? HistoryFile() : std::string());
    int status = kExitOk;  // the shell: 1 once a command failed; batch: as a batch file's chain
    int number = 0;
    for (;;) {
        std::string line, error;
        LineReader::Result read = reader.Read(kPrompt, &line, &error);
        // An interruption that came as the line ended counts as one at the prompt.
        if (InterruptStatus() != 0) read = LineReader::Result::kInterrupted;
        if (read == LineReader::Result::kEnd) break;
        if (read == LineReader::Result::kFailed) {
            PrintError(error);
            return Finish(kExitFailure);
        }
        if (read == LineReader::Result::kInterrupted) {
            // At the prompt: Ctrl-C clears the line; SIGTERM, or any
            // interruption while commands come from a pipe, ends the session.
            if (interactive && InterruptStatus() == 130) {
                // No command ran: nothing to drain from the port, only the request to forget.
                ClearInterruptRequests();
                fputs("^C\n", stderr);
                continue;
            }
            return Finish(InterruptStatus());
        }
        ++number;
        const std::string origin = interactive ? std::string() : "line " + std::to_string(number);
        int result = kExitOk;
        if (read == LineReader::Result::kTooLong) {
            PrintError((origin.empty() ? "" : origin + ": ") + error);
            result = kExitUsage;
        } else {
            const std::vector<std::string> words = SplitCommandWords(line);
            if (words.size() == 1 && (words[0] == "exit" || words[0] == "quit")) return Finish(status);
            result = RunLine(line, origin);
        }
        // Every command's output is out before the next is read, also into a pipe.
        if (fflush(stdout) != 0 || ferror(stdout) != 0) {
            PrintError("cannot write standard output");
            return Finish(kExitFailure);
        }
        const int interrupted = InterruptStatus();
        if (interrupted != 0) {
            if (!interactive || interrupted != 130) return Finish(interrupted);
            session.RecoverFromInterruption();
            if (result == kExitOk) result = interrupted;
        }
        if (result == kExitOk) continue;
        if (rules_ == Rules::kShell) {
            status = kExitFailure;
        } else {
            if (status == kExitOk || result == kExitUsage) status = result;
            if (!options_.keepGoing) return Finish(result);
        }
    }
    if (interactive) fputs("\n", stderr);
    return Finish(status);
}

int ShellRun::Finish(int status) {
    shared_.features.reset();
    Session& session = shared_.session;
    const uint32_t found = rate_->rateBefore();
    if (session.port().rate() != found) {
        // An interruption answered already: what puts back runs again.
        session.RecoverFromInterruption();
        const std::string fate = rate_->PutBack(true);
        if (session.port().rate() == found) {
            PrintNote("zelvar-clp: session ended" + fate + ", the rate the session found");
        } else {
            PrintError("session ended" + fate);
            if (status == kExitOk) status = kExitFailure;
        }
    }
    rate_.reset();
    session.Close();
    return status;
}

}  // namespace

int RunShell(const Options& options, const Invocation& invocation) {
    if (!invocation.args.empty()) return invocation.Usage("shell takes no arguments ('" + invocation.args[0] + "' is one)");
    return ShellRun(options, Rules::kShell).Run();
}

int RunBatchFromInput(const Options& options) { return ShellRun(options, Rules::kBatch).Run(); }

}  // namespace zelvar::clp
