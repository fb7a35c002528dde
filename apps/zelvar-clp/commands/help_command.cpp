// help [COMMAND]: the help texts, and with --json the command table itself.
#include <stdio.h>

#include "command_line.h"
#include "zelvar/common/json_output.h"

#include "clp_namespace.h"

namespace zelvar::clp {

int RunHelp(const Options& options, const Invocation& invocation) {
    if (invocation.args.size() > 1) return invocation.Usage("help takes at most one COMMAND");
    if (!options.json) {
        std::string text = HelpText(options.helpFor);
        if (invocation.Has(Opt::kAll)) {
            for (const Command& command : Commands()) text += "\n" + std::string(command.name) + ":\n" + HelpText(&command);
        }
        fputs(text.c_str(), stdout);
        return kExitOk;
    }
    zelvar::common::JsonDocument json;
    json["commands"] = zelvar::common::JsonDocument::array();
    for (const Command& command : Commands()) {
        if (options.helpFor != nullptr && options.helpFor != &command) continue;
        zelvar::common::JsonDocument& row = json["commands"].emplace_back();
        row["name"] = command.name;
        row["synopsis"] = command.synopsis;
        row["summary"] = command.summary;
        row["needsPort"] = command.Has(kNeedsPort);
        row["chainable"] = command.Has(kChainable);
        row["json"] = command.Has(kJsonForm);
        row["needsEvaluator"] = command.Has(kNeedsEvaluator);
        row["options"] = zelvar::common::JsonDocument::array();
        for (const CommandOption& option : command.options) row["options"].push_back(option.name);
        row["jsonKeys"] = command.jsonKeys != nullptr ? zelvar::common::JsonDocument(command.jsonKeys)
                                                      : zelvar::common::JsonDocument();
    }
    zelvar::common::PrintJsonLine(json);
    return kExitOk;
}

}  // namespace zelvar::clp
