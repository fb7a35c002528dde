// zelvar-clp: a GenICam CLProtocol host for the Zelvar driver on the command
// line. It loads the driver at run time as hosts do and drives a camera
// through it: on the simulated camera in this process, a serial device, or a
// frame grabber's Camera Link serial library.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "command_line.h"
#include "command_support.h"
#include "console.h"
#include "feature_commands.h"
#include "zelvar_version.h"
#include "interrupt.h"
#include "zelvar/host/platform.h"

namespace {

// Every command's output is checked: a write that failed (a full disk,
// /dev/full, a closed pipe) is a failure of the command.
int CheckStandardOutput(int status) {
    // A write that failed while the buffer filled left its reason in errno;
    // the final flush gives its own when it is the one that fails.
    const int earlier = errno;
    errno = 0;
    if (fflush(stdout) == 0 && ferror(stdout) == 0) return status;
    const int reason = errno != 0 ? errno : earlier;
    zelvar::clp::PrintError(std::string("cannot write standard output") + (reason != 0 ? ": " + std::string(strerror(reason)) : ""));
    return status == zelvar::clp::kExitOk ? zelvar::clp::kExitFailure : status;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zelvar::clp;
    Options options;
    std::string error;
    if (ParseCommandLine(argc, argv, &options, &error) != kExitOk) {
        const std::string help = options.wrongCommand != nullptr ? std::string(options.wrongCommand->name) + " --help" : "--help";
        PrintError(error + " (see zelvar-clp " + help + ")");
        return kExitUsage;
    }
    ConfigureConsole(options.console);
    if (options.version) {
        printf("zelvar-clp %s\n", ZELVAR_VERSION_TEXT);
        return CheckStandardOutput(kExitOk);
    }
    if (options.help) {
        fputs(HelpText(options.helpFor).c_str(), stdout);
        return CheckStandardOutput(kExitOk);
    }
    if (options.commands.empty()) {
        fputs(HelpText(nullptr).c_str(), stderr);
        return kExitUsage;
    }
    ApplyPortFromEnvironment(&options);
    if (CheckCommandLine(options, &error) != kExitOk) {
        PrintError(error + " (see zelvar-clp --help)");
        return kExitUsage;
    }
    const Invocation& first = options.commands.front();
    const Command& command = *first.command;
    if (command.Has(kNeedsEvaluator) && !kHaveEvaluator) {
        PrintError(EvaluatorMissingText(command));
        return kExitUsage;
    }
    // Commands that talk to a camera stop at a frame boundary and put it back;
    // the others end at once, as any program does.
    if (command.Has(kNeedsPort)) InstallInterruptHandler();
    const auto started = std::chrono::steady_clock::now();
    const int status = command.Has(kChainable) ? RunFeatureChain(options, options.commands) : command.run(options, first);
    // An interruption's own line says what was done: no time after it.
    if (options.time && status != 130 && status != 143) ReportTime(command.Has(kChainable) || command.Has(kRunsCommands) ? "the run" : command.name, started);
    return CheckStandardOutput(status);
}
