/*
 * Turns the words of a command line, or of one batch or shell line, into Invocations and run-wide
 * Options, and refuses combinations that do not go together. ParseCommandLine and
 * ParseCommandWords share ParseOneCommand: the first passes it the Options to fill, the second
 * nullptr, which makes an option of the run an error. They walk one Words cursor, so a helper that
 * takes a value also moves the next reader on. ApplyPortFromEnvironment has to run after parsing,
 * which may set the port, and before CheckCommandLine, which reads its result. Errors come back as
 * text in *error; nothing here prints them.
 */
#include "command_line.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "camera_setup.h"
#include "zelvar/host/driver.h"
#include "zelvar/common/link_rates.h"
#include "zelvar/host/platform.h"

#include "clp_namespace.h"

namespace zelvar::clp {

void ReportTime(const std::string& what, std::chrono::steady_clock::time_point started) {
    // The steady clock is not moved when the system time is set, so the difference cannot turn
    // negative.
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    fprintf(stderr, "zelvar-clp: %s took %.1f ms\n", what.c_str(), ms);
    fflush(stderr);
}

// Quotes and backslashes have no meaning here, so a word cannot contain a blank: '  get  Width '
// gives 'get' and 'Width', and a blank text gives no words at all.
std::vector<std::string> SplitCommandWords(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    // The casts to unsigned char in this loop are needed because isspace is undefined for the
    // negative values a plain char can have, such as bytes of UTF-8 text.
    while (at < text.size()) {
        while (at < text.size() && isspace(static_cast<unsigned char>(text[at]))) ++at;
        size_t end = at;
        while (end < text.size() && !isspace(static_cast<unsigned char>(text[end]))) ++end;
        // end equals at only when trailing blanks ran to the end of the text; without the test
        // they would add an empty word.
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

bool ParseAddress(const std::string& text, uint64_t* address) {
    uint64_t value = 0;
    // The limit itself is still an address; 0x8000000000000000 is the first value refused.
    // *address is written only on success.
    if (!zelvar::common::ParseUnsigned(text, &value) || value > kLastAddress) return false;
    *address = value;
    return true;
}

// Both results come from the same table row, so they cannot disagree. The code is written in
// decimal: a cameraCode of 0x0F becomes "15". On failure neither output is touched.
bool ParseMaxBaud(const std::string& text, std::string* code, uint32_t* linkBit) {
    const zelvar::common::LinkRate* rate = nullptr;
    if (!zelvar::common::ParseMaxBaud(text, &rate)) return false;
    *code = std::to_string(rate->cameraCode);
    *linkBit = rate->linkBit;
    return true;
}

// Has the form of a CommandOption check, so ParseCommandOption can call it while parsing. Only the
// verdict counts: the parsed code and rate are dropped and the invocation keeps the text as given.
bool CheckMaxBaud(const std::string& option, const std::string& text, std::string* error) {
    std::string code;
    uint32_t linkBit = 0;
    if (ParseMaxBaud(text, &code, &linkBit)) return true;
    *error = option + ": '" + text + "' is not " + zelvar::common::MaxBaudChoices();
    return false;
}

namespace {

// The words of a command line, read one after another.
struct Words {
    // A reference, not a copy: the vector must outlive this cursor.
    const std::vector<std::string>& words;
    // Index of the next unread word. next() only looks, so the reader advances at itself, and it
    // must have asked done() first.
    size_t at;
    bool done() const { return at >= words.size(); }
    const std::string& next() const { return words[at]; }
};

// An argument that is no option: a word, "-", or a negative number.
bool IsOptionWord(const std::string& word) {
    // A lone "-" is an argument, as in '-o -' or 'batch -'. "--" does count as an option word
    // here, so callers have to deal with it before they look for its name.
    if (word.size() < 2 || word[0] != '-') return false;
    // Only the character after the dash decides, so -30215 reaches the errors command as an
    // argument.
    return !(word[1] >= '0' && word[1] <= '9');
}

// One option as written: --name, --name=value, -o.
struct OptionWord {
    std::string name;
    std::string value;
    // Tells '--name=' with an empty value from '--name' with none; value is empty in both.
    bool hasValue = false;
};

// Only a long option is split, at its first '=': '--template=a=b' gives the value 'a=b', while
// '-o=x' stays whole as a name that no option has.
OptionWord SplitOption(const std::string& word) {
    OptionWord option;
    option.name = word;
    const size_t equals = word.find('=');
    if (word.compare(0, 2, "--") == 0 && equals != std::string::npos) {
        option.name = word.substr(0, equals);
        option.value = word.substr(equals + 1);
        option.hasValue = true;
    }
    return option;
}

// The value of an option: after '=', or the next word unless that is an option.
bool TakeValue(Words& words, OptionWord& option, const char* what, std::string* error) {
    // A value after '=' counts even when it is empty; options that cannot use an empty one test
    // for it themselves.
    if (option.hasValue) return true;
    // Only a word starting with two dashes is refused, so '-o -' and '--log-level -5' work. A
    // value that does start with "--" has to be given after '='.
    if (words.done() || words.next().compare(0, 2, "--") == 0) {
        *error = option.name + " needs " + what;
        return false;
    }
    // Stored in the option as well as consumed, so that the caller's checks read the value from
    // one place however it was written.
    option.value = words.words[words.at++];
    option.hasValue = true;
    return true;
}

// Looks only at a value attached with '='. A word after the option is left alone and becomes an
// argument or the command.
bool NoValue(const OptionWord& option, std::string* error) {
    if (option.hasValue) *error = option.name + " takes no value";
    return !option.hasValue;
}

// kNotMine means that no word was consumed and nothing changed, so the caller may try the option
// elsewhere; kWrong means the option was recognised but cannot be used as given.
enum class Parsed { kNotMine, kDone, kWrong };

// The options of the whole run. -v, -q and -h stack: -vvq.
Parsed ParseGlobalOption(Words& words, OptionWord& option, Options* options, std::string* error) {
    const std::string& name = option.name;
    // One dash and letters: each letter is an option of its own, none of which takes a value.
    if (name.size() > 1 && name[0] == '-' && name[1] != '-') {
        for (size_t k = 1; k < name.size(); ++k) {
            switch (name[k]) {
                // Counted rather than set, so -vv and '-v --verbose' both raise the level by two.
                case 'v': ++options->console.verbosity; break;
                case 'q': options->console.quiet = true; break;
                case 'h': options->help = true; break;
                case 't': options->time = true; break;
                default:
                    // An unknown first letter may be the short name of a command's option, such as
                    // -o, so the caller decides. After a known letter the word can only be a
                    // stack, and '-vo' is an error.
                    if (k == 1) return Parsed::kNotMine;
                    *error = "unknown option -" + std::string(1, name[k]);
                    return Parsed::kWrong;
            }
        }
        return Parsed::kDone;
    }
    // Ties an option's name to the field it sets to true. The pointers lead into *options, so the
    // table is built anew on each call.
    struct Flag {
        const char* name;
        bool* value;
    };
    const Flag flags[] = {{"--help", &options->help},         {"--version", &options->version},
                          {"--quiet", &options->console.quiet}, {"--handle-all", &options->handleAll},
                          {"--json", &options->json},          {"--no-cache", &options->noCache},
                          {"--keep-going", &options->keepGoing}, {"--time", &options->time}};
    for (const Flag& flag : flags) {
        if (name != flag.name) continue;
        // '--json=1' is refused here instead of having its value dropped.
        if (!NoValue(option, error)) return Parsed::kWrong;
        *flag.value = true;
        return Parsed::kDone;
    }
    if (name == "--verbose") {
        if (!NoValue(option, error)) return Parsed::kWrong;
        ++options->console.verbosity;
    } else if (name == "--no-progress") {
        if (!NoValue(option, error)) return Parsed::kWrong;
        options->console.progress = false;
    } else if (name == "--log-level") {
        if (!TakeValue(words, option, "a level (300 shows every driver message)", error)) return Parsed::kWrong;
        if (!zelvar::common::ParseSignedDecimal32(option.value, &options->console.logLevel)) {
            *error = "--log-level: '" + option.value + "' is not a number";
            return Parsed::kWrong;
        }
        // Recorded separately because any number, 0 and negative ones included, can be a level, so
        // logLevel alone cannot show that one was given.
        options->console.haveLogLevel = true;
    } else if (name == "--port") {
        if (!TakeValue(words, option, "sim, a serial device or clser:LIBRARY[:INDEX]", error)) return Parsed::kWrong;
        // TakeValue lets '--port=' through with an empty value; it has to stop here, before
        // portFrom claims that a port was named.
        if (option.value.empty()) {
            *error = "--port needs sim, a serial device or clser:LIBRARY[:INDEX]";
            return Parsed::kWrong;
        }
        options->portText = option.value;
        // A filled portFrom is what keeps ZELVAR_PORT from replacing this text later. The text is
        // not parsed yet, and a later --port overwrites it.
        options->portFrom = "--port";
    } else if (name == "--library") {
        if (!TakeValue(words, option, "the path of the driver library", error)) return Parsed::kWrong;
        options->library = option.value;
    } else if (name == "--timeout") {
        if (!TakeValue(words, option, "milliseconds", error)) return Parsed::kWrong;
        if (!zelvar::common::ParseUnsigned32(option.value, &options->timeoutMs)) {
            *error = "--timeout: '" + option.value + "' is not a number of milliseconds";
            return Parsed::kWrong;
        }
    } else if (name == "--template") {
        if (!TakeValue(words, option, "a device ID template", error)) return Parsed::kWrong;
        options->deviceTemplate = option.value;
    } else if (name == "--sim-realtime") {
        if (!NoValue(option, error)) return Parsed::kWrong;
        options->sim.realtime = true;
        // Whether the port is the simulated one is not known yet, as --port may still follow;
        // CheckCommandLine judges it from this flag.
        options->simOptionGiven = true;
    } else if (name == "--sim-wire-log") {  // the frames the simulated camera received, for tests
        if (!TakeValue(words, option, "a file name", error)) return Parsed::kWrong;
        options->sim.wireLog = option.value;
        options->simOptionGiven = true;
    } else if (name.compare(0, 6, "--sim-") == 0 && zelvar::sim::OptionArity(name.substr(6)) >= 0) {
        const std::string simName = name.substr(6);
        // Arity 1 takes a value. Any other known arity is a switch, for which SetOption gets an
        // empty value. A negative arity, an unknown name, never gets here and ends as kNotMine.
        if (zelvar::sim::OptionArity(simName) == 1) {
            if (!TakeValue(words, option, "a value", error)) return Parsed::kWrong;
        } else if (!NoValue(option, error)) {
            return Parsed::kWrong;
        }
        if (!zelvar::sim::SetOption(&options->sim.camera, simName, option.value, error)) {
            // SetOption knows the option without its prefix, so a message that starts '--NAME' is
            // turned into '--sim-NAME', the way the user typed it.
            if (error->compare(0, 2, "--") == 0) *error = "--sim-" + error->substr(2);
            return Parsed::kWrong;
        }
        options->simOptionGiven = true;
    } else {
        return Parsed::kNotMine;
    }
    return Parsed::kDone;
}

// An option no command and no run has, or one of another command: which commands have it.
std::string UnknownOption(const std::string& name, const Command* command) {
    // Owners are found by long or short name. The given command is not among them, because
    // ParseOneCommand has already searched its options.
    std::vector<std::string> owners;
    for (const Command& each : Commands()) {
        if (each.FindOption(name) != nullptr) owners.push_back(each.name);
    }
    // A null command means that none has been read yet. ParseCommandLine tests for the word
    // "unknown" at the start of this text, so the two must change together.
    if (owners.empty() || command == nullptr) return "unknown option " + name;
    std::string list;
    for (size_t i = 0; i < owners.size(); ++i) {
        // Joins three owners as 'a, b and c' and two as 'a and b'.
        list += (i == 0 ? "" : i + 1 == owners.size() ? " and " : ", ") + owners[i];
    }
    return name + " does not apply to the " + command->name + " command: " + name + " applies to " + list + " only";
}

// The option of the command: its value taken and checked.
bool ParseCommandOption(Words& words, OptionWord& option, const CommandOption& known, Invocation* invocation,
                        std::string* error) {
    switch (known.value) {
        case CommandOption::Value::kNone:
            if (!NoValue(option, error)) return false;
            break;
        case CommandOption::Value::kRequired:
            if (!TakeValue(words, option, known.valueName, error)) return false;
            break;
        // More cautious than TakeValue, since the value may be left out: any word starting with
        // '-' stays unread, so in 'xml --max-baud -o FILE' the rate is left to the driver. A plain
        // word is taken, even one meant as an argument: 'get --max-baud Width' hands Width to
        // CheckMaxBaud. The '=' form or another option in between avoids that.
        case CommandOption::Value::kOptional:
            // The next word is the value unless it is an option or a command's own separator.
            if (!option.hasValue && !words.done() && !words.next().empty() && words.next()[0] != '-') {
                option.value = words.words[words.at++];
                option.hasValue = true;
            }
            break;
    }
    // An optional value that was left out is not checked. The message uses the name as typed, -o
    // or --output.
    if (option.hasValue && known.check != nullptr && !known.check(option.name, option.value, error)) return false;
    // Kept under the table's long name, whichever form was typed, so that commands have one name
    // to ask for. A repeated option is appended again, not replaced.
    invocation->options.emplace_back(known.name, option.value);
    return true;
}

// A command and what follows it up to the end or a "--" that chains the
// next. Options of the whole run are taken where they stand when options is
// given (the command line), refused when not (a batch line).
int ParseOneCommand(Words& words, Options* options, Invocation* invocation, bool* chained, std::string* error,
                    const std::string& runOptionWhere = std::string()) {
    *chained = false;
    // The caller guarantees at least one unread word; it is read without asking done().
    const std::string& name = words.words[words.at++];
    // Set before anything else can fail, so that ParseCommandLine can tell which command a wrong
    // line was for; it stays null for an unknown name.
    invocation->command = FindCommand(name);
    if (invocation->command == nullptr) {
        *error = "unknown command '" + name + "'";
        return kExitUsage;
    }
    const Command& command = *invocation->command;
    bool positionalOnly = false;
    while (!words.done()) {
        const std::string word = words.words[words.at++];
        // "--" has two meanings. After a chainable command it ends this one: 'get Width -- set
        // Gain=2' returns with the cursor on 'set'. After another command it makes the rest
        // arguments, and a second "--" is then an argument too.
        if (word == "--" && !positionalOnly) {
            if (command.Has(kChainable)) {
                *chained = true;
                return kExitOk;
            }
            // What follows are arguments, also when they start with -; a
            // command after it would be a chain this command cannot join.
            if (!words.done() && FindCommand(words.next()) != nullptr) {
                *error = std::string(command.name) + " does not chain with --; run it on its own (the commands that chain: " +
                         CommandsWith(kChainable) + ")";
                return kExitUsage;
            }
            positionalOnly = true;
            continue;
        }
        if (positionalOnly || !IsOptionWord(word)) {
            invocation->args.push_back(word);
            continue;
        }
        OptionWord option = SplitOption(word);
        // The command's own options are tried before those of the run, so a name in both would
        // belong to the command.
        if (const CommandOption* known = command.FindOption(option.name)) {
            if (!ParseCommandOption(words, option, *known, invocation, error)) return kExitUsage;
            continue;
        }
        // Handled before ParseGlobalOption, which would set help but not say for which command.
        // With several in a chain, the last one decides.
        if (option.name == "--help" || option.name == "-h") {
            if (options != nullptr) {
                options->help = true;
                options->helpFor = &command;
            }
            continue;
        }
        const Parsed parsed = options != nullptr ? ParseGlobalOption(words, option, options, error) : Parsed::kNotMine;
        if (parsed == Parsed::kWrong) return kExitUsage;
        if (parsed == Parsed::kDone) continue;
        if (options == nullptr) {
            // Tries the option on a throwaway Options to learn whether the run has it. With no
            // words left a '--port' comes back as kWrong for want of a value, which still proves
            // that the name is known; so anything but kNotMine counts.
            Options probe;
            Words none{words.words, words.words.size()};
            std::string ignored;
            if (ParseGlobalOption(none, option, &probe, &ignored) != Parsed::kNotMine) {
                *error = option.name + " is an option of the whole run: give it " + runOptionWhere;
                return kExitUsage;
            }
        }
        *error = UnknownOption(option.name, &command);
        return kExitUsage;
    }
    return kExitOk;
}

}  // namespace

int ParseCommandLine(int argc, char** argv, Options* options, std::string* error) {
    // Leaves out argv[0], so argc must be at least 1. Words refers to this list, which therefore
    // lives as long as the function.
    const std::vector<std::string> list(argv + 1, argv + argc);
    Words words{list, 0};
    // The run's options before the first command.
    while (!words.done() && IsOptionWord(words.next())) {
        OptionWord option = SplitOption(words.words[words.at++]);
        // Ends the run's options; the next word is then read as the command, whatever it looks
        // like.
        if (option.name == "--") break;
        const Parsed parsed = ParseGlobalOption(words, option, options, error);
        if (parsed == Parsed::kWrong) return kExitUsage;
        // With no command to compare against, UnknownOption can only say "unknown option". If some
        // command does have it, telling the user where it belongs is of more help.
        if (parsed == Parsed::kNotMine) {
            *error = UnknownOption(option.name, nullptr);
            if (error->compare(0, 7, "unknown") == 0) {
                for (const Command& command : Commands()) {
                    if (command.FindOption(option.name) != nullptr) {
                        *error = option.name + " is an option of a command: give it after the command";
                        break;
                    }
                }
            }
            return kExitUsage;
        }
    }
    while (!words.done()) {
        Invocation invocation;
        bool chained = false;
        if (ParseOneCommand(words, options, &invocation, &chained, error) != kExitOk) {
            // Recorded on failure only, and null when the command's name itself was unknown.
            options->wrongCommand = invocation.command;
            return kExitUsage;
        }
        options->commands.push_back(invocation);
        // Without a chain ParseOneCommand has read to the end, so no word is lost here.
        if (!chained) break;
        // Catches 'get Width --', where the separator promises a command that does not come.
        if (words.done()) {
            *error = "a command is missing after --";
            return kExitUsage;
        }
    }
    // "help COMMAND" is the help of COMMAND.
    if (!options->commands.empty() && options->helpFor == nullptr) {
        // Skipped when a --help after a command has already chosen helpFor. Only the first command
        // and its first argument are looked at.
        const Invocation& first = options->commands.front();
        if (std::string(first.name()) == "help" && !first.args.empty()) {
            options->helpFor = FindCommand(first.args[0]);
            if (options->helpFor == nullptr) {
                *error = "unknown command '" + first.args[0] + "'";
                return kExitUsage;
            }
        }
    }
    return kExitOk;
}

int ParseCommandWords(const std::vector<std::string>& words, const std::string& origin, const Options& options,
                      Invocation* invocation, std::string* error, const std::string& runOptionWhere) {
    (void)options;
    Words list{words, 0};
    bool chained = false;
    // Set before parsing, so the invocation knows where it came from even if the words turn out
    // wrong.
    invocation->origin = origin;
    if (ParseOneCommand(list, nullptr, invocation, &chained, error, runOptionWhere) != kExitOk) {
        if (!origin.empty()) *error = origin + ": " + *error;
        return kExitUsage;
    }
    // The parser stopped at "--" and left the rest unread, so accepting the line would silently
    // drop commands.
    if (chained) {
        *error = (origin.empty() ? "" : origin + ": ") + "one command a line (-- chains commands on the command line only)";
        return kExitUsage;
    }
    return kExitOk;
}

// Stops at the first problem. Each invocation must have its command set, as it is dereferenced. A
// line without commands passes; what to do then is up to the caller.
int CheckCommandLine(const Options& options, std::string* error) {
    const std::vector<Invocation>& commands = options.commands;
    if (commands.empty()) return kExitOk;
    const Command& first = *commands.front().command;
    for (size_t i = 0; i < commands.size(); ++i) {
        const Command& command = *commands[i].command;
        // A command that does not chain never starts a chain in ParseOneCommand, so on a parsed
        // command line the offender is a later one, as in 'get Width -- probe'.
        if (commands.size() > 1 && !command.Has(kChainable)) {
            *error = i == 0 ? std::string(command.name) + " does not chain with --; run it on its own"
                            : "'" + std::string(command.name) + "' cannot follow -- (the commands that chain: " +
                                  CommandsWith(kChainable) + ")";
            return kExitUsage;
        }
        // Asked of each command in the chain: '--json get Width -- set Gain=2' is refused because
        // set has no JSON form.
        if (options.json && !command.Has(kJsonForm)) {
            *error = "--json does not apply to the " + std::string(command.name) + " command (a JSON form: " +
                     CommandsWith(kJsonForm) + ")";
            return kExitUsage;
        }
    }
    struct RunOption {
        bool given;
        const char* name;
        unsigned fits;  // flags of the first command it fits
    };
    // Judged by the first command alone. That covers a chain for --no-cache, because the chainable
    // rows of the table all have kUsesDescription as well.
    const RunOption rules[] = {{options.noCache, "--no-cache", kUsesDescription},
                               {options.keepGoing, "--keep-going", kChainable}};
    for (const RunOption& rule : rules) {
        // batch does not chain but runs commands, so --keep-going fits it through kRunsCommands.
        const bool fits = first.Has(rule.fits) || (rule.fits == kChainable && first.Has(kRunsCommands));
        if (rule.given && !fits) {
            *error = std::string(rule.name) + " does not apply to the " + first.name + " command";
            return kExitUsage;
        }
    }
    // A port that cannot be read matters only to commands that use one; 'errors' still runs with a
    // bad ZELVAR_PORT.
    if ((first.Has(kNeedsPort) || first.Has(kListsPorts)) && !options.portError.empty()) {
        *error = options.portError;
        return kExitUsage;
    }
    // After a failed parse options.port is a default value that says nothing about the port asked
    // for, so portError is tested first.
    if (options.simOptionGiven && (!options.portError.empty() || options.port.kind != zelvar::common::PortChoice::Kind::kSim)) {
        *error = "the --sim-... options apply to --port sim only" +
                 std::string(options.portFrom == "ZELVAR_PORT" ? " (ZELVAR_PORT names " + options.portText + ")" : "");
        return kExitUsage;
    }
    return kExitOk;
}

void ApplyPortFromEnvironment(Options* options) {
    std::string port;
    // An empty variable counts as not set. The order is --port, then ZELVAR_PORT, then the "sim"
    // that portText starts with.
    if (options->portFrom.empty() && GetEnvironment("ZELVAR_PORT", &port) && !port.empty()) {
        options->portText = port;
        options->portFrom = "ZELVAR_PORT";
    }
    // Cleared first so that a second call does not keep the error of an earlier one.
    options->portError.clear();
    if (!zelvar::common::ParsePortChoice(options->portText, &options->port, &options->portError)) {
        // Drops whatever a failed parse may have left in port. The failure is not returned:
        // CheckCommandLine reports it if a command needs the port.
        options->port = zelvar::common::PortChoice();
    }
}

namespace {

// An option's help lines: its name, then the text filled from column 24.
std::string OptionLines(const std::string& name, const std::string& text) { return FillText("  " + name, text, 24); }

}  // namespace

// The text is laid out by hand, so an option added to ParseGlobalOption needs its lines here too,
// and the defaults it quotes, such as 500 ms, must follow those in Options. Only the lists of
// commands and the simulated camera's options are generated.
std::string GlobalOptionsHelp() {
    return "Options (before the command; each command's own options follow it):\n"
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
           "                        GENICAM_CLPROTOCOL, else the one this program was\n"
           "                        installed with, else the one beside it\n"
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
           "  -t, --time            each command's time on standard error (a chain's\n"
           "                        steps, connecting, and the whole run)\n"
           "  --no-progress         no progress bar\n"
           "  -h, --help            this help; COMMAND --help for a command's\n"
           "  --version             the tool's version\n" +
           OptionLines("--json", "one JSON document per command on standard output, one line each (" +
                                     CommandsWith(kJsonForm) + ")") +
           OptionLines("--no-cache", "download the camera's description again instead of using the cache (" +
                                         CommandsWith(kUsesDescription) + ")") +
           "  --keep-going          chained commands and batch files: run the remaining\n"
           "                        commands after a failure\n"
           "\n"
           "Simulated camera (--port sim):\n" +
           zelvar::sim::OptionsHelp("sim-") + "  --sim-realtime              pace the simulated link at its rate\n";
}

}  // namespace zelvar::clp
