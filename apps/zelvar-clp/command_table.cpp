/*
 * Defines the commands as one table and answers questions about it: lookup by name, which commands
 * have a flag, and the help of one command or of all. The parser finds a row with FindCommand and
 * an option in it with FindOption, runs the option's check function on the value and keeps a
 * pointer to the row in the Invocation, which works because the table does not change once built.
 * Flags drive the rest: the checks of the command line, the options added to rows, the lists in
 * error messages and the notes in HelpText. A new command is therefore a new row with the right
 * flags.
 */
#include "command_table.h"

#include "camera_setup.h"
#include "command_line.h"
#include "commands.h"
#include "console.h"
#include "zelvar/host/driver.h"
#include "feature_commands.h"
#include "link_commands.h"
#include "zelvar/common/numbers.h"

#include "clp_namespace.h"

namespace zelvar::clp {

namespace {

using Value = CommandOption::Value;

// Needed because '--output=' reaches the check with an empty value, which TakeValue accepts.
// Nothing is opened here: whether the file can be written shows only when the command runs. "-"
// passes like any other name.
bool CheckFileName(const std::string& option, const std::string& value, std::string* error) {
    if (!value.empty()) return true;
    *error = option + " needs a file name (- for standard output), not an empty one";
    return false;
}

// Tests only that there is a name, as '--into=' has none. Whether the folder exists is not looked
// at here.
bool CheckFolderName(const std::string& option, const std::string& value, std::string* error) {
    if (!value.empty()) return true;
    *error = option + " needs a folder, not an empty name";
    return false;
}

// The row that commands with an output file share, without its help, which Output fills in. It has
// to stand above kCommands: objects of one file are initialised from top to bottom, and building
// that table copies this one.
const CommandOption kOutputOption{"--output", "-o", Value::kRequired, "FILE", nullptr, CheckFileName};

// Gives a command its own wording for --output while name, short name and check stay the same
// everywhere. Only the pointer to help is stored, so pass a string literal, which lasts as long as
// the program.
CommandOption Output(const char* help) {
    CommandOption row = kOutputOption;
    row.help = help;
    return row;
}

// --retries of xml and the feature commands.
bool CheckRetries(const std::string& option, const std::string& value, std::string* error) {
    uint32_t count = 0;
    // Both ends are allowed: 0 asks for no further try, and kMaxDownloadRetries is the highest
    // count taken. The number is parsed first, so count is compared only when it holds one.
    if (zelvar::common::ParseUnsigned32(value, &count) && count <= kMaxDownloadRetries) return true;
    *error = option + ": '" + value + "' is not a count of tries from 0 to " + std::to_string(kMaxDownloadRetries);
    return false;
}

// Text for the reader of the help, not a schema that is checked. The '|' separates the two forms
// of an element: one for a feature that was read, one for a feature with an error. It must be kept
// in step by hand with what the get command prints.
const char kFeatureJsonKeys[] =
    "{\"features\": [{\"name\", \"type\", \"value\", \"unit\"?, \"min\"?, \"max\"?, \"increment\"?, \"entries\"?} | "
    "{\"name\", \"error\", \"value\"?: null, \"raw\"?}]}";

// The rate a feature command downloads the description at, when it is not
// cached, and its tries: every command that evaluates it takes these.
std::vector<Command> WithDownloadRate(std::vector<Command> commands) {
    // Works on its own copy of the rows, before they become the constant table; the parser then
    // treats the added options like those written in a row. They go to the end of the list, so a
    // command's help shows its own options first.
    for (Command& command : commands) {
        // xml downloads too but lacks this flag, because its row has its own --max-baud and
        // --retries; with the flag it would list both twice. shell lacks it as well, so these
        // options are given to the commands typed inside it. batch has the flag and takes them.
        if (!command.Has(kNeedsEvaluator)) continue;
        // The value is optional: without CODE the option is still recorded, and CheckMaxBaud is
        // not called.
        command.options.push_back({"--max-baud", nullptr, CommandOption::Value::kOptional, "CODE",
                                   "download the description, when it is not cached,\n"
                                   "at this raised link rate (a baud code or bit/s, as\n"
                                   "for xml); by default at the fastest rate camera and\n"
                                   "port share. The rate is put back after it.",
                                   CheckMaxBaud});
        // A switch with neither value nor check. Nothing in the table keeps it from being given
        // together with --max-baud.
        command.options.push_back({"--camera-rate", nullptr, CommandOption::Value::kNone, nullptr,
                                   "download the description at the camera's own rate", nullptr});
        // The value is required, so the next word is taken even if it starts with a single dash,
        // and CheckRetries then judges it.
        command.options.push_back({"--retries", nullptr, CommandOption::Value::kRequired, "N",
                                   "make a download of the description that a noisy\n"
                                   "line spoiled (a lost or damaged byte) up to N times\n"
                                   "more, the link rate put back between tries; -v\n"
                                   "reports each (default 2, as for xml)",
                                   CheckRetries});
    }
    return commands;
}

// Each row holds the name, a function that runs the command, or a feature step in its place, the
// flags, synopsis, summary, help, options and JSON keys. The rows with a feature step are the ones
// marked kChainable, and all of them need a port, the evaluator and the description;
// CheckCommandLine relies on this when it asks only the first command of a chain. The rows with
// kJsonForm are the ones with JSON keys. The order of the rows is the order in the general help
// and in error messages. Help texts are broken into lines by hand.
const std::vector<Command> kCommands = WithDownloadRate({
    {"probe", RunProbe, nullptr, kNeedsPort | kJsonForm, "probe", "device ID, cookie and link rate",
     "Probes the port for a camera and prints its device ID and cookie, and the\n"
     "link rate the camera answered at.\n",
     {},
     "{\"deviceId\", \"cookie\", \"rate\", \"port\", \"portRates\": [bit/s...]}"},
    {"xmlids", RunXmlIds, nullptr, kNeedsPort | kJsonForm, "xmlids", "the camera's XML IDs",
     "Probes, connects as hosts do and prints the camera's XML IDs, one a line.\n",
     {},
     "{\"xmlIds\": [...]}"},
    {"xml", RunXml, nullptr, kNeedsPort | kUsesDescription, "xml [-o FILE] [--max-baud [CODE]]",
     "download the XML description",
     "Probes, connects, reads the XML ID and downloads the camera's GenICam\n"
     "description as the driver delivers it (trailing comment included) to FILE,\n"
     "or to standard output. A one-line summary goes to standard error.\n",
     {Output("write the description to FILE (- for standard output)"),
      {"--max-baud", nullptr, Value::kOptional, "CODE",
       "download at a raised link rate: sets\n"
       "ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE for the download.\n"
       "CODE is a camera baud code (0x0F, 0x11 ... 0x17) or a\n"
       "rate in bit/s (230400); without it the driver picks\n"
       "the fastest rate camera and port share.",
       CheckMaxBaud},
      {"--retries", nullptr, Value::kRequired, "N",
       "make a download that a noisy line spoiled (a lost or\n"
       "damaged byte) up to N times more, the link rate put\n"
       "back between tries; -v reports each (default 2)",
       CheckRetries}},
     nullptr},
    {"read", RunRead, nullptr, kNeedsPort, "read ADDRESS COUNT [-o FILE]", "read registers (hex dump)",
     "Reads COUNT bytes from camera register ADDRESS and prints a hex dump, or\n"
     "writes the raw bytes to FILE. Numbers are decimal, or hexadecimal after 0x.\n",
     {Output("write the raw bytes to FILE (- for standard output)")},
     nullptr},
    {"write", RunWrite, nullptr, kNeedsPort, "write ADDRESS HEXBYTES... [--verify]", "write registers",
     "Writes bytes to camera register ADDRESS. HEXBYTES are hex digit pairs:\n"
     "\"14\", \"0a0b0c0d\", \"0a:0b\", \"0x0a 0x0b\". A write that covers register 0x704\n"
     "switches the camera's link rate, and the driver switches the port after it.\n",
     {{"--verify", nullptr, Value::kNone, nullptr, "read the bytes back and compare", nullptr}},
     nullptr},
    // Feature commands: the description evaluated.
    {"features", nullptr, ZCLP_FEATURE_STEP(StepFeatures),
     kNeedsPort | kChainable | kJsonForm | kNeedsEvaluator | kUsesDescription, "features [--values] [CATEGORY]",
     "the feature tree",
     "Lists the camera's features from Root (or from CATEGORY), one a line with\n"
     "its type and its access now ([RW], [RO], [WO]; a locked feature [RO] and\n"
     "'(locked by FEATURE)'), as the description arranges them in categories,\n"
     "in arv-tool's columns. An enumeration's entries follow it, one a line\n"
     "('EnumEntry   : NAME'). Features that are not implemented or not\n"
     "available now are marked and not read.\n",
     {{"--values", nullptr, Value::kNone, nullptr, "the current value of each feature as well", nullptr}},
     "{\"name\", \"type\", \"implemented\", \"available\", \"access\"?, \"lockedBy\"?, \"value\"?, \"unit\"?, \"raw\"?, "
     "\"error\"?, \"entries\"?: [{\"name\", \"value\", \"implemented\", \"available\", \"error\"?}], \"features\"?}"},
    {"get", nullptr, ZCLP_FEATURE_STEP(StepGet),
     kNeedsPort | kChainable | kJsonForm | kNeedsEvaluator | kUsesDescription, "get FEATURE... [--hex] [--range]",
     "read features by name",
     "Reads each FEATURE and prints 'FEATURE = VALUE': an enumeration by its\n"
     "entry name, a boolean as true or false, a float with its unit, a string as\n"
     "text, an integer in decimal. R[ADDRESS] in place of a FEATURE reads the\n"
     "camera's 32-bit register at ADDRESS (a little-endian word), as arv-tool\n"
     "takes it: 'R[0x10410] = 4096'.\n",
     {{"--hex", nullptr, Value::kNone, nullptr, "integers in hexadecimal", nullptr},
      {"--range", nullptr, Value::kNone, nullptr,
       "the range after each value: 'min:16 max:4096 inc:16'\n"
       "for a number (a float's inc where the description\n"
       "gives one), 'entries:Mono8,Mono10' (those available\n"
       "now) for an enumeration. Without it get reads no\n"
       "register for a range.",
       nullptr}},
     kFeatureJsonKeys},
    {"set", nullptr, ZCLP_FEATURE_STEP(StepSet), kNeedsPort | kChainable | kNeedsEvaluator | kUsesDescription, "set FEATURE=VALUE... [--hex]",
     "write features by name",
     "Writes each FEATURE (an enumeration by entry name or value, a number in\n"
     "range and on its increment, a boolean as true/false or 1/0), then reads it\n"
     "back and prints it. A feature that cannot be written now, a value out of\n"
     "range or an unknown entry is refused with the reason. R[ADDRESS]=VALUE\n"
     "writes VALUE (0 to 0xFFFFFFFF) to the camera's 32-bit register at ADDRESS\n"
     "and reads it back; the link rate's registers 0x700 to 0x713 are refused\n"
     "(see baud).\n",
     {{"--hex", nullptr, Value::kNone, nullptr, "integers read back in hexadecimal", nullptr}},
     nullptr},
    {"execute", nullptr, ZCLP_FEATURE_STEP(StepExecute), kNeedsPort | kChainable | kNeedsEvaluator | kUsesDescription,
     "execute COMMAND",
     "run a command feature",
     "Executes the command feature COMMAND and, when its register can be read\n"
     "back, waits until the camera reports it done (at most 10 s).\n",
     {},
     nullptr},
    {"describe", nullptr, ZCLP_FEATURE_STEP(StepDescribe),
     kNeedsPort | kChainable | kJsonForm | kNeedsEvaluator | kUsesDescription, "describe [FEATURE...]",
     "a feature's documentation",
     "Prints what the description says of FEATURE: display name, tool tip,\n"
     "description, type, access mode, visibility, range, increment and unit,\n"
     "enumeration entries, the register behind it, and its selectors. Without\n"
     "FEATURE, every feature below Root, each once in the tree's order; several\n"
     "are separated by a blank line, and with --json they are one document\n"
     "{\"features\": [...]} of the objects below ({\"name\", \"error\"} for a node\n"
     "the tool does not evaluate). R[ADDRESS] describes a register by address.\n",
     {},
     "{\"name\", \"displayName\", \"toolTip\", \"description\", \"type\", \"access\", \"visibility\", "
     "\"lockedBy\", \"locked\", \"availableIf\", \"entries\": [{\"name\", \"value\"}], \"min\", \"max\", \"increment\", "
     "\"unit\", \"register\": {\"address\", \"length\", \"node\", \"index\"}, \"selectedBy\": [...]}"},
    {"save", nullptr, ZCLP_FEATURE_STEP(StepSave), kNeedsPort | kChainable | kNeedsEvaluator | kUsesDescription,
     "save FILE", "the camera's settings to a file",
     "Writes the features the camera keeps as its settings to FILE, one\n"
     "FEATURE=VALUE a line in the description's order: those the description\n"
     "marks Streamable, or where it marks none every readable and writable\n"
     "feature on a register it lets cache; never a command, the link rate or a\n"
     "lock. A feature with selectors gets one line per selector value, each after\n"
     "its selector's, and the selector's own value last. The file ends with\n"
     "'# end: N values, crc32 XXXXXXXX'.\n",
     {},
     nullptr},
    {"load", nullptr, ZCLP_FEATURE_STEP(StepLoad), kNeedsPort | kChainable | kNeedsEvaluator | kUsesDescription,
     "load FILE [--force]", "settings from a file saved before",
     "Checks all of FILE before it writes anything: its lines (blanks around =,\n"
     "'#' comments, CRLF and a byte order mark are fine), its end line, each\n"
     "feature in this camera and each value of its type, and that every value\n"
     "that differs from the camera's can be written now (not read-only, not\n"
     "locked). Then writes only the values that differ, in the file's order.\n"
     "An interruption puts back every register the load wrote.\n",
     {{"--force", nullptr, Value::kNone, nullptr,
       "load a file without an end line (cut short, or saved by an earlier\n"
       "version), with another checksum, or from another camera model, after\n"
       "the same checks of its lines",
       nullptr}},
     nullptr},
    {"batch", RunBatch, nullptr, kNeedsPort | kJsonForm | kNeedsEvaluator | kUsesDescription | kRunsCommands,
     "batch FILE|- [--keep-going]", "feature commands from a file or standard input",
     "Runs the feature commands in FILE, one a line ('#' starts a comment), on\n"
     "one connection: one probe, one description. Each line is one command as on\n"
     "the command line, its options included. Stops at the first failure unless\n"
     "--keep-going. With --json each command prints its JSON document, so every\n"
     "command of the file needs a JSON form. FILE is checked whole before its\n"
     "first command runs; with - the lines of standard input run one by one as\n"
     "they come (with a prompt on a terminal, as in shell). Commands on the\n"
     "command line chain with --:\n"
     "  zelvar-clp get Width -- set Gain=2 -- get ExposureTime\n",
     {},
     "one document per line of FILE, as its command prints it"},
    {"shell", RunShell, nullptr, kNeedsPort | kJsonForm | kUsesDescription, "shell",
     "commands typed on one session",
     "Probes once, then runs the commands read from standard input, one a line\n"
     "as on the command line ('#' starts a comment), each on that one session:\n"
     "the camera's rate is detected once, its description read once. On a\n"
     "terminal: a prompt, line editing and history (kept in ~/.zelvar_clp_history,\n"
     "or the file ZELVAR_CLP_HISTORY names; empty for none; Windows builds have\n"
     "no editing). A failing command prints its error and the session goes on.\n"
     "Ctrl-C stops the running command, which puts back what it moved, or\n"
     "clears the line at the prompt; Ctrl-D, end of input or exit ends the\n"
     "session, the camera back at the rate the session found, the port closed.\n"
     "From a pipe, an interruption ends the session. The options of the whole\n"
     "run (--port, -v, --json, ...) are given before shell; shell and batch -\n"
     "cannot run inside. Exit status: 0 when every command succeeded, 1 when\n"
     "one failed or was interrupted; as any command's when the session cannot\n"
     "start; 130 and 143 when a signal ended the session (129 when the terminal\n"
     "closed, 141 when the reader of its output went away).\n",
     {},
     "one document per command, as the command prints it"},
    {"cache", RunCache, nullptr, 0, "cache list|clear", "the description cache",
     "Lists or empties the cache of downloaded descriptions, kept by XML ID in\n"
     "$XDG_CACHE_HOME/zelvar-clp (default ~/.cache/zelvar-clp; on Windows\n"
     "%LOCALAPPDATA%\\zelvar-clp), or in the folder ZELVAR_CLP_CACHE names.\n"
     "Only the cache's own entries are listed or removed: other files in the\n"
     "folder are left alone. Feature commands and xml use it; --no-cache\n"
     "downloads the description again.\n",
     {},
     nullptr},
    {"baud", RunBaud, nullptr, kNeedsPort | kJsonForm, "baud [RATE]", "the link rate: current, fastest, switch",
     "Prints the current link rate and the fastest that camera and port share;\n"
     "with RATE (bit/s, a rate of the table 9600 ... 921600, or a camera baud\n"
     "code 0x0F, 0x11 ... 0x17, as --max-baud takes them), switches camera and\n"
     "port to it as a host does: the camera's code to register 0x704, the port\n"
     "after the camera's ACK.\n",
     {},
     "{\"port\", \"current\", \"fastest\"?, \"cameraRates\"?: [bit/s...], \"portRates\"?: [bit/s...]}"},
    {"ports", RunPorts, nullptr, kJsonForm | kListsPorts, "ports [--probe]", "serial ports of this machine or library",
     "Lists the serial devices of this machine (/dev/ttyS* with a UART behind\n"
     "them, /dev/ttyUSB*, /dev/ttyACM*, /dev/serial/by-id/*; COMn on Windows),\n"
     "or with --port clser:LIBRARY the library's ports, or the one --port DEVICE.\n"
     "With ZELVAR_PORT set, every port, the one it names marked [ZELVAR_PORT].\n",
     {{"--probe", nullptr, Value::kNone, nullptr,
       "probe each (100 ms timeouts) and print the device ID\n"
       "or why not",
       nullptr}},
     "{\"ports\": [{\"port\", \"description\", \"deviceId\"?, \"problem\"?, \"chosen\"?}]}"},
    {"errors", RunErrors, nullptr, kJsonForm, "errors [CODE]", "the driver's error texts",
     "Prints the driver's text for CODE (decimal, e.g. -30215), or every code\n"
     "the driver has a text for.\n",
     {},
     "{\"errors\": [{\"code\", \"text\"}]}"},
    {"info", RunInfo, nullptr, kJsonForm, "info", "library, protocol version, device ID templates",
     "Prints where the driver was found, its CLProtocol version, the parameters\n"
     "it supports and its device ID templates.\n",
     {},
     "{\"library\", \"found\", \"clprotocolVersion\": {\"major\", \"minor\"}, \"parameters\": [...], "
     "\"deviceIdTemplates\": [...]}"},
    {"install-driver", RunInstallDriver, nullptr, 0, "install-driver [--into FOLDER]",
     "link the driver where every host sees it",
     "Hosts built on GenICam's reference CLProtocol module read only the first\n"
     "folder GENICAM_CLPROTOCOL lists. install-driver puts a symbolic link to the\n"
     "driver zelvar-clp finds (that folder passed over) into that folder's\n"
     "Linux64_x64 folder, or into FOLDER's, after checking that it loads as a\n"
     "driver. A file of that name already there is left as it is. --remove takes\n"
     "away that link, and nothing else. Linux builds only; on Windows, install.cmd\n"
     "does this.\n",
     {{"--into", nullptr, Value::kRequired, "FOLDER", "the CLProtocol folder to link the driver into", CheckFolderName},
      {"--remove", nullptr, Value::kNone, nullptr, "take the link away again", nullptr}},
     nullptr},
    {"help", RunHelp, nullptr, kJsonForm, "help [COMMAND] [--all]", "this help, or a command's",
     "Prints the general help, or the help of COMMAND (as COMMAND --help does).\n"
     "With --json: every command with its facts and options.\n",
     {{"--all", nullptr, Value::kNone, nullptr, "the general help, then every command's (the manual page)", nullptr}},
     "{\"commands\": [{\"name\", \"synopsis\", \"summary\", \"needsPort\", \"chainable\", \"json\", "
     "\"needsEvaluator\", \"options\": [...], \"jsonKeys\"}]}"},
});

// Continuation lines of an option's help start under its first line.
std::string OptionHelpLines(const CommandOption& option) {
    // The left column is built first, since its length decides where the help starts. For xml's
    // output option it is '  -o, --output FILE', 19 characters.
    std::string left = "  ";
    if (option.shortName != nullptr) left += std::string(option.shortName) + ", ";
    left += option.name;
    if (option.valueName != nullptr) {
        // Square brackets mark a value that may be left out: '--max-baud [CODE]' against
        // '--retries N'.
        left += option.value == CommandOption::Value::kOptional ? " [" + std::string(option.valueName) + "]"
                                                             : " " + std::string(option.valueName);
    }
    // The column where help starts. Help texts are not wrapped here, so their own line breaks have
    // to leave room for these 22 blanks.
    const std::string indent(22, ' ');
    // The 19 characters of the example are filled up to 22. A left column of 22 or more would
    // touch the help, so there the help starts on a line of its own.
    if (left.size() < indent.size()) left.resize(indent.size(), ' ');
    else left += "\n" + indent;
    std::string text = left;
    // The blanks go in after every line break, so a help text in the table must not end with one,
    // or a line of blanks would follow. A null help leaves the left column alone.
    for (const char* c = option.help; c != nullptr && *c != '\0'; ++c) {
        text += *c;
        if (*c == '\n') text += indent;
    }
    return text + "\n";
}

}  // namespace

// Returns a pointer into this command's own list, or nullptr. Names must match in full, dashes
// included: '--out' does not find '--output'. If a name were listed twice, the first would win, so
// a name should stand only once in a row.
const CommandOption* Command::FindOption(const std::string& optionName) const {
    for (const CommandOption& option : options) {
        // The null test has to come first: most options have no short name, and comparing a
        // std::string with a null pointer is undefined.
        if (optionName == option.name || (option.shortName != nullptr && optionName == option.shortName)) {
            return &option;
        }
    }
    return nullptr;
}

// The table is filled by code that runs at program start, so the initialiser of a global object in
// another source file must not call this or the searches below: the table might still be empty.
const std::vector<Command>& Commands() { return kCommands; }

// The name must match exactly, in lower case as in the table; anything else, an empty name
// included, gives nullptr. The pointer stays valid for the whole run, which is why an Invocation
// and Options::helpFor can simply keep it.
const Command* FindCommand(const std::string& name) {
    for (const Command& command : kCommands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

// Writes the commands that have all the given flags as a phrase for messages and help, so that
// those lists follow the table. kChainable gives 'features, get, set, execute, describe, save and
// load'; if no command fits, the text is empty.
std::string CommandsWith(unsigned flags) {
    std::vector<std::string> names;
    for (const Command& command : kCommands) {
        // Comparing with flags, not with 0, demands every bit when several are combined. A flags
        // value of 0 would list all commands.
        if ((command.flags & flags) == flags) names.push_back(command.name);
    }
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        // The separator goes before a name: none before the first, " and " before the last, a
        // comma before those between. Two names therefore give 'a and b'.
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return text;
}

// Ask with the long name as the table has it, "--output" and not "-o", because ParseCommandOption
// stores that one. It is also true for an option whose optional value was left out.
bool Invocation::Has(const char* option) const {
    for (const auto& given : options) {
        if (given.first == option) return true;
    }
    return false;
}

// If an option was repeated, the first one counts. An empty result can mean that the option is
// missing or that it came without its optional value, as a bare --max-baud does; Has tells the two
// apart. For --output the check has already ruled out an empty value, so there empty means not
// given.
std::string Invocation::Value(const char* option) const {
    for (const auto& given : options) {
        if (given.first == option) return given.second;
    }
    return {};
}

// For mistakes that the parser cannot see, such as a wrong number of arguments. It prints the text
// and returns the exit status, so a command can end with 'return invocation.Usage(...)'.
int Invocation::Usage(const std::string& text) const {
    // A command from a file is led by its origin, and the end names the help to read: 'FILE:3:
    // TEXT (see zelvar-clp get --help)'. The name is left out when no command is set.
    PrintError((origin.empty() ? std::string() : origin + ": ") + text + " (see zelvar-clp " +
               (command != nullptr ? command->name : "") + " --help)");
    return kExitUsage;
}

// Breaks text at its blanks into lines of at most 79 characters, each starting at column, with
// lead in the space before the first. It counts bytes and does not treat a line break inside text
// as one, so text should be plain words on a single line.
std::string FillText(const std::string& lead, const std::string& text, size_t column) {
    const size_t width = 79;
    std::string lines = lead;
    // Equality belongs here: HelpText calls with an empty lead and column 0, and with a plain
    // less-than the result would start with an empty line.
    if (lines.size() <= column) {
        lines.resize(column, ' ');
    } else {
        lines += "\n" + std::string(column, ' ');
    }
    // Length of the line being filled, the indent included, kept here so that the finished text
    // need not be measured again.
    size_t used = column;
    // True while the current line has no word yet: such a line needs no blank before the word and
    // must not be broken.
    bool first = true;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        // The 1 is the blank before the word. With 70 characters used, a word of 8 still fits, as
        // 70 + 1 + 8 = 79, and one of 9 starts a new line. A word too long for any line is put on
        // one by itself and runs over, since first stops another break.
        if (!first && used + 1 + word.size() > width) {
            lines += "\n" + std::string(column, ' ');
            used = column;
            first = true;
        }
        if (!first) {
            lines += ' ';
            ++used;
        }
        lines += word;
        used += word.size();
        first = false;
        // Steps over the one blank. After the last word this is one past the size of the text,
        // which also ends the loop. Two blanks in a row make an empty word, so the second blank is
        // kept.
        at = end + 1;
    }
    return lines + "\n";
}

// With a command, the help of that command; with nullptr, the general help, with a line for each
// row of the table and the options of the run.
std::string HelpText(const Command* command) {
    if (command != nullptr) {
        std::string text = std::string("usage: zelvar-clp [OPTIONS] ") + command->synopsis + "\n\n" + command->help;
        // A copy, because the options added below are for display only: --no-cache and
        // --keep-going belong to the run and are read by ParseGlobalOption, not from the row.
        std::vector<CommandOption> options = command->options;
        // The same flag decides in CheckCommandLine whether --no-cache is accepted, so the help
        // does not offer it where it would be refused.
        if (command->Has(kUsesDescription)) {
            options.push_back({"--no-cache", nullptr, CommandOption::Value::kNone, nullptr,
                               "download even when the description cache holds the\n"
                               "description of this XML ID (see zelvar-clp cache)",
                               nullptr});
        }
        // Shown for batch only. A chainable command accepts --keep-going as well, which the
        // general help explains.
        if (command->Has(kRunsCommands)) {
            options.push_back({"--keep-going", nullptr, CommandOption::Value::kNone, nullptr,
                               "run the remaining commands after a failure", nullptr});
        }
        // The test keeps a command without options from getting a stray empty line.
        if (!options.empty()) {
            text += "\n";
            for (const CommandOption& option : options) text += OptionHelpLines(option);
        }
        // Uses this command's own name as the second link of the example, so the help of set shows
        // 'zelvar-clp get Width -- set ...'.
        if (command->Has(kChainable)) {
            text += "\n" + FillText("", "Chains with " + CommandsWith(kChainable) +
                                         " on one connection, after -- (zelvar-clp get Width -- " + command->name +
                                         " ...), and runs as a line of a batch file.", 0);
        }
        // FillText breaks the keys at their blanks and indents them by two, so the strings in the
        // table need no line breaks of their own.
        if (command->jsonKeys != nullptr) text += "\nWith --json:\n" + FillText("", command->jsonKeys, 2);
        return text + "\nGeneral options: see zelvar-clp --help.\n";
    }
    std::string text =
        "usage: zelvar-clp [OPTIONS] COMMAND [ARGS]\n"
        "\n"
        "A GenICam CLProtocol host for the Zelvar driver: loads the driver library\n"
        "as hosts do and talks to a camera through it.\n"
        "\n"
        "Commands:\n";
    for (const Command& each : kCommands) {
        std::string left = std::string("  ") + each.synopsis;
        // Summaries start at column 40. '  get FEATURE... [--hex] [--range]' has 34 characters and
        // gets 6 blanks; a synopsis of 38 or more, with its two leading blanks, would leave no
        // gap, so its summary moves to the next line.
        if (left.size() < 40) left.resize(40, ' ');
        else left += "\n" + std::string(40, ' ');
        text += left + each.summary + "\n";
    }
    // The run's options come from command_line.cpp, which calls back into CommandsWith for its
    // lists. The statuses 0, 1 and 2 are written out here and have to match kExitOk, kExitFailure
    // and kExitUsage.
    return text + "\n" + GlobalOptionsHelp() +
           "\n"
           "Exit status: 0 success; 1 the operation failed (the port cannot be opened or\n"
           "is busy or denied, no camera, a driver error, the output cannot be written);\n"
           "2 the command line is wrong; 130 and 143 after Ctrl-C and SIGTERM, 129 when\n"
           "the terminal closed and 141 when the reader of standard output went away,\n"
           "each with the camera put back at the rate it had.\n";
}

}  // namespace zelvar::clp
