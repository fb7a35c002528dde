// What the feature operations share inside the host library: the
// evaluator's nodes read as GenICam describes them (properties, links, the
// register behind a feature), a value as text, a write with its checks, and
// the rules of what a save keeps. Only the genicam sources include it.
#ifndef ZELVAR_HOST_GENICAM_FEATURE_NODES_H
#define ZELVAR_HOST_GENICAM_FEATURE_NODES_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "genicam/genicam_edge.h"
#include "zelvar/host/genicam_features.h"

namespace zelvar::host::nodes {

// ---- Nodes (feature_nodes.cpp) ----
ArvGcPropertyNode* Property(ArvGcNode* node, ArvGcPropertyNodeType type);
ArvGcNode* Linked(ArvGcNode* node, ArvGcPropertyNodeType type);
std::string LinkedFeatureName(ArvGcNode* node, ArvGcPropertyNodeType type);
ArvGcNode* RegisterBehind(ArvGcNode* node);
const char* AccessName(ArvGcAccessMode mode);
const char* VisibilityName(ArvGcVisibility visibility);
std::string HexBytes(const std::vector<uint8_t>& bytes);

// The feature nodes among the description's top-level elements, in their order.
template <typename Visit>
void ForEachTopLevelNode(ArvGc* genicam, Visit visit) {
    ArvDomElement* root = arv_dom_document_get_document_element(ARV_DOM_DOCUMENT(genicam));
    for (ArvDomNode* child = root != nullptr ? arv_dom_node_get_first_child(ARV_DOM_NODE(root)) : nullptr;
         child != nullptr; child = arv_dom_node_get_next_sibling(child)) {
        visit(child);
    }
}

// A text from the evaluator, which gives null for none.
inline std::string TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// ---- Values (feature_values.cpp) ----
bool CameraFault(ArvGcNode* node, int64_t* raw, std::string* error);
bool ValueText(ArvGcNode* node, const ValueFormat& format, std::string* value, std::string* error);
ValueFormat WholeValue();
bool ParseDouble(const std::string& text, double* value);
std::string EntryList(ArvGcNode* node);
bool IntegerValued(ArvGcNode* node);

// ---- Writes (feature_set.cpp) ----
bool SetConvertedInteger(ArvGcNode* node, double number, bool* written, std::string* error);
bool SetNode(ArvGcNode* node, const std::string& text, std::string* error);

// ---- What a save keeps (feature_save.cpp) ----
std::vector<ArvGcNode*> FeaturesInOrder(const FeatureDevice::Impl& impl);
std::map<ArvGcNode*, std::vector<ArvGcNode*>> SelectorsOf(const std::vector<ArvGcNode*>& features);
std::vector<std::string> SelectorValues(ArvGcNode* selector);
bool Saveable(ArvGcNode* node);

class SaveRules {
public:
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
        if (locks_.count(node)) return "it locks other features";
        if (OnLinkRateRegisters(node)) return "it is the link rate (see baud)";
        return {};
    }

    bool Persisted(ArvGcNode* node) const {
        if (!Saveable(node) || !Excluded(node).empty()) return false;
        const ArvGcStreamable streamable = Streamable(node);
        if (marked_) return streamable == ARV_GC_STREAMABLE_YES;
        return streamable != ARV_GC_STREAMABLE_NO && !Volatile(node);
    }

private:
    static ArvGcStreamable Streamable(ArvGcNode* node) {
        ArvGcPropertyNode* property = Property(node, ARV_GC_PROPERTY_NODE_TYPE_STREAMABLE);
        return property != nullptr ? arv_gc_property_node_get_streamable(property, ARV_GC_STREAMABLE_UNDEFINED)
                                   : ARV_GC_STREAMABLE_UNDEFINED;
    }
    static bool Volatile(ArvGcNode* node) {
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
        return e.error == nullptr && address < 0x714 && address + length > 0x700;
    }

    std::set<ArvGcNode*> locks_;
    bool marked_ = false;
};


// ---- Save and load ----
// Across a crossing the other side keeps what the registers a save or a load
// writes held before, to put them back itself should this side not get to it
// (zelvar-evaluator dies).
class PutBackSpan {
public:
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

}  // namespace zelvar::host::nodes

#endif
