// features [CATEGORY] [--values]: the feature tree, as text or JSON.
#include <stdio.h>

#include <string>
#include <vector>

#include "console.h"
#include "zelvar/host/interruption.h"
#include "feature_commands.h"
#include "feature_session.h"
#include "json_feature_value.h"
#include "zelvar/common/json_output.h"
#include "zelvar/common/safe_text.h"

#include "clp_namespace.h"

namespace zelvar::clp {

namespace {

using zelvar::common::JsonDocument;

// The start of a line as arv-tool lays it out: indented, the type padded to
// 12 columns, or to 13 before an access mode.
std::string LineHead(int depth, std::string type, const std::string& access, const std::string& name) {
    const size_t width = access.empty() ? 12 : 13;
    if (type.size() < width) type.resize(width, ' ');
    return std::string(static_cast<size_t>(4 * depth), ' ') + type + ": " + (access.empty() ? "" : "[" + access + "] ") +
           "'" + zelvar::common::SafeText(name) + "'";
}

// An enumeration's entries, one line each below it.
std::string EntryLines(const FeatureTreeEntry& entry) {
    std::string lines;
    for (const EnumEntryState& state : entry.entries) {
        lines += LineHead(entry.depth + 1, "EnumEntry", "", state.name);
        if (!state.unusable.empty()) {
            lines += " (unusable: " + zelvar::common::SafeText(state.unusable) + ")";
        } else if (!state.implemented) {
            lines += " (not implemented)";
        } else if (!state.available) {
            lines += " (not available)";
        }
        lines += "\n";
    }
    return lines;
}

// One line of the text form: indented type, name, and state or value.
std::string TreeLine(const FeatureTreeEntry& entry, int* failures) {
    std::string line = LineHead(entry.depth, entry.feature.type(), entry.access, entry.feature.name());
    if (!entry.unusable.empty()) {
        line += " (unusable: " + entry.unusable + ")";
    } else if (entry.repeatsAncestor) {
        line += " (listed above: a category that holds itself)";
    } else if (!entry.implemented) {
        line += " (not implemented)";
    } else if (!entry.available) {
        line += " (not available)";
    } else if (entry.hasValue) {
        std::string value, error;
        ValueFormat format;
        format.registerBytes = 16;
        if (FeatureValueText(entry.feature, format, &value, &error)) {
            line += " = " + zelvar::common::SafeText(value);
        } else if (InterruptStatus() != 0) {
            return std::string();  // cut short by the interruption: not listed
        } else {
            line += " (cannot be read)";
            PrintError(zelvar::common::SafeText(error));
            ++*failures;
        }
    }
    if (!entry.lockedBy.empty()) line += " (locked by " + zelvar::common::SafeText(entry.lockedBy) + ")";
    return line;
}

}  // namespace

int StepFeatures(FeatureSession& session, const Invocation& step) {
    const Options& options = session.options();
    if (step.args.size() > 1) return step.Usage("features takes at most one category");
    const Feature root = session.Find(step.args.empty() ? "Root" : step.args[0]);
    if (!root) return kExitFailure;
    int failures = 0;
    FeatureDevice& device = session.device();
    const RegisterCounts before = device.counts();
    device.ClearDistinctReads();
    JsonDocument json;
    std::vector<JsonDocument*> open;  // the JSON objects of the categories being listed
    FeatureTreeVisitor visitor;
    visitor.feature = [&](const FeatureTreeEntry& entry) {
        // A read cut short by an interruption is not the camera's failure:
        // nothing more is listed.
        if (InterruptStatus() != 0) return;
        if (!options.json) {
            const std::string line = TreeLine(entry, &failures);
            if (!line.empty()) printf("%s\n%s", line.c_str(), EntryLines(entry).c_str());
            return;
        }
        JsonDocument& object = open.empty() ? json : (*open.back())["features"].emplace_back();
        object["name"] = entry.feature.name();
        object["type"] = entry.feature.type();
        object["implemented"] = entry.implemented;
        object["available"] = entry.available;
        if (!entry.access.empty()) {
            object["access"] = entry.access;
            object["lockedBy"] = zelvar::common::JsonTextOrNull(entry.lockedBy);
        }
        std::string error;
        if (!entry.unusable.empty()) object["error"] = entry.unusable;
        if (entry.hasValue && !AddJsonFeatureValue(entry.feature, object, &error) && InterruptStatus() == 0) {
            object["error"] = error;
            PrintError(zelvar::common::SafeText(error));
            ++failures;
        }
        if (!entry.entries.empty()) {
            JsonDocument& entries = object["entries"] = JsonDocument::array();
            for (const EnumEntryState& state : entry.entries) {
                JsonDocument& item = entries.emplace_back();
                item["name"] = state.name;
                item["value"] = state.haveValue ? JsonDocument(state.value) : JsonDocument();
                item["implemented"] = state.implemented;
                item["available"] = state.available;
                if (!state.unusable.empty()) item["error"] = state.unusable;
            }
        }
        if (entry.opensCategory) {
            object["features"] = JsonDocument::array();
            open.push_back(&object);
        }
    };
    visitor.categoryEnd = [&]() {
        if (!open.empty()) open.pop_back();
    };
    WalkFeatureTree(device, root, step.Has(Opt::kValues), visitor);
    if (options.json) zelvar::common::PrintJsonLine(json);
    const RegisterCounts after = device.counts();
    PrintStep("features: " + std::to_string(after.reads - before.reads) + " register reads of " +
              std::to_string(after.readBytes - before.readBytes) + " bytes; " + std::to_string(after.distinctReads) +
              " distinct registers of " + std::to_string(after.distinctReadBytes) + " bytes");
    return failures == 0 ? kExitOk : kExitFailure;
}

}  // namespace zelvar::clp
