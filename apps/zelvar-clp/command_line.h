// The command line of zelvar-clp: the options of the whole run, then one
// command, or several chained with --, each with its own arguments and
// options (see command_table.h).
#ifndef ZELVAR_CLP_COMMAND_LINE_H
#define ZELVAR_CLP_COMMAND_LINE_H

#include <stdint.h>

#include <chrono>
#include <string>
#include <vector>

#include "command_table.h"
#include "console.h"
#include "zelvar/common/numbers.h"
#include "zelvar/common/port_choice.h"
#include "zelvar/host/port.h"

#include "clp_namespace.h"

namespace zelvar::clp {

struct SharedSession;

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// The options of the whole run. They stand before the first command; those
// that were accepted after a command before (--json, --port, -v, ...) still
// are, and still apply to the whole run.
struct Options {
    std::vector<Invocation> commands;  // empty: no command given
    bool help = false;                 // -h, --help: the help of the command before it, or the general help
    const Command* helpFor = nullptr;
    const Command* wrongCommand = nullptr;  // after a wrong command line: the command it was wrong for
    bool version = false;

    std::string portText = "sim";   // the port as given: sim, a device, or clser:LIBRARY[:INDEX]
    std::string portFrom;           // "--port", "ZELVAR_PORT", or empty: the simulated camera by default
    // portText read once (ApplyPortFromEnvironment); portError says why it
    // names no port, which commands that need one report.
    zelvar::common::PortChoice port;
    std::string portError;
    bool simOptionGiven = false;
    SimPortOptions sim;
    std::string library;            // --library
    uint32_t timeoutMs = 500;
    std::string deviceTemplate;     // empty: the first template the driver lists
    bool handleAll = false;
    ConsoleSettings console;

    bool json = false;       // --json: one JSON document per command on standard output
    bool noCache = false;    // --no-cache: download the description, neither read nor fill the cache
    bool keepGoing = false;  // --keep-going: run the remaining commands after a failure
    bool time = false;       // -t, --time: each command's time on standard error

    // Inside a shell: the session every command typed runs on (session_setup.h).
    SharedSession* shared = nullptr;
};

// --time: "zelvar-clp: WHAT took N ms" on standard error, the time since
// started (also with -q, which quiets summaries: the times were asked for).
void ReportTime(const std::string& what, std::chrono::steady_clock::time_point started);

// kExitOk, or kExitUsage with *error set.
int ParseCommandLine(int argc, char** argv, Options* options, std::string* error);
// One command from the words of a batch file's line (origin "FILE:LINE"):
// exactly one chainable command with its own options; kExitUsage with
// *error (naming origin) otherwise.
// The words of a batch file's or a shell's line, split at blanks.
std::vector<std::string> SplitCommandWords(const std::string& text);
// runOptionWhere: where an option of the whole run belongs instead.
int ParseCommandWords(const std::vector<std::string>& words, const std::string& origin, const Options& options,
                      Invocation* invocation, std::string* error,
                      const std::string& runOptionWhere = "on the command line, before the command");
// Checks what the run's options and commands ask for together (chaining,
// --json, --no-cache, --keep-going, the --sim-... options).
int CheckCommandLine(const Options& options, std::string* error);
// Without --port, the port named by ZELVAR_PORT, if set; then the port's
// text read into options->port, the one place it is parsed.
void ApplyPortFromEnvironment(Options* options);
// The help lines of the run's options.
std::string GlobalOptionsHelp();

// --max-baud CODE: a camera baud code of the table, or the rate of one in
// bit/s. *code is the code as the driver's environment variable takes it,
// *linkBit the rate asked for.
bool ParseMaxBaud(const std::string& text, std::string* code, uint32_t* linkBit);
bool CheckMaxBaud(const std::string& option, const std::string& text, std::string* error);

// Parsers for command arguments.
// A register address the driver takes: 0 to 0x7FFFFFFFFFFFFFFF.
bool ParseAddress(const std::string& text, uint64_t* address);
inline constexpr uint64_t kLastAddress = 0x7FFFFFFFFFFFFFFFull;
// A signed 32-bit code: decimal (-30215) or hexadecimal (0x...).
using zelvar::common::ParseResultCode;
// Hex bytes, e.g. "0A0B", "0a:0b", "0x0a 0x0b" (numbers.h).
using zelvar::common::ParseHexBytes;

// The help command.
int RunHelp(const Options& options, const Invocation& invocation);

}  // namespace zelvar::clp

#endif
