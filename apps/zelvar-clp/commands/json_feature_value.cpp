#include "json_feature_value.h"

#include "clp_namespace.h"

namespace zelvar::clp {

bool AddJsonFeatureValue(Feature feature, zelvar::common::JsonDocument& json, std::string* error) {
    FeatureValue value;
    if (!ReadFeatureValue(feature, &value, error)) {
        // A value the camera should not hold: no value, and what it holds.
        if (value.fault) {
            json["value"] = nullptr;
            json["raw"] = value.raw;
        }
        return false;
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
            json["unit"] = value.unit;
            break;
        case FeatureValue::Kind::kFloat:
            json["value"] = value.number;
            json["unit"] = value.unit;
            break;
    }
    return true;
}

}  // namespace zelvar::clp
