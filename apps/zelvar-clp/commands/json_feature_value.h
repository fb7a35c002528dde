// A feature's value in the feature commands' JSON: "value" in its natural
// JSON type, and "unit" for numbers (empty when the description gives none).
#ifndef ZELVAR_CLP_JSON_FEATURE_VALUE_H
#define ZELVAR_CLP_JSON_FEATURE_VALUE_H

#include <string>

#include "zelvar/host/genicam_features.h"
#include "zelvar/common/json_output.h"

#include "clp_namespace.h"

namespace zelvar::clp {

// Reads the value into json; false with *error (json untouched) when it cannot be read.
bool AddJsonFeatureValue(Feature feature, zelvar::common::JsonDocument& json, std::string* error);

}  // namespace zelvar::clp

#endif
