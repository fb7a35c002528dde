// save FILE and load FILE: the camera's writable values to a file of
// FEATURE=VALUE lines, and such a file back to the camera.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "console.h"
#include "feature_commands.h"
#include "feature_session.h"
#include "interruption.h"
#include "output_file.h"
#include "safe_text.h"

namespace zclp {

int StepSave(FeatureSession& session, const Invocation& step) {
    if (step.args.size() != 1) return step.Usage("save needs one FILE");
    const std::string& path = step.args[0];
    // Written whole to a file beside the target and renamed over it: an
    // interrupted or failed save leaves an earlier save as it was.
    Output output;
    std::string error;
    if (!output.Open(path, &error)) {
        PrintError(error);
        return kExitFailure;
    }
    // Selectors that multiply beyond reason: refused before the first is set.
    if (CountSaveValues(session.device(), kMaxSaveValues) > kMaxSaveValues) {
        if (InterruptStatus() != 0) return InterruptStatus();
        PrintError("the description's selectors make more than " + std::to_string(kMaxSaveValues) +
                   " values to save; nothing saved, " + output.FateAfterFailure());
        return kExitFailure;
    }
    std::string text = "# zelvar-clp save of " + zelvar_tools::SafeText(session.deviceId()) + "\n" +
                       kSaveEscapedMark + "\n";
    int lines = 0, failures = 0;
    SaveEvents events;
    events.value = [&](const std::string& name, const std::string& value) {
        text += SaveLine(name, value);
        ++lines;
    };
    events.failure = [&](const std::string& failure) {
        PrintError(zelvar_tools::SafeText(failure));
        ++failures;
    };
    SaveFeatures(session.device(), events);
    if (InterruptStatus() != 0) {
        PrintNote("zelvar-clp: interrupted after " + std::to_string(lines) + " values; " + output.FateAfterFailure());
        return InterruptStatus();
    }
    if (!output.Write(text.data(), text.size(), &error)) {
        PrintError(error);
        return kExitFailure;
    }
    PrintNote("zelvar-clp: " + std::to_string(lines) + " values saved to " + path);
    return failures == 0 ? kExitOk : kExitFailure;
}

int StepLoad(FeatureSession& session, const Invocation& step) {
    if (step.args.size() != 1) return step.Usage("load needs one FILE");
    const std::string& path = step.args[0];
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr) {
        PrintError("cannot read " + path + ": " + strerror(errno));
        return kExitFailure;
    }
    std::vector<std::string> failures;
    int done = 0, number = 0;
    bool escaped = false;  // saves before escaping wrote their lines as they stand
    std::string line;
    char chunk[4096];
    while (InterruptStatus() == 0 && fgets(chunk, sizeof(chunk), file) != nullptr) {
        line += chunk;
        if (line.back() != '\n' && !feof(file)) continue;  // a long line: read on
        ++number;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        const std::string entry = line;
        line.clear();
        std::string error;
        if (entry == kSaveEscapedMark) escaped = true;
        switch (LoadLine(session.device(), entry, number, &error, escaped)) {
            case LoadOutcome::kSkipped:
                break;
            case LoadOutcome::kSet:
                ++done;
                break;
            case LoadOutcome::kFailed:
                failures.push_back(path + ":" + std::to_string(number) + ": " + zelvar_tools::SafeText(error));
                break;
        }
    }
    fclose(file);
    printf("loaded %d of %d values from %s\n", done, done + static_cast<int>(failures.size()), path.c_str());
    if (failures.empty()) return kExitOk;
    std::string text = "could not set " + std::to_string(failures.size()) + (failures.size() == 1 ? " value:" : " values:");
    for (const std::string& failure : failures) text += "\n  " + failure;
    PrintError(text);
    return kExitFailure;
}

}  // namespace zclp
