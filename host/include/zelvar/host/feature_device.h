// The camera's features on a connected session: the description from the
// cache or downloaded (and then cached), the GenICam evaluator's device on
// it, and the register access behind it, which keeps the reads of one
// command. Prints nothing: what it does is told through the settings'
// callbacks, what failed through a Status. The evaluator's types stay
// behind this header (see genicam_edge.h for the code that needs them).
#ifndef ZELVAR_HOST_FEATURE_DEVICE_H
#define ZELVAR_HOST_FEATURE_DEVICE_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "zelvar/host/link_rate_owner.h"
#include "zelvar/host/obtain_description.h"
#include "zelvar/host/session.h"
#include "zelvar/host/status.h"

namespace zelvar::host {

// The evaluator's node of a feature; only the GenICam edge sees inside.
struct FeatureNode;

// A feature of the description: a handle, valid while its device lives.
class Feature {
public:
    Feature() = default;
    explicit Feature(FeatureNode* node) : node_(node) {}
    explicit operator bool() const { return node_ != nullptr; }
    bool operator==(const Feature& other) const { return node_ == other.node_; }
    bool operator!=(const Feature& other) const { return node_ != other.node_; }
    FeatureNode* node() const { return node_; }

    std::string name() const;
    // The node's element name: "Integer", "Enumeration", "Category", ...
    std::string type() const;

private:
    FeatureNode* node_ = nullptr;
};

struct FeatureDeviceSettings {
    bool noCache = false;  // neither read nor fill the description cache
    // false: Open stops after the description and its structure check; a
    // program then evaluates in zelvar-evaluator (an Evaluator on the device,
    // evaluator.h). true: the evaluator is built in this process, with no
    // guard against a description that traps or hangs at run time: for tests
    // and fuzzing only.
    bool startEvaluator = true;
    // A download is made at a raised link rate (ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE
    // for its transfer: "max" for the fastest rate camera and port share, or
    // a baud code), the driver putting the rate back after it; empty: at the
    // camera's rate.
    std::string raiseTo = "max";
    // A download that a noisy line spoiled is made up to this many times
    // more, rateOwner putting the rate back before each (ObtainDescription);
    // without rateOwner, once only.
    uint32_t retries = 0;
    LinkRateOwner* rateOwner = nullptr;
    std::function<void(const std::string&)> step;     // a step, for a verbose log
    std::function<void(const std::string&)> warning;  // worth knowing, not a failure
    // During each try of a download: the bytes read so far and the best
    // estimate of the total (0 while unknown); then, once per try, whether
    // it completed.
    std::function<void(uint64_t done, uint64_t total)> downloadProgress;
    std::function<void(bool completed)> downloadEnded;
    std::function<void(const DescriptionRetry& retry)> retrying;  // a try failed; another follows
};

// Register traffic through the device, counted since it opened.
struct RegisterCounts {
    uint64_t reads = 0;        // on the wire
    uint64_t readBytes = 0;
    uint64_t writes = 0;
    uint64_t keptReads = 0;    // answered from the kept reads
    uint64_t distinctReads = 0;      // registers read, each once, since ClearDistinctReads
    uint64_t distinctReadBytes = 0;
};

class FeatureDevice {
public:
    // session: started (probed and connected); it outlives the device.
    explicit FeatureDevice(Session& session);
    FeatureDevice(const FeatureDevice&) = delete;
    FeatureDevice& operator=(const FeatureDevice&) = delete;
    ~FeatureDevice();

    // The description for the connected camera (ObtainDescription): from
    // the cache when its XML ID has an entry that parses and matches the
    // camera, else downloaded (and cached when the cache applies); then the
    // device on it. An interruption gives Outcome::kInterrupted.
    Status Open(const FeatureDeviceSettings& settings);
    // Whether Open started a download at a raised rate: an interruption may
    // have left the camera there, for the link rate's owner to put back.
    bool rateMayHaveMoved() const;
    // Builds the evaluator on the description Open got (once).
    Status StartEvaluator();
    bool open() const;

    // The feature of that name; a null Feature when the description has
    // none, or when the node is unusable (see description_check.h).
    Feature Find(const std::string& name) const;
    // The rule the node of that name breaks, or empty.
    std::string Unusable(const std::string& name) const;

    // Register reads are kept until this (a chain of commands starts with it) or a
    // write, which may change other registers too.
    void ForgetReads();
    RegisterCounts counts() const;
    void ClearDistinctReads();

    Session& session() { return session_; }

    // The evaluator's side (genicam_edge.h).
    struct Impl;
    Impl& impl() { return *impl_; }

private:
    Session& session_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zelvar::host

#endif
