// The evaluator's nodes as GenICam describes them: properties, links, the
// register behind a feature, access and visibility names.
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

// ---- Nodes ------------------------------------------------------------------------------------

// The first property child of a kind.
ArvGcPropertyNode* Property(ArvGcNode* node, ArvGcPropertyNodeType type) {
    for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child != nullptr;
         child = arv_dom_node_get_next_sibling(child)) {
        if (ARV_IS_GC_PROPERTY_NODE(child) && arv_gc_property_node_get_node_type(ARV_GC_PROPERTY_NODE(child)) == type)
            return ARV_GC_PROPERTY_NODE(child);
    }
    return nullptr;
}

ArvGcNode* Linked(ArvGcNode* node, ArvGcPropertyNodeType type) {
    ArvGcPropertyNode* property = Property(node, type);
    return property != nullptr ? arv_gc_property_node_get_linked_node(property) : nullptr;
}

// The name of the feature a property links to, or empty.
std::string LinkedFeatureName(ArvGcNode* node, ArvGcPropertyNodeType type) {
    ArvGcNode* linked = Linked(node, type);
    return linked != nullptr && ARV_IS_GC_FEATURE_NODE(linked) ? NodeName(linked) : std::string();
}

// The register behind a feature: pValue followed through converters and formulas' single inputs.
ArvGcNode* RegisterBehind(ArvGcNode* node) {
    for (int depth = 0; node != nullptr && depth < 8; ++depth) {
        if (ARV_IS_GC_REGISTER(node)) return node;
        node = Linked(node, ARV_GC_PROPERTY_NODE_TYPE_P_VALUE);
    }
    return nullptr;
}

// The feature nodes among the description's top-level elements, in their order.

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

std::string HexBytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    char pair[4];
    for (uint8_t byte : bytes) {
        snprintf(pair, sizeof(pair), "%02X", byte);
        text += pair;
    }
    return text;
}

}  // namespace nodes

using namespace nodes;

}  // namespace zelvar::host
