// describe FEATURE: what the description says of a feature, as text or JSON.
#include <stdio.h>

#include <string>
#include <vector>

#include "console.h"
#include "feature_commands.h"
#include "feature_session.h"
#include "json_output.h"
#include "safe_text.h"

namespace zclp {

namespace {

using Description = FeatureDescription;

// The text form's lines, each value as SafeText shows it. A value longer
// than a printed value may be is not shown: tooLong names it.
struct DescriptionLines {
    std::string name;  // the feature's, for tooLong
    // Only the first value over the limit is recorded in tooLong, so one message reaches the user
    // however many values are too long. Lines keep being added to out regardless; DescriptionText
    // decides at the end whether to use them.
    std::string out, tooLong;
    void Field(const char* label, const std::string& value) {
        // The size compared is that of the raw value in bytes, before SafeText has touched it.
        if (value.size() > kMaxPrintedValueBytes && tooLong.empty()) {
            tooLong = TooLongText(zelvar_tools::SafeText(name) + "'s " + label, value.size(), kMaxPrintedValueBytes);
        }
        std::string line = std::string(label) + ":";
        // Pads label and colon to one 14-character column: "Name:" gets nine spaces, "Display
        // name:" gets one. resize also cuts, so a label of more than 13 characters would lose its
        // colon or its end.
        line.resize(14, ' ');
        out += line + zelvar_tools::SafeText(value) + "\n";
    }
};

std::string Join(const std::vector<std::string>& parts) {
    std::string text;
    // The separator depends on the text so far, not on the position: {"A", "B"} gives "A, B", but
    // an empty first item leaves no comma behind it.
    for (const std::string& item : parts) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// The text form, or empty with *tooLong.
std::string DescriptionText(const Description& d, std::string* tooLong) {
    DescriptionLines lines;
    // Must be set before the first Field call, since a too-long message quotes it.
    lines.name = d.name;
    lines.Field("Name", d.name);
    if (!d.displayName.empty()) lines.Field("Display name", d.displayName);
    if (!d.toolTip.empty()) lines.Field("Tool tip", d.toolTip);
    if (!d.description.empty()) lines.Field("Description", d.description);
    lines.Field("Type", d.type);
    lines.Field("Access", d.locked ? d.access + " (locked by " + d.lockedBy + ")" : d.access);
    lines.Field("Visibility", d.visibility);
    // Tests lockedBy rather than locked, so the locking feature is listed even while the lock is
    // not in force.
    if (!d.lockedBy.empty()) lines.Field("Locked by", d.lockedBy);
    if (!d.availableIf.empty()) lines.Field("Available if", d.availableIf);
    if (!d.entries.empty()) {
        std::vector<std::string> entries;
        for (const auto& entry : d.entries) entries.push_back(entry.first + " (" + std::to_string(entry.second) + ")");
        // The joined list counts as one value against the size limit, so many short entries can
        // exceed it together.
        lines.Field("Entries", Join(entries));
    }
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
    // One oversized value discards the whole text, so a caller never gets a partial description.
    return lines.tooLong.empty() ? lines.out : std::string();
}

// Each top-level key is written for every feature, so readers can rely on its presence. Unlike the
// text form, values are neither passed through SafeText nor checked for length here.
std::string DescriptionJson(const Description& d) {
    using zelvar_tools::JsonDocument;
    using zelvar_tools::JsonTextOrNull;
    JsonDocument json;
    json["name"] = d.name;
    json["displayName"] = d.displayName;
    json["toolTip"] = d.toolTip;
    json["description"] = d.description;
    json["type"] = d.type;
    json["access"] = d.access;
    json["visibility"] = d.visibility;
    json["lockedBy"] = JsonTextOrNull(d.lockedBy);
    json["locked"] = d.locked;
    json["availableIf"] = JsonTextOrNull(d.availableIf);
    // Set up as an array first, so a feature without entries yields [] and not null.
    json["entries"] = JsonDocument::array();
    for (const auto& entry : d.entries) json["entries"].push_back({{"name", entry.first}, {"value", entry.second}});
    // Each arm is wrapped in JsonDocument to give the conditional one type without converting
    // integers to floating point, which would round large limits. No range gives null.
    json["min"] = !d.haveRange ? JsonDocument() : d.integer ? JsonDocument(d.imin) : JsonDocument(d.min);
    json["max"] = !d.haveRange ? JsonDocument() : d.integer ? JsonDocument(d.imax) : JsonDocument(d.max);
    // A float increment is written here whether or not there is a range; the text form shows it
    // only beside one.
    json["increment"] = d.haveRange && d.integer ? JsonDocument(d.increment)
                        : d.haveFloatIncrement ? JsonDocument(d.floatIncrement)
                                               : JsonDocument();
    json["unit"] = d.unit;
    // Stays null without a register; otherwise the first key assigned below turns it into an
    // object.
    json["register"] = nullptr;
    if (d.haveRegister) {
        json["register"]["address"] = d.address;
        json["register"]["length"] = d.length;
        // Falls back to the feature's own name, where the text form leaves the node out.
        json["register"]["node"] = d.registerNode.empty() ? d.name : d.registerNode;
        json["register"]["index"] = JsonTextOrNull(d.index);
    }
    json["selectedBy"] = d.selectedBy;
    return zelvar_tools::JsonLine(json);
}

}  // namespace

int StepDescribe(FeatureSession& session, const Invocation& step) {
    const Options& options = session.options();
    if (step.args.size() != 1) return step.Usage("describe needs one FEATURE");
    const Feature feature = session.Find(step.args[0]);
    if (!feature) return kExitFailure;
    const Description d = DescribeFeature(session.device(), feature);
    // JSON returns before the length check, so an oversized value fails only the text form.
    if (options.json) {
        fputs(DescriptionJson(d).c_str(), stdout);
        return kExitOk;
    }
    std::string tooLong;
    const std::string text = DescriptionText(d, &tooLong);
    // Checked before anything is written, so on failure stdout stays empty and the exit code
    // reports it.
    if (!tooLong.empty()) {
        PrintError(tooLong);
        return kExitFailure;
    }
    fputs(text.c_str(), stdout);
    return kExitOk;
}

}  // namespace zclp
