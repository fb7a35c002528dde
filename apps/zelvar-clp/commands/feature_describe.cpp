// describe [FEATURE...]: what the description says of a feature (of every
// feature without a name), as text or JSON.
#include <stdio.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "zelvar/host/feature_json.h"
#include "zelvar/host/interruption.h"
#include "feature_commands.h"
#include "feature_session.h"
#include "zelvar/common/json_output.h"
#include "zelvar/common/safe_text.h"

#include "clp_namespace.h"

namespace zelvar::clp {

namespace {

using Description = FeatureDescription;

// The text form's lines, each value as SafeText shows it. A value longer
// than a printed value may be is not shown: tooLong names it.
struct DescriptionLines {
    std::string name;  // the feature's, for tooLong
    std::string out, tooLong;
    // Appends one line. The limit applies to the raw value, before SafeText, and only the first
    // value over it is remembered, so the error names the first offender in field order. The line
    // is still appended; DescriptionText throws the whole text away.
    void Field(const char* label, const std::string& value) {
        if (value.size() > kMaxPrintedValueBytes && tooLong.empty()) {
            tooLong = TooLongText(zelvar::common::SafeText(name) + "'s " + label, value.size(), kMaxPrintedValueBytes);
        }
        std::string line = std::string(label) + ":";
        // Values start in column 15. A label may have at most 12 characters: "Display name" and
        // its colon make 13 and leave one space. A longer label would touch the value or lose its
        // end.
        line.resize(14, ' ');
        out += line + zelvar::common::SafeText(value) + "\n";
    }
};

std::string Join(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& item : parts) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// The text form, or empty with *tooLong.
std::string DescriptionText(const Description& d, std::string* tooLong) {
    // Optional fields are left out when empty, while name, type, access and visibility always get
    // a line.
    DescriptionLines lines;
    lines.name = d.name;
    lines.Field("Name", d.name);
    if (!d.displayName.empty()) lines.Field("Display name", d.displayName);
    if (!d.toolTip.empty()) lines.Field("Tool tip", d.toolTip);
    if (!d.description.empty()) lines.Field("Description", d.description);
    lines.Field("Type", d.type);
    // A feature locked now reads "RO (locked by X)". The separate "Locked by" line below depends
    // only on lockedBy, so it also appears while the feature is not locked.
    lines.Field("Access", d.locked ? d.access + " (locked by " + d.lockedBy + ")" : d.access);
    lines.Field("Visibility", d.visibility);
    if (!d.lockedBy.empty()) lines.Field("Locked by", d.lockedBy);
    if (!d.availableIf.empty()) lines.Field("Available if", d.availableIf);
    if (!d.entries.empty()) {
        std::vector<std::string> entries;
        // Each entry shows its value after its name, as in "Off (0), On (1)".
        for (const auto& entry : d.entries) entries.push_back(entry.first + " (" + std::to_string(entry.second) + ")");
        lines.Field("Entries", Join(entries));
    }
    // Integer and float ranges live in different fields of the description, so d.integer decides
    // which pair is valid to read. An integer range always prints its increment; a float one only
    // when it has one.
    if (d.haveRange && d.integer) {
        lines.Field("Range", std::to_string(d.imin) + " to " + std::to_string(d.imax));
        lines.Field("Increment", std::to_string(d.increment));
    } else if (d.haveRange) {
        lines.Field("Range", FormatFloat(d.min) + " to " + FormatFloat(d.max));
        if (d.haveFloatIncrement) lines.Field("Increment", FormatFloat(d.floatIncrement));
    }
    if (!d.unit.empty()) lines.Field("Unit", d.unit);
    if (d.haveRegister) {
        std::string where = FormatInteger(static_cast<int64_t>(d.address), true) + ", " + std::to_string(d.length) + " bytes";
        if (!d.registerNode.empty()) where += " (" + d.registerNode + ")";
        if (!d.index.empty()) where += ", indexed by " + d.index;
        lines.Field("Register", where);
    }
    if (!d.selectedBy.empty()) lines.Field("Selected by", Join(d.selectedBy));
    *tooLong = lines.tooLong;
    // Callers must test *tooLong rather than the text; a cut or partial description is never
    // returned.
    return lines.tooLong.empty() ? lines.out : std::string();
}

}  // namespace

namespace {

// R[ADDRESS]: what describe can tell of a register no description names.
Description DirectRegisterDescription(uint64_t address) {
    // Filled in without asking the evaluator, so that a direct register goes through the same text
    // and JSON output as a described feature. The length of 4 bytes is the 32-bit word.
    Description d;
    d.name = DirectRegisterName(address);
    d.description = "The camera's 32-bit register at this address, a little-endian word, read and written directly.";
    d.type = kDirectRegisterType;
    d.access = "RW";
    d.visibility = "undefined";
    d.haveRegister = true;
    d.address = address;
    d.length = 4;
    return d;
}

// The features below Root, each once, in the order of the tree; unusable ones
// by name with their rule.
std::vector<std::pair<std::string, std::string>> EveryFeature(FeatureSession& session) {
    std::vector<std::pair<std::string, std::string>> features;
    std::set<std::string> seen;
    Evaluator& evaluator = session.evaluator();
    // Without a Root there is nothing to walk and the list is empty. The caller tells this apart
    // from an evaluator that ended.
    if (!evaluator.Find("Root").ok()) return features;
    FeatureTreeEvents events;
    events.feature = [&](const FeatureTreeItem& item) {
        // insert().second is true only for a name not met before, so a feature that several
        // categories list keeps its first place. Interrupted items are dropped before they count
        // as seen.
        if (!item.interrupted && seen.insert(item.name).second) features.emplace_back(item.name, item.unusable);
    };
    evaluator.Walk("Root", TreeValues::kNone, ValueFormat(), events);
    return features;
}

}  // namespace

// Works in two passes: first the items are collected and each name checked, then each is
// described. A wrong name therefore fails the step before anything is printed. When the evaluator
// ends or the user interrupts, a plain failure is enough, because RunSteps checks both after the
// step and reports them.
int StepDescribe(FeatureSession& session, const Invocation& step) {
    const Options& options = session.options();
    // One FEATURE: its document. None (every feature below Root) or several:
    // one after another, in JSON {"features": [...]}.
    struct Item {
        std::string name, unusable;
        bool direct = false;
        uint64_t address = 0;
    };
    std::vector<Item> items;
    if (step.args.empty()) {
        for (const auto& found : EveryFeature(session)) {
            Item item;
            item.name = found.first;
            item.unusable = found.second;
            items.push_back(item);
        }
        // A walk cut short leaves a partial list, which must not pass for every feature.
        if (session.ended() || InterruptStatus() != 0) return kExitFailure;
    }
    for (const std::string& name : step.args) {
        Item item;
        item.name = name;
        // Tested before Find, which rejects register names with an error of its own.
        if (IsDirectRegisterName(name)) {
            std::string error;
            if (!ParseDirectRegister(name, &item.address, &error)) {
                PrintError(error);
                return kExitFailure;
            }
            item.direct = true;
        } else if (!session.Find(name)) {
            return kExitFailure;
        }
        items.push_back(item);
    }
    // Counts the names given, not the items found: a camera with a single feature, described
    // without a name, still gets the list form.
    const bool single = step.args.size() == 1;
    zelvar::common::JsonDocument all;
    all["features"] = zelvar::common::JsonDocument::array();
    std::string text;
    int status = kExitOk;
    for (const Item& item : items) {
        if (InterruptStatus() != 0) return kExitFailure;
        // Only the walk sets unusable; a name given as an argument has passed Find or is a
        // register.
        if (!item.unusable.empty()) {
            if (options.json) {
                all["features"].push_back(UnusableJson(item.name, item.unusable));
            } else {
                text += "\n" + std::string("Name:         ") + zelvar::common::SafeText(item.name) + "\n" +
                        "Unusable:     " + zelvar::common::SafeText(item.unusable) + "\n";
            }
            continue;
        }
        const Result<Description> described = item.direct ? Result<Description>(DirectRegisterDescription(item.address))
                                                          : session.evaluator().Describe(item.name);
        if (session.ended()) return kExitFailure;
        // One failed description does not stop the rest: the others are still printed, and the
        // failure stays in the step's status.
        if (!described.ok()) {
            PrintError(zelvar::common::SafeText(described.status().text));
            status = kExitFailure;
            continue;
        }
        const Description& d = *described;
        if (options.json) {
            if (single) {
                fputs(zelvar::common::JsonLine(DescriptionJson(d)).c_str(), stdout);
                return kExitOk;
            }
            all["features"].push_back(DescriptionJson(d));
            continue;
        }
        // The limit on printed values concerns the text form only; JSON items have left the loop
        // body above.
        std::string tooLong;
        const std::string one = DescriptionText(d, &tooLong);
        if (!tooLong.empty()) {
            PrintError(tooLong);
            status = kExitFailure;
            continue;
        }
        text += (single ? "" : "\n") + one;
    }
    if (options.json) {
        zelvar::common::PrintJsonLine(all);
        return status;
    }
    // Between two features a blank line; none before the first.
    fputs(single || text.empty() ? text.c_str() : text.c_str() + 1, stdout);
    return status;
}

}  // namespace zelvar::clp
