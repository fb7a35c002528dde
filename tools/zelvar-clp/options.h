// The command line of zelvar-clp: global options, the command and its
// arguments, and the help texts.
#ifndef ZELVAR_CLP_OPTIONS_H
#define ZELVAR_CLP_OPTIONS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "console.h"
#include "genicam_options.h"
#include "numbers.h"
#include "ports.h"

namespace zclp {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct Options {
    std::string command;            // empty: no command given
    std::vector<std::string> args;  // the command's arguments
    bool help = false;
    bool version = false;

    std::string port = "sim";       // sim, a device, or clser:LIBRARY[:INDEX]
    std::string portFrom;           // "--port", "ZELVAR_PORT", or empty: the simulated camera by default
    bool simOptionGiven = false;
    SimPortOptions sim;
    std::string library;            // --library
    uint32_t timeoutMs = 500;
    std::string deviceTemplate;     // empty: the first template the driver lists
    bool handleAll = false;
    ConsoleSettings console;

    std::string output;             // -o: xml, read
    bool maxBaud = false;           // --max-baud [CODE]: xml
    std::string maxBaudValue;       // the value handed to the driver
    uint32_t maxBaudLinkBit = 0;    // the rate asked for; 0: the fastest camera and port share
    bool verify = false;            // --verify: write
    std::vector<std::string> commandOptions;  // command-specific options given, as spelt, for checking
    GenicamOptions genicam;         // feature commands and the description cache
};

// kExitOk, or kExitUsage with *error set.
int ParseCommandLine(int argc, char** argv, Options* options, std::string* error);
// Checks that the options given suit the command; kExitUsage with *error otherwise.
int CheckOptionsForCommand(const Options& options, std::string* error);
// Without --port, the port named by ZELVAR_PORT, if set.
void ApplyPortFromEnvironment(Options* options);

// Options of the feature commands and the description cache: true when name
// is one of them (*error set and *status kExitUsage when its use is wrong).
bool ParseGenicamOption(const std::string& name, bool hasValue, const std::string& value, Options* options,
                        std::string* error, int* status);

bool IsCommand(const std::string& name);
bool CommandNeedsPort(const std::string& name);
// The general help, or the help of one command.
std::string HelpText(const std::string& command);

// Parsers for command arguments.
// A register address the driver takes: 0 to 0x7FFFFFFFFFFFFFFF.
bool ParseAddress(const std::string& text, uint64_t* address);
inline constexpr uint64_t kLastAddress = 0x7FFFFFFFFFFFFFFFull;
// A signed 32-bit code: decimal (-30215) or hexadecimal (0x...).
using ztools::ParseResultCode;
// Hex bytes, e.g. "0A0B", "0a:0b", "0x0a 0x0b" (numbers.h).
using ztools::ParseHexBytes;

}  // namespace zclp

#endif
