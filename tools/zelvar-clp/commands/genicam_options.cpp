/*
 * Checks the given options against the command through a table with one rule per option, and
 * reports the first one that does not fit.
 */
#include "genicam_options.h"

namespace zclp {

bool CheckGenicamOptions(const std::string& command, const GenicamOptions& options, std::string* error) {
    // These eight commands share one answer, so adding a name here opens every option marked
    // feature to it.
    const bool feature = command == "features" || command == "get" || command == "set" || command == "execute" ||
                         command == "describe" || command == "save" || command == "load" || command == "batch";
    struct Rule {
        bool given;
        const char* name;
        bool fits;
    };
    const Rule rules[] = {
        {options.values, "--values", feature},
        {options.hex, "--hex", feature},
        {options.noCache, "--no-cache", feature || command == "xml"},
        {options.keepGoing, "--keep-going", feature},
        {options.probe, "--probe", command == "ports"},
        {options.json, "--json",
         feature || command == "probe" || command == "xmlids" || command == "info" || command == "errors" ||
             command == "ports" || command == "baud"},
    };
    for (const Rule& rule : rules) {
        // Options that were not given are never refused. With several misfits the table's order
        // decides which is named, and *error is written only then.
        if (rule.given && !rule.fits) {
            *error = std::string(rule.name) + " does not apply to the " + command + " command";
            return false;
        }
    }
    return true;
}

}  // namespace zclp
