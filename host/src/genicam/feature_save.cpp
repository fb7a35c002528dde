// save: the features a camera keeps as its settings, each selected one per
// value of its selectors, the selectors put back after.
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

// ---- save -------------------------------------------------------------------------------------

// The features below Root, in the order the description lists their nodes.
std::vector<ArvGcNode*> FeaturesInOrder(const FeatureDevice::Impl& impl) {
    ArvGc* genicam = impl.genicam;
    std::set<ArvGcNode*> reachable;
    std::vector<ArvGcNode*> stack;
    if (ArvGcNode* root = arv_gc_get_node(genicam, "Root")) stack.push_back(root);
    while (!stack.empty()) {
        ArvGcNode* node = stack.back();
        stack.pop_back();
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
        if (node != nullptr && reachable.count(node) && !ARV_IS_GC_CATEGORY(node)) ordered.push_back(node);
    });
    return ordered;
}

// The selectors of each selected feature, in description order.
// The features are usable ones (FeaturesInOrder).
std::map<ArvGcNode*, std::vector<ArvGcNode*>> SelectorsOf(const std::vector<ArvGcNode*>& features) {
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
            if (ARV_IS_GC_ENUM_ENTRY(child) && arv_gc_feature_node_is_available(ARV_GC_FEATURE_NODE(child), e.out()))
                values.push_back(NodeName(ARV_GC_NODE(child)));
        }
    } else if (ARV_IS_GC_INTEGER(selector)) {
        const int64_t min = arv_gc_integer_get_min(ARV_GC_INTEGER(selector), e.out());
        const int64_t max = arv_gc_integer_get_max(ARV_GC_INTEGER(selector), e.out());
        int64_t inc = arv_gc_integer_get_inc(ARV_GC_INTEGER(selector), e.out());
        if (inc < 1) inc = 1;
        for (int64_t value = min; value <= max && values.size() < 65536; value += inc) {
            values.push_back(std::to_string(value));
            // The next value would pass max (or leave int64_t); the difference is exact as unsigned.
            if (static_cast<uint64_t>(max) - static_cast<uint64_t>(value) < static_cast<uint64_t>(inc)) break;
        }
    }
    return values;
}

bool Saveable(ArvGcNode* node) {
    NoteEvaluating(node);
    if (ARV_IS_GC_COMMAND(node) || ARV_IS_GC_CATEGORY(node) || !ARV_IS_GC_FEATURE_NODE(node)) return false;
    ErrorHolder e;
    ArvGcFeatureNode* feature = ARV_GC_FEATURE_NODE(node);
    return arv_gc_feature_node_get_actual_access_mode(feature) == ARV_GC_ACCESS_MODE_RW &&
           arv_gc_feature_node_is_implemented(feature, e.out()) && arv_gc_feature_node_is_available(feature, e.out());
}

// What a save keeps and a load sets (SaveFeatures in genicam_features.h).

}  // namespace nodes

using namespace nodes;

namespace {

class Saver {
public:
    Saver(TapPort* port, const SaveEvents& events, const std::map<ArvGcNode*, std::vector<ArvGcNode*>>& selectors,
          const SaveRules& rules)
        : port_(port), events_(events), selectors_(selectors), rules_(rules) {}

    // The feature's lines: its value, or one value per value of its selectors.
    void Save(ArvGcNode* node) {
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

    void Nested(ArvGcNode* node, const std::vector<ArvGcNode*>& selectors, size_t level) {
        if (level == selectors.size()) {
            Line(node);
            return;
        }
        ArvGcNode* selector = selectors[level];
        std::string original, error;
        ValueFormat format;
        format.registerBytes = 64;
        format.exact = true;
        if (!Saveable(selector) || !ValueText(selector, format, &original, &error)) {
            Nested(node, selectors, level + 1);  // a selector that cannot be set: the feature as it is
            return;
        }
        const std::string name = NodeName(selector);
        for (const std::string& value : SelectorValues(selector)) {
            if (InterruptStatus() != 0) break;
            if (!SetNode(selector, value, &error)) continue;
            Line(name, value);
            Nested(node, selectors, level + 1);
        }
        PutBackScope putBack(port_);
        if (!SetNode(selector, original, &error)) Failure(error);
        Line(name, original);
    }

    void Line(const std::string& name, const std::string& value) {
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

}  // namespace

uint64_t CountSaveValues(FeatureDevice& device, uint64_t limit) {
    const std::vector<ArvGcNode*> features = FeaturesInOrder(device.impl());
    const std::map<ArvGcNode*, std::vector<ArvGcNode*>> selectors = SelectorsOf(features);
    // Past limit the count stops growing, so that no product overflows.
    const auto add = [limit](uint64_t a, uint64_t b) { return a > limit || b > limit - a ? limit + 1 : a + b; };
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
            for (auto selector = found->second.rbegin(); selector != found->second.rend(); ++selector) {
                if (!Saveable(*selector)) continue;
                const uint64_t values = SelectorValues(*selector).size();
                lines = add(times(values, add(lines, 1)), 1);
            }
        }
        total = add(total, lines);
    }
    return total;
}

void SaveFeatures(FeatureDevice& device, const SaveEvents& events) {
    const std::vector<ArvGcNode*> features = FeaturesInOrder(device.impl());
    const std::map<ArvGcNode*, std::vector<ArvGcNode*>> selectors = SelectorsOf(features);
    const RegisterCrossing& crossing = device.impl().link.crossing;
    const PutBackSpan span(crossing);
    const SaveRules rules(device.impl().genicam);
    Saver saver(crossing ? nullptr : device.session().openPort(), events, selectors, rules);
    for (ArvGcNode* node : features) saver.Save(node);
}

}  // namespace zelvar::host
