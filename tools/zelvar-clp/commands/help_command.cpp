// help [COMMAND]: the help texts, and with --json the command table itself.
#include <stdio.h>

#include "command_line.h"
#include "json.h"

namespace zclp {

// Prints help as text, or walks the command table and writes it as one JSON document. The argument
// is only counted here: which command is meant comes from options.helpFor, where null stands for
// all of them.
int RunHelp(const Options& options, const Invocation& invocation) {
    if (invocation.args.size() > 1) return invocation.Usage("help takes at most one COMMAND");
    if (!options.json) {
        fputs(HelpText(options.helpFor).c_str(), stdout);
        return kExitOk;
    }
    JsonWriter json;
    json.BeginObject().Key("commands").BeginArray();
    for (const Command& command : Commands()) {
        // Compared by address, so helpFor has to point at an element of the very table walked
        // here. A single command still comes inside the "commands" array.
        if (options.helpFor != nullptr && options.helpFor != &command) continue;
        json.BeginObject().Key("name").String(command.name).Key("synopsis").String(command.synopsis);
        json.Key("summary").String(command.summary).Key("needsPort").Bool(command.Has(kNeedsPort));
        json.Key("chainable").Bool(command.Has(kChainable)).Key("json").Bool(command.Has(kJsonForm));
        json.Key("needsEvaluator").Bool(command.Has(kNeedsEvaluator));
        json.Key("options").BeginArray();
        for (const OptionSpec& option : command.options) json.String(option.name);
        json.EndArray().Key("jsonKeys");
        // The key is already written, so a value must follow: null when the command lists no JSON
        // keys.
        if (command.jsonKeys != nullptr) json.String(command.jsonKeys); else json.Null();
        json.EndObject();
    }
    printf("%s\n", json.EndArray().EndObject().text().c_str());
    return kExitOk;
}

}  // namespace zclp
