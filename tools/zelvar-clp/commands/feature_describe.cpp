// describe FEATURE: what the description says of a feature, as text or JSON.
#include <stdio.h>

#include <string>
#include <vector>

#include "console.h"
#include "feature_commands.h"
#include "feature_session.h"
#include "json_output.h"

namespace zclp {

namespace {

using Description = FeatureDescription;
std::string Field(const char* label, const std::string& value) {
    std::string line = std::string(label) + ":";
    line.resize(14, ' ');
    return line + value + "\n";
}

std::string Join(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& item : parts) text += (text.empty() ? "" : ", ") + item;
    return text;
}

std::string DescriptionText(const Description& d) {
    std::string out = Field("Name", d.name);
    if (!d.displayName.empty()) out += Field("Display name", d.displayName);
    if (!d.toolTip.empty()) out += Field("Tool tip", d.toolTip);
    if (!d.description.empty()) out += Field("Description", d.description);
    out += Field("Type", d.type);
    out += Field("Access", d.access);
    out += Field("Visibility", d.visibility);
    if (!d.lockedBy.empty()) out += Field("Locked by", d.lockedBy);
    if (!d.availableIf.empty()) out += Field("Available if", d.availableIf);
    if (!d.entries.empty()) {
        std::vector<std::string> entries;
        for (const auto& entry : d.entries) entries.push_back(entry.first + " (" + std::to_string(entry.second) + ")");
        out += Field("Entries", Join(entries));
    }
    if (d.haveRange && d.integer) {
        out += Field("Range", std::to_string(d.imin) + " to " + std::to_string(d.imax));
        out += Field("Increment", std::to_string(d.increment));
    } else if (d.haveRange) {
        out += Field("Range", FormatFloat(d.min) + " to " + FormatFloat(d.max));
    }
    if (!d.unit.empty()) out += Field("Unit", d.unit);
    if (d.haveRegister) {
        std::string where = FormatInteger(static_cast<int64_t>(d.address), true) + ", " + std::to_string(d.length) + " bytes";
        if (!d.registerNode.empty()) where += " (" + d.registerNode + ")";
        if (!d.index.empty()) where += ", indexed by " + d.index;
        out += Field("Register", where);
    }
    if (!d.selectedBy.empty()) out += Field("Selected by", Join(d.selectedBy));
    return out;
}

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
    json["availableIf"] = JsonTextOrNull(d.availableIf);
    json["entries"] = JsonDocument::array();
    for (const auto& entry : d.entries) json["entries"].push_back({{"name", entry.first}, {"value", entry.second}});
    json["min"] = !d.haveRange ? JsonDocument() : d.integer ? JsonDocument(d.imin) : JsonDocument(d.min);
    json["max"] = !d.haveRange ? JsonDocument() : d.integer ? JsonDocument(d.imax) : JsonDocument(d.max);
    json["increment"] = d.haveRange && d.integer ? JsonDocument(d.increment) : JsonDocument();
    json["unit"] = d.unit;
    json["register"] = nullptr;
    if (d.haveRegister) {
        json["register"]["address"] = d.address;
        json["register"]["length"] = d.length;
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
    fputs((options.json ? DescriptionJson(d) : DescriptionText(d)).c_str(), stdout);
    return kExitOk;
}

}  // namespace zclp
