// zelvar-clp: a GenICam CLProtocol host for the Zelvar driver on the command
// line. It loads the driver at run time as hosts do and drives a camera
// through it: on the simulated camera in this process, a serial device, or a
// frame grabber's Camera Link serial library.
#include <stdio.h>

#include "commands.h"
#include "console.h"
#include "genicam_commands.h"
#include "json_commands.h"
#include "link_commands.h"
#include "options.h"
#include "zelvar_version.h"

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
        return kExitOk;
    }
    if (options.command == "help") {
        fputs(HelpText(options.args.empty() ? std::string() : options.args[0]).c_str(), stdout);
        return kExitOk;
    }
    if (options.command.empty()) {
        fputs(HelpText("").c_str(), options.help ? stdout : stderr);
        return options.help ? kExitOk : kExitUsage;
    }
    if (!IsCommand(options.command)) {
        PrintError("unknown command '" + options.command + "' (see zelvar-clp --help)");
        return kExitUsage;
    }
    if (options.help) {
        fputs(HelpText(options.command).c_str(), stdout);
        return kExitOk;
    }
    if (CheckOptionsForCommand(options, &error) != kExitOk) {
        PrintError(error + " (see zelvar-clp --help)");
        return kExitUsage;
    }

    const std::string& command = options.command;
    if (options.genicam.json && HasJsonForm(command)) {
        const int status = RunJsonCommand(options);
        fflush(stdout);
        return status;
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
    fflush(stdout);
    return status;
}
