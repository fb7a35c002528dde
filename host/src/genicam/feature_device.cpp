/*
 * Obtains a camera's description and lets Aravis evaluate it over the session's registers. Open
 * fetches the text, checks its structure and records the refused nodes before StartEvaluator may
 * hand the text to Aravis. After that, the evaluator's register traffic arrives in ReadThrough and
 * WriteThrough, which share one Link with the kept reads and the counters. Find gives features
 * only once the evaluator runs, and holds back the refused nodes.
 */
#include "zelvar/host/feature_device.h"

#include <stdio.h>
#include <string.h>

#include "genicam/description_check.h"
#include "genicam/genicam_edge.h"
#include "zelvar/host/obtain_description.h"
#include "zelvar/host/port.h"

namespace zelvar::host {

namespace {

int32_t ReadThrough(void* context, uint64_t address, void* buffer, uint32_t size, char* message, size_t room) {
    Link& link = *static_cast<Link*>(context);
    if (link.session == nullptr && !link.crossing) return kPortBadArgument;
    // Address and size together form the key, so 4 bytes at 0x100 and 8 bytes at 0x100 are kept
    // apart, and the shorter read is not answered from the longer one.
    const std::pair<uint64_t, uint32_t> key(address, size);
    // The bypass skips only the lookup. The fresh bytes are still stored below and replace an
    // older kept value.
    if (!link.bypass) {
        const auto cached = link.cache.find(key);
        if (cached != link.cache.end()) {
            memcpy(buffer, cached->second.data(), size);
            ++link.cachedReads;
            return 0;
        }
    }
    // Counted before the outcome is known, so failed reads count too. Reading the same 4 bytes
    // twice with the bypass on adds 2 reads and 8 bytes, but a single distinct key.
    ++link.reads;
    link.readBytes += size;
    link.distinct.insert(key);
    std::string text;
    // A crossing, where set, takes precedence over the session.
    const int32_t result = link.crossing ? link.crossing.read(address, buffer, size, &text)
                                         : DriverRead(*link.session, address, buffer, size, &text);
    if (result == 0) {
        // Only successful reads are kept, so a failed one goes to the device again next time.
        link.cache[key].assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size);
    } else {
        snprintf(message, room, "%s", text.c_str());
    }
    return result;
}

int32_t WriteThrough(void* context, uint64_t address, const void* buffer, uint32_t size, char* message, size_t room) {
    Link& link = *static_cast<Link*>(context);
    if (link.session == nullptr && !link.crossing) return kPortBadArgument;
    ++link.writes;
    // Writing one register can change what others return, so this is not limited to the written
    // address. It also happens when the write fails, because a write reported as failed may still
    // have taken effect.
    link.Forget();
    std::string text;
    const int32_t result = link.crossing ? link.crossing.write(address, buffer, size, &text)
                                         : DriverWrite(*link.session, address, buffer, size, &text);
    if (result != 0) snprintf(message, room, "%s", text.c_str());
    return result;
}

// Whether text is a description the evaluator may be given, by the structure
// check alone: a cached or downloaded text is never evaluated to find out.
bool Parses(const std::string& text) { return CheckDescription(text).parsed; }

void Tell(const std::function<void(const std::string&)>& event, const std::string& text) {
    // The callbacks are optional, and calling an empty std::function would throw.
    if (event) event(text);
}

// The description through the one flow, its facts worded for the settings' callbacks.
Status GetDescription(Session& session, const FeatureDeviceSettings& settings, bool* rateMayHaveMoved,
                      std::string* text) {
    DescriptionRequest request;
    request.noCache = settings.noCache;
    request.usable = Parses;
    request.raiseTo = settings.raiseTo;
    request.retries = settings.retries;
    request.rateOwner = settings.rateOwner;
    DescriptionObserver& observer = request.observer;
    // These callbacks capture the session and settings by reference, which holds because the
    // request lives no longer than this call.
    observer.xmlIdsFailed = [&](int32_t code) {
        Tell(settings.warning, "clpGetXMLIDs failed: " + session.Describe(code) + "; not using the cache");
    };
    observer.cacheUsed = [&](const std::string& xmlId, const SourceCost& cost) {
        Tell(settings.step,
             "description of " + xmlId + " from the cache (checked against the camera: " + DescribeCost(cost) + ")");
    };
    observer.cacheWarning = settings.warning;
    observer.progress = settings.downloadProgress;
    observer.downloadEnded = settings.downloadEnded;
    observer.retrying = settings.retrying;
    observer.stored = [&](const std::string& xmlId) { Tell(settings.step, "description of " + xmlId + " cached"); };
    ObtainedDescription obtained;
    const Status status = ObtainDescription(session, request, &obtained);
    *rateMayHaveMoved = obtained.rateMayHaveMoved;
    // The rate flag has already been handed over, so the caller learns of it on failure too; the
    // text is set only on success.
    if (!status.ok()) return status;
    *text = std::move(obtained.text);
    return Status::Ok();
}

}  // namespace

// Null means no one is told. StartEvaluator calls it with an empty name before Aravis receives the
// description.
void (*gEvaluatingHook)(const char* feature) = nullptr;

int32_t DriverRead(Session& session, uint64_t address, void* buffer, uint32_t size, std::string* message) {
    const int32_t result = session.api().clpReadRegister(&session.port(), session.cookie(), static_cast<int64_t>(address),
                                                         static_cast<uint8_t*>(buffer), size, session.timeout());
    if (result != 0) {
        char text[128];
        // The longest case, a ten-digit size with a sixteen-digit address, takes 55 characters and
        // fits the buffer.
        snprintf(text, sizeof(text), "reading %u bytes at 0x%llX failed: ", size, static_cast<unsigned long long>(address));
        *message = text + session.Describe(result);
    }
    return result;
}

int32_t DriverWrite(Session& session, uint64_t address, const void* buffer, uint32_t size, std::string* message) {
    // The driver's interface takes a non-const buffer; it only reads it.
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + size);
    const int32_t result = session.api().clpWriteRegister(&session.port(), session.cookie(), static_cast<int64_t>(address),
                                                          bytes.data(), size, session.timeout());
    if (result != 0) {
        char text[128];
        snprintf(text, sizeof(text), "writing %u bytes at 0x%llX failed: ", size, static_cast<unsigned long long>(address));
        *message = text + session.Describe(result);
    }
    return result;
}

std::string Feature::name() const { return NodeName(NodeOf(*this)); }
std::string Feature::type() const { return TypeName(NodeOf(*this)); }

FeatureDevice::FeatureDevice(Session& session) : session_(session), impl_(new Impl) {}
FeatureDevice::~FeatureDevice() = default;

// A description that does not parse fails the call, while single unusable nodes do not: they are
// recorded with their rule and reported as one warning with their number.
Status FeatureDevice::Open(const FeatureDeviceSettings& settings) {
    std::string text;
    const Status described = GetDescription(session_, settings, &impl_->rateMayHaveMoved, &text);
    if (!described.ok()) return described;
    // The structure first: Aravis evaluates no node the check refuses.
    const DescriptionCheck check = CheckDescription(text);
    if (!check.parsed) return Status::Failed(check.error);
    for (const UnusableNode& node : check.unusable) impl_->unusable[node.node] = node.rule;
    if (!check.unusable.empty()) {
        Tell(settings.warning,
             "unusable nodes in the description, not evaluated: " + std::to_string(check.unusable.size()));
    }
    // Must be set before the evaluator can start, since ReadThrough and WriteThrough answer
    // kPortBadArgument while the link has neither session nor crossing.
    impl_->link.session = &session_;
    impl_->text = std::move(text);
    // Without startEvaluator the call succeeds but open() stays false and Find returns empty
    // features until StartEvaluator is called; the text is kept for that.
    return settings.startEvaluator ? StartEvaluator() : Status::Ok();
}

Status FeatureDevice::StartEvaluator() {
    // Repeated calls do nothing, which matters because the text is given up after the first
    // success.
    if (impl_->genicam != nullptr) return Status::Ok();
    if (gEvaluatingHook != nullptr) gEvaluatingHook("");
    ZclpRegisterAccess access{&impl_->link, ReadThrough, WriteThrough};
    ErrorHolder error;
    impl_->device.device = zclp_genicam_device_new(&access, impl_->text.data(), impl_->text.size(), error.out());
    if (impl_->device.device == nullptr) return Status::Failed(error.text());
    // Swapping with a temporary releases the memory, which clear() need not do. It comes after the
    // failure return, so a failed start keeps the text for another attempt.
    std::string().swap(impl_->text);
    // Borrowed from the device, which owns it, so it must not be released separately.
    impl_->genicam = arv_device_get_genicam(impl_->device.device);
    // Aravis's own register cache stays off: it keeps one value per
    // register node, and an indexed register changes its address with its
    // selector. The link keeps reads per address instead.
    arv_gc_set_register_cache_policy(impl_->genicam, ARV_REGISTER_CACHE_POLICY_DISABLE);
    return Status::Ok();
}

bool FeatureDevice::open() const { return impl_->genicam != nullptr; }

bool FeatureDevice::rateMayHaveMoved() const { return impl_->rateMayHaveMoved; }

Feature FeatureDevice::Find(const std::string& name) const {
    // The rule is looked up before Aravis is asked, so a refused node is never handed out as a
    // feature.
    if (impl_->genicam == nullptr || UnusableRule(*impl_, name) != nullptr) return Feature();
    ArvGcNode* node = arv_gc_get_node(impl_->genicam, name.c_str());
    if (node == nullptr || !ARV_IS_GC_FEATURE_NODE(node)) return Feature();
    return FeatureOf(node);
}

// An empty answer means only that no rule was recorded for the name, not that such a feature
// exists.
std::string FeatureDevice::Unusable(const std::string& name) const {
    const std::string* rule = UnusableRule(*impl_, name);
    return rule != nullptr ? *rule : std::string();
}

void FeatureDevice::ForgetReads() { impl_->link.Forget(); }

RegisterCounts FeatureDevice::counts() const {
    const Link& link = impl_->link;
    RegisterCounts counts;
    counts.reads = link.reads;
    counts.readBytes = link.readBytes;
    counts.writes = link.writes;
    counts.keptReads = link.cachedReads;
    counts.distinctReads = link.distinct.size();
    // Sums the sizes of the distinct keys, so overlaps count twice: 4 and 8 bytes at the same
    // address give 2 distinct reads and 12 bytes.
    for (const auto& key : link.distinct) counts.distinctReadBytes += key.second;
    return counts;
}

// Restarts only the distinct figures; the running totals and the kept reads stay.
void FeatureDevice::ClearDistinctReads() { impl_->link.distinct.clear(); }

}  // namespace zelvar::host
