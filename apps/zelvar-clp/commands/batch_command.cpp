// batch FILE: the chainable commands of a file, one a line, each parsed as
// it would be on the command line, then run as one chain. batch - reads
// them from standard input as they come (shell_command.cpp).
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "commands.h"
#include "console.h"
#include "feature_commands.h"

#include "clp_namespace.h"

namespace zelvar::clp {

namespace {

// The commands of a batch file; '#' starts a comment. kExitFailure when the
// file cannot be read, kExitUsage (*error naming FILE:LINE) for a line that
// is not one chainable command or does not suit the run's options.
int ReadBatch(const std::string& path, const Options& options, std::vector<Invocation>* steps, std::string* error) {
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr) {
        *error = "cannot read " + path + ": " + strerror(errno);
        return kExitFailure;
    }
    char line[4096];
    int number = 0;
    int status = kExitOk;
    while (status == kExitOk && fgets(line, sizeof(line), file) != nullptr) {
        ++number;
        const std::string origin = path + ":" + std::to_string(number);
        std::string text(line);
        if (text.back() != '\n' && !feof(file)) {
            *error = origin + ": longer than " + std::to_string(sizeof(line) - 2) + " characters";
            status = kExitUsage;
            break;
        }
        const size_t hash = text.find('#');
        if (hash != std::string::npos) text.resize(hash);
        const std::vector<std::string> words = SplitCommandWords(text);
        if (words.empty()) continue;
        Invocation step;
        status = ParseCommandWords(words, origin, options, &step, error);
        if (status != kExitOk) break;
        if (!step.command->Has(kChainable)) {
            *error = origin + ": '" + words[0] + "' is not a feature command (the commands a batch file runs: " +
                     CommandsWith(kChainable) + ")";
            status = kExitUsage;
        } else if (options.json && !step.command->Has(kJsonForm)) {
            *error = origin + ": --json does not apply to the " + words[0] + " command";
            status = kExitUsage;
        } else {
            steps->push_back(step);
        }
    }
    if (status == kExitOk && ferror(file)) {
        *error = "cannot read " + path + ": " + strerror(errno);
        status = kExitFailure;
    }
    fclose(file);
    return status;
}

}  // namespace

int RunBatch(const Options& options, const Invocation& invocation) {
    if (invocation.args.size() != 1) return invocation.Usage("batch needs one FILE (- for standard input)");
    // Standard input: each line run as it comes, on one session.
    if (invocation.args[0] == "-") return RunBatchFromInput(options);
    std::vector<Invocation> steps;
    std::string error;
    const int status = ReadBatch(invocation.args[0], options, &steps, &error);
    if (status != kExitOk) {
        PrintError(error);
        return status;
    }
    if (steps.empty()) {
        PrintNote("zelvar-clp: " + invocation.args[0] + " holds no commands");
        return kExitOk;
    }
    return RunFeatureChain(options, steps, &invocation);
}

}  // namespace zelvar::clp
