/*
 * Turns feature values, ranges, descriptions and tree items that were gathered beforehand into
 * JSON objects, without reading the device. FeatureJson and TreeItemJson both write values through
 * AddJsonValue, so a value looks the same in a single answer and in the tree. Failures travel
 * inside the object as "error" text. Some absent facts are written as null and others leave their
 * key out, so a change from one to the other is visible to whoever reads the JSON.
 */
#include "zelvar/host/feature_json.h"

namespace zelvar::host {

using zelvar::common::JsonTextOrNull;

void AddJsonValue(const Status& read, const FeatureValue& value, JsonDocument& json) {
    if (!read.ok()) {
        // Only a faulty value leaves a trace here, a null beside its raw form. Other failures add
        // nothing, and the error text is left to the caller.
        if (value.fault) {
            json["value"] = nullptr;
            json["raw"] = value.raw;
        }
        return;
    }
    switch (value.kind) {
        case FeatureValue::Kind::kText:
            json["value"] = value.text;
            break;
        case FeatureValue::Kind::kBoolean:
            json["value"] = value.boolean;
            break;
        case FeatureValue::Kind::kInteger:
            json["value"] = value.integer;
            // The unit is written even when empty, whereas text and boolean values have no such
            // key.
            json["unit"] = value.unit;
            break;
        case FeatureValue::Kind::kFloat:
            json["value"] = value.number;
            json["unit"] = value.unit;
            break;
    }
}

void AddJsonRange(const FeatureRange& range, JsonDocument& json) {
    switch (range.kind) {
        case FeatureRange::Kind::kInteger:
            json["min"] = range.imin;
            json["max"] = range.imax;
            json["increment"] = range.increment;
            break;
        case FeatureRange::Kind::kFloat:
            json["min"] = range.min;
            json["max"] = range.max;
            // An integer range always has an increment; a float range without one says null, so
            // the key is present in both.
            json["increment"] = range.haveFloatIncrement ? JsonDocument(range.floatIncrement) : JsonDocument();
            break;
        case FeatureRange::Kind::kEntries:
            json["entries"] = range.entries;
            break;
        case FeatureRange::Kind::kNone:
            break;
    }
}

// A null range means that none was asked for, which differs from a range that failed.
JsonDocument FeatureJson(const std::string& name, const Result<std::string>& type, const Status& read,
                         const FeatureValue& value, const Result<FeatureRange>* range) {
    JsonDocument json;
    json["name"] = name;
    // Without a type nothing further is written: the object holds just the name and the error.
    if (!type.ok()) {
        json["error"] = type.status().text;
        return json;
    }
    json["type"] = *type;
    AddJsonValue(read, value, json);
    // A failed read takes precedence and the range is then not looked at. If only the range
    // failed, the value already written stays beside the error.
    if (!read.ok()) {
        json["error"] = read.text;
    } else if (range != nullptr && !range->ok()) {
        json["error"] = range->status().text;
    } else if (range != nullptr) {
        AddJsonRange(**range, json);
    }
    return json;
}

JsonDocument DirectRegisterJson(const std::string& given, uint64_t address, const Result<uint32_t>& value) {
    JsonDocument json;
    // A successful read is named from its address, so different spellings of one address give the
    // same name; a failure echoes what was given.
    json["name"] = value.ok() ? DirectRegisterName(address) : given;
    if (value.ok()) {
        json["type"] = kDirectRegisterType;
        json["value"] = *value;
    } else {
        json["error"] = value.status().text;
    }
    return json;
}

JsonDocument DescriptionJson(const FeatureDescription& d) {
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
    json["entries"] = JsonDocument::array();
    for (const auto& entry : d.entries) json["entries"].push_back({{"name", entry.first}, {"value", entry.second}});
    // The key is always there: an integer range of 0 to 255 prints 0 here, a float range prints
    // its own minimum, and a feature without a range prints null.
    json["min"] = !d.haveRange ? JsonDocument() : d.integer ? JsonDocument(d.imin) : JsonDocument(d.min);
    json["max"] = !d.haveRange ? JsonDocument() : d.integer ? JsonDocument(d.imax) : JsonDocument(d.max);
    json["increment"] = d.haveRange && d.integer ? JsonDocument(d.increment)
                        : d.haveFloatIncrement ? JsonDocument(d.floatIncrement)
                                               : JsonDocument();
    json["unit"] = d.unit;
    // Stays null for a feature without a register; otherwise the first keyed assignment below
    // turns it into an object.
    json["register"] = nullptr;
    if (d.haveRegister) {
        json["register"]["address"] = d.address;
        json["register"]["length"] = d.length;
        json["register"]["node"] = d.registerNode.empty() ? d.name : d.registerNode;
        json["register"]["index"] = JsonTextOrNull(d.index);
    }
    json["selectedBy"] = d.selectedBy;
    return json;
}

JsonDocument UnusableJson(const std::string& name, const std::string& rule) {
    return JsonDocument{{"name", name}, {"error", rule}};
}

JsonDocument TreeItemJson(const FeatureTreeItem& item) {
    JsonDocument object;
    object["name"] = item.name;
    object["type"] = item.type;
    object["implemented"] = item.implemented;
    object["available"] = item.available;
    // With no access text both keys are left out, so a missing lockedBy differs from a null one,
    // which means no locking feature is named.
    if (!item.access.empty()) {
        object["access"] = item.access;
        object["lockedBy"] = JsonTextOrNull(item.lockedBy);
    }
    if (!item.unusable.empty()) object["error"] = item.unusable;
    if (item.hasValue) {
        AddJsonValue(item.valueStatus, item.value, object);
        // Replaces the unusable text if both are present. Only the kFailed outcome is reported;
        // another outcome that is not ok adds no error here.
        if (item.valueStatus.outcome == Status::Outcome::kFailed) object["error"] = item.valueStatus.text;
    }
    if (!item.entries.empty()) {
        JsonDocument& entries = object["entries"] = JsonDocument::array();
        for (const EnumEntryState& state : item.entries) {
            // This reference is used only within its own pass, since adding the next element may
            // move the earlier ones.
            JsonDocument& entry = entries.emplace_back();
            entry["name"] = state.name;
            entry["value"] = state.haveValue ? JsonDocument(state.value) : JsonDocument();
            entry["implemented"] = state.implemented;
            entry["available"] = state.available;
            if (!state.unusable.empty()) entry["error"] = state.unusable;
        }
    }
    // An empty array marks a category even when it has no features.
    if (item.opensCategory) object["features"] = JsonDocument::array();
    return object;
}

}  // namespace zelvar::host
