// get, set and execute: one feature's value read, written, or its command run.
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "feature_commands.h"
#include "feature_session.h"
#include "json_feature_value.h"
#include "json_output.h"
#include "safe_text.h"

namespace zclp {

// Reads, writes or runs features on an open session; each step looks its names up with
// session.Find and returns an exit status. Getting goes on past a feature that fails and keeps the
// failure in its status, while setting checks its whole list, then writes in argument order and
// stops at the first failure. Text output passes through SafeText before it is printed, but the
// JSON document receives names and errors as they are.
int StepGet(FeatureSession& session, const Invocation& step) {
    const Options& options = session.options();
    if (step.args.empty()) return step.Usage("get needs at least one FEATURE");
    int status = kExitOk;
    zelvar_tools::JsonDocument json;
    json["features"] = zelvar_tools::JsonDocument::array();
    ValueFormat format;
    format.hex = step.Has("--hex");
    for (const std::string& name : step.args) {
        const Feature feature = session.Find(name);
        std::string value, error;
        if (options.json) {
            // entry refers to the element just appended, and is used only until the next name
            // appends its own.
            zelvar_tools::JsonDocument& entry = json["features"].emplace_back();
            entry["name"] = name;
            if (!feature) {
                entry["error"] = MissingFeatureText(session.device(), name);
                status = kExitFailure;
            } else {
                entry["type"] = feature.type();
                if (!AddJsonFeatureValue(feature, entry, &error)) {
                    entry["error"] = error;
                    PrintError(zelvar_tools::SafeText(error));
                    status = kExitFailure;
                }
            }
        } else if (!feature) {
            // Find has already named the missing feature, so only the status changes and the
            // remaining names are still read.
            status = kExitFailure;
        } else if (FeatureValueText(feature, format, &value, &error)) {
            printf("%s = %s\n", zelvar_tools::SafeText(name).c_str(), zelvar_tools::SafeText(value).c_str());
        } else {
            PrintError(zelvar_tools::SafeText(error));
            status = kExitFailure;
        }
    }
    if (options.json) zelvar_tools::PrintJsonLine(json);
    return status;
}

// Works in two passes: the first fills writes with resolved features and checked texts, the second
// writes them and reads each one back. A failure in the second pass ends the step, and the values
// written before it stay in the camera.
int StepSet(FeatureSession& session, const Invocation& step) {
    if (step.args.empty()) return step.Usage("set needs at least one FEATURE=VALUE");
    for (const std::string& arg : step.args) {
        // The order of the tests matters: an empty argument has no '=' and is refused before
        // arg[0] is looked at. A leading '=' would mean an empty name, but "Gain=" passes here
        // with an empty value.
        if (arg.find('=') == std::string::npos || arg[0] == '=') return step.Usage("'" + arg + "' is not FEATURE=VALUE");
    }
    // Every name and value is checked before the first write: a value not of
    // its feature's type writes nothing. Range and lock are the write's to
    // tell, as an earlier value may change them.
    std::vector<std::pair<Feature, std::string>> writes;
    for (const std::string& arg : step.args) {
        // Only the first '=' separates, so "A=b=c" sets A to "b=c".
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals), text = arg.substr(equals + 1);
        const Feature feature = session.Find(name);
        if (!feature) return kExitFailure;  // named by Find; nothing written
        std::string error;
        if (!CheckValueText(feature, text, &error)) {
            PrintError(zelvar_tools::SafeText(error) + "; nothing set");
            return kExitFailure;
        }
        writes.emplace_back(feature, text);
    }
    for (size_t i = 0; i < writes.size(); ++i) {
        const Feature feature = writes[i].first;
        const std::string name = feature.name();
        std::string error, value;
        if (!SetFeature(feature, writes[i].second, &error)) {
            std::string skipped;
            // Names the writes never tried. With A, B and C given and B refused, i is 1 and the
            // message ends in "; not set: C", while A keeps its new value.
            for (size_t j = i + 1; j < writes.size(); ++j) skipped += (skipped.empty() ? "" : ", ") + writes[j].first.name();
            PrintError(zelvar_tools::SafeText(error) +
                       (skipped.empty() ? "" : "; not set: " + zelvar_tools::SafeText(skipped)));
            return kExitFailure;
        }
        // A write-only feature cannot be read back, so the message confirms the write without a
        // value. For the others the value printed is the one ReadBack gives, not the text that was
        // typed.
        if (IsWriteOnly(feature)) {
            printf("%s set (write-only)\n", zelvar_tools::SafeText(name).c_str());
        } else if (ReadBack(session.device(), feature, step.Has("--hex"), &value, &error)) {
            printf("%s = %s\n", zelvar_tools::SafeText(name).c_str(), zelvar_tools::SafeText(value).c_str());
        } else {
            PrintError(zelvar_tools::SafeText(error));
            return kExitFailure;
        }
    }
    return kExitOk;
}

int StepExecute(FeatureSession& session, const Invocation& step) {
    if (step.args.size() != 1) return step.Usage("execute needs one COMMAND");
    const Feature feature = session.Find(step.args[0]);
    if (!feature) return kExitFailure;
    const CommandRun run = ExecuteCommand(session.device(), feature);
    if (!run.ok) {
        PrintError(zelvar_tools::SafeText(run.error));
        return kExitFailure;
    }
    const std::string name = zelvar_tools::SafeText(feature.name());
    // Zero polls gives "executed" with no claim of completion; otherwise the count is shown, as in
    // "done (1 poll)" or "done (3 polls)".
    if (run.polls == 0) {
        printf("%s executed\n", name.c_str());
    } else {
        printf("%s done (%d %s)\n", name.c_str(), run.polls, run.polls == 1 ? "poll" : "polls");
    }
    return kExitOk;
}

}  // namespace zclp
