#include "zelvar/host/feature_device.h"

#include <stdio.h>
#include <string.h>

#include "zelvar/host/description_cache.h"
#include "zelvar/host/description_cache_check.h"
#include "genicam/description_check.h"
#include "zelvar/host/description_download.h"
#include "genicam/genicam_edge.h"
#include "zelvar/host/interruption.h"
#include "zelvar/host/port.h"

namespace zelvar::host {

namespace {

int32_t ReadThrough(void* context, uint64_t address, void* buffer, uint32_t size, char* message, size_t room) {
    Link& link = *static_cast<Link*>(context);
    if (link.session == nullptr && !link.crossing) return kPortBadArgument;
    const std::pair<uint64_t, uint32_t> key(address, size);
    if (!link.bypass) {
        const auto cached = link.cache.find(key);
        if (cached != link.cache.end()) {
            memcpy(buffer, cached->second.data(), size);
            ++link.cachedReads;
            return 0;
        }
    }
    ++link.reads;
    link.readBytes += size;
    link.distinct.insert(key);
    std::string text;
    const int32_t result = link.crossing ? link.crossing.read(address, buffer, size, &text)
                                         : DriverRead(*link.session, address, buffer, size, &text);
    if (result == 0) {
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
    if (event) event(text);
}

// The driver appends its name mark to the file it delivers: room for it.
constexpr uint32_t kDeliveredSlack = 4096;

Status Download(Session& session, const FeatureDeviceSettings& settings, const std::string& xmlId,
                const DescriptionSource* source, bool* rateMayHaveMoved, std::string* text) {
    DownloadRequest request;
    request.xmlId = xmlId;
    request.progress = settings.downloadProgress;
    request.raiseTo = settings.raiseTo;
    if (source != nullptr) {
        // The file's source gives the size: no separate size query.
        const uint64_t unpacked = source->zip ? source->uncompressedSize : source->length;
        if (unpacked > 0 && unpacked < UINT32_MAX - kDeliveredSlack - 1) {
            request.bufferGuess = static_cast<uint32_t>(unpacked) + kDeliveredSlack + 1;
        }
        request.fileBytes = source->length;
    }
    DownloadedDescription download;
    const Status downloaded = DownloadDescription(session, request, &download);
    // The driver puts the rate back after a raised transfer; one that failed
    // or was cut short may have left the camera raised.
    *rateMayHaveMoved = download.transferStarted && !request.raiseTo.empty() &&
                        (!downloaded.ok() || InterruptStatus() != 0);
    if (settings.downloadEnded) settings.downloadEnded(downloaded.ok() && InterruptStatus() == 0);
    if (InterruptStatus() != 0) return Status::Interrupted(downloaded.ok() ? "interrupted" : downloaded.text);
    if (!downloaded.ok()) return downloaded;
    *text = std::move(download.text);
    return Status::Ok();
}

Status GetDescription(Session& session, const FeatureDeviceSettings& settings, bool* rateMayHaveMoved,
                      std::string* text) {
    std::string xmlId;
    if (session.supported()) {
        const Result<std::vector<std::string>> ids = session.GetXmlIds();
        if (ids.ok() && !ids->empty()) xmlId = ids->front();
        if (InterruptStatus() != 0) return Status::Interrupted("interrupted");
        if (!ids.ok()) {
            Tell(settings.warning,
                 "clpGetXMLIDs failed: " + session.Describe(ids.status().code) + "; not using the cache");
        }
    }
    const SessionSettings& on = session.settings();
    const bool useCache = CacheApplies(settings.noCache, on.port, on.sim.camera) && !xmlId.empty();
    // The entry is used only once the camera's source is read and matches it.
    CacheLookup lookup;
    if (useCache) {
        const Status looked = LookUpCachedDescription(session, xmlId, Parses, settings.warning, text, &lookup);
        if (!looked.ok()) return looked;
        if (lookup.used) {
            Tell(settings.step, "description of " + xmlId + " from the cache (checked against the camera: " +
                                    DescribeCost(lookup.cost) + ")");
            return Status::Ok();
        }
    }
    // The source (which the cache needs to store the entry) gives the
    // download its buffer, so that no separate size query is made, and its
    // progress total: three short frames against the query's two long ones.
    if (!lookup.sourceRead) {
        const Status read = ReadDescriptionSource(session, &lookup.source, &lookup.cost);
        if (InterruptStatus() != 0) return Status::Interrupted("interrupted");
        lookup.sourceRead = read.ok();
    }
    const Status downloaded =
        Download(session, settings, xmlId, lookup.sourceRead ? &lookup.source : nullptr, rateMayHaveMoved, text);
    if (!downloaded.ok()) return downloaded;
    if (useCache && Parses(*text)) {
        bool stored = false;
        const Status cached = CacheDownloadedDescription(session, xmlId, *text, &lookup, settings.warning, &stored);
        if (!cached.ok()) return cached;
        if (stored) Tell(settings.step, "description of " + xmlId + " cached");
    }
    return Status::Ok();
}

}  // namespace

void (*gEvaluatingHook)(const char* feature) = nullptr;

int32_t DriverRead(Session& session, uint64_t address, void* buffer, uint32_t size, std::string* message) {
    const int32_t result = session.api().clpReadRegister(&session.port(), session.cookie(), static_cast<int64_t>(address),
                                                         static_cast<uint8_t*>(buffer), size, session.timeout());
    if (result != 0) {
        char text[128];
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
    impl_->link.session = &session_;
    impl_->text = std::move(text);
    return settings.startEvaluator ? StartEvaluator() : Status::Ok();
}

Status FeatureDevice::StartEvaluator() {
    if (impl_->genicam != nullptr) return Status::Ok();
    if (gEvaluatingHook != nullptr) gEvaluatingHook("");
    ZclpRegisterAccess access{&impl_->link, ReadThrough, WriteThrough};
    ErrorHolder error;
    impl_->device.device = zclp_genicam_device_new(&access, impl_->text.data(), impl_->text.size(), error.out());
    if (impl_->device.device == nullptr) return Status::Failed(error.text());
    std::string().swap(impl_->text);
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
    if (impl_->genicam == nullptr || UnusableRule(*impl_, name) != nullptr) return Feature();
    ArvGcNode* node = arv_gc_get_node(impl_->genicam, name.c_str());
    if (node == nullptr || !ARV_IS_GC_FEATURE_NODE(node)) return Feature();
    return FeatureOf(node);
}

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
    for (const auto& key : link.distinct) counts.distinctReadBytes += key.second;
    return counts;
}

void FeatureDevice::ClearDistinctReads() { impl_->link.distinct.clear(); }

}  // namespace zelvar::host
