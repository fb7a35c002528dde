// The GenICam edge of the host library: what the feature device and the
// feature operations share with Aravis's types in view. Only the host's
// genicam sources include it; everything else sees feature_device.h and
// genicam_features.h.
#ifndef ZELVAR_HOST_GENICAM_EDGE_H
#define ZELVAR_HOST_GENICAM_EDGE_H

#include <stdint.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zelvar/host/feature_device.h"
#include "genicam/genicam_device.h"
#include "zelvar/host/interruption.h"
#include "zelvar/host/port_tap.h"

namespace zelvar::host {

// Register access that crosses to another process, which makes the driver
// calls (evaluator.h): set in zelvar-evaluator, empty otherwise.
struct RegisterCrossing {
    // Each gives the driver's result, and on failure its text in *message.
    std::function<int32_t(uint64_t address, void* buffer, uint32_t size, std::string* message)> read;
    std::function<int32_t(uint64_t address, const void* buffer, uint32_t size, std::string* message)> write;
    // Around a save: the registers it writes are selectors it puts back.
    std::function<void(bool open)> putBackScope;
    explicit operator bool() const { return static_cast<bool>(read); }
};

// Register access through the driver. Reads are kept for the rest of one
// command (a snapshot: a register read by several features, a selector read
// for every feature it selects, is read once); any write forgets them.
// Polling and read-back bypass them and go to the camera.
struct Link {
    Session* session = nullptr;
    RegisterCrossing crossing;  // when set, the driver calls are made on the other side
    uint64_t reads = 0, writes = 0;  // register accesses on the wire
    uint64_t readBytes = 0, cachedReads = 0;
    std::set<std::pair<uint64_t, uint32_t>> distinct;  // every register read, once
    bool bypass = false;
    std::map<std::pair<uint64_t, uint32_t>, std::vector<uint8_t>> cache;

    void Forget() { cache.clear(); }
};

// Reads past the kept ones while it lives.
class BypassKeptReads {
public:
    explicit BypassKeptReads(Link& link) : link_(link) { link_.bypass = true; }
    ~BypassKeptReads() { link_.bypass = false; }
    BypassKeptReads(const BypassKeptReads&) = delete;
    BypassKeptReads& operator=(const BypassKeptReads&) = delete;

private:
    Link& link_;
};

// While what a command moved is put back after an interruption, the port
// passes traffic again (the answer the interruption cut short read first).
// In zelvar-evaluator the port is on the other side: only the flag is set
// here, and the requests carry it across. asked false: nothing is put back.
class PutBackScope {
public:
    // port: null for a device without a session's port here.
    explicit PutBackScope(TapPort* port, bool asked = true) : port_(port), active_(asked && InterruptStatus() != 0) {
        if (!active_) return;
        SetRestoring(true);
        if (port_ == nullptr) return;
        port_->SetRestoring(true);
        port_->DrainCutShortAnswer();
    }
    ~PutBackScope() {
        if (!active_) return;
        if (port_ != nullptr) port_->SetRestoring(false);
        SetRestoring(false);
    }
    PutBackScope(const PutBackScope&) = delete;
    PutBackScope& operator=(const PutBackScope&) = delete;

private:
    TapPort* port_;
    bool active_;
};

// GError and GObject references owned by C++ scopes.
struct ErrorHolder {
    GError* error = nullptr;
    ErrorHolder() = default;
    ErrorHolder(const ErrorHolder&) = delete;
    ErrorHolder& operator=(const ErrorHolder&) = delete;
    ~ErrorHolder() { Clear(); }
    void Clear() { g_clear_error(&error); }
    GError** out() {
        Clear();
        return &error;
    }
    std::string text() const { return error != nullptr ? error->message : "unknown error"; }
};

struct DeviceHolder {
    ArvDevice* device = nullptr;
    DeviceHolder() = default;
    DeviceHolder(const DeviceHolder&) = delete;
    DeviceHolder& operator=(const DeviceHolder&) = delete;
    ~DeviceHolder() {
        if (device != nullptr) g_object_unref(device);
    }
};

// The driver's register calls on the session's port, for a Link and for the
// process that serves zelvar-evaluator.
int32_t DriverRead(Session& session, uint64_t address, void* buffer, uint32_t size, std::string* message);
int32_t DriverWrite(Session& session, uint64_t address, const void* buffer, uint32_t size, std::string* message);

struct FeatureDevice::Impl {
    Link link;
    std::string text;  // the description, until the evaluator is started on it
    bool rateMayHaveMoved = false;  // a raised download started
    DeviceHolder device;
    ArvGc* genicam = nullptr;
    std::map<std::string, std::string> unusable;  // node: the rule it breaks (description_check.h)
};

// The rule an unusable node breaks, or null for a node that may be evaluated.
inline const std::string* UnusableRule(const FeatureDevice::Impl& impl, const std::string& name) {
    const auto found = impl.unusable.find(name);
    return found != impl.unusable.end() ? &found->second : nullptr;
}

// In zelvar-evaluator: told which feature is evaluated from now on ("" for
// the description itself), so that a crash or a hang is reported under its
// name and the watchdog sees progress. Null elsewhere.
extern void (*gEvaluatingHook)(const char* feature);
inline void NoteEvaluating(ArvGcNode* node);

inline ArvGcNode* NodeOf(Feature feature) { return reinterpret_cast<ArvGcNode*>(feature.node()); }
inline Feature FeatureOf(ArvGcNode* node) { return Feature(reinterpret_cast<FeatureNode*>(node)); }

inline std::string NodeName(ArvGcNode* node) { const char* name = arv_gc_feature_node_get_name(ARV_GC_FEATURE_NODE(node)); return name != nullptr ? name : ""; }
inline std::string TypeName(ArvGcNode* node) { return arv_dom_node_get_node_name(ARV_DOM_NODE(node)); }

inline void NoteEvaluating(ArvGcNode* node) {
    if (gEvaluatingHook != nullptr && node != nullptr && ARV_IS_GC_FEATURE_NODE(node)) {
        gEvaluatingHook(NodeName(node).c_str());
    }
}

}  // namespace zelvar::host

#endif
