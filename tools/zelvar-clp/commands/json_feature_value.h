// A feature's value in the feature commands' JSON: "value" in its natural
// JSON type, and "unit" for numbers (empty when the description gives none).
#ifndef ZELVAR_CLP_JSON_FEATURE_VALUE_H
#define ZELVAR_CLP_JSON_FEATURE_VALUE_H

#include <string>

#include "genicam_features.h"
#include "json_output.h"

namespace zclp {

// Reads the value into json; false with *error (json untouched) when it cannot be read.
bool AddJsonFeatureValue(Feature feature, zelvar_tools::JsonDocument& json, std::string* error);

}  // namespace zclp

#endif
