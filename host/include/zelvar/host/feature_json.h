// The feature commands' JSON forms, built from the evaluator's typed answers
// (evaluator.h): one schema for zelvar-clp --json and for the front ends to
// come. Keys keep the order in which they are set here.
#ifndef ZELVAR_HOST_FEATURE_JSON_H
#define ZELVAR_HOST_FEATURE_JSON_H

#include <stdint.h>

#include <string>

#include "zelvar/common/json_output.h"
#include "zelvar/host/evaluator.h"
#include "zelvar/host/genicam_features.h"
#include "zelvar/host/status.h"

namespace zelvar::host {

using JsonDocument = zelvar::common::JsonDocument;

// "value" in its own JSON type, and "unit" for numbers (empty when the
// description gives none). A read that failed (read) adds nothing, except for
// a value the camera should not hold: "value": null and "raw", what it holds.
void AddJsonValue(const Status& read, const FeatureValue& value, JsonDocument& json);
// A range (get --range): "min", "max" and "increment" (null for a float
// without one), or "entries".
void AddJsonRange(const FeatureRange& range, JsonDocument& json);
// One feature of get: "name", then "error" when there is no such feature
// (type failed), else "type", the value, "error" when its read (or its range's)
// failed, else the range when one was read (range not null).
JsonDocument FeatureJson(const std::string& name, const Result<std::string>& type, const Status& read,
                         const FeatureValue& value, const Result<FeatureRange>* range);
// One register of get R[ADDRESS]: "name" (as the tool prints it), "type"
// DirectRegister and "value"; or the name as given and "error".
JsonDocument DirectRegisterJson(const std::string& given, uint64_t address, const Result<uint32_t>& value);
// describe's document of a feature.
JsonDocument DescriptionJson(const FeatureDescription& description);
// describe's entry of an unusable feature: "name", "error".
JsonDocument UnusableJson(const std::string& name, const std::string& rule);
// A feature of the tree, without the features of its category: "name",
// "type", "implemented", "available", "access" and "lockedBy" where it has an
// access, "error" for an unusable one or a read that failed (not one an
// interruption cut short), the value read, "entries" of an enumeration, and
// "features": [] for a category whose features follow.
JsonDocument TreeItemJson(const FeatureTreeItem& item);

}  // namespace zelvar::host

#endif
