// zelvar-clp: a GenICam CLProtocol host for the Zelvar driver on the command
// line. It loads the driver at run time as hosts do and drives a camera
// through it: on the simulated camera in this process, a serial device, or a
// frame grabber's Camera Link serial library.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "commands.h"
#include "console.h"
#include "genicam_commands.h"
#include "json_commands.h"
#include "link_commands.h"
#include "options.h"
#include "zelvar_version.h"
#include "platform.h"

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
    zclp::PrintError(std::string("cannot write standard output") + (reason != 0 ? ": " + std::string(strerror(reason)) : ""));
    return status == zclp::kExitOk ? zclp::kExitFailure : status;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zclp;
    Options options;
    std::string error;
    if (ParseCommandLine(argc, argv, &options, &error) != kExitOk) {
        PrintError(error + " (see zelvar-clp --help)");
        return kExitUsage;
    }
    ConfigureConsole(options.console);
    if (options.version) {
        printf("zelvar-clp %s\n", ZELVAR_VERSION_TEXT);
        return CheckStandardOutput(kExitOk);
    }
    if (options.command == "help") {
        fputs(HelpText(options.args.empty() ? std::string() : options.args[0]).c_str(), stdout);
        return CheckStandardOutput(kExitOk);
    }
    if (options.command.empty()) {
        fputs(HelpText("").c_str(), options.help ? stdout : stderr);
        return options.help ? CheckStandardOutput(kExitOk) : kExitUsage;
    }
    if (!IsCommand(options.command)) {
        PrintError("unknown command '" + options.command + "' (see zelvar-clp --help)");
        return kExitUsage;
    }
    if (options.help) {
        fputs(HelpText(options.command).c_str(), stdout);
        return CheckStandardOutput(kExitOk);
    }
    ApplyPortFromEnvironment(&options);
    if (CheckOptionsForCommand(options, &error) != kExitOk) {
        PrintError(error + " (see zelvar-clp --help)");
        return kExitUsage;
    }

    // Commands that talk to a camera stop at a frame boundary and put it back;
    // the others end at once, as any program does.
    if (CommandNeedsPort(options.command)) InstallInterruptHandler();
    const std::string& command = options.command;
    if (options.genicam.json && HasJsonForm(command)) {
        return CheckStandardOutput(RunJsonCommand(options));
    }
    int status = kExitUsage;
    if (command == "info") status = RunInfo(options);
    if (command == "errors") status = RunErrors(options);
    if (command == "probe") status = RunProbe(options);
    if (command == "xmlids") status = RunXmlIds(options);
    if (command == "xml") status = RunXml(options);
    if (command == "read") status = RunRead(options);
    if (command == "write") status = RunWrite(options);
    if (IsGenicamCommand(command)) status = RunGenicamCommand(options);
    if (command == "baud") status = RunBaud(options);
    if (command == "ports") status = RunPorts(options);
    return CheckStandardOutput(status);
}
