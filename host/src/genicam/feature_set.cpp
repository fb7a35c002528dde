// Writes: a value checked against what the description allows and set, and
// a command run (and polled until the camera is done).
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

// Finds the converter, feeds its variables, constants and expressions to an evaluator, evaluates
// its FormulaTo with FROM bound to number, and writes the rounded result to the integer behind it.
// The result has two parts: true with *written false means this path does not apply, and SetNode
// falls back on the plain float write; false means *error is filled and SetNode must stop without
// that fallback.
bool SetConvertedInteger(ArvGcNode* node, double number, bool* written, std::string* error) {
    *written = false;
    // The node may itself be the converter, or a float whose pValue links straight to one. Only
    // that one link is followed; a longer chain counts as not applicable.
    ArvGcNode* converter = node;
    if (TypeName(node) != "Converter") converter = Linked(node, ARV_GC_PROPERTY_NODE_TYPE_P_VALUE);
    if (converter == nullptr || TypeName(converter) != "Converter") return true;
    ArvGcNode* target = Linked(converter, ARV_GC_PROPERTY_NODE_TYPE_P_VALUE);
    ArvGcPropertyNode* formula = Property(converter, ARV_GC_PROPERTY_NODE_TYPE_FORMULA_TO);
    // A converter onto a float target needs no rounding, so it is left to the plain write.
    // IntegerValued also answers false for a null target, which covers a missing link.
    if (!IntegerValued(target) || formula == nullptr) return true;
    const std::string name = NodeName(node);
    ErrorHolder e;
    const char* expression = arv_gc_property_node_get_string(formula, e.out());
    if (e.error != nullptr || expression == nullptr) return true;
    // The holder releases the evaluator on each of the many early returns below.
    struct EvaluatorHolder {
        ArvEvaluator* evaluator;
        ~EvaluatorHolder() { g_object_unref(evaluator); }
    } holder{arv_evaluator_new(expression)};
    // The formula refers to its symbols by name, so each named child that is a variable, a
    // constant or an expression must be in the evaluator before it runs. Other properties of the
    // converter pass through the loop without effect.
    for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(converter)); child != nullptr;
         child = arv_dom_node_get_next_sibling(child)) {
        if (!ARV_IS_GC_PROPERTY_NODE(child)) continue;
        ArvGcPropertyNode* property = ARV_GC_PROPERTY_NODE(child);
        const char* variable = arv_gc_property_node_get_name(property);
        if (variable == nullptr) continue;
        const ArvGcPropertyNodeType type = arv_gc_property_node_get_node_type(property);
        if (type == ARV_GC_PROPERTY_NODE_TYPE_P_VARIABLE) {
            ArvGcNode* linked = arv_gc_property_node_get_linked_node(property);
            // Nothing has been written at this point, so returning true to hand the whole job to
            // the plain float write leaves no half-done state.
            if (linked == nullptr) return true;
            NoteEvaluating(linked);
            // Integers are tried first so that they keep all 64 bits; as a double, a value above
            // 2^53 could lose its last digits.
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
        // Checked for each child, so a variable that could not be read never enters the result as
        // if it were a value. Unlike the cases above, this is a real failure and does not fall
        // back.
        if (e.error != nullptr) {
            *error = "setting " + name + " failed: " + e.text();
            return false;
        }
    }
    // FROM is the name under which FormulaTo sees the user's value, in the feature's own unit
    // rather than in raw steps.
    arv_evaluator_set_double_variable(holder.evaluator, "FROM", number);
    const double raw = arv_evaluator_evaluate_as_double(holder.evaluator, e.out());
    if (e.error != nullptr) {
        *error = "setting " + name + " failed: " + e.text();
        return false;
    }
    // For 0.29 through FROM * 100 the double result is 28.999999999999996: rounding gives 29,
    // where a bare cast would cut it to 28. Halves go away from zero, so -2.5 becomes -3.
    const double rounded = std::round(raw);
    // These are the limits of the target integer in raw units. The limits SetNode checked before
    // were those of the float feature, so a value can pass there and still be refused here.
    const int64_t min = arv_gc_integer_get_min(ARV_GC_INTEGER(target), e.out());
    const int64_t max = arv_gc_integer_get_max(ARV_GC_INTEGER(target), e.out());
    // The test is made on doubles, ahead of the cast, because converting NaN or a double beyond
    // the int64_t range to an integer is undefined. A formula that divides by zero, for instance,
    // ends here.
    if (e.error == nullptr && (!std::isfinite(rounded) || rounded < static_cast<double>(min) ||
                               rounded > static_cast<double>(max))) {
        *error = FormatFloat(number) + " is out of range for " + name + ": its raw value " + FormatFloat(raw) +
                 " is outside " + std::to_string(min) + " to " + std::to_string(max);
        return false;
    }
    // An error left from reading the limits is dropped, so the check after the write reports the
    // write alone.
    e.Clear();
    arv_gc_integer_set_value(ARV_GC_INTEGER(target), static_cast<int64_t>(rounded), e.out());
    if (e.error != nullptr) {
        *error = "setting " + name + " failed: " + e.text();
        return false;
    }
    *written = true;
    return true;
}

// Picks the branch by the node's kind, checks the text against that kind's rules, and writes last.
// A refused value returns at once with its own message; errors reported by Aravis gather in e and
// are turned into text at the end. SetConvertedInteger fills *error itself.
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
    // Asked before the text is parsed, so a locked or read-only feature reports that reason even
    // when the value is malformed as well.
    const std::string reason = NotWritableReason(FeatureOf(node));
    if (!reason.empty()) {
        *error = reason;
        return false;
    }
    ErrorHolder e;
    if (ARV_IS_GC_ENUMERATION(node)) {
        ArvGcEnumeration* enumeration = ARV_GC_ENUMERATION(node);
        guint count = 0;
        // Only the array belongs to the caller, not the strings in it, hence the single g_free
        // below. The comparison is exact and case-sensitive: mono8 does not match Mono8.
        const char** names = arv_gc_enumeration_dup_available_string_values(enumeration, &count, e.out());
        bool known = false;
        for (guint i = 0; names != nullptr && e.error == nullptr && i < count; ++i) known = known || (names[i] != nullptr && text == names[i]);
        g_free(names);
        int64_t number = 0;
        // A name wins over a number: if an entry is literally named 8, the text 8 selects it even
        // when another entry has the value 8. Only text that matches no name is tried as a number,
        // which must then be the value of an available entry.
        if (known) {
            arv_gc_enumeration_set_string_value(enumeration, text.c_str(), e.out());
        } else if (zelvar::common::ParseSigned(text, &number)) {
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
        // Only these spellings count; TRUE or yes is refused rather than taken as false.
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
        // A maximum of zero or less is taken as no known limit. The size is in bytes, so a
        // two-byte UTF-8 letter uses up two.
        if (e.error == nullptr && maxLength > 0 && static_cast<gint64>(text.size()) > maxLength) {
            *error = name + " holds at most " + std::to_string(maxLength) + " characters";
            return false;
        }
        arv_gc_string_set_value(ARV_GC_STRING(node), text.c_str(), e.out());
    } else if (ARV_IS_GC_FLOAT(node)) {
        // Floats are tested before integers, so a node that answers to both interfaces is handled
        // as a float and keeps its fraction.
        ArvGcFloat* feature = ARV_GC_FLOAT(node);
        double number = 0;
        if (!ParseDouble(text, &number)) {
            *error = "'" + text + "' is not a number for " + name;
            return false;
        }
        const double min = arv_gc_float_get_min(feature, e.out());
        const double max = arv_gc_float_get_max(feature, e.out());
        // ParseDouble has already refused NaN and infinities, so these comparisons cannot be
        // slipped past by a value that compares false with everything.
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
                // The step count is compared with a tolerance because decimal increments are not
                // exact in binary. With min 0 and increment 0.1, 0.3 gives 2.9999999999999996
                // steps, well within the allowed 4e-9 of 3, while 0.35 is about half a step off
                // and is refused. The tolerance grows with the step count, as the rounding error
                // does.
                if (fabs(steps - nearbyint(steps)) > 1e-9 * (fabs(steps) + 1)) {
                    *error = text + " is not on the increment of " + name + ": " + FormatFloat(min) +
                             " plus a multiple of " + FormatFloat(inc);
                    return false;
                }
            }
        }
        bool written = false;
        // Once the converter path has written the rounded integer, the plain float write must be
        // skipped: it would store the truncated value over it.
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
            // The subtraction is unsigned because the distance from min can exceed the int64_t
            // range, and signed overflow is undefined; number is at least min here, so the
            // difference is the true distance. With min 16 and increment 8, 40 is 24 away and
            // passes, while 42 is 26 away, leaves 2 and is refused. Testing inc > 1 also keeps a
            // zero increment out of the division.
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
        // The length must match exactly: a 4-byte register takes four pairs, neither padded nor
        // cut. All three failures share one message, so parseError is not passed on.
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

}  // namespace nodes

using namespace nodes;

// Returns the first obstacle found, or an empty string when the feature can be written. The order
// goes from the most lasting reason to the most passing one, so a feature the camera lacks is not
// described as merely locked. SetNode and ExecuteCommand both rely on it.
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
    // The lock is asked separately from the access mode, since a feature whose mode is RW may
    // still be locked at the moment. The locking feature is named only when the link yields a
    // name.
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

// Blocks the calling thread until the command is seen to finish, fails or times out. run.ok is set
// on two paths only: completion was observed, or it cannot be observed at all. run.polls is filled
// only in the first case.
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
    // Completion can be seen only if an integer lies behind the command, its command value is
    // known and the register can be read as well as written. Otherwise ok means that the command
    // was sent, not that the camera has finished.
    const bool readable = value != nullptr && ARV_IS_GC_INTEGER(value) && commandValue != nullptr &&
                          arv_gc_feature_node_get_actual_access_mode(ARV_GC_FEATURE_NODE(value)) == ARV_GC_ACCESS_MODE_RW;
    if (!readable) {
        run.ok = true;
        return run;
    }
    const int64_t running = arv_gc_property_node_get_int64(commandValue, e.out());
    const auto started = std::chrono::steady_clock::now();
    for (int polls = 1;; ++polls) {
        int64_t now;
        {
            // The bypass covers just this read and ends before the sleep. A kept value would go on
            // showing the command as running, and the loop would wait until the timeout.
            BypassKeptReads bypass(device.impl().link);
            now = arv_gc_integer_get_value(ARV_GC_INTEGER(value), e.out());
        }
        if (e.error != nullptr) {
            run.error = "waiting for " + name + " failed: " + e.text();
            return run;
        }
        // Any value other than the command value ends the wait, not just zero. With a command
        // value of 1, the reads 1, 1, 0 finish with polls at 3.
        if (now != running) {
            run.ok = true;
            run.polls = polls;
            return run;
        }
        // Tested after the read, so at least one poll is made and a completion seen late still
        // counts as success. The steady clock keeps changes of the system time from shortening or
        // stretching the wait.
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() > kCommandTimeoutSeconds) {
            run.error = name + " did not complete within " + FormatFloat(kCommandTimeoutSeconds) + " s";
            return run;
        }
        // The first nine waits last 1 ms, so short commands return quickly; later ones last 20 ms,
        // which holds a long command to at most about 50 reads a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(polls < 10 ? 1 : 20));
    }
}

}  // namespace zelvar::host
