// The walk down the feature tree.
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

namespace {

constexpr int kMaxCategoryDepth = 32;  // categories nest no deeper (a cycle stops here)

// Appends one state for each entry of the enumeration, in the order of the description, including
// entries that cannot be used now, so that a visitor can show why.
void ListEntries(const FeatureDevice::Impl& impl, ArvGcNode* node, std::vector<EnumEntryState>* entries) {
    for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child != nullptr;
         child = arv_dom_node_get_next_sibling(child)) {
        if (!ARV_IS_GC_ENUM_ENTRY(child) || InterruptStatus() != 0) continue;
        EnumEntryState state;
        state.name = NodeName(ARV_GC_NODE(child));
        // An entry ruled out is listed with its rule alone; its node is not evaluated.
        if (const std::string* rule = UnusableRule(impl, state.name)) {
            state.unusable = *rule;
            entries->push_back(state);
            continue;
        }
        ArvGcFeatureNode* feature = ARV_GC_FEATURE_NODE(child);
        ErrorHolder e;
        // An entry whose state cannot be read counts as not implemented. The call stands left of
        // the error test because it is what fills e.
        state.implemented = arv_gc_feature_node_is_implemented(feature, e.out()) && e.error == nullptr;
        state.available = state.implemented && arv_gc_feature_node_is_available(feature, e.out()) && e.error == nullptr;
        const int64_t value = arv_gc_enum_entry_get_value(ARV_GC_ENUM_ENTRY(child), e.out());
        // haveValue tells an entry whose value is unknown from one whose value is really 0.
        if (e.error == nullptr) {
            state.haveValue = true;
            state.value = value;
        }
        entries->push_back(state);
    }
}

// Walks depth first: the visitor gets a category before its children, and categoryEnd after them
// only if the category was opened. open holds the categories on the path from the root to this
// node, not every one visited.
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
    // A feature ruled out is still reported, with its rule, but nothing about it is evaluated and
    // the walk does not go below it.
    if (const std::string* rule = UnusableRule(impl, NodeName(node))) {
        entry.unusable = *rule;
        if (visitor.feature) visitor.feature(entry);
        return;
    }
    entry.implemented = arv_gc_feature_node_is_implemented(feature, e.out());
    entry.available = entry.implemented && arv_gc_feature_node_is_available(feature, e.out());
    // This reads no value; it tells the visitor that one can be asked for. Categories and commands
    // have none, and a write-only feature cannot give its own back.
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
            // The question mark keeps lockedBy from being empty, so a locked feature stays
            // distinct from one that is read-only by itself.
            if (entry.lockedBy.empty()) entry.lockedBy = "?";
        }
        e.Clear();
    }
    if (entry.implemented && entry.available && ARV_IS_GC_ENUMERATION(node)) ListEntries(impl, node, &entry.entries);
    // Each category opens once on a path: a cycle through categories would
    // otherwise list its branches again at every level.
    entry.repeatsAncestor = ARV_IS_GC_CATEGORY(node) && std::find(open->begin(), open->end(), node) != open->end();
    // With the root at depth 0, categories at depths 0 to 31 open and one at 32 is only listed. In
    // a cycle A, B, A the second A is reported but not opened, while a category reached through
    // two separate branches opens in both.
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
        // A listed name without a node, or whose node is no feature, is passed over without a
        // report.
        ArvGcNode* child = arv_gc_get_node(impl.genicam, name.c_str());
        if (child != nullptr && ARV_IS_GC_FEATURE_NODE(child)) WalkNode(impl, child, depth + 1, values, visitor, open);
    }
    // Nothing returns between the push and this pop. Even after an interruption the remaining
    // children return at once and control arrives here, so open stays correct and each opened
    // category gets its categoryEnd.
    open->pop_back();
    if (visitor.categoryEnd) visitor.categoryEnd();
}

}  // namespace

// The root need not be a category: a plain feature yields a single entry at depth 0. The path
// starts empty for each walk, so no state carries over between calls.
void WalkFeatureTree(FeatureDevice& device, Feature root, bool values, const FeatureTreeVisitor& visitor) {
    std::vector<ArvGcNode*> open;
    WalkNode(device.impl(), NodeOf(root), 0, values, visitor, &open);
}

}  // namespace zelvar::host
