/*
 * Turns the command line into an Options record and holds the table from which commands are
 * recognized and help is written. Parsing only checks each option by itself and notes the
 * command-specific ones in commandOptions; whether they suit the command is decided afterwards,
 * since options may come before the command word. The environment can then supply a port, but only
 * if parsing recorded no explicit one. That step belongs between parsing and the final check,
 * which validates the chosen port and uses its source in an error text.
 */
#include "options.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "camera_setup.h"
#include "driver.h"
#include "genicam_commands.h"
#include "link_rates.h"
#include "platform.h"
#include "port_spec.h"

namespace zclp {

namespace {

// One row of the command table. Rows are filled by position, so a new or moved field means
// changing each row. The synopsis serves both the usage line and the command list, the summary
// only the list. The help text ends with its own newline, because HelpText appends the closing
// paragraph straight after it.
struct CommandInfo {
    const char* name;
    bool needsPort;
    const char* synopsis;
    const char* summary;
    const char* help;
};

// The order here is the order of the list in the general help. A word missing from this table is
// unknown to IsCommand, needs no port according to CommandNeedsPort, and gets the general help.
const CommandInfo kCommands[] = {
    {"probe", true, "probe", "device ID, cookie and link rate",
     "Probes the port for a camera and prints its device ID and cookie, and the\n"
     "link rate the camera answered at.\n"},
    {"xmlids", true, "xmlids", "the camera's XML IDs",
     "Probes, connects as hosts do and prints the camera's XML IDs, one a line.\n"},
    {"xml", true, "xml [-o FILE] [--max-baud [CODE]]", "download the XML description",
     "Probes, connects, reads the XML ID and downloads the camera's GenICam\n"
     "description as the driver delivers it (trailing comment included) to FILE,\n"
     "or to standard output. A one-line summary goes to standard error.\n"
     "\n"
     "  -o, --output FILE   write the description to FILE (- for standard output)\n"
     "  --max-baud [CODE]   download at a raised link rate: sets\n"
     "                      ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE for the download.\n"
     "                      CODE is a camera baud code (0x0F, 0x11 ... 0x17) or a\n"
     "                      rate in bit/s (230400); without it the driver picks\n"
     "                      the fastest rate camera and port share.\n"
     "  --no-cache          download even when the description cache holds the\n"
     "                      description of this XML ID (see zelvar-clp cache)\n"},
    {"read", true, "read ADDRESS COUNT [-o FILE]", "read registers (hex dump)",
     "Reads COUNT bytes from camera register ADDRESS and prints a hex dump, or\n"
     "writes the raw bytes to FILE. Numbers are decimal, or hexadecimal after 0x.\n"
     "\n"
     "  -o, --output FILE   write the raw bytes to FILE (- for standard output)\n"},
    {"write", true, "write ADDRESS HEXBYTES... [--verify]", "write registers",
     "Writes bytes to camera register ADDRESS. HEXBYTES are hex digit pairs:\n"
     "\"14\", \"0a0b0c0d\", \"0a:0b\", \"0x0a 0x0b\". A write that covers register 0x704\n"
     "switches the camera's link rate, and the driver switches the port after it.\n"
     "\n"
     "  --verify            read the bytes back and compare\n"},
    // Feature commands: the description evaluated (Linux builds).
    {"features", true, "features [--values] [CATEGORY]", "the feature tree",
     "Lists the camera's features from Root (or from CATEGORY), one a line with\n"
     "its type, as the description arranges them in categories. Features that\n"
     "are not implemented or not available now are marked and not read.\n"
     "\n"
     "  --values            the current value of each feature as well\n"},
    {"get", true, "get FEATURE... [--hex]", "read features by name",
     "Reads each FEATURE and prints 'FEATURE = VALUE': an enumeration by its\n"
     "entry name, a boolean as true or false, a float with its unit, a string as\n"
     "text, an integer in decimal.\n"
     "\n"
     "  --hex               integers in hexadecimal\n"},
    {"set", true, "set FEATURE=VALUE...", "write features by name",
     "Writes each FEATURE (an enumeration by entry name or value, a number in\n"
     "range and on its increment, a boolean as true/false or 1/0), then reads it\n"
     "back and prints it. A feature that cannot be written now, a value out of\n"
     "range or an unknown entry is refused with the reason.\n"},
    {"execute", true, "execute COMMAND", "run a command feature",
     "Executes the command feature COMMAND and, when its register can be read\n"
     "back, waits until the camera reports it done (at most 10 s).\n"},
    {"describe", true, "describe FEATURE", "a feature's documentation",
     "Prints what the description says of FEATURE: display name, tool tip,\n"
     "description, type, access mode, visibility, range, increment and unit,\n"
     "enumeration entries, the register behind it, and its selectors.\n"},
    {"save", true, "save FILE", "every writable feature to a file",
     "Writes every feature that can be read and written (commands aside) to\n"
     "FILE, one FEATURE=VALUE a line in the description's order; a feature with\n"
     "selectors gets one line per selector value, each after its selector's.\n"},
    {"load", true, "load FILE", "features from a file saved before",
     "Sets the features of FILE in its order, goes on past a value that cannot\n"
     "be set, and lists those at the end.\n"},
    {"batch", true, "batch FILE [--keep-going]", "feature commands from a file",
     "Runs the feature commands in FILE, one a line ('#' starts a comment), on\n"
     "one connection: one probe, one description. Stops at the first failure\n"
     "unless --keep-going. Commands on the command line chain with --:\n"
     "  zelvar-clp get Width -- set Gain=2 -- get ExposureTime\n"
     "\n"
     "  --keep-going        run the remaining commands after a failure\n"},
    {"cache", false, "cache list|clear", "the description cache",
     "Lists or empties the cache of downloaded descriptions, kept by XML ID in\n"
     "$XDG_CACHE_HOME/zelvar-clp (default ~/.cache/zelvar-clp; on Windows\n"
     "%LOCALAPPDATA%\\zelvar-clp). Feature commands and xml use it; --no-cache\n"
     "downloads the description again.\n"},
    {"baud", true, "baud [RATE]", "the link rate: current, fastest, switch",
     "Prints the current link rate and the fastest that camera and port share;\n"
     "with RATE (bit/s, a rate of the table 9600 ... 921600), switches camera\n"
     "and port to it as a host does: the camera's code to register 0x704, the\n"
     "port after the camera's ACK.\n"},
    {"ports", false, "ports [--probe]", "serial ports of this machine or library",
     "Lists the serial devices of this machine (/dev/ttyS* with a UART behind\n"
     "them, /dev/ttyUSB*, /dev/ttyACM*, /dev/serial/by-id/*; COMn on Windows),\n"
     "or with --port clser:LIBRARY the library's ports, or the one --port DEVICE.\n"
     "\n"
     "  --probe             probe each (100 ms timeouts) and print the device ID\n"
     "                      or why not\n"},
    {"errors", false, "errors [CODE]", "the driver's error texts",
     "Prints the driver's text for CODE (decimal, e.g. -30215), or every code\n"
     "the driver has a text for.\n"},
    {"info", false, "info", "library, protocol version, device ID templates",
     "Prints where the driver was found, its CLProtocol version, the parameters\n"
     "it supports and its device ID templates.\n"},
};

// Compares whole names, case included, so abbreviations do not match. The pointer refers to the
// static table and stays valid for the life of the program; an empty or unknown name gives null,
// which callers have to test.
const CommandInfo* FindCommand(const std::string& name) {
    for (const CommandInfo& command : kCommands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

}  // namespace

bool IsCommand(const std::string& name) { return FindCommand(name) != nullptr; }

// An unknown name gives false, the same answer as a command that works without a camera, so this
// cannot be used to tell whether a command exists.
bool CommandNeedsPort(const std::string& name) {
    const CommandInfo* command = FindCommand(name);
    return command != nullptr && command->needsPort;
}

// Accepts addresses up to and including kLastAddress. The number is parsed into a local first, so
// the caller's value is untouched when the text is not a number or lies beyond the range.
bool ParseAddress(const std::string& text, uint64_t* address) {
    uint64_t value = 0;
    if (!ztools::ParseUnsigned(text, &value) || value > kLastAddress) return false;
    *address = value;
    return true;
}

// Stops at the first bad option with kExitUsage and a text in *error; options may by then be
// partly filled. The record is added to, not reset, so the caller passes a fresh one. The command
// word is stored without being looked up, and --help does not end the parse: a wrong option after
// it is still an error.
int ParseCommandLine(int argc, char** argv, Options* options, std::string* error) {
    bool positionalOnly = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A dash followed by a digit is a number, not a group of short flags. This lets "errors
        // -30215" pass its code as an argument, while "-v" is still read as a flag.
        const bool looksNegative = arg.size() > 1 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
        // The separator stays in args so the chain can be split later: "get Width -- set Gain=2"
        // stores get as the command and Width, --, set, Gain=2 as arguments. It has to be tested
        // before the positional case, which would otherwise take it after an earlier bare "--".
        // Clearing positionalOnly makes options recognized again for the next command.
        if (arg == "--" && IsGenicamCommand(options->command)) {  // the next command on the connection
            options->args.push_back(arg);
            positionalOnly = false;
            continue;
        }
        // The first word that is not an option becomes the command and later ones its arguments. A
        // lone "-" counts as a word, and handling it and the empty string here means that the code
        // below can rely on a dash followed by at least one more character.
        if (positionalOnly || arg.empty() || arg[0] != '-' || arg == "-" || looksNegative) {
            if (options->command.empty()) {
                options->command = arg;
            } else {
                options->args.push_back(arg);
            }
            continue;
        }
        // Reached when the command so far is not a feature command that chains. Everything after
        // it is taken as a word, even if it begins with a dash.
        if (arg == "--") {
            positionalOnly = true;
            continue;
        }
        // Short flags, stackable: -vvq.
        if (arg[1] != '-' && arg != "-o") {
            // Flags take effect from left to right: -vvq raises the verbosity by two and then sets
            // quiet. An unknown letter ends the parse after the letters before it have been
            // applied. -o is kept out of this loop because it takes a value, so it cannot be
            // stacked with others.
            for (size_t k = 1; k < arg.size(); ++k) {
                switch (arg[k]) {
                    case 'v': ++options->console.verbosity; break;
                    case 'q': options->console.quiet = true; break;
                    case 'h': options->help = true; break;
                    default:
                        *error = "unknown option -" + std::string(1, arg[k]);
                        return kExitUsage;
                }
            }
            continue;
        }
        std::string name = arg, value;
        bool hasValue = false;
        // Splits at the first equals sign only, so "--output=a=b" names the file "a=b". hasValue
        // separates "--output=", which has an empty value, from "--output", which has none and may
        // take the next argument.
        const size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            hasValue = true;
        }
        // Leaves the option's value in value, from the text after the equals sign or else from the
        // next argument, moving i past it. A next argument that starts with two dashes is taken as
        // a forgotten value; a single dash is accepted, so "-o -" and "--log-level -1" work. A
        // long option can still receive a value starting with two dashes through the equals form.
        auto takeValue = [&](const char* what) -> bool {
            if (hasValue) return true;
            if (i + 1 >= argc || strncmp(argv[i + 1], "--", 2) == 0) {
                *error = name + " needs " + what;
                return false;
            }
            value = argv[++i];
            return true;
        };
        // True when the option stands alone. Otherwise it has already written the error text, so
        // callers only need to return.
        auto noValue = [&]() -> bool {
            if (hasValue) *error = name + " takes no value";
            return !hasValue;
        };

        if (name == "--help") {
            if (!noValue()) return kExitUsage;
            options->help = true;
        } else if (name == "--version") {
            if (!noValue()) return kExitUsage;
            options->version = true;
        } else if (name == "--verbose") {
            if (!noValue()) return kExitUsage;
            ++options->console.verbosity;
        } else if (name == "--quiet") {
            if (!noValue()) return kExitUsage;
            options->console.quiet = true;
        } else if (name == "--no-progress") {
            if (!noValue()) return kExitUsage;
            options->console.progress = false;
        } else if (name == "--log-level") {
            if (!takeValue("a level (300 shows every driver message)")) return kExitUsage;
            if (!ztools::ParseSignedDecimal32(value, &options->console.logLevel)) {
                *error = "--log-level: '" + value + "' is not a number";
                return kExitUsage;
            }
            options->console.haveLogLevel = true;
        } else if (name == "--port") {
            if (!takeValue("sim, a serial device or clser:LIBRARY[:INDEX]")) return kExitUsage;
            if (value.empty()) {
                *error = "--port needs sim, a serial device or clser:LIBRARY[:INDEX]";
                return kExitUsage;
            }
            options->port = value;
            // Recording where the port came from is what keeps ApplyPortFromEnvironment from
            // replacing it, even when the port given is the default "sim".
            options->portFrom = "--port";
        } else if (name == "--library") {
            if (!takeValue("the path of the driver library")) return kExitUsage;
            options->library = value;
        } else if (name == "--timeout") {
            if (!takeValue("milliseconds")) return kExitUsage;
            if (!ztools::ParseUnsigned32(value, &options->timeoutMs)) {
                *error = "--timeout: '" + value + "' is not a number of milliseconds";
                return kExitUsage;
            }
        } else if (name == "--template") {
            if (!takeValue("a device ID template")) return kExitUsage;
            options->deviceTemplate = value;
        } else if (name == "--handle-all") {
            if (!noValue()) return kExitUsage;
            options->handleAll = true;
        } else if (name == "--sim-realtime") {
            // Handled before the general --sim- branch because this setting belongs to the
            // simulated link in sim, not to the camera options that SetOption fills.
            if (!noValue()) return kExitUsage;
            options->sim.realtime = true;
            options->simOptionGiven = true;
        } else if (name.compare(0, 6, "--sim-") == 0 && zcamsim::OptionArity(name.substr(6)) >= 0) {
            // The simulator knows its options without the "sim-" part. An arity of 1 means a value
            // is required and 0 means none is allowed; a negative arity does not enter this
            // branch, so the name goes on to the tests below.
            const std::string simName = name.substr(6);
            if (zcamsim::OptionArity(simName) == 1) {
                if (!takeValue("a value")) return kExitUsage;
            } else if (!noValue()) {
                return kExitUsage;
            }
            if (!zcamsim::SetOption(&options->sim.camera, simName, value, error)) {
                // The simulator's messages name the option its own way. A text beginning "--x"
                // becomes "--sim-x", which matches what the user typed.
                if (error->compare(0, 2, "--") == 0) *error = "--sim-" + error->substr(2);
                return kExitUsage;
            }
            options->simOptionGiven = true;
        } else if (name == "--output" || arg == "-o") {
            // Restores the short spelling so that messages, including the one from takeValue, show
            // the option as it was typed. It must therefore come before takeValue.
            if (arg == "-o") name = "-o";
            if (!takeValue("a file name (- for standard output)")) return kExitUsage;
            // "--output=" reaches this point with an empty value, which takeValue accepts because
            // an equals sign was present.
            if (value.empty()) {
                *error = name + " needs a file name (- for standard output), not an empty one";
                return kExitUsage;
            }
            options->output = value;
            options->commandOptions.push_back(name);
        } else if (name == "--max-baud") {
            options->maxBaud = true;
            // Kept when no value follows, and handed over as the request for the fastest shared
            // rate.
            std::string code = "max";
            // The value is optional: the next argument is taken for it unless
            // it is an option, or the command when none came yet.
            const bool nextIsValue = !hasValue && i + 1 < argc && argv[i + 1][0] != '-' && argv[i + 1][0] != '\0' &&
                                     !(options->command.empty() && IsCommand(argv[i + 1]));
            // In "--max-baud xml" the next word is the command, so no value is taken. In "xml
            // --max-baud 230400" the command is already known and 230400 is the value. Once a
            // command has been seen, any following word that is not empty and has no leading dash
            // is read as the value, and is an error if it names no rate.
            if (hasValue || nextIsValue) {
                const std::string given = hasValue ? value : std::string(argv[++i]);
                const ztools::LinkRate* rate = nullptr;
                if (!ztools::ParseMaxBaud(given, &rate)) {
                    *error = "--max-baud: '" + given + "' is not " + ztools::MaxBaudChoices();
                    return kExitUsage;
                }
                // The code is passed on in decimal whichever way it was typed, so camera code 0x11
                // becomes "17". The link bit of the same table row is kept beside it for
                // comparison with the port's rates.
                code = std::to_string(rate->cameraCode);
                options->maxBaudLinkBit = rate->linkBit;
            }
            options->maxBaudValue = code;
            options->commandOptions.push_back("--max-baud");
        } else if (name == "--verify") {
            if (!noValue()) return kExitUsage;
            options->verify = true;
            options->commandOptions.push_back("--verify");
        } else {
            // Starts as success because ParseGenicamOption writes the status only on a usage
            // error. Its return value says whether the name was recognized, which is a separate
            // question from whether its use was right.
            int status = kExitOk;
            if (ParseGenicamOption(name, hasValue, value, options, error, &status)) {
                if (status != kExitOk) return status;
                // The helper sees one argument and cannot advance i, so a file name given as the
                // next argument is fetched here and replaces the empty one the helper stored.
                if (name == "--sim-wire-log" && !hasValue) {
                    if (!takeValue("a file name")) return kExitUsage;
                    options->sim.wireLog = value;
                }
                continue;
            }
            *error = "unknown option " + name;
            return kExitUsage;
        }
    }
    return kExitOk;
}

// Returns true for a name it recognizes, even when the use is wrong; the caller has to look at
// *status as well. On false, nothing has been changed and the caller reports the unknown option.
bool ParseGenicamOption(const std::string& name, bool hasValue, const std::string& value, Options* options,
                        std::string* error, int* status) {
    bool* flag = name == "--values"     ? &options->genicam.values
                 : name == "--hex"      ? &options->genicam.hex
                 : name == "--no-cache" ? &options->genicam.noCache
                 : name == "--keep-going" ? &options->genicam.keepGoing
                 : name == "--json"     ? &options->genicam.json
                 : name == "--probe"    ? &options->genicam.probe
                                        : nullptr;
    // These options are plain switches. "--hex=1" is recognized but sets the usage status, and the
    // caller ends the parse on it.
    if (flag != nullptr) {
        if (hasValue) {
            *error = name + " takes no value";
            *status = kExitUsage;
        }
        *flag = true;
        return true;
    }
    // Without an equals sign value is empty here, and the caller fills in the file name
    // afterwards. Marking it as a simulator option makes the later check refuse it with any port
    // other than sim.
    if (name == "--sim-wire-log") {  // the frames the simulated camera received, for tests
        options->sim.wireLog = value;
        options->simOptionGiven = true;
        return true;
    }
    return false;
}

// Run once the command and port are settled. It reports the first mismatch it finds, in the order
// of the tests, and changes nothing in options.
int CheckOptionsForCommand(const Options& options, std::string* error) {
    const std::string& command = options.command;
    // The options were recorded as typed, so both spellings of the output option are compared and
    // the message repeats the user's own. For example, --verify passes with write, while with read
    // it is refused.
    for (const std::string& option : options.commandOptions) {
        const bool output = option == "--output" || option == "-o";
        const bool fits = (output && (command == "xml" || command == "read")) ||
                          (option == "--max-baud" && command == "xml") || (option == "--verify" && command == "write");
        if (!fits) {
            *error = option + " does not apply to the " + command + " command";
            return kExitUsage;
        }
    }
    if (!CheckGenicamOptions(command, options.genicam, error)) return kExitUsage;
    ztools::PortSpec port;
    // The parsed specification is thrown away; only its validity matters here. A command that uses
    // no port is not stopped by a malformed one, which may come from the environment. ports is
    // named separately because it reads the port specification although its table row says it
    // needs no port.
    if ((CommandNeedsPort(command) || command == "ports") && !ztools::ParsePortSpec(options.port, &port, error)) {
        return kExitUsage;
    }
    // Compares the text itself, and does so for every command. When the port came from
    // ZELVAR_PORT, the message names that variable, since the user may not have typed any port.
    if (options.simOptionGiven && options.port != "sim") {
        *error = "the --sim-... options apply to --port sim only" +
                 std::string(options.portFrom == "ZELVAR_PORT" ? " (ZELVAR_PORT names " + options.port + ")" : "");
        return kExitUsage;
    }
    return kExitOk;
}

// Needs the result of ParseCommandLine: a non-empty portFrom means --port was given and wins. An
// unset or empty variable leaves the default port in place and portFrom empty.
void ApplyPortFromEnvironment(Options* options) {
    if (!options->portFrom.empty()) return;
    std::string port;
    if (GetEnvironment("ZELVAR_PORT", &port) && !port.empty()) {
        options->port = port;
        options->portFrom = "ZELVAR_PORT";
    }
}

// A known command gets its usage line and its own text. Any other name, the empty one included,
// gets the general help, so the caller need not check the name first.
std::string HelpText(const std::string& command) {
    const CommandInfo* info = FindCommand(command);
    if (info != nullptr) {
        return std::string("usage: zelvar-clp [OPTIONS] ") + info->synopsis + "\n\n" + info->help +
               "\nGeneral options: see zelvar-clp --help.\n";
    }
    std::string text =
        "usage: zelvar-clp [OPTIONS] COMMAND [ARGS]\n"
        "\n"
        "A GenICam CLProtocol host for the Zelvar driver: loads the driver library\n"
        "as hosts do and talks to a camera through it.\n"
        "\n"
        "Commands:\n";
    for (const CommandInfo& command : kCommands) {
        // Summaries start at column 40. The write row is 38 characters with its indent and gets
        // two spaces of padding; a row of 40 or more would put its summary on the next line,
        // indented to the same column.
        std::string left = std::string("  ") + command.synopsis;
        if (left.size() < 40) left.resize(40, ' ');
        else left += "\n" + std::string(40, ' ');
        text += left + command.summary + "\n";
    }
    // The platform folder name and the simulator's options are inserted from the code that defines
    // them, so those parts of the help follow their source. "sim-" is the prefix that the parser
    // strips again before it asks the simulator about an option.
    text +=
        "\n"
        "Options:\n"
        "  --port sim            the simulated camera in this process (the default\n"
        "                        without --port and ZELVAR_PORT)\n"
        "  --port DEVICE         a serial device: /dev/ttyUSB0, /dev/ttyS0, a\n"
        "                        pseudo-terminal; COM3 on Windows\n"
        "  --port clser:LIBRARY[:INDEX]\n"
        "                        port INDEX (default 0) of a frame grabber's Camera\n"
        "                        Link serial library\n"
        "  ZELVAR_PORT=PORT      in the environment: stands for --port PORT (an\n"
        "                        explicit --port wins)\n"
        "  --library PATH        the driver library; default: the one in the\n"
        "                        " +
        std::string(PlatformFolderName()) +
        " folder under each folder listed in\n"
        "                        GENICAM_CLPROTOCOL, else the one beside this program\n"
        "  --timeout MS          timeout handed to the driver (default 500)\n"
        "  --template TEXT       device ID template to probe with (default: the\n"
        "                        first the driver lists)\n"
        "  --handle-all          set ZELVARCLPROTOCOL_HANDLE_ALL: every camera that\n"
        "                        answers counts as supported\n"
        "  -v, --verbose         show the driver's messages: -v errors and warnings,\n"
        "                        -vv also information, -vvv also trace\n"
        "  --log-level N         hand N to the driver as its log threshold and show\n"
        "                        every message it passes (300: all)\n"
        "  -q, --quiet           no summary, no progress\n"
        "  --no-progress         no progress bar\n"
        "  -h, --help            this help; COMMAND --help for a command's\n"
        "  --version             the tool's version\n"
        "  --json                one JSON document on standard output (probe,\n"
        "                        xmlids, info, errors, ports, baud, get, features,\n"
        "                        describe)\n"
        "  --no-cache            download the camera's description again instead of\n"
        "                        using the cache (feature commands, xml)\n"
        "\n"
        "Simulated camera (--port sim):\n" +
        zcamsim::OptionsHelp("sim-") +
        "  --sim-realtime              pace the simulated link at its rate\n"
        "\n"
        "Exit status: 0 success; 1 the operation failed (the port cannot be opened or\n"
        "is busy or denied, no camera, a driver error, the output cannot be written);\n"
        "2 the command line is wrong; 130 and 143 after Ctrl-C and SIGTERM, with the\n"
        "camera put back at the rate it had.\n";
    return text;
}

}  // namespace zclp
