// A feature's value: as text, typed, its range, and read back past the kept reads.
#include "genicam/feature_nodes.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <thread>

#include "genicam/description_check.h"
#include "genicam/genicam_edge.h"
#include "zelvar/host/interruption.h"
#include "zelvar/common/numbers.h"
#include "zelvar/common/safe_text.h"

namespace zelvar::host {

namespace nodes {

// ---- Values -----------------------------------------------------------------------------------

// A value the camera should not hold: a Boolean whose value is neither its
// OnValue nor its OffValue, an enumeration whose value has no entry. True
// with *raw and *error (naming the fault) when the node holds one; false
// when it holds a proper value or cannot be read (*error empty then).
bool CameraFault(ArvGcNode* node, int64_t* raw, std::string* error) {
    ErrorHolder e;
    if (ARV_IS_GC_ENUMERATION(node)) {
        const char* entry = arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(node), e.out());
        if (e.error != nullptr || entry != nullptr) return false;
        *raw = arv_gc_enumeration_get_int_value(ARV_GC_ENUMERATION(node), e.out());
        if (e.error != nullptr) return false;
        *error = NodeName(node) + " holds " + FormatInteger(*raw, false) +
                 ", which is no entry of it (a camera fault); entries: " + EntryList(node);
        return true;
    }
    if (!ARV_IS_GC_BOOLEAN(node)) return false;
    ArvGcNode* value = Linked(node, ARV_GC_PROPERTY_NODE_TYPE_P_VALUE);
    if (value == nullptr || !ARV_IS_GC_INTEGER(value)) return false;
    const auto constant = [&](ArvGcPropertyNodeType type, int64_t fallback) {
        ArvGcPropertyNode* property = Property(node, type);
        if (property == nullptr) return fallback;
        ErrorHolder pe;
        const int64_t number = arv_gc_property_node_get_int64(property, pe.out());
        return pe.error == nullptr ? number : fallback;
    };
    const int64_t on = constant(ARV_GC_PROPERTY_NODE_TYPE_ON_VALUE, 1);
    const int64_t off = constant(ARV_GC_PROPERTY_NODE_TYPE_OFF_VALUE, 0);
    *raw = arv_gc_integer_get_value(ARV_GC_INTEGER(value), e.out());
    if (e.error != nullptr || *raw == on || *raw == off) return false;
    *error = NodeName(node) + " holds " + FormatInteger(*raw, false) + ", neither its on value " +
             FormatInteger(on, false) + " nor its off value " + FormatInteger(off, false) + " (a camera fault)";
    return true;
}

bool ValueText(ArvGcNode* node, const ValueFormat& format, std::string* value, std::string* error) {
    NoteEvaluating(node);
    ErrorHolder e;
    int64_t raw = 0;
    if (CameraFault(node, &raw, error)) return false;
    if (ARV_IS_GC_ENUMERATION(node)) {
        const char* entry = arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(node), e.out());
        if (e.error == nullptr) *value = entry != nullptr ? entry : "";
    } else if (ARV_IS_GC_BOOLEAN(node)) {
        const gboolean on = arv_gc_boolean_get_value(ARV_GC_BOOLEAN(node), e.out());
        *value = on ? "true" : "false";
    } else if (ARV_IS_GC_COMMAND(node)) {
        *error = NodeName(node) + " is a command: run it with execute";
        return false;
    } else if (ARV_IS_GC_STRING(node)) {
        // A string register's length is known before it is read: one too
        // long is not read at all.
        const gint64 length = arv_gc_string_get_max_length(ARV_GC_STRING(node), e.out());
        if (e.error == nullptr && length > 0 && static_cast<uint64_t>(length) > format.maxBytes) {
            *error = TooLongText(NodeName(node), static_cast<uint64_t>(length), format.maxBytes);
            return false;
        }
        // After a failed read the evaluator's buffer holds no end: it is not looked at.
        const char* text = e.error == nullptr ? arv_gc_string_get_value(ARV_GC_STRING(node), e.out()) : nullptr;
        if (e.error == nullptr) *value = text != nullptr ? text : "";
    } else if (ARV_IS_GC_FLOAT(node)) {
        const double number = arv_gc_float_get_value(ARV_GC_FLOAT(node), e.out());
        if (format.exact) {  // the digits that give the same double back, no unit
            char text[64];
            snprintf(text, sizeof(text), "%.17g", number);
            *value = text;
        } else {
            *value = FormatFloat(number);
            const char* unit = arv_gc_float_get_unit(ARV_GC_FLOAT(node));
            if (unit != nullptr && unit[0] != '\0') *value += std::string(" ") + unit;
        }
    } else if (ARV_IS_GC_INTEGER(node)) {
        *value = FormatInteger(arv_gc_integer_get_value(ARV_GC_INTEGER(node), e.out()), format.hex);
    } else if (ARV_IS_GC_REGISTER(node)) {
        const guint64 length = arv_gc_register_get_length(ARV_GC_REGISTER(node), e.out());
        if (e.error == nullptr) {
            if (length > kMaxRegisterReadBytes) {
                *error = NodeName(node) + ": the description gives it " + std::to_string(length) + " bytes, more than " +
                         std::to_string(kMaxRegisterReadBytes) + " read at once";
                return false;
            }
            if (length > format.registerBytes) {
                *value = "(" + std::to_string(length) + " bytes)";
            } else if (length > format.maxBytes) {
                *error = TooLongText(NodeName(node), length, format.maxBytes);
                return false;
            } else {
                std::vector<uint8_t> bytes(static_cast<size_t>(length), 0);
                arv_gc_register_get(ARV_GC_REGISTER(node), bytes.data(), length, e.out());
                if (e.error == nullptr) *value = HexBytes(bytes);
            }
        }
    } else {
        *error = NodeName(node) + " has no value";
        return false;
    }
    if (e.error != nullptr) {
        *error = NodeName(node) + ": " + e.text();
        return false;
    }
    // Entry names, units and strings that are not registers: known only once read.
    if (value->size() > format.maxBytes) {
        *error = TooLongText(NodeName(node), value->size(), format.maxBytes);
        value->clear();
        return false;
    }
    return true;
}

// The value texts as whole values, for JSON and save: up to the longest read.
ValueFormat WholeValue() {
    ValueFormat format;
    format.registerBytes = SIZE_MAX;
    format.maxBytes = kMaxRegisterReadBytes;
    return format;
}

bool ParseDouble(const std::string& text, double* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double parsed = strtod(text.c_str(), &end);
    if (errno != 0 || end == text.c_str() || *end != '\0' || !isfinite(parsed)) return false;
    *value = parsed;
    return true;
}

std::string EntryList(ArvGcNode* node) {
    std::string list;
    ErrorHolder e;
    guint count = 0;
    const char** names = arv_gc_enumeration_dup_available_string_values(ARV_GC_ENUMERATION(node), &count, e.out());
    for (guint i = 0; names != nullptr && e.error == nullptr && i < count; ++i) {
        if (names[i] != nullptr) list += (list.empty() ? "" : ", ") + std::string(names[i]);  // an entry may lack its name
    }
    g_free(names);
    return list;
}

// Whether a node's value is an integer (not a float that also reads as one).
bool IntegerValued(ArvGcNode* node) {
    if (node == nullptr || !ARV_IS_GC_INTEGER(node)) return false;
    const std::string type = TypeName(node);
    return type != "Float" && type != "FloatReg" && type != "Converter" && type != "SwissKnife";
}

// GenICam rounds the converted value of a Converter onto an integer to the
// nearest integer (halves away from zero); Aravis 0.8 truncates it, so that
// 0.29 dB through FROM * 100 stores 28. For a float whose value is such a
// converter (or the converter itself), the raw value is computed here from
// FormulaTo, its variables, constants and expressions, rounded and written to
// the integer. *written false: the node is not one, and nothing was done.

}  // namespace nodes

using namespace nodes;

std::string FormatFloat(double value) {
    char text[64];
    snprintf(text, sizeof(text), "%.10g", value);
    return text;
}

std::string FormatInteger(int64_t value, bool hex) {
    char text[32];
    if (hex) {
        snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
    } else {
        snprintf(text, sizeof(text), "%lld", static_cast<long long>(value));
    }
    return text;
}

std::string NoFeatureText(const std::string& name) { return "the camera has no feature '" + name + "'"; }

std::string MissingFeatureText(const FeatureDevice& device, const std::string& name) {
    const std::string rule = device.Unusable(name);
    return rule.empty() ? NoFeatureText(name) : UnusableText(name, rule);
}

std::string TooLongText(const std::string& name, uint64_t length, uint64_t limit) {
    return name + " is " + std::to_string(length) + " bytes long, more than the " + std::to_string(limit) +
           " bytes printed";
}

bool FeatureValueText(Feature feature, const ValueFormat& format, std::string* value, std::string* error) {
    return ValueText(NodeOf(feature), format, value, error);
}

bool ReadFeatureValue(Feature feature, FeatureValue* value, std::string* error) {
    NoteEvaluating(NodeOf(feature));
    ArvGcNode* node = NodeOf(feature);
    ErrorHolder e;
    if (CameraFault(node, &value->raw, error)) {
        value->fault = true;
        return false;
    }
    if (ARV_IS_GC_ENUMERATION(node) || ARV_IS_GC_STRING(node) || ARV_IS_GC_COMMAND(node) ||
        (ARV_IS_GC_REGISTER(node) && !ARV_IS_GC_INTEGER(node) && !ARV_IS_GC_FLOAT(node))) {
        value->kind = FeatureValue::Kind::kText;
        return ValueText(node, WholeValue(), &value->text, error);
    }
    if (ARV_IS_GC_BOOLEAN(node)) {
        value->kind = FeatureValue::Kind::kBoolean;
        value->boolean = arv_gc_boolean_get_value(ARV_GC_BOOLEAN(node), e.out());
    } else if (ARV_IS_GC_FLOAT(node)) {
        value->kind = FeatureValue::Kind::kFloat;
        value->number = arv_gc_float_get_value(ARV_GC_FLOAT(node), e.out());
        value->unit = TextOrEmpty(arv_gc_float_get_unit(ARV_GC_FLOAT(node)));
    } else if (ARV_IS_GC_INTEGER(node)) {
        value->kind = FeatureValue::Kind::kInteger;
        value->integer = arv_gc_integer_get_value(ARV_GC_INTEGER(node), e.out());
        value->unit = TextOrEmpty(arv_gc_integer_get_unit(ARV_GC_INTEGER(node)));
    } else {
        *error = NodeName(node) + " has no value";
        return false;
    }
    if (e.error != nullptr) {
        *error = NodeName(node) + ": " + e.text();
        return false;
    }
    return true;
}

bool ReadBack(FeatureDevice& device, Feature feature, bool hex, std::string* value, std::string* error) {
    BypassKeptReads bypass(device.impl().link);
    ValueFormat format;
    format.hex = hex;
    format.registerBytes = 4096;
    return ValueText(NodeOf(feature), format, value, error);
}

bool ReadFeatureRange(Feature feature, FeatureRange* range, std::string* error) {
    ArvGcNode* node = NodeOf(feature);
    NoteEvaluating(node);
    ErrorHolder e;
    if (ARV_IS_GC_ENUMERATION(node)) {
        range->kind = FeatureRange::Kind::kEntries;
        guint count = 0;
        const char** names = arv_gc_enumeration_dup_available_string_values(ARV_GC_ENUMERATION(node), &count, e.out());
        for (guint i = 0; names != nullptr && e.error == nullptr && i < count; ++i) {
            if (names[i] != nullptr) range->entries.emplace_back(names[i]);
        }
        g_free(names);
    } else if (ARV_IS_GC_FLOAT(node)) {
        ArvGcFloat* number = ARV_GC_FLOAT(node);
        range->kind = FeatureRange::Kind::kFloat;
        range->min = arv_gc_float_get_min(number, e.out());
        if (e.error == nullptr) range->max = arv_gc_float_get_max(number, e.out());
        // An increment only where the description gives one (as set enforces it).
        if (e.error == nullptr && (Property(node, ARV_GC_PROPERTY_NODE_TYPE_INCREMENT) != nullptr ||
                                   Property(node, ARV_GC_PROPERTY_NODE_TYPE_P_INCREMENT) != nullptr)) {
            const double inc = arv_gc_float_get_inc(number, e.out());
            if (e.error == nullptr && inc > 0) {
                range->haveFloatIncrement = true;
                range->floatIncrement = inc;
            }
        }
    } else if (ARV_IS_GC_INTEGER(node) && !ARV_IS_GC_BOOLEAN(node)) {
        ArvGcInteger* number = ARV_GC_INTEGER(node);
        range->kind = FeatureRange::Kind::kInteger;
        range->imin = arv_gc_integer_get_min(number, e.out());
        if (e.error == nullptr) range->imax = arv_gc_integer_get_max(number, e.out());
        if (e.error == nullptr) range->increment = arv_gc_integer_get_inc(number, e.out());
    }
    if (e.error != nullptr) {
        *error = NodeName(node) + ": its range cannot be read: " + e.text();
        return false;
    }
    return true;
}

}  // namespace zelvar::host
