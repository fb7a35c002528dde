// features [CATEGORY] [--values]: the feature tree, as text or JSON, each
// feature printed as the evaluator's walk reaches it.
#include <stdio.h>

#include <string>
#include <vector>

#include "console.h"
#include "feature_commands.h"
#include "feature_session.h"
#include "zelvar/common/json_output.h"
#include "zelvar/common/safe_text.h"
#include "zelvar/host/feature_json.h"

#include "clp_namespace.h"

namespace zelvar::clp {

namespace {

using zelvar::common::JsonDocument;

// The start of a line as arv-tool lays it out: indented, the type padded to
// 12 columns, or to 13 before an access mode. Every text is the evaluator's,
// shown safe as a camera's text.
std::string LineHead(int depth, const std::string& given, const std::string& access, const std::string& name) {
    const size_t width = access.empty() ? 12 : 13;
    std::string type = zelvar::common::SafeText(given);
    if (type.size() < width) type.resize(width, ' ');
    return std::string(static_cast<size_t>(4 * depth), ' ') + type + ": " +
           (access.empty() ? "" : "[" + zelvar::common::SafeText(access) + "] ") + "'" +
           zelvar::common::SafeText(name) + "'";
}

// An enumeration's entries, one line each below it.
std::string EntryLines(const FeatureTreeItem& item) {
    std::string lines;
    for (const EnumEntryState& state : item.entries) {
        lines += LineHead(item.depth + 1, "EnumEntry", "", state.name);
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
std::string TreeLine(const FeatureDevice& device, const FeatureTreeItem& item, int* failures) {
    std::string line = LineHead(item.depth, item.type, item.access, item.name);
    if (!item.unusable.empty()) {
        // The check's own verdict, shown as it stands (its names are escaped already).
        const std::string rule = device.Unusable(item.name);
        line += " (unusable: " + (!rule.empty() ? rule : zelvar::common::SafeText(item.unusable)) + ")";
    } else if (item.repeatsAncestor) {
        line += " (listed above: a category that holds itself)";
    } else if (!item.implemented) {
        line += " (not implemented)";
    } else if (!item.available) {
        line += " (not available)";
    } else if (item.hasValue) {
        if (item.valueStatus.ok()) {
            line += " = " + zelvar::common::SafeText(item.valueText);
        } else if (item.valueStatus.outcome == Status::Outcome::kInterrupted) {
            return std::string();  // cut short by the interruption: not listed
        } else {
            line += " (cannot be read)";
            PrintError(zelvar::common::SafeText(item.valueStatus.text));
            ++*failures;
        }
    }
    if (!item.lockedBy.empty()) line += " (locked by " + zelvar::common::SafeText(item.lockedBy) + ")";
    return line;
}

}  // namespace

int StepFeatures(FeatureSession& session, const Invocation& step) {
    const Options& options = session.options();
    if (step.args.size() > 1) return step.Usage("features takes at most one category");
    const std::string root = step.args.empty() ? "Root" : step.args[0];
    if (!session.Find(root)) return kExitFailure;
    Evaluator& evaluator = session.evaluator();
    int failures = 0;
    const Result<RegisterCounts> before = evaluator.Counts();
    evaluator.ClearDistinctReads();
    if (session.ended()) return kExitFailure;
    JsonDocument json;
    std::vector<JsonDocument*> open;  // the JSON objects of the categories being listed
    FeatureTreeEvents events;
    events.feature = [&](const FeatureTreeItem& item) {
        // Reached after an interruption (a read it cut short is not the
        // camera's failure): nothing more is listed.
        if (item.interrupted) return;
        if (!options.json) {
            const std::string line = TreeLine(session.device(), item, &failures);
            if (!line.empty()) PrintLine(line + "\n" + EntryLines(item));
            return;
        }
        JsonDocument& object = open.empty() ? json : (*open.back())["features"].emplace_back();
        object = TreeItemJson(item);
        if (item.hasValue && item.valueStatus.outcome == Status::Outcome::kFailed) {
            PrintError(zelvar::common::SafeText(item.valueStatus.text));
            ++failures;
        }
        if (item.opensCategory) open.push_back(&object);
    };
    events.categoryEnd = [&]() {
        if (!open.empty()) open.pop_back();
    };
    ValueFormat format;
    format.registerBytes = 16;
    const TreeValues values = !step.Has(Opt::kValues) ? TreeValues::kNone
                              : options.json        ? TreeValues::kTyped
                                                    : TreeValues::kText;
    evaluator.Walk(root, values, format, events);
    if (session.ended()) return kExitFailure;
    if (options.json) zelvar::common::PrintJsonLine(json);
    const Result<RegisterCounts> after = evaluator.Counts();
    if (session.ended()) return kExitFailure;
    if (before.ok() && after.ok()) {
        PrintStep("features: " + std::to_string(after->reads - before->reads) + " register reads of " +
                  std::to_string(after->readBytes - before->readBytes) + " bytes; " +
                  std::to_string(after->distinctReads) + " distinct registers of " +
                  std::to_string(after->distinctReadBytes) + " bytes");
    }
    return failures == 0 ? kExitOk : kExitFailure;
}

}  // namespace zelvar::clp
