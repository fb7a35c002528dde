// batch FILE: the chainable commands of a file, one a line, each parsed as
// it would be on the command line, then run as one chain.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "console.h"
#include "feature_commands.h"

namespace zclp {

namespace {

std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && isspace(static_cast<unsigned char>(text[at]))) ++at;
        size_t end = at;
        while (end < text.size() && !isspace(static_cast<unsigned char>(text[end]))) ++end;
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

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
        const std::vector<std::string> words = SplitWords(text);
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
    if (invocation.args.size() != 1) return invocation.Usage("batch needs one FILE");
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

}  // namespace zclp
