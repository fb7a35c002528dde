/*
 * Reads, prints, sets, runs, describes, walks, saves and loads the features of a camera over
 * Aravis's GenICam node tree. Public functions turn a Feature into its node and lean on two
 * internal paths: ValueText gives a value as text and SetNode checks a text and writes it, and
 * save and load are built on both. Register traffic goes through the device's Link, whose kept
 * reads are bypassed by read-back and polling, and whose crossing LoadFeatures replaces with a
 * gate for as long as it runs. Save and load share the feature order, the selector map and
 * SaveRules, so both judge a feature alike. Long loops ask InterruptStatus between steps, so that
 * selectors and registers moved so far can be put back. Failures come back as a result with a text
 * for the user, while descriptions and tree walks drop errors and go on.
 */
#include "zelvar/host/genicam_features.h"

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

namespace {

constexpr int kMaxCategoryDepth = 32;  // categories nest no deeper (a cycle stops here)

// ---- Nodes ------------------------------------------------------------------------------------

// The first property child of a kind.
ArvGcPropertyNode* Property(ArvGcNode* node, ArvGcPropertyNodeType type) {
    // Looks at direct children alone, in document order, so a property given twice counts with its
    // first occurrence and one nested deeper is not found.
    for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child != nullptr;
         child = arv_dom_node_get_next_sibling(child)) {
        if (ARV_IS_GC_PROPERTY_NODE(child) && arv_gc_property_node_get_node_type(ARV_GC_PROPERTY_NODE(child)) == type)
            return ARV_GC_PROPERTY_NODE(child);
    }
    return nullptr;
}

// Follows a property that refers to another node, such as pValue, pIsLocked or pIndex, to that
// node. Null covers a node without the property as well as a reference that leads nowhere, so
// callers test the result before they use it.
ArvGcNode* Linked(ArvGcNode* node, ArvGcPropertyNodeType type) {
    ArvGcPropertyNode* property = Property(node, type);
    return property != nullptr ? arv_gc_property_node_get_linked_node(property) : nullptr;
}

// The name of the feature a property links to, or empty.
std::string LinkedFeatureName(ArvGcNode* node, ArvGcPropertyNodeType type) {
    // A link may lead to a node that is no feature and has no feature name; that gives the empty
    // string too, just like a missing link.
    ArvGcNode* linked = Linked(node, type);
    return linked != nullptr && ARV_IS_GC_FEATURE_NODE(linked) ? NodeName(linked) : std::string();
}

// The register behind a feature: pValue followed through converters and formulas' single inputs.
ArvGcNode* RegisterBehind(ArvGcNode* node) {
    // The step count ends the loop when pValue links form a cycle. A Float whose Converter points
    // at an IntReg finds its register on the third pass; a register eight or more links away gives
    // null. A node that is a register itself comes back unchanged, which is why DescribeFeature
    // compares the result with the node it asked for.
    for (int depth = 0; node != nullptr && depth < 8; ++depth) {
        if (ARV_IS_GC_REGISTER(node)) return node;
        node = Linked(node, ARV_GC_PROPERTY_NODE_TYPE_P_VALUE);
    }
    return nullptr;
}

// The feature nodes among the description's top-level elements, in their order.
template <typename Visit>
void ForEachTopLevelNode(ArvGc* genicam, Visit visit) {
    // Every direct child of the root is handed over, whatever its kind, so each visitor has to
    // test the type before it casts. A document without a root element gives no visits.
    ArvDomElement* root = arv_dom_document_get_document_element(ARV_DOM_DOCUMENT(genicam));
    for (ArvDomNode* child = root != nullptr ? arv_dom_node_get_first_child(ARV_DOM_NODE(root)) : nullptr;
         child != nullptr; child = arv_dom_node_get_next_sibling(child)) {
        visit(child);
    }
}

const char* AccessName(ArvGcAccessMode mode) {
    switch (mode) {
        case ARV_GC_ACCESS_MODE_RO: return "RO";
        case ARV_GC_ACCESS_MODE_WO: return "WO";
        case ARV_GC_ACCESS_MODE_RW: return "RW";
        default: return "undefined";
    }
}

const char* VisibilityName(ArvGcVisibility visibility) {
    switch (visibility) {
        case ARV_GC_VISIBILITY_BEGINNER: return "Beginner";
        case ARV_GC_VISIBILITY_EXPERT: return "Expert";
        case ARV_GC_VISIBILITY_GURU: return "Guru";
        case ARV_GC_VISIBILITY_INVISIBLE: return "Invisible";
        default: return "undefined";
    }
}

// A text from the evaluator, which gives null for none.
std::string TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Two upper-case digits per byte with nothing between them, the form SetNode parses for a
// register: the bytes 0x0A and 0xFF give "0AFF".
std::string HexBytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    char pair[4];
    for (uint8_t byte : bytes) {
        snprintf(pair, sizeof(pair), "%02X", byte);
        text += pair;
    }
    return text;
}

// ---- Values -----------------------------------------------------------------------------------

std::string EntryList(ArvGcNode* node);

// A value the camera should not hold: a Boolean whose value is neither its
// OnValue nor its OffValue, an enumeration whose value has no entry. True
// with *raw and *error (naming the fault) when the node holds one; false
// when it holds a proper value or cannot be read (*error empty then).
bool CameraFault(ArvGcNode* node, int64_t* raw, std::string* error) {
    ErrorHolder e;
    if (ARV_IS_GC_ENUMERATION(node)) {
        const char* entry = arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(node), e.out());
        // A null name without an error is the sign of a value that has no entry. A read that
        // failed is no camera fault: false sends the caller on to its own read, which then reports
        // the error.
        if (e.error != nullptr || entry != nullptr) return false;
        *raw = arv_gc_enumeration_get_int_value(ARV_GC_ENUMERATION(node), e.out());
        if (e.error != nullptr) return false;
        *error = NodeName(node) + " holds " + FormatInteger(*raw, false) +
                 ", which is no entry of it (a camera fault); entries: " + EntryList(node);
        return true;
    }
    if (!ARV_IS_GC_BOOLEAN(node)) return false;
    ArvGcNode* value = Linked(node, ARV_GC_PROPERTY_NODE_TYPE_P_VALUE);
    // A Boolean that is not backed by an integer node has no raw number to compare, so it passes
    // as holding a proper value.
    if (value == nullptr || !ARV_IS_GC_INTEGER(value)) return false;
    // The number of a constant property, or the fallback when the property is absent or
    // unreadable. Without OnValue and OffValue a Boolean is therefore 1 or 0, and a raw 2 read
    // from the camera counts as a fault.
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

// The order of the type tests decides the output, because one node can answer to several of them:
// a register may be an integer as well, and then prints as a number and not as hex bytes. Branches
// that refuse a node return at once with their own text; read errors are left in e and turned into
// a message once, after the last branch.
bool ValueText(ArvGcNode* node, const ValueFormat& format, std::string* value, std::string* error) {
    NoteEvaluating(node);
    ErrorHolder e;
    int64_t raw = 0;
    // Asked before the ordinary read, so that a value outside the description is reported with its
    // raw number and the entries or on and off values, and not printed as an empty name or a plain
    // true.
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
        // A length of zero or less is not taken as a limit. The string is then read, and the size
        // test at the end of the function judges the text that came back.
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
            // Seventeen significant digits are enough to get any double back unchanged: 0.1
            // becomes 0.10000000000000001 here, while FormatFloat prints 0.1. The unit has to stay
            // off, because ParseDouble refuses characters after the number and a saved line would
            // not load.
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
            // The length comes from the description, so it is held against the hard limit before a
            // buffer of that size is allocated. After that come the caller's wishes: past
            // registerBytes the size stands in for the content, so a limit of 64 prints a register
            // of 100 bytes as "(100 bytes)", and past maxBytes the value is an error.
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
    // ErrorHolder::out() clears the error of the call before it. A second evaluator call in a
    // branch above therefore runs only while e is still empty; otherwise the first failure would
    // be lost before it reaches this test.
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

// The whole text must be one finite number: "1.5 dB" fails on the characters left over, "nan" and
// "inf" on the finite test, and "1e999" on errno. strtod sets errno but never clears it, so it is
// zeroed first. *value is left alone on failure.
bool ParseDouble(const std::string& text, double* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double parsed = strtod(text.c_str(), &end);
    if (errno != 0 || end == text.c_str() || *end != '\0' || !isfinite(parsed)) return false;
    *value = parsed;
    return true;
}

// Serves the messages that refuse a value, so an enumeration whose entries cannot be read gives an
// empty list and no error of its own.
std::string EntryList(ArvGcNode* node) {
    std::string list;
    ErrorHolder e;
    guint count = 0;
    const char** names = arv_gc_enumeration_dup_available_string_values(ARV_GC_ENUMERATION(node), &count, e.out());
    for (guint i = 0; names != nullptr && e.error == nullptr && i < count; ++i) {
        if (names[i] != nullptr) list += (list.empty() ? "" : ", ") + std::string(names[i]);  // an entry may lack its name
    }
    // The array is the caller's to free, the names in it belong to the nodes; freeing them as well
    // would damage the tree.
    g_free(names);
    return list;
}

// Whether a node's value is an integer (not a float that also reads as one).
bool IntegerValued(ArvGcNode* node) {
    // The type test alone is not enough, because Aravis lets floating-point nodes such as
    // Converter and SwissKnife answer as integers too. The element name settles it; IntConverter
    // and IntSwissKnife have names of their own and still count as integers.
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
bool SetConvertedInteger(ArvGcNode* node, double number, bool* written, std::string* error) {
    *written = false;
    // There are three outcomes. True with *written set means the value is on the camera; true
    // without it means the caller must write in the ordinary way; false means the attempt failed
    // and *error says why. Whatever this function cannot model, such as a missing formula or an
    // unusual variable, takes the second way out.
    ArvGcNode* converter = node;
    if (TypeName(node) != "Converter") converter = Linked(node, ARV_GC_PROPERTY_NODE_TYPE_P_VALUE);
    if (converter == nullptr || TypeName(converter) != "Converter") return true;
    ArvGcNode* target = Linked(converter, ARV_GC_PROPERTY_NODE_TYPE_P_VALUE);
    ArvGcPropertyNode* formula = Property(converter, ARV_GC_PROPERTY_NODE_TYPE_FORMULA_TO);
    if (!IntegerValued(target) || formula == nullptr) return true;
    const std::string name = NodeName(node);
    ErrorHolder e;
    const char* expression = arv_gc_property_node_get_string(formula, e.out());
    if (e.error != nullptr || expression == nullptr) return true;
    // Releases the evaluator on each of the many returns below. arv_evaluator_new hands over a
    // reference that this function owns.
    struct EvaluatorHolder {
        ArvEvaluator* evaluator;
        ~EvaluatorHolder() { g_object_unref(evaluator); }
    } holder{arv_evaluator_new(expression)};
    // Gives the evaluator each name the formula may use. Variables are read now, so the result
    // rests on their present values; constants and sub-expressions are passed as text under the
    // name given in the description.
    for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(converter)); child != nullptr;
         child = arv_dom_node_get_next_sibling(child)) {
        if (!ARV_IS_GC_PROPERTY_NODE(child)) continue;
        ArvGcPropertyNode* property = ARV_GC_PROPERTY_NODE(child);
        const char* variable = arv_gc_property_node_get_name(property);
        if (variable == nullptr) continue;
        const ArvGcPropertyNodeType type = arv_gc_property_node_get_node_type(property);
        if (type == ARV_GC_PROPERTY_NODE_TYPE_P_VARIABLE) {
            ArvGcNode* linked = arv_gc_property_node_get_linked_node(property);
            if (linked == nullptr) return true;
            NoteEvaluating(linked);
            // Integers are tested first and passed as 64-bit integers. A double holds whole
            // numbers exactly only up to 2 to the power of 53, so a large register value would
            // lose its low bits on the way through one.
            if (IntegerValued(linked)) {
                arv_evaluator_set_int64_variable(holder.evaluator, variable,
                                                 arv_gc_integer_get_value(ARV_GC_INTEGER(linked), e.out()));
            } else if (ARV_IS_GC_FLOAT(linked)) {
                arv_evaluator_set_double_variable(holder.evaluator, variable,
                                                  arv_gc_float_get_value(ARV_GC_FLOAT(linked), e.out()));
            } else {
                return true;  // a variable of another kind: left to the evaluator
            }
        } else if (type == ARV_GC_PROPERTY_NODE_TYPE_CONSTANT || type == ARV_GC_PROPERTY_NODE_TYPE_EXPRESSION) {
            const char* text = arv_gc_property_node_get_string(property, e.out());
            if (text == nullptr) return true;
            if (type == ARV_GC_PROPERTY_NODE_TYPE_CONSTANT) {
                arv_evaluator_set_constant(holder.evaluator, variable, text);
            } else {
                arv_evaluator_set_sub_expression(holder.evaluator, variable, text);
            }
        }
        // Tested within the loop, because the next variable's out() would clear the error and the
        // formula would then run on a value that was never read.
        if (e.error != nullptr) {
            *error = "setting " + name + " failed: " + e.text();
            return false;
        }
    }
    // In FormulaTo the name FROM stands for the feature's own value, the one the user gives. The
    // result is the raw number for the integer behind the converter.
    arv_evaluator_set_double_variable(holder.evaluator, "FROM", number);
    const double raw = arv_evaluator_evaluate_as_double(holder.evaluator, e.out());
    if (e.error != nullptr) {
        *error = "setting " + name + " failed: " + e.text();
        return false;
    }
    // With FROM * 100, 0.29 gives 28.999999999999996 in binary floating point. Rounding makes that
    // 29, where a plain cast would cut it to 28. Halves move away from zero, so 2.5 becomes 3 and
    // -2.5 becomes -3.
    const double rounded = std::round(raw);
    const int64_t min = arv_gc_integer_get_min(ARV_GC_INTEGER(target), e.out());
    const int64_t max = arv_gc_integer_get_max(ARV_GC_INTEGER(target), e.out());
    // This is the range of the integer in raw units, apart from the feature's own range that
    // SetNode has tested already. With FROM * 100 and an integer that ends at 4095, a value of 41
    // gives the raw value 4100 and is refused here, before the conversion to int64_t.
    if (e.error == nullptr && (!std::isfinite(rounded) || rounded < static_cast<double>(min) ||
                               rounded > static_cast<double>(max))) {
        *error = FormatFloat(number) + " is out of range for " + name + ": its raw value " + FormatFloat(raw) +
                 " is outside " + std::to_string(min) + " to " + std::to_string(max);
        return false;
    }
    // A raw range that cannot be read does not stop the write. The error is dropped so that the
    // test after the write speaks for the write alone.
    e.Clear();
    arv_gc_integer_set_value(ARV_GC_INTEGER(target), static_cast<int64_t>(rounded), e.out());
    if (e.error != nullptr) {
        *error = "setting " + name + " failed: " + e.text();
        return false;
    }
    *written = true;
    return true;
}

// The one way by which a text becomes a feature's value: single sets, selector moves of a save and
// lines of a load all come through here. It first settles whether the feature can be written at
// all, then parses the text for the feature's type and holds it against entries, length, range and
// increment, and writes last. A false return leaves the reason in *error.
bool SetNode(ArvGcNode* node, const std::string& text, std::string* error) {
    NoteEvaluating(node);
    const std::string name = NodeName(node);
    if (ARV_IS_GC_COMMAND(node)) {
        *error = name + " is a command: run it with execute";
        return false;
    }
    if (ARV_IS_GC_CATEGORY(node)) {
        *error = name + " is a category";
        return false;
    }
    // Evaluated afresh for each write, because availability and locks can hang on values that were
    // set just before, for example by an earlier line of a load.
    const std::string reason = NotWritableReason(FeatureOf(node));
    if (!reason.empty()) {
        *error = reason;
        return false;
    }
    ErrorHolder e;
    if (ARV_IS_GC_ENUMERATION(node)) {
        ArvGcEnumeration* enumeration = ARV_GC_ENUMERATION(node);
        guint count = 0;
        const char** names = arv_gc_enumeration_dup_available_string_values(enumeration, &count, e.out());
        bool known = false;
        // Names are tried before numbers: the text is parsed as a number only when no available
        // entry bears it as its name. An entry that exists but is not available now is refused as
        // unknown.
        for (guint i = 0; names != nullptr && e.error == nullptr && i < count; ++i) known = known || (names[i] != nullptr && text == names[i]);
        g_free(names);
        int64_t number = 0;
        if (known) {
            arv_gc_enumeration_set_string_value(enumeration, text.c_str(), e.out());
        } else if (zelvar::common::ParseSigned(text, &number)) {
            // A number has to be the value of an available entry. This keeps a set from storing a
            // number that CameraFault would report at the next read.
            gint64* values = arv_gc_enumeration_dup_available_int_values(enumeration, &count, e.out());
            for (guint i = 0; values != nullptr && e.error == nullptr && i < count; ++i) {
                known = known || values[i] == number;
            }
            g_free(values);
            if (known) arv_gc_enumeration_set_int_value(enumeration, number, e.out());
        }
        if (!known) {
            *error = "'" + text + "' is not an entry of " + name + "; entries: " + EntryList(node);
            return false;
        }
    } else if (ARV_IS_GC_BOOLEAN(node)) {
        bool on;
        if (text == "true" || text == "1" || text == "on" || text == "True") {
            on = true;
        } else if (text == "false" || text == "0" || text == "off" || text == "False") {
            on = false;
        } else {
            *error = "'" + text + "' is not a boolean for " + name + "; give true or false";
            return false;
        }
        arv_gc_boolean_set_value(ARV_GC_BOOLEAN(node), on, e.out());
    } else if (ARV_IS_GC_STRING(node)) {
        const gint64 maxLength = arv_gc_string_get_max_length(ARV_GC_STRING(node), e.out());
        // A maximum of zero or less is taken as no limit given, as in ValueText.
        if (e.error == nullptr && maxLength > 0 && static_cast<gint64>(text.size()) > maxLength) {
            *error = name + " holds at most " + std::to_string(maxLength) + " characters";
            return false;
        }
        arv_gc_string_set_value(ARV_GC_STRING(node), text.c_str(), e.out());
    } else if (ARV_IS_GC_FLOAT(node)) {
        ArvGcFloat* feature = ARV_GC_FLOAT(node);
        double number = 0;
        if (!ParseDouble(text, &number)) {
            *error = "'" + text + "' is not a number for " + name;
            return false;
        }
        const double min = arv_gc_float_get_min(feature, e.out());
        const double max = arv_gc_float_get_max(feature, e.out());
        if (e.error == nullptr && (number < min || number > max)) {
            const char* unit = arv_gc_float_get_unit(feature);
            const std::string suffix = unit != nullptr && unit[0] != '\0' ? std::string(" ") + unit : "";
            *error = text + " is out of range for " + name + ": " + FormatFloat(min) + " to " + FormatFloat(max) + suffix;
            return false;
        }
        // An increment only where the description gives one.
        if (e.error == nullptr && (Property(node, ARV_GC_PROPERTY_NODE_TYPE_INCREMENT) != nullptr ||
                                   Property(node, ARV_GC_PROPERTY_NODE_TYPE_P_INCREMENT) != nullptr)) {
            const double inc = arv_gc_float_get_inc(feature, e.out());
            if (e.error == nullptr && inc > 0) {
                const double steps = (number - min) / inc;
                // Division in floating point seldom lands on a whole number, so the step count may
                // miss one by a little, and the allowance grows with the count as the rounding
                // error does. From 0 in steps of 0.1, the value 0.3 gives 2.9999999999999996 steps
                // and passes; 0.35 gives about 3.5 and is refused.
                if (fabs(steps - nearbyint(steps)) > 1e-9 * (fabs(steps) + 1)) {
                    *error = text + " is not on the increment of " + name + ": " + FormatFloat(min) +
                             " plus a multiple of " + FormatFloat(inc);
                    return false;
                }
            }
        }
        bool written = false;
        // A failure here has already filled *error. On success written tells whether the rounded
        // raw value has gone out; if not, the next line lets Aravis do the conversion.
        if (e.error == nullptr && !SetConvertedInteger(node, number, &written, error)) return false;
        if (!written) arv_gc_float_set_value(feature, number, e.out());
    } else if (ARV_IS_GC_INTEGER(node)) {
        ArvGcInteger* feature = ARV_GC_INTEGER(node);
        int64_t number = 0;
        if (!zelvar::common::ParseSigned(text, &number)) {
            *error = "'" + text + "' is not an integer for " + name;
            return false;
        }
        const int64_t min = arv_gc_integer_get_min(feature, e.out());
        const int64_t max = arv_gc_integer_get_max(feature, e.out());
        const int64_t inc = arv_gc_integer_get_inc(feature, e.out());
        if (e.error == nullptr) {
            if (number < min || number > max) {
                *error = text + " is out of range for " + name + ": " + std::to_string(min) + " to " + std::to_string(max);
                return false;
            }
            // The test above has made sure that number is not below min, so the unsigned
            // difference is the true distance even where a signed one would overflow, as from the
            // lowest to the highest int64_t. From min 4 in steps of 8, 20 is 16 away and passes,
            // while 22 is 18 away, leaves 2 and is refused.
            if (inc > 1 && (static_cast<uint64_t>(number) - static_cast<uint64_t>(min)) % static_cast<uint64_t>(inc) != 0) {
                *error = text + " is not on the increment of " + name + ": " + std::to_string(min) + " plus a multiple of " +
                         std::to_string(inc);
                return false;
            }
        }
        arv_gc_integer_set_value(feature, number, e.out());
    } else if (ARV_IS_GC_REGISTER(node)) {
        const guint64 length = arv_gc_register_get_length(ARV_GC_REGISTER(node), e.out());
        std::vector<uint8_t> bytes;
        std::string parseError;
        // A register is written whole. The digits must give exactly its length, eight of them for
        // four bytes, and nothing is padded or cut. The length is held against the read limit
        // first, so an oversized register is refused without parsing the text.
        if (e.error == nullptr && (length > kMaxRegisterReadBytes || !zelvar::common::ParseHexBytes({text}, &bytes, &parseError) ||
                                   bytes.size() != length)) {
            *error = name + " takes " + std::to_string(length) + " bytes in hex digit pairs";
            return false;
        }
        arv_gc_register_set(ARV_GC_REGISTER(node), bytes.data(), bytes.size(), e.out());
    } else {
        *error = name + " cannot be set";
        return false;
    }
    if (e.error != nullptr) {
        *error = "setting " + name + " failed: " + e.text();
        return false;
    }
    return true;
}

// ---- save -------------------------------------------------------------------------------------

// The features below Root, in the order the description lists their nodes.
std::vector<ArvGcNode*> FeaturesInOrder(const FeatureDevice::Impl& impl) {
    // Works in two passes. The first follows categories from Root to learn which nodes can be
    // reached; the second goes through the description from top to bottom and picks those. The
    // order of the stack therefore never shows in the result, and a feature listed in several
    // categories appears once.
    ArvGc* genicam = impl.genicam;
    std::set<ArvGcNode*> reachable;
    std::vector<ArvGcNode*> stack;
    if (ArvGcNode* root = arv_gc_get_node(genicam, "Root")) stack.push_back(root);
    while (!stack.empty()) {
        ArvGcNode* node = stack.back();
        stack.pop_back();
        // The insert fails for a node seen before, and that ends the walk when categories contain
        // each other. An unusable node is passed over before it counts as reached, so a category
        // that breaks a rule takes along whatever hangs below it alone.
        if (UnusableRule(impl, NodeName(node)) != nullptr || !reachable.insert(node).second || !ARV_IS_GC_CATEGORY(node))
            continue;
        for (const GSList* item = arv_gc_category_get_features(ARV_GC_CATEGORY(node)); item != nullptr; item = item->next) {
            ArvGcNode* child = arv_gc_get_node(genicam, static_cast<const char*>(item->data));
            if (child != nullptr && ARV_IS_GC_FEATURE_NODE(child)) stack.push_back(child);
        }
    }
    std::vector<ArvGcNode*> ordered;
    ForEachTopLevelNode(genicam, [&](ArvDomNode* child) {
        ArvGcNode* node = ARV_IS_GC_NODE(child) ? ARV_GC_NODE(child) : nullptr;
        // Categories served to find the way and have no value, so they stay out of the list that
        // save, count and load work on.
        if (node != nullptr && reachable.count(node) && !ARV_IS_GC_CATEGORY(node)) ordered.push_back(node);
    });
    return ordered;
}

// The selectors of each selected feature, in description order.
// The features are usable ones (FeaturesInOrder).
std::map<ArvGcNode*, std::vector<ArvGcNode*>> SelectorsOf(const std::vector<ArvGcNode*>& features) {
    // Turns the description's relation around: a selector lists what it selects, while save and
    // load need to know what selects a feature. As features come in description order, so does
    // each list, and its first selector becomes the outermost loop in Saver::Nested. A feature
    // without selectors has no key at all.
    std::map<ArvGcNode*, std::vector<ArvGcNode*>> selectors;
    for (ArvGcNode* node : features) {
        if (!ARV_IS_GC_SELECTOR(node)) continue;
        for (const GSList* item = arv_gc_selector_get_selected_features(ARV_GC_SELECTOR(node)); item != nullptr;
             item = item->next) {
            selectors[static_cast<ArvGcNode*>(item->data)].push_back(node);
        }
    }
    return selectors;
}

// The values a selector takes, as set takes them: entry names, or integers from Min to Max.
std::vector<std::string> SelectorValues(ArvGcNode* selector) {
    NoteEvaluating(selector);
    std::vector<std::string> values;
    ErrorHolder e;
    if (ARV_IS_GC_ENUMERATION(selector)) {
        for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(selector)); child != nullptr;
             child = arv_dom_node_get_next_sibling(child)) {
            // Entries that are not available now are left out, because SetNode would refuse them.
            // Availability is evaluated on the camera, so the list can differ from one call to the
            // next.
            if (ARV_IS_GC_ENUM_ENTRY(child) && arv_gc_feature_node_is_available(ARV_GC_FEATURE_NODE(child), e.out()))
                values.push_back(NodeName(ARV_GC_NODE(child)));
        }
    } else if (ARV_IS_GC_INTEGER(selector)) {
        const int64_t min = arv_gc_integer_get_min(ARV_GC_INTEGER(selector), e.out());
        const int64_t max = arv_gc_integer_get_max(ARV_GC_INTEGER(selector), e.out());
        int64_t inc = arv_gc_integer_get_inc(ARV_GC_INTEGER(selector), e.out());
        // An increment of zero or less would keep the loop below from moving forward.
        if (inc < 1) inc = 1;
        // The cap keeps a selector with a huge range from filling memory. From 0 to 5 in steps of
        // 2 the loop gives 0, 2 and 4, then stops, because 1 is left and 2 would be needed. A
        // range whose min is above its max gives no values.
        for (int64_t value = min; value <= max && values.size() < 65536; value += inc) {
            values.push_back(std::to_string(value));
            // The next value would pass max (or leave int64_t); the difference is exact as unsigned.
            if (static_cast<uint64_t>(max) - static_cast<uint64_t>(value) < static_cast<uint64_t>(inc)) break;
        }
    }
    return values;
}

// Can the feature be read and written right now? The answer belongs to this moment: moving a
// selector or setting another feature may change it, so Saver and CountSaveValues ask about
// selectors as well as about the features themselves.
bool Saveable(ArvGcNode* node) {
    NoteEvaluating(node);
    if (ARV_IS_GC_COMMAND(node) || ARV_IS_GC_CATEGORY(node) || !ARV_IS_GC_FEATURE_NODE(node)) return false;
    ErrorHolder e;
    ArvGcFeatureNode* feature = ARV_GC_FEATURE_NODE(node);
    return arv_gc_feature_node_get_actual_access_mode(feature) == ARV_GC_ACCESS_MODE_RW &&
           arv_gc_feature_node_is_implemented(feature, e.out()) && arv_gc_feature_node_is_available(feature, e.out());
}

// What a save keeps and a load sets (SaveFeatures in genicam_features.h).
class SaveRules {
public:
    // One pass over the whole description gathers what Persisted needs: each node that some
    // feature names as its lock, and whether a feature is marked Streamable Yes. Both have to be
    // known before the first feature is judged, since a single mark changes the rule for all of
    // them.
    explicit SaveRules(ArvGc* genicam) {
        ForEachTopLevelNode(genicam, [&](ArvDomNode* child) {
            if (!ARV_IS_GC_FEATURE_NODE(child)) return;
            ArvGcNode* node = ARV_GC_NODE(child);
            if (ArvGcNode* lock = Linked(node, ARV_GC_PROPERTY_NODE_TYPE_P_IS_LOCKED)) locks_.insert(lock);
            if (Streamable(node) == ARV_GC_STREAMABLE_YES) marked_ = true;
        });
    }

    // Why a feature is never saved nor loaded, or empty.
    std::string Excluded(ArvGcNode* node) const {
        // A lock set in the middle of a load would turn the features after it read-only.
        // LoadFeatures shows these texts to the user when it skips a line, so they are worded to
        // follow "is not loaded:".
        if (locks_.count(node)) return "it locks other features";
        if (OnLinkRateRegisters(node)) return "it is the link rate (see baud)";
        return {};
    }

    // A description that marks features with Streamable Yes is taken at its word, and just the
    // marked ones are kept. One without such a mark is judged by exclusion: a feature stays unless
    // it says No or its register is declared NoCache. Either way it must be readable and writable
    // now and must not be excluded.
    bool Persisted(ArvGcNode* node) const {
        if (!Saveable(node) || !Excluded(node).empty()) return false;
        const ArvGcStreamable streamable = Streamable(node);
        if (marked_) return streamable == ARV_GC_STREAMABLE_YES;
        return streamable != ARV_GC_STREAMABLE_NO && !Volatile(node);
    }

private:
    static ArvGcStreamable Streamable(ArvGcNode* node) {
        // A missing property is kept apart from an explicit No, because the two are treated
        // differently in a description without any Yes.
        ArvGcPropertyNode* property = Property(node, ARV_GC_PROPERTY_NODE_TYPE_STREAMABLE);
        return property != nullptr ? arv_gc_property_node_get_streamable(property, ARV_GC_STREAMABLE_UNDEFINED)
                                   : ARV_GC_STREAMABLE_UNDEFINED;
    }
    static bool Volatile(ArvGcNode* node) {
        // NoCache says that the camera may change the register on its own, so its content is a
        // state and not a setting. A feature without a register, or one whose register has no
        // Cachable property, does not count as volatile.
        ArvGcNode* reg = RegisterBehind(node);
        ArvGcPropertyNode* cachable = reg != nullptr ? Property(reg, ARV_GC_PROPERTY_NODE_TYPE_CACHABLE) : nullptr;
        return cachable != nullptr &&
               arv_gc_property_node_get_cachable(cachable, ARV_GC_CACHABLE_WRITE_THROUGH) == ARV_GC_CACHABLE_NO_CACHE;
    }
    // The camera's baud registers (code and rate): a load must not move the link.
    static bool OnLinkRateRegisters(ArvGcNode* node) {
        ArvGcNode* reg = RegisterBehind(node);
        if (reg == nullptr) return false;
        ErrorHolder e;
        const guint64 address = arv_gc_register_get_address(ARV_GC_REGISTER(reg), e.out());
        const guint64 length = arv_gc_register_get_length(ARV_GC_REGISTER(reg), e.out());
        // An overlap test of two ranges whose ends are not included. Four bytes at 0x6FC end at
        // 0x700 and are free; four bytes at 0x6FE or 0x710 touch the block; a register at 0x714
        // lies behind it. An address that cannot be read counts as outside.
        return e.error == nullptr && address < 0x714 && address + length > 0x700;
    }

    std::set<ArvGcNode*> locks_;
    bool marked_ = false;
};

// Hands out the lines of one feature at a time, moving its selectors on the camera as it goes. The
// order of the lines carries meaning: a selector's line comes before the values read under it, and
// its last line holds the value it had at first, so playing the lines in order leads through the
// same states. Events, selectors and rules are held by reference and must outlive the object.
class Saver {
public:
    Saver(TapPort* port, const SaveEvents& events, const std::map<ArvGcNode*, std::vector<ArvGcNode*>>& selectors,
          const SaveRules& rules)
        : port_(port), events_(events), selectors_(selectors), rules_(rules) {}

    // The feature's lines: its value, or one value per value of its selectors.
    void Save(ArvGcNode* node) {
        // Decided before any selector moves, so a feature that is not kept costs no writes. After
        // an interruption each further call returns here, and the caller's loop simply runs out.
        if (!rules_.Persisted(node) || InterruptStatus() != 0) return;
        const auto found = selectors_.find(node);
        if (found == selectors_.end()) {
            Line(node);
            return;
        }
        Nested(node, found->second, 0);
    }

private:
    void Line(ArvGcNode* node) {
        // Asked again for each selector position, because a feature may be read-only or
        // unavailable under one value of its selector and not under another. Such a position gives
        // no line.
        if (!rules_.Persisted(node)) return;
        std::string value, error;
        ValueFormat format = WholeValue();
        format.exact = true;
        if (!ValueText(node, format, &value, &error)) {
            Failure(error);
            return;
        }
        Line(NodeName(node), value);
    }

    // Each level loops over one selector and leaves the rest to the next; past the last level the
    // feature itself is read. One selector S with the values A and B gives five lines for feature
    // F: S=A, F, S=B, F and S with its original value. CountSaveValues computes the same figure
    // and has to change along with this method.
    void Nested(ArvGcNode* node, const std::vector<ArvGcNode*>& selectors, size_t level) {
        if (level == selectors.size()) {
            Line(node);
            return;
        }
        ArvGcNode* selector = selectors[level];
        std::string original, error;
        ValueFormat format;
        format.registerBytes = 64;
        // The original value is written back from this text, so a floating-point selector needs
        // every digit and no unit.
        format.exact = true;
        if (!Saveable(selector) || !ValueText(selector, format, &original, &error)) {
            Nested(node, selectors, level + 1);  // a selector that cannot be set: the feature as it is
            return;
        }
        const std::string name = NodeName(selector);
        for (const std::string& value : SelectorValues(selector)) {
            // Leaves the loop and not the function, so that the selector is still put back below.
            if (InterruptStatus() != 0) break;
            // A value the camera refuses is left out together with everything under it, and no
            // failure is reported: without the selector in place, the features below would be read
            // under the wrong value.
            if (!SetNode(selector, value, &error)) continue;
            Line(name, value);
            Nested(node, selectors, level + 1);
        }
        // Has to live across the write that follows. After an interruption it lets that write
        // reach the camera, and its destructor ends the exception again; without an interruption
        // it does nothing.
        PutBackScope putBack(port_);
        if (!SetNode(selector, original, &error)) Failure(error);
        Line(name, original);
    }

    void Line(const std::string& name, const std::string& value) {
        // Calling an empty std::function throws, so a caller may leave out the events it does not
        // want.
        if (events_.value) events_.value(name, value);
    }
    void Failure(const std::string& error) {
        if (events_.failure) events_.failure(error);
    }

    TapPort* port_;
    const SaveEvents& events_;
    const std::map<ArvGcNode*, std::vector<ArvGcNode*>>& selectors_;
    const SaveRules& rules_;
};

// An enumeration's entries with their state now, each evaluated unless unusable.
void ListEntries(const FeatureDevice::Impl& impl, ArvGcNode* node, std::vector<EnumEntryState>* entries) {
    for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child != nullptr;
         child = arv_dom_node_get_next_sibling(child)) {
        if (!ARV_IS_GC_ENUM_ENTRY(child) || InterruptStatus() != 0) continue;
        EnumEntryState state;
        state.name = NodeName(ARV_GC_NODE(child));
        // An unusable entry is listed with the rule it breaks, and none of its properties is
        // evaluated.
        if (const std::string* rule = UnusableRule(impl, state.name)) {
            state.unusable = *rule;
            entries->push_back(state);
            continue;
        }
        ArvGcFeatureNode* feature = ARV_GC_FEATURE_NODE(child);
        ErrorHolder e;
        // Availability is asked of implemented entries alone, and a failed evaluation counts as
        // no. The entry is listed either way, and haveValue tells whether its number could be
        // read.
        state.implemented = arv_gc_feature_node_is_implemented(feature, e.out()) && e.error == nullptr;
        state.available = state.implemented && arv_gc_feature_node_is_available(feature, e.out()) && e.error == nullptr;
        const int64_t value = arv_gc_enum_entry_get_value(ARV_GC_ENUM_ENTRY(child), e.out());
        if (e.error == nullptr) {
            state.haveValue = true;
            state.value = value;
        }
        entries->push_back(state);
    }
}

// Reports a node before its children and closes each category it opened with one categoryEnd. That
// holds after an interruption too: the calls further down return at once while the open levels
// still unwind, so the visitor's nesting stays balanced. The open list holds the categories on the
// way from the root to this node.
void WalkNode(const FeatureDevice::Impl& impl, ArvGcNode* node, int depth, bool values,
              const FeatureTreeVisitor& visitor, std::vector<ArvGcNode*>* open) {
    // Interrupted: the walk stops at the feature it is at.
    if (InterruptStatus() != 0) return;
    NoteEvaluating(node);
    ErrorHolder e;
    ArvGcFeatureNode* feature = ARV_GC_FEATURE_NODE(node);
    FeatureTreeEntry entry;
    entry.feature = FeatureOf(node);
    entry.depth = depth;
    if (const std::string* rule = UnusableRule(impl, NodeName(node))) {
        entry.unusable = *rule;
        if (visitor.feature) visitor.feature(entry);
        return;
    }
    entry.implemented = arv_gc_feature_node_is_implemented(feature, e.out());
    entry.available = entry.implemented && arv_gc_feature_node_is_available(feature, e.out());
    // Only says that a value may be asked for; the walk reads none itself. Write-only features,
    // commands and categories have nothing to read.
    entry.hasValue = values && entry.implemented && entry.available && !ARV_IS_GC_CATEGORY(node) &&
                     !ARV_IS_GC_COMMAND(node) &&
                     arv_gc_feature_node_get_actual_access_mode(feature) != ARV_GC_ACCESS_MODE_WO;
    if (entry.implemented && entry.available && !ARV_IS_GC_CATEGORY(node)) {
        // The access that holds now: a locked feature is read-only.
        const ArvGcAccessMode mode = arv_gc_feature_node_get_actual_access_mode(feature);
        entry.access = AccessName(mode);
        if (mode == ARV_GC_ACCESS_MODE_RW && arv_gc_feature_node_is_locked(feature, e.out())) {
            entry.access = "RO";
            entry.lockedBy = LinkedFeatureName(node, ARV_GC_PROPERTY_NODE_TYPE_P_IS_LOCKED);
            // The lock may be a node without a feature name. The question mark keeps lockedBy from
            // being empty, so the visitor can still tell a locked feature from one that is
            // read-only by nature.
            if (entry.lockedBy.empty()) entry.lockedBy = "?";
        }
        // A lock that cannot be evaluated does not end the walk; the feature keeps the access
        // found so far.
        e.Clear();
    }
    if (entry.implemented && entry.available && ARV_IS_GC_ENUMERATION(node)) ListEntries(impl, node, &entry.entries);
    // Each category opens once on a path: a cycle through categories would
    // otherwise list its branches again at every level.
    entry.repeatsAncestor = ARV_IS_GC_CATEGORY(node) && std::find(open->begin(), open->end(), node) != open->end();
    // When A holds B and B holds A, the second A is reported with repeatsAncestor set and is not
    // entered. The root is at depth 0, so categories open down to depth 31, and one at depth 32 is
    // still reported but stays closed.
    entry.opensCategory = ARV_IS_GC_CATEGORY(node) && depth < kMaxCategoryDepth && !entry.repeatsAncestor;
    if (visitor.feature) visitor.feature(entry);
    if (!entry.opensCategory) return;
    open->push_back(node);
    // Aravis frees and rebuilds a category's list on every call, and a
    // category may (wrongly) hold itself: the names are copied before the
    // walk goes down.
    std::vector<std::string> children;
    for (const GSList* item = arv_gc_category_get_features(ARV_GC_CATEGORY(node)); item != nullptr; item = item->next) {
        children.emplace_back(static_cast<const char*>(item->data));
    }
    for (const std::string& name : children) {
        // A name in the category's list that no node bears is passed over.
        ArvGcNode* child = arv_gc_get_node(impl.genicam, name.c_str());
        if (child != nullptr && ARV_IS_GC_FEATURE_NODE(child)) WalkNode(impl, child, depth + 1, values, visitor, open);
    }
    // The category leaves the path here, so the same category listed again in a neighbouring
    // branch opens there as usual. What ends a branch is the path, not whether a node was seen
    // before.
    open->pop_back();
    if (visitor.categoryEnd) visitor.categoryEnd();
}

}  // namespace

// Ten significant digits hide the noise of binary fractions, so 0.30000000000000004 prints as 0.3.
// Where the same double has to come back, ValueText uses its exact form instead.
std::string FormatFloat(double value) {
    char text[64];
    snprintf(text, sizeof(text), "%.10g", value);
    return text;
}

std::string FormatInteger(int64_t value, bool hex) {
    char text[32];
    if (hex) {
        // Hex shows the bits of the number, so -1 prints as 0xFFFFFFFFFFFFFFFF. DirectRegisterName
        // counts on this when it passes an unsigned address through the signed parameter.
        snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
    } else {
        snprintf(text, sizeof(text), "%lld", static_cast<long long>(value));
    }
    return text;
}

std::string NoFeatureText(const std::string& name) { return "the camera has no feature '" + name + "'"; }

// Keeps two cases apart for the user: a name the camera does not know, and a feature that is there
// but breaks a rule of the description check.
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
    // raw means something only together with fault. It gives the caller the number the camera
    // holds even though no proper value can be shown for it.
    if (CameraFault(node, &value->raw, error)) {
        value->fault = true;
        return false;
    }
    // Kinds that have no number go through ValueText, among them a register that answers neither
    // as integer nor as float. A command is sent there for its refusal, which names execute as the
    // way to run it.
    if (ARV_IS_GC_ENUMERATION(node) || ARV_IS_GC_STRING(node) || ARV_IS_GC_COMMAND(node) ||
        (ARV_IS_GC_REGISTER(node) && !ARV_IS_GC_INTEGER(node) && !ARV_IS_GC_FLOAT(node))) {
        value->kind = FeatureValue::Kind::kText;
        return ValueText(node, WholeValue(), &value->text, error);
    }
    // Comes before the integer test, so that a Boolean with an integer behind it is given as true
    // or false and not as a number.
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

// An empty result means the feature can be written. The questions run from lasting to passing
// causes: not implemented, not available now, read-only, locked. A write-only feature passes,
// since reading is not asked about. The locking feature is named when the description links to one
// that has a name.
std::string NotWritableReason(Feature which) {
    NoteEvaluating(NodeOf(which));
    ArvGcNode* node = NodeOf(which);
    ArvGcFeatureNode* feature = ARV_GC_FEATURE_NODE(node);
    const std::string name = NodeName(node);
    ErrorHolder e;
    if (!arv_gc_feature_node_is_implemented(feature, e.out())) return name + " is not implemented by this camera";
    if (!arv_gc_feature_node_is_available(feature, e.out())) return name + " is not available now";
    const ArvGcAccessMode mode = arv_gc_feature_node_get_actual_access_mode(feature);
    if (mode == ARV_GC_ACCESS_MODE_RO) return name + " is read-only";
    if (arv_gc_feature_node_is_locked(feature, e.out())) {
        const std::string locker = LinkedFeatureName(node, ARV_GC_PROPERTY_NODE_TYPE_P_IS_LOCKED);
        return name + " is not writable now" + (locker.empty() ? "" : ": locked by " + locker);
    }
    return {};
}

bool IsWriteOnly(Feature feature) {
    NoteEvaluating(NodeOf(feature));
    return arv_gc_feature_node_get_actual_access_mode(ARV_GC_FEATURE_NODE(NodeOf(feature))) == ARV_GC_ACCESS_MODE_WO;
}

bool SetFeature(Feature feature, const std::string& text, std::string* error) {
    return SetNode(NodeOf(feature), text, error);
}

bool ReadBack(FeatureDevice& device, Feature feature, bool hex, std::string* value, std::string* error) {
    // Without this a value just set could be answered from reads kept earlier in the command, and
    // the point is to see what the camera has made of it. The bypass covers each register the
    // evaluation touches, not just the feature's own.
    BypassKeptReads bypass(device.impl().link);
    ValueFormat format;
    format.hex = hex;
    format.registerBytes = 4096;
    return ValueText(NodeOf(feature), format, value, error);
}

// Runs the command and, where the camera lets it, waits for the end. ok without polls being set
// here means that the write was accepted but completion could not be watched.
CommandRun ExecuteCommand(FeatureDevice& device, Feature command) {
    NoteEvaluating(NodeOf(command));
    ArvGcNode* node = NodeOf(command);
    const std::string name = NodeName(node);
    CommandRun run;
    if (!ARV_IS_GC_COMMAND(node)) {
        run.error = name + " is not a command";
        return run;
    }
    run.error = NotWritableReason(command);
    if (!run.error.empty()) return run;
    ErrorHolder e;
    arv_gc_command_execute(ARV_GC_COMMAND(node), e.out());
    if (e.error != nullptr) {
        run.error = "executing " + name + " failed: " + e.text();
        return run;
    }
    // A command whose register reads back shows the command value while it
    // runs and something else once the camera is done.
    ArvGcNode* value = Linked(node, ARV_GC_PROPERTY_NODE_TYPE_P_VALUE);
    ArvGcPropertyNode* commandValue = Property(node, ARV_GC_PROPERTY_NODE_TYPE_COMMAND_VALUE);
    // Watching needs a register that can be read back and a constant CommandValue to compare with.
    // If either is missing, a successful write is all that can be known.
    const bool readable = value != nullptr && ARV_IS_GC_INTEGER(value) && commandValue != nullptr &&
                          arv_gc_feature_node_get_actual_access_mode(ARV_GC_FEATURE_NODE(value)) == ARV_GC_ACCESS_MODE_RW;
    if (!readable) {
        run.ok = true;
        return run;
    }
    const int64_t running = arv_gc_property_node_get_int64(commandValue, e.out());
    const auto started = std::chrono::steady_clock::now();
    // Ends in one of three ways: a read fails, the register shows something other than the command
    // value, or the time is up. The clock is looked at after the read, so at least one poll is
    // made, and a command seen to be done late still counts as done.
    for (int polls = 1;; ++polls) {
        int64_t now;
        {
            // A kept read would return the same number on each turn, and a finished command would
            // seem to run until the timeout. The scope closes before the sleep, so the bypass
            // lasts for this one read.
            BypassKeptReads bypass(device.impl().link);
            now = arv_gc_integer_get_value(ARV_GC_INTEGER(value), e.out());
        }
        if (e.error != nullptr) {
            run.error = "waiting for " + name + " failed: " + e.text();
            return run;
        }
        if (now != running) {
            run.ok = true;
            run.polls = polls;
            return run;
        }
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() > kCommandTimeoutSeconds) {
            run.error = name + " did not complete within " + FormatFloat(kCommandTimeoutSeconds) + " s";
            return run;
        }
        // The first nine waits are 1 ms, so short commands return quickly; after that 20 ms keep a
        // long one from flooding the link with reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(polls < 10 ? 1 : 20));
    }
}

// Fills the fields that belong to the node's type and names them through kind. A feature of
// another type, such as a string or a Boolean, has no range: the function succeeds and leaves
// *range as the caller passed it.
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
        // Each further read runs only while no error is set, since out() would wipe the first
        // failure and a range with one bad end would pass as good.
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

// Tests the opening alone, so a malformed name such as "R[12" still counts as meant for a
// register. ParseDirectRegister then explains what is wrong with it.
bool IsDirectRegisterName(const std::string& name) { return name.compare(0, 2, "R[") == 0; }

bool ParseDirectRegister(const std::string& name, uint64_t* address, std::string* error) {
    const std::string safe = zelvar::common::SafeText(name);
    uint64_t value = 0;
    // The shortest valid name is "R[0]" with four characters, and testing the size first keeps
    // size() - 3 from running below zero. For "R[0x10]" with seven characters the part from
    // position 2 is four long, which gives "0x10".
    if (!IsDirectRegisterName(name) || name.size() < 4 || name.back() != ']' ||
        !zelvar::common::ParseUnsigned(name.substr(2, name.size() - 3), &value)) {
        *error = "'" + safe + "' is not R[ADDRESS], a register's address in brackets (decimal or 0x...)";
        return false;
    }
    if (value > kLastDirectRegister) {
        *error = safe + ": a 4-byte register there passes the last address 0x7FFFFFFFFFFFFFFF";
        return false;
    }
    *address = value;
    return true;
}

// Writes the address in hex whatever way the user gave it, so R[16] is reported as R[0x10].
// ParseDirectRegister reads that form back.
std::string DirectRegisterName(uint64_t address) {
    return "R[" + FormatInteger(static_cast<int64_t>(address), true) + "]";
}

bool ReadDirectRegister(FeatureDevice& device, uint64_t address, bool pastKeptReads, uint32_t* value,
                        std::string* error) {
    const std::string name = DirectRegisterName(address);
    // No node stands behind a direct register, so NoteEvaluating cannot be used and the hook gets
    // the bracketed name.
    if (gEvaluatingHook != nullptr) gEvaluatingHook(name.c_str());
    Link& link = device.impl().link;
    // Put back to what it was and not simply to false, so a call made inside a BypassKeptReads
    // scope does not end that scope's bypass. It happens before the result is looked at, so a
    // failed read leaves the link as it was too.
    const bool bypassed = link.bypass;
    if (pastKeptReads) link.bypass = true;
    ErrorHolder e;
    guint32 word = 0;
    const bool read = arv_device_read_register(device.impl().device.device, address, &word, e.out());
    link.bypass = bypassed;
    if (!read) {
        *error = name + ": " + e.text();
        return false;
    }
    *value = word;
    return true;
}

// Checks without touching the camera. WriteDirectRegister repeats none of this, so a caller runs
// this check first and passes on the value it parsed.
bool CheckDirectRegisterValue(uint64_t address, const std::string& text, uint32_t* value, std::string* error) {
    const std::string name = DirectRegisterName(address);
    // Any 4-byte register that touches the block is refused: 0x6FD reaches 0x700 with its last
    // byte, while 0x6FC ends just before it. The first comparison also keeps the addition from
    // wrapping for very large addresses.
    if (address < 0x714 && address + 4 > 0x700) {
        *error = name + " is on the camera's link rate registers (0x700 to 0x713): change the rate with baud";
        return false;
    }
    if (!zelvar::common::ParseUnsigned32(text, value)) {
        *error = name + ": '" + zelvar::common::SafeText(text) +
                 "' is not a register value (0 to 4294967295, or 0x0 to 0xFFFFFFFF)";
        return false;
    }
    return true;
}

bool WriteDirectRegister(FeatureDevice& device, uint64_t address, uint32_t value, std::string* error) {
    const std::string name = DirectRegisterName(address);
    if (gEvaluatingHook != nullptr) gEvaluatingHook(name.c_str());
    ErrorHolder e;
    if (!arv_device_write_register(device.impl().device.device, address, value, e.out())) {
        *error = "setting " + name + " failed: " + e.text();
        return false;
    }
    return true;
}

// Gathers what can be learned and never fails. A property that cannot be evaluated does not stop
// the others, and its error is dropped.
FeatureDescription DescribeFeature(FeatureDevice& device, Feature which) {
    NoteEvaluating(NodeOf(which));
    ArvGcNode* node = NodeOf(which);
    ArvGcFeatureNode* feature = ARV_GC_FEATURE_NODE(node);
    ErrorHolder e;
    FeatureDescription d;
    d.name = NodeName(node);
    d.displayName = TextOrEmpty(arv_gc_feature_node_get_display_name(feature));
    d.toolTip = TextOrEmpty(arv_gc_feature_node_get_tooltip(feature));
    d.description = TextOrEmpty(arv_gc_feature_node_get_description(feature));
    d.type = TypeName(node);
    d.access = AccessName(arv_gc_feature_node_get_actual_access_mode(feature));
    // A locked feature is read-only while the lock holds.
    d.locked = arv_gc_feature_node_get_actual_access_mode(feature) == ARV_GC_ACCESS_MODE_RW &&
               arv_gc_feature_node_is_locked(feature, e.out());
    if (d.locked) d.access = "RO";
    e.Clear();
    d.visibility = VisibilityName(arv_gc_feature_node_get_visibility(feature));
    // Names the feature that can lock this one, whether or not the lock holds at the moment;
    // d.locked tells about now. WalkNode differs here, as it fills lockedBy only while the lock
    // holds.
    d.lockedBy = LinkedFeatureName(node, ARV_GC_PROPERTY_NODE_TYPE_P_IS_LOCKED);
    d.availableIf = LinkedFeatureName(node, ARV_GC_PROPERTY_NODE_TYPE_P_IS_AVAILABLE);
    if (ARV_IS_GC_ENUMERATION(node)) {
        for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child != nullptr;
             child = arv_dom_node_get_next_sibling(child)) {
            if (!ARV_IS_GC_ENUM_ENTRY(child)) continue;
            ArvGcEnumEntry* entry = ARV_GC_ENUM_ENTRY(child);
            d.entries.emplace_back(NodeName(ARV_GC_NODE(entry)), arv_gc_enum_entry_get_value(entry, e.out()));
        }
    } else if (ARV_IS_GC_FLOAT(node)) {
        ArvGcFloat* number = ARV_GC_FLOAT(node);
        d.haveRange = true;
        d.min = arv_gc_float_get_min(number, e.out());
        d.max = arv_gc_float_get_max(number, e.out());
        d.unit = TextOrEmpty(arv_gc_float_get_unit(number));
        // An increment only where the description gives one (as set enforces it).
        if (Property(node, ARV_GC_PROPERTY_NODE_TYPE_INCREMENT) != nullptr ||
            Property(node, ARV_GC_PROPERTY_NODE_TYPE_P_INCREMENT) != nullptr) {
            ErrorHolder ie;
            const double inc = arv_gc_float_get_inc(number, ie.out());
            if (ie.error == nullptr && inc > 0) {
                d.haveFloatIncrement = true;
                d.floatIncrement = inc;
            }
        }
    } else if (ARV_IS_GC_INTEGER(node) && !ARV_IS_GC_BOOLEAN(node)) {
        ArvGcInteger* number = ARV_GC_INTEGER(node);
        // integer tells the reader which set of fields counts: imin, imax and increment here, min,
        // max and floatIncrement for a float.
        d.haveRange = d.integer = true;
        d.imin = arv_gc_integer_get_min(number, e.out());
        d.imax = arv_gc_integer_get_max(number, e.out());
        d.increment = arv_gc_integer_get_inc(number, e.out());
        d.unit = TextOrEmpty(arv_gc_integer_get_unit(number));
    }
    if (ArvGcNode* reg = RegisterBehind(node)) {
        d.haveRegister = true;
        d.address = arv_gc_register_get_address(ARV_GC_REGISTER(reg), e.out());
        d.length = arv_gc_register_get_length(ARV_GC_REGISTER(reg), e.out());
        // Named only when another node holds the register, as with an Integer that points at an
        // IntReg. The index below is the feature that steps the register's address, if the
        // description links to one.
        if (reg != node) d.registerNode = NodeName(reg);
        d.index = LinkedFeatureName(reg, ARV_GC_PROPERTY_NODE_TYPE_P_INDEX);
    }
    // Selectors: the features that list this one as selected.
    ForEachTopLevelNode(device.impl().genicam, [&](ArvDomNode* child) {
        // The description stores the relation on the selector's side, so every top-level node has
        // to be searched for one that lists this feature. Nodes are compared by address, not by
        // name.
        if (!ARV_IS_GC_SELECTOR(child) || !ARV_IS_GC_FEATURE_NODE(child)) return;
        for (const GSList* item = arv_gc_selector_get_selected_features(ARV_GC_SELECTOR(child)); item != nullptr;
             item = item->next) {
            if (item->data == node) d.selectedBy.push_back(NodeName(ARV_GC_NODE(child)));
        }
    });
    return d;
}

void WalkFeatureTree(FeatureDevice& device, Feature root, bool values, const FeatureTreeVisitor& visitor) {
    std::vector<ArvGcNode*> open;
    WalkNode(device.impl(), NodeOf(root), 0, values, visitor, &open);
}

// Foretells the number of lines SaveFeatures would give without moving a selector. Availability is
// judged under the selectors' present values, so a feature that comes and goes with its selector
// can make the real number differ. A result of limit + 1 means more than limit, not an exact
// count.
uint64_t CountSaveValues(FeatureDevice& device, uint64_t limit) {
    const std::vector<ArvGcNode*> features = FeaturesInOrder(device.impl());
    const std::map<ArvGcNode*, std::vector<ArvGcNode*>> selectors = SelectorsOf(features);
    // Past limit the count stops growing, so that no product overflows.
    const auto add = [limit](uint64_t a, uint64_t b) { return a > limit || b > limit - a ? limit + 1 : a + b; };
    // Tests by division before it multiplies. With a limit of 100, 30 times 4 is turned away
    // because 100 / 30 is 3 and 4 is more, and the result is 101; 30 times 3 gives 90.
    const auto times = [limit](uint64_t a, uint64_t b) { return a != 0 && b > limit / a ? limit + 1 : a * b; };
    const SaveRules rules(device.impl().genicam);
    uint64_t total = 0;
    for (ArvGcNode* node : features) {
        if (total > limit || InterruptStatus() != 0) break;
        if (!rules.Persisted(node)) continue;
        const auto found = selectors.find(node);
        // The lines of one level: per selector value its own line and those
        // below it, then the line that puts the selector back.
        uint64_t lines = 1;
        if (found != selectors.end()) {
            // Goes from the innermost selector outwards, the reverse of the way Saver::Nested
            // opens them. An inner selector with three values gives 3 * (1 + 1) + 1 = 7 lines; an
            // outer one with two values around it gives 2 * (7 + 1) + 1 = 17.
            for (auto selector = found->second.rbegin(); selector != found->second.rend(); ++selector) {
                // Nested passes over a selector that cannot be set without writing a line for it,
                // so it adds nothing here either.
                if (!Saveable(*selector)) continue;
                const uint64_t values = SelectorValues(*selector).size();
                lines = add(times(values, add(lines, 1)), 1);
            }
        }
        total = add(total, lines);
    }
    return total;
}

// Across a crossing the other side keeps what the registers a save or a load
// writes held before, to put them back itself should this side not get to it
// (the evaluation child dies).
class PutBackSpan {
public:
    // Keeps a reference and not a copy, so the crossing has to stay in place until the destructor
    // has sent the closing call. Without a crossing to another process putBackScope is empty and
    // the span does nothing.
    explicit PutBackSpan(const RegisterCrossing& crossing) : crossing_(crossing) {
        if (crossing_.putBackScope) crossing_.putBackScope(true);
    }
    ~PutBackSpan() {
        if (crossing_.putBackScope) crossing_.putBackScope(false);
    }
    PutBackSpan(const PutBackSpan&) = delete;
    PutBackSpan& operator=(const PutBackSpan&) = delete;

private:
    const RegisterCrossing& crossing_;
};

void SaveFeatures(FeatureDevice& device, const SaveEvents& events) {
    const std::vector<ArvGcNode*> features = FeaturesInOrder(device.impl());
    const std::map<ArvGcNode*, std::vector<ArvGcNode*>> selectors = SelectorsOf(features);
    const RegisterCrossing& crossing = device.impl().link.crossing;
    const PutBackSpan span(crossing);
    const SaveRules rules(device.impl().genicam);
    // With a crossing the port belongs to the other process, and null tells the Saver so. The
    // Saver refers to the local maps and rules, which all live to the end of this function.
    Saver saver(crossing ? nullptr : device.session().openPort(), events, selectors, rules);
    for (ArvGcNode* node : features) saver.Save(node);
}

// Sets one line at once, without the check of all lines that LoadFeatures makes first, so lines
// before a failed one stay set. Empty lines and those with '#' as their very first character are
// skipped.
LoadOutcome LoadLine(FeatureDevice& device, const std::string& line, int number, std::string* error, bool escaped) {
    if (line.empty() || line[0] == '#') return LoadOutcome::kSkipped;
    // The first '=' divides the line, so "A=b=c" sets A to "b=c" and "A=" passes on an empty
    // value. Unescaping comes after the split, so only an '=' written plainly in the line can
    // divide it.
    const size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) {
        *error = "line " + std::to_string(number) + " is not FEATURE=VALUE";
        return LoadOutcome::kFailed;
    }
    auto text = [escaped](const std::string& part) { return escaped ? zelvar::common::UnescapeText(part) : part; };
    const std::string name = text(line.substr(0, equals));
    const Feature feature = device.Find(name);
    if (!feature) {
        *error = MissingFeatureText(device, name);
        return LoadOutcome::kFailed;
    }
    return SetFeature(feature, text(line.substr(equals + 1)), error) ? LoadOutcome::kSet : LoadOutcome::kFailed;
}

}  // namespace zelvar::host

// ---- load -------------------------------------------------------------------------------------

namespace zelvar::host {

namespace {

using RegisterKey = std::pair<uint64_t, uint32_t>;

// The register access of a load: the registers of selectors held on this
// side answer from here and are never written; every other write is let
// through only once the check is over, and the bytes each register held
// before the load first wrote it are kept, to put back after an interruption.
class LoadGate {
public:
    // Keeps a copy of the link's crossing and puts its own read and write in its place; both hand
    // on to the saved one, or to the driver if there was none. The lambdas hold this object's
    // address, which is why it cannot be copied. Kept reads are dropped, so that the next ones
    // pass through the gate.
    explicit LoadGate(FeatureDevice& device) : link_(device.impl().link), saved_(link_.crossing) {
        RegisterCrossing gate = saved_;
        gate.read = [this](uint64_t address, void* buffer, uint32_t size, std::string* message) {
            // A register marked by Hold is answered by the camera until something is written to
            // it; from then on the written bytes come back. Address and size together form the
            // key, so the stored bytes are exactly as many as the reader asks for.
            const auto held = held_.find(RegisterKey(address, size));
            if (held != held_.end()) {
                memcpy(buffer, held->second.data(), size);
                return int32_t{0};
            }
            return Read(address, buffer, size, message);
        };
        gate.write = [this](uint64_t address, const void* buffer, uint32_t size, std::string* message) {
            return Write(address, buffer, size, message);
        };
        link_.crossing = gate;
        link_.Forget();
    }
    ~LoadGate() {
        // The kept reads may contain values of held selectors that the camera never had, so they
        // are dropped along with the gate.
        link_.crossing = saved_;
        link_.Forget();
    }
    LoadGate(const LoadGate&) = delete;
    LoadGate& operator=(const LoadGate&) = delete;

    void Hold(const RegisterKey& key) { holding_.insert(key); }
    // From here on the camera's own value shows again. Forgetting the kept reads is part of it:
    // they would go on giving the held value, and the addresses computed from it.
    void Release(const RegisterKey& key) {
        holding_.erase(key);
        held_.erase(key);
        link_.Forget();
    }
    void AllowWrites() { writable_ = true; }
    uint64_t written() const { return originals_.size(); }

    // After an interruption: each register written goes back to what it held, latest first.
    bool PutBack(uint64_t* count) {
        bool ok = true;
        std::string message;
        // Going backwards undoes the steps in the opposite order, so a register that decided what
        // a later write meant is restored after that later one. A failure does not stop the rest;
        // *count takes the successes alone.
        for (auto it = originals_.rbegin(); it != originals_.rend(); ++it) {
            if (Forward(it->first.first, it->second.data(), it->first.second, &message) == 0) {
                ++*count;
            } else {
                ok = false;
            }
        }
        originals_.clear();
        link_.Forget();
        return ok;
    }

private:
    int32_t Read(uint64_t address, void* buffer, uint32_t size, std::string* message) {
        return saved_ ? saved_.read(address, buffer, size, message) : DriverRead(*link_.session, address, buffer, size, message);
    }
    int32_t Forward(uint64_t address, const void* buffer, uint32_t size, std::string* message) {
        return saved_ ? saved_.write(address, buffer, size, message)
                      : DriverWrite(*link_.session, address, buffer, size, message);
    }
    int32_t Write(uint64_t address, const void* buffer, uint32_t size, std::string* message) {
        const RegisterKey key(address, size);
        // Reports success without any traffic, so Aravis takes the selector as moved and computes
        // indexed addresses from it. It stands before the test of writable_, because selectors are
        // held during the check as well as during the writes.
        if (holding_.count(key)) {
            held_[key].assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + size);
            return 0;
        }
        // During the check a write that no hold covers is refused with an error, so a comparison
        // cannot change the camera by accident.
        if (!writable_) {
            *message = "no register is written before the whole file is checked";
            return kPortBadArgument;
        }
        if (!Restoring() && !recorded_.count(key)) {
            std::vector<uint8_t> before(size);
            // The old content is fetched just before the first write to a register, and if that
            // fails the write is not made, since it could not be undone. It is noted before the
            // write goes out, so a write that breaks off halfway is put back too. Later writes to
            // the same register keep the first content.
            const int32_t result = Read(address, before.data(), size, message);
            if (result != 0) return result;
            recorded_.insert(key);
            originals_.emplace_back(key, std::move(before));
        }
        return Forward(address, buffer, size, message);
    }

    Link& link_;
    RegisterCrossing saved_;
    std::set<RegisterKey> holding_;
    std::map<RegisterKey, std::vector<uint8_t>> held_;
    bool writable_ = false;
    std::set<RegisterKey> recorded_;
    // Keeps the order of the first writes, which PutBack needs and the sorted set recorded_ cannot
    // give; the set answers quickly whether a register is known.
    std::vector<std::pair<RegisterKey, std::vector<uint8_t>>> originals_;
};

// Takes the same words as SetNode. The two lists must stay equal, or a load would pass a word in
// its check and fail on it while writing. *on is left alone when the text is no boolean.
bool ParseBoolean(const std::string& text, bool* on) {
    if (text == "true" || text == "1" || text == "on" || text == "True") {
        *on = true;
    } else if (text == "false" || text == "0" || text == "off" || text == "False") {
        *on = false;
    } else {
        return false;
    }
    return true;
}

// The value of the entry of that name, when the enumeration has one.
bool EntryValue(ArvGcNode* node, const std::string& name, int64_t* value) {
    ErrorHolder e;
    for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child != nullptr;
         child = arv_dom_node_get_next_sibling(child)) {
        if (ARV_IS_GC_ENUM_ENTRY(child) && NodeName(ARV_GC_NODE(child)) == name) {
            *value = arv_gc_enum_entry_get_value(ARV_GC_ENUM_ENTRY(child), e.out());
            // An entry whose value cannot be read is treated like one that is not there.
            return e.error == nullptr;
        }
    }
    return false;
}

// Whether a value of the file is the value the camera holds (both as texts).
bool SameValue(ArvGcNode* node, const std::string& file, const std::string& camera) {
    // Equal texts settle most cases; what follows catches different spellings of one value, so
    // that a load does not write what the camera already has. For strings a difference in the text
    // is a real difference.
    if (file == camera) return true;
    if (ARV_IS_GC_ENUMERATION(node)) {
        int64_t number = 0, entry = 0;
        // The file may give an entry by its number while the camera's text is the entry name: "2"
        // is the same as an entry whose value is 2.
        return zelvar::common::ParseSigned(file, &number) && EntryValue(node, camera, &entry) && number == entry;
    }
    if (ARV_IS_GC_BOOLEAN(node)) {
        bool a = false, b = false;
        return ParseBoolean(file, &a) && ParseBoolean(camera, &b) && a == b;
    }
    if (ARV_IS_GC_STRING(node)) return false;
    if (ARV_IS_GC_FLOAT(node)) {
        double a = 0, b = 0;
        // Exact comparison works because SavedText gives all seventeen digits: "0.1" from the file
        // and "0.10000000000000001" from the camera are the same double.
        return ParseDouble(file, &a) && ParseDouble(camera, &b) && a == b;
    }
    if (ARV_IS_GC_INTEGER(node)) {
        int64_t a = 0, b = 0;
        return zelvar::common::ParseSigned(file, &a) && zelvar::common::ParseSigned(camera, &b) && a == b;
    }
    if (ARV_IS_GC_REGISTER(node)) {
        // Hex digits count alike in either case, so "0aff" equals "0AFF". Sizes are compared
        // first, because std::equal reads as many characters of the second text as the first one
        // has.
        return file.size() == camera.size() &&
               std::equal(file.begin(), file.end(), camera.begin(),
                          [](char a, char b) { return toupper(static_cast<unsigned char>(a)) == toupper(static_cast<unsigned char>(b)); });
    }
    return false;
}

// A selector is held on this side when every feature it selects that a load
// may set reads its register at an address stepped by it (pIndex): then its
// value never needs to reach the camera for a comparison or a write.
// The register a selector's value is kept in; false for none.
bool ValueRegister(ArvGcNode* selector, RegisterKey* key) {
    ArvGcNode* reg = RegisterBehind(selector);
    if (reg == nullptr || reg == selector) return false;
    ErrorHolder e;
    *key = RegisterKey(arv_gc_register_get_address(ARV_GC_REGISTER(reg), e.out()),
                       static_cast<uint32_t>(arv_gc_register_get_length(ARV_GC_REGISTER(reg), e.out())));
    return e.error == nullptr;
}

// Decides whether a load can keep this selector off the camera altogether. One selected feature
// that does not compute its address from the selector is enough to say no, for then the camera
// itself has to know the selector's value. *key is the register to hold when the answer is yes.
bool Holdable(ArvGcNode* selector, RegisterKey* key) {
    if (!ValueRegister(selector, key)) return false;
    ArvGcNode* reg = RegisterBehind(selector);
    for (const GSList* item = arv_gc_selector_get_selected_features(ARV_GC_SELECTOR(selector)); item != nullptr;
         item = item->next) {
        ArvGcNode* selected = static_cast<ArvGcNode*>(item->data);
        if (ARV_IS_GC_COMMAND(selected) ||
            arv_gc_feature_node_get_actual_access_mode(ARV_GC_FEATURE_NODE(selected)) != ARV_GC_ACCESS_MODE_RW)
            continue;
        ArvGcNode* selectedReg = RegisterBehind(selected);
        ArvGcNode* index = selectedReg != nullptr ? Linked(selectedReg, ARV_GC_PROPERTY_NODE_TYPE_P_INDEX) : nullptr;
        // The index may name the selector, the register behind it, or another node that leads to
        // that same register; in each case a held value changes the computed address. A feature
        // without a register or without pIndex depends on the selector inside the camera.
        if (index == nullptr || (index != selector && index != reg && RegisterBehind(index) != reg)) return false;
    }
    return true;
}

// The value as a save writes it.
bool SavedText(ArvGcNode* node, std::string* value, std::string* error) {
    // Has to use the same format as Saver::Line. Then a file saved from a camera that has not
    // changed compares equal text for text.
    ValueFormat format = WholeValue();
    format.exact = true;
    return ValueText(node, format, value, error);
}

}  // namespace

// Judges the form of a text and leaves range, increment and access to SetNode, as these can hang
// on values that earlier lines of the load have yet to set. A branch that accepts the text returns
// true from within; whatever reaches the end has *error filled.
bool CheckValueText(Feature feature, const std::string& text, std::string* error) {
    ArvGcNode* node = NodeOf(feature);
    NoteEvaluating(node);
    const std::string name = NodeName(node);
    ErrorHolder e;
    if (ARV_IS_GC_COMMAND(node)) {
        *error = name + " is a command: run it with execute";
    } else if (ARV_IS_GC_CATEGORY(node)) {
        *error = name + " is a category";
    } else if (ARV_IS_GC_ENUMERATION(node)) {
        int64_t wanted = 0, value = 0;
        const bool number = zelvar::common::ParseSigned(text, &wanted);
        for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child != nullptr;
             child = arv_dom_node_get_next_sibling(child)) {
            if (!ARV_IS_GC_ENUM_ENTRY(child)) continue;
            const std::string entry = NodeName(ARV_GC_NODE(child));
            // All entries count here, also those not available now, because a line before this one
            // may make them available. SetNode insists on availability when the value is written.
            if (entry == text || (number && EntryValue(node, entry, &value) && value == wanted)) return true;
        }
        *error = "'" + text + "' is not an entry of " + name + "; entries: " + EntryList(node);
    } else if (ARV_IS_GC_BOOLEAN(node)) {
        bool on = false;
        if (ParseBoolean(text, &on)) return true;
        *error = "'" + text + "' is not a boolean for " + name + "; give true or false";
    } else if (ARV_IS_GC_STRING(node)) {
        const gint64 maxLength = arv_gc_string_get_max_length(ARV_GC_STRING(node), e.out());
        // A limit that is missing or cannot be read lets the text pass; the write then shows
        // whether it fits.
        if (e.error != nullptr || maxLength <= 0 || static_cast<gint64>(text.size()) <= maxLength) return true;
        *error = name + " holds at most " + std::to_string(maxLength) + " characters";
    } else if (ARV_IS_GC_FLOAT(node)) {
        double number = 0;
        if (ParseDouble(text, &number)) return true;
        *error = "'" + text + "' is not a number for " + name;
    } else if (ARV_IS_GC_INTEGER(node)) {
        int64_t number = 0;
        if (zelvar::common::ParseSigned(text, &number)) return true;
        *error = "'" + text + "' is not an integer for " + name;
    } else if (ARV_IS_GC_REGISTER(node)) {
        const guint64 length = arv_gc_register_get_length(ARV_GC_REGISTER(node), e.out());
        std::vector<uint8_t> bytes;
        std::string parseError;
        if (e.error == nullptr && length <= kMaxRegisterReadBytes && zelvar::common::ParseHexBytes({text}, &bytes, &parseError) &&
            bytes.size() == length)
            return true;
        *error = name + " takes " + std::to_string(length) + " bytes in hex digit pairs";
    } else {
        *error = name + " cannot be set";
    }
    return false;
}

// Runs in three stages: match every line to a feature and test its form, compare the values with
// the camera, and write what differs. Refusals are gathered over a whole stage, so the user sees
// them together, and any of them ends the load before a register is written. An interruption
// during the writes puts the registers back.
LoadResult LoadFeatures(FeatureDevice& device, const std::vector<SavedValue>& values, const LoadEvents& events) {
    LoadResult result;
    const SaveRules rules(device.impl().genicam);
    const std::vector<ArvGcNode*> features = FeaturesInOrder(device.impl());
    const std::map<ArvGcNode*, std::vector<ArvGcNode*>> selectorsOf = SelectorsOf(features);
    // What each value is: its node, and for a selector the last line it has.
    struct Entry {
        // Points into the caller's values, which therefore must not change during the load. The
        // check fills in write, and the writing stage goes by it.
        const SavedValue* saved;
        ArvGcNode* node;
        bool selector = false, last = false, write = false;
    };
    std::vector<Entry> entries;
    std::set<ArvGcNode*> selectors;
    for (ArvGcNode* node : features) {
        if (ARV_IS_GC_SELECTOR(node) && arv_gc_selector_get_selected_features(ARV_GC_SELECTOR(node)) != nullptr)
            selectors.insert(node);
    }
    for (const SavedValue& saved : values) {
        const Feature feature = device.Find(saved.name);
        if (!feature) {
            result.refusals.emplace_back(saved.line, MissingFeatureText(device, saved.name));
            continue;
        }
        ArvGcNode* node = NodeOf(feature);
        const std::string excluded = rules.Excluded(node);
        // A line for an excluded feature is not a refusal. It is reported and left out, so it does
        // not count in result.values and does not stop the load.
        if (!excluded.empty()) {
            if (events.skipped) events.skipped(saved, saved.name + " is not loaded: " + excluded);
            continue;
        }
        std::string error;
        if (!CheckValueText(feature, saved.value, &error)) {
            result.refusals.emplace_back(saved.line, error);
            continue;
        }
        entries.push_back({&saved, node, selectors.count(node) != 0});
    }
    result.values = entries.size();
    if (!result.refusals.empty()) return result;
    std::map<ArvGcNode*, size_t> lastLine;
    for (size_t i = 0; i < entries.size(); ++i) {
        // Later lines overwrite earlier ones, so the map ends with each selector's last line. In a
        // saved run of S=A, F, S=B, F, S=A the fifth line is the last: it is the value the
        // selector is to keep, while the first and third just choose what the lines after them
        // mean.
        if (entries[i].selector) lastLine[entries[i].node] = i;
    }
    for (const auto& last : lastLine) entries[last.second].last = true;
    std::map<ArvGcNode*, RegisterKey> holdable;
    // Settled for all selectors before the gate exists, so the answers rest on the camera's own
    // state and not on held values.
    for (ArvGcNode* selector : selectors) {
        RegisterKey key;
        if (Holdable(selector, &key)) holdable[selector] = key;
    }

    // Stands before the gate so that it is destroyed after it. By the time it closes, the gate has
    // put the original crossing back in the place this span refers to.
    const PutBackSpan span(device.impl().link.crossing);
    LoadGate gate(device);
    // The check: selectors held on this side, every other value compared.
    {
        std::map<ArvGcNode*, std::string> real;  // a selector's value on the camera
        std::set<ArvGcNode*> moved;              // not holdable and held away from it
        // Read before the first selector is held; afterwards the gate would answer with values
        // from the file. A selector that cannot be read gets no entry and later counts as away
        // from the camera's value.
        for (ArvGcNode* selector : selectors) {
            std::string value, error;
            if (SavedText(selector, &value, &error)) real[selector] = value;
        }
        for (Entry& entry : entries) {
            // Nothing has been let through to the camera yet, so a plain return is enough and
            // there is nothing to put back.
            if (InterruptStatus() != 0) {
                result.interrupted = true;
                return result;
            }
            ArvGcNode* node = entry.node;
            const std::string& value = entry.saved->value;
            std::string camera, error;
            if (entry.selector && !entry.last) {
                // A selector not holdable is held for the check all the same;
                // what it selects away from the camera's value is written, not compared.
                if (!holdable.count(node)) {
                    // Say the camera's selector stands at B. The line S=A puts S among the moved
                    // ones, so the features after it are marked for writing without a comparison;
                    // the line S=B takes it out again, and the features after that are compared,
                    // since the camera shows just these.
                    if (real.count(node) && SameValue(node, value, real[node])) {
                        moved.erase(node);
                    } else {
                        moved.insert(node);
                    }
                }
                RegisterKey hold;
                if (ValueRegister(node, &hold)) gate.Hold(hold);  // none: the value is the description's own
                // The value goes through SetNode's own checks but ends in the gate's memory. It
                // counts as the same because the line sets nothing lasting.
                if (SetNode(node, value, &error)) {
                    ++result.same;  // a selector's place for the lines after it
                } else {
                    result.refusals.emplace_back(entry.saved->line, error);
                }
                continue;
            }
            if (entry.selector) {
                RegisterKey hold;
                // The last line is about the camera's own selector, so the hold ends first;
                // otherwise the value would be compared with what an earlier line of the file had
                // set.
                if (ValueRegister(node, &hold)) gate.Release(hold);
                moved.erase(node);
            }
            bool unknown = false;
            const auto found = selectorsOf.find(node);
            if (found != selectorsOf.end()) {
                for (ArvGcNode* selector : found->second) unknown = unknown || moved.count(selector) != 0;
            }
            // A value that cannot be read is treated like a different one and goes on to be
            // written. Reading is not tried at all while one of its selectors stands elsewhere, as
            // the camera would answer for the wrong position.
            if (!unknown && SavedText(node, &camera, &error) && SameValue(node, value, camera)) {
                ++result.same;
                continue;
            }
            entry.write = true;
            ErrorHolder e;
            // Whether the feature is available may hang on a value written before it; the write tells.
            if (!arv_gc_feature_node_is_available(ARV_GC_FEATURE_NODE(node), e.out())) continue;
            // Only a value that differs gets this far, so a read-only or locked feature that
            // already holds the file's value does not stop a load.
            const std::string reason = NotWritableReason(FeatureOf(node));
            if (!reason.empty()) {
                result.refusals.emplace_back(entry.saved->line, reason + "; the file has " + zelvar::common::SafeText(value) +
                                                                    (unknown ? "" : ", the camera " + zelvar::common::SafeText(camera)));
            }
        }
        if (!result.refusals.empty()) {
            // The load is given up as a whole, so no value is reported as already in place.
            result.same = 0;
            return result;
        }
    }

    // The writes: held selectors stay on this side up to their last line.
    gate.AllowWrites();
    for (Entry& entry : entries) {
        // Leaves the loop and not the function, because the registers written so far are put back
        // after it.
        if (InterruptStatus() != 0) break;
        ArvGcNode* node = entry.node;
        std::string error;
        if (entry.selector && !entry.last) {
            const auto key = holdable.find(node);
            if (key != holdable.end()) {
                // The gate looks at held registers before it looks at whether writes are allowed,
                // so this selector still does not reach the camera. The writes after it go to
                // addresses computed from the held value.
                gate.Hold(key->second);
                if (!SetNode(node, entry.saved->value, &error)) {
                    // When an interruption made the set fail, the value is not to blame and no
                    // failure is reported for it.
                    if (InterruptStatus() != 0) break;
                    if (events.failure) events.failure(*entry.saved, error);
                }
                continue;
            }
            // The camera's selector itself: moved when it differs, put back by its last line.
            std::string camera;
            // Moves the selector only when it stands elsewhere, which saves a write for each run
            // of lines under the same value.
            if (SavedText(node, &camera, &error) && SameValue(node, entry.saved->value, camera)) continue;
            if (!SetNode(node, entry.saved->value, &error) && InterruptStatus() == 0 && events.failure)
                events.failure(*entry.saved, error);
            continue;
        }
        if (entry.selector) {
            const auto key = holdable.find(node);
            // The hold has to end before the test of entry.write below: even a selector whose
            // final value is already on the camera must stop answering from this side, or the
            // lines after it would go to the wrong place.
            if (key != holdable.end()) gate.Release(key->second);
        }
        if (!entry.write) continue;
        if (SetNode(node, entry.saved->value, &error)) {
            ++result.written;
        } else if (InterruptStatus() == 0) {
            ++result.failed;
            if (events.failure) events.failure(*entry.saved, error);
        }
    }
    // Asked once more after the loop, so an interruption during the last write undoes the load as
    // well. putBack counts the registers restored, and putBackFailed tells that at least one kept
    // its new content.
    if (InterruptStatus() != 0) {
        result.interrupted = true;
        PutBackScope putBack(device.impl().link.crossing ? nullptr : device.session().openPort());
        result.putBackFailed = !gate.PutBack(&result.putBack);
    }
    return result;
}

}  // namespace zelvar::host
