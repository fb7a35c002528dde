// The host tool's camera-facing path: a camera's description and its
// registers, both hostile.
//
// The input is a description, then optionally the marker kRegisterMarker and
// the register image: a register read of N bytes at address A gives the
// image's bytes (A + i) mod its size, a write changes them there (a
// selector set by save reads back). With no image every register access
// fails, as on a dead link.
//
// The description goes through CheckDescription; when it parses, the device
// is built as FeatureDevice::Open builds it on a downloaded description (the
// check's unusable nodes recorded, the Aravis device on the text, Aravis's
// register cache off), with register access answered here instead of
// through a session. Then: the tree walk with values from Root, and for
// every feature node of the description FeatureValueText (decimal and hex),
// ReadFeatureValue, DescribeFeature, ReadFeatureRange and NotWritableReason,
// then SaveFeatures.
// Checked besides the sanitizers: an unusable node is never found and is
// named in MissingFeatureText, the walk marks it without evaluating it, no
// walk goes deeper than its limit, and every category it opens it closes.
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "genicam/description_check.h"
#include "zelvar/host/feature_device.h"
#include "fuzz_serial.h"
#include "genicam/genicam_edge.h"
#include "zelvar/host/genicam_features.h"
#include "zelvar/host/session.h"

namespace {

const char kRegisterMarker[] = "\n==REGISTERS==\n";
const int kMaxWalkDepth = 32;

struct RegisterImage {
    std::vector<uint8_t> bytes;
};

int32_t ReadImage(void* context, uint64_t address, void* buffer, uint32_t size, char* message, size_t room) {
    const RegisterImage& image = *static_cast<const RegisterImage*>(context);
    if (image.bytes.empty()) {
        snprintf(message, room, "no register at 0x%llX", static_cast<unsigned long long>(address));
        return -10001;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const size_t n = image.bytes.size();
    size_t at = static_cast<size_t>(address % n);
    for (uint32_t done = 0; done < size;) {
        const size_t piece = std::min<size_t>(size - done, n - at);
        memcpy(out + done, image.bytes.data() + at, piece);
        done += static_cast<uint32_t>(piece);
        at = 0;
    }
    return 0;
}

int32_t WriteImage(void* context, uint64_t address, const void* buffer, uint32_t size, char* message, size_t room) {
    RegisterImage& image = *static_cast<RegisterImage*>(context);
    if (image.bytes.empty()) {
        snprintf(message, room, "no register at 0x%llX", static_cast<unsigned long long>(address));
        return -10001;
    }
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    const size_t n = image.bytes.size();
    for (uint32_t i = 0; i < size; ++i) image.bytes[(address + i) % n] = in[i];
    return 0;
}

void Expect(bool condition, const char* what, const std::string& name) {
    if (condition) return;
    fprintf(stderr, "feature '%s': %s\n", name.c_str(), what);
    zfuzz::ReportFault(what);
}

// Aravis's warnings and criticals on hostile descriptions are expected; they
// would only slow the run down. ZFUZZ_VERBOSE=1 shows them.
void Quiet(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

zelvar::host::Session& NoSession() {
    // Never started: the feature operations reach registers only through
    // the device's register access.
    static zelvar::host::Session* session = new zelvar::host::Session(zelvar::host::SessionSettings{});
    return *session;
}

// The names of the description's feature nodes, in its order.
std::vector<std::string> FeatureNames(ArvGc* genicam) {
    std::vector<std::string> names;
    ArvDomElement* root = arv_dom_document_get_document_element(ARV_DOM_DOCUMENT(genicam));
    if (root == nullptr) return names;
    for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(root)); child != nullptr;
         child = arv_dom_node_get_next_sibling(child)) {
        if (ARV_IS_GC_FEATURE_NODE(child)) {
            const char* name = arv_gc_feature_node_get_name(ARV_GC_FEATURE_NODE(child));
            if (name != nullptr) names.push_back(name);
        }
    }
    return names;
}

void Exercise(zelvar::host::FeatureDevice& device, zelvar::host::Feature feature) {
    std::string value, error;
    zelvar::host::ValueFormat format;
    zelvar::host::FeatureValueText(feature, format, &value, &error);
    device.ForgetReads();
    format.hex = true;
    format.registerBytes = 64;
    zelvar::host::FeatureValueText(feature, format, &value, &error);
    zelvar::host::FeatureValue typed;
    zelvar::host::ReadFeatureValue(feature, &typed, &error);
    zelvar::host::DescribeFeature(device, feature);
    zelvar::host::FeatureRange range;
    zelvar::host::ReadFeatureRange(feature, &range, &error);
    zelvar::host::NotWritableReason(feature);
    zelvar::host::IsWriteOnly(feature);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* verbose = getenv("ZFUZZ_VERBOSE");
    if (verbose == nullptr || strcmp(verbose, "1") != 0) {
        g_log_set_default_handler(Quiet, nullptr);
        for (const char* domain : {"Aravis", "GLib", "GLib-GObject"}) {
            g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL), Quiet, nullptr);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    RegisterImage image;
    std::string text = input;
    const size_t marker = input.find(kRegisterMarker, 0, sizeof(kRegisterMarker) - 1);
    if (marker != std::string::npos) {
        text = input.substr(0, marker);
        const size_t from = marker + sizeof(kRegisterMarker) - 1;
        image.bytes.assign(input.begin() + static_cast<long>(from), input.end());
    }

    const zelvar::host::DescriptionCheck check = zelvar::host::CheckDescription(text);
    if (!check.parsed) return 0;

    // As FeatureDevice::Open does once it has the description's text.
    zelvar::host::FeatureDevice device(NoSession());
    zelvar::host::FeatureDevice::Impl& impl = device.impl();
    for (const zelvar::host::UnusableNode& node : check.unusable) impl.unusable[node.node] = node.rule;
    ZclpRegisterAccess access{&image, ReadImage, WriteImage};
    zelvar::host::ErrorHolder error;
    impl.device.device = zclp_genicam_device_new(&access, text.data(), text.size(), error.out());
    if (impl.device.device == nullptr) return 0;
    impl.genicam = arv_device_get_genicam(impl.device.device);
    arv_gc_set_register_cache_policy(impl.genicam, ARV_REGISTER_CACHE_POLICY_DISABLE);

    const zelvar::host::Feature root = device.Find("Root");
    if (root) {
        int open = 0;
        zelvar::host::FeatureTreeVisitor visitor;
        visitor.feature = [&](const zelvar::host::FeatureTreeEntry& entry) {
            const std::string name = entry.feature ? entry.feature.name() : std::string();
            Expect(entry.depth >= 0 && entry.depth <= kMaxWalkDepth, "walk deeper than its limit", name);
            if (!entry.unusable.empty()) {
                Expect(!entry.implemented && !entry.available && !entry.hasValue && !entry.opensCategory,
                       "unusable node evaluated by the walk", name);
            }
            if (entry.opensCategory) ++open;
        };
        visitor.categoryEnd = [&]() {
            --open;
            Expect(open >= 0, "walk closed a category it did not open", "");
        };
        zelvar::host::WalkFeatureTree(device, root, true, visitor);
        Expect(open == 0, "walk left a category open", "Root");
        device.ForgetReads();
    }

    for (const std::string& name : FeatureNames(impl.genicam)) {
        const zelvar::host::Feature feature = device.Find(name);
        const std::string rule = device.Unusable(name);
        if (!rule.empty()) {
            Expect(!feature, "unusable node found", name);
            Expect(zelvar::host::MissingFeatureText(device, name).find(rule) != std::string::npos,
                   "unusable node's rule not named", name);
            continue;
        }
        if (!feature) continue;
        Exercise(device, feature);
        device.ForgetReads();
    }

    zelvar::host::SaveEvents events;
    events.value = [&](const std::string& name, const std::string& value) {
        Expect(device.Unusable(name).empty(), "unusable node saved", name);
        zelvar::host::SaveLine(name, value);
    };
    events.failure = [](const std::string&) {};
    zelvar::host::SaveFeatures(device, events);
    return 0;
}
