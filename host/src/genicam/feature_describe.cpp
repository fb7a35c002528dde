// What describe tells of a feature.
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

using namespace nodes;

// The feature must be one that Find actually found, as its node is cast and asked at once. Errors
// collected in e are not passed on: a getter that fails leaves its field with whatever it
// returned, and the rest of the description is still filled.
FeatureDescription DescribeFeature(FeatureDevice& device, Feature which) {
    // Runs ahead of the Aravis getters below, since some of them may evaluate nodes and so read
    // registers.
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
    // The lock counts only against RW access: an RW feature under a lock gives locked true and
    // "RO", while one that is RO by itself keeps locked false.
    if (d.locked) d.access = "RO";
    e.Clear();
    d.visibility = VisibilityName(arv_gc_feature_node_get_visibility(feature));
    d.lockedBy = LinkedFeatureName(node, ARV_GC_PROPERTY_NODE_TYPE_P_IS_LOCKED);
    d.availableIf = LinkedFeatureName(node, ARV_GC_PROPERTY_NODE_TYPE_P_IS_AVAILABLE);
    // Tested before the integer case because Aravis enumerations also implement its integer
    // interface, and would otherwise get a range instead of entries.
    if (ARV_IS_GC_ENUMERATION(node)) {
        for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child != nullptr;
             child = arv_dom_node_get_next_sibling(child)) {
            // The children also include property elements, which are no entries.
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
            // A holder of its own, so that the test below sees this call's error and not one left
            // by the minimum or maximum.
            ErrorHolder ie;
            const double inc = arv_gc_float_get_inc(number, ie.out());
            if (ie.error == nullptr && inc > 0) {
                d.haveFloatIncrement = true;
                d.floatIncrement = inc;
            }
        }
    } else if (ARV_IS_GC_INTEGER(node) && !ARV_IS_GC_BOOLEAN(node)) {
        ArvGcInteger* number = ARV_GC_INTEGER(node);
        // The integer flag tells DescriptionJson to print imin, imax and increment rather than the
        // floating-point fields.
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
        // Left empty when the feature is itself the register; DescriptionJson then prints the
        // feature's own name.
        if (reg != node) d.registerNode = NodeName(reg);
        d.index = LinkedFeatureName(reg, ARV_GC_PROPERTY_NODE_TYPE_P_INDEX);
    }
    // Selectors: the features that list this one as selected.
    ForEachTopLevelNode(device.impl().genicam, [&](ArvDomNode* child) {
        if (!ARV_IS_GC_SELECTOR(child) || !ARV_IS_GC_FEATURE_NODE(child)) return;
        // The link is stored on the selector's side only, so it is found backwards: a feature
        // listed by two selectors gets both names, in the order the walk meets them.
        for (const GSList* item = arv_gc_selector_get_selected_features(ARV_GC_SELECTOR(child)); item != nullptr;
             item = item->next) {
            if (item->data == node) d.selectedBy.push_back(NodeName(ARV_GC_NODE(child)));
        }
    });
    return d;
}

}  // namespace zelvar::host
