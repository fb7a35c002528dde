// The commands of zelvar-clp, one row each: name, what runs it, its facts
// (needs a port, chains, has a JSON form, needs the GenICam evaluator), its
// synopsis, help and its own options. Dispatch, the help texts, chaining,
// batch files, the JSON rule and every refusal read this table; nothing else
// lists commands.
#ifndef ZELVAR_CLP_COMMAND_TABLE_H
#define ZELVAR_CLP_COMMAND_TABLE_H

#include <string>
#include <utility>
#include <vector>

#include "clp_namespace.h"

namespace zelvar::clp {

struct Options;
struct Invocation;
class FeatureSession;

// Every command option, by name once. A row of the table names its option
// by this and a command asks for it by this, so that a misspelt option is a
// compile error, not an option silently never given.
enum class Opt {
    kAll,  // --all
    kCameraRate,  // --camera-rate
    kForce,  // --force
    kHex,  // --hex
    kInto,  // --into
    kKeepGoing,  // --keep-going
    kMaxBaud,  // --max-baud
    kNoCache,  // --no-cache
    kOutput,  // --output
    kProbe,  // --probe
    kRange,  // --range
    kRemove,  // --remove
    kRetries,  // --retries
    kValues,  // --values
    kVerify,  // --verify
};

// An option of one command. It applies to that command alone, also in a chain.
struct CommandOption {
    enum class Value { kNone, kRequired, kOptional };
    Opt id;
    const char* name;       // "--output"
    const char* shortName;  // "-o", or null
    Value value;
    const char* valueName;  // "FILE", for the help
    const char* help;       // the help lines after the option's name
    // Checks a value given to option (as spelt); false with *error (null: any value).
    bool (*check)(const std::string& option, const std::string& value, std::string* error);
};

enum CommandFlag : unsigned {
    kNeedsPort = 1u << 0,        // talks to a camera: Ctrl-C stops at a frame and puts the camera back
    kChainable = 1u << 1,        // runs with others on one connection: after --, and as a batch line
    kJsonForm = 1u << 2,         // --json prints one JSON document on one line
    kNeedsEvaluator = 1u << 3,   // the GenICam evaluator (Aravis), which the Windows builds do not include
    kUsesDescription = 1u << 4,  // reads the camera's description: --no-cache applies
    kRunsCommands = 1u << 5,     // runs chained commands of its own (batch): --keep-going applies
    kListsPorts = 1u << 6,       // reads --port without talking to a camera (ports)
};

// A command on its own, or a chainable command's step on the shared
// connection (null where the build has no evaluator). Each gives the exit status.
using CommandFn = int (*)(const Options& options, const Invocation& invocation);
using StepFn = int (*)(FeatureSession& session, const Invocation& invocation);

struct Command {
    const char* name;
    CommandFn run;
    StepFn step;
    unsigned flags;
    const char* synopsis;
    const char* summary;
    const char* help;
    std::vector<CommandOption> options;
    const char* jsonKeys;  // the keys of the JSON document (commands with a JSON form)

    bool Has(unsigned flag) const { return (flags & flag) != 0; }
    const CommandOption* FindOption(const std::string& name) const;
};

// Every command, in the order of the general help.
const std::vector<Command>& Commands();
const Command* FindCommand(const std::string& name);
// "features, get and set": the names of the commands with every flag in flags.
std::string CommandsWith(unsigned flags);

// One command as given on the command line or on a batch file's line.
struct Invocation {
    const Command* command = nullptr;
    std::vector<std::string> args;
    std::vector<std::pair<Opt, std::string>> options;  // its own options given, with their values
    std::string origin;  // "FILE:LINE" for a batch file's line, empty on the command line

    bool Has(Opt option) const;
    // The value given to option; empty when none.
    std::string Value(Opt option) const;
    const char* name() const { return command != nullptr ? command->name : ""; }
    // Reports a wrong command line ("text (see zelvar-clp NAME --help)",
    // after FILE:LINE: for a batch line) and gives the usage status.
    int Usage(const std::string& text) const;
};

// lead, then text filled to 79 columns from column on (lead on a line of
// its own when it reaches that column).
std::string FillText(const std::string& lead, const std::string& text, size_t column);

// The general help, or the help of one command.
std::string HelpText(const Command* command);

}  // namespace zelvar::clp

#endif
