/*
 * Runs a chain of commands that list, read, set, execute, describe, save and load a camera's
 * GenICam features over one connection. Opening the session connects, takes the XML description
 * from the cache or the camera, and builds an Aravis device on it. The device's register accesses
 * come back through two callbacks that share a map of kept reads, which a write empties. Steps
 * look up nodes by name and write through one checking function, so typed and loaded values meet
 * the same rules. Their exit statuses and a pending interruption decide whether the chain goes on.
 */
#include "feature_commands.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command_support.h"
#include "commands.h"
#include "console.h"
#include "description_cache.h"
#include "description_download.h"
#include "genicam_device.h"
#include "json_output.h"
#include "numbers.h"
#include "output_file.h"
#include "interruption.h"
#include "platform.h"
#include "port.h"
#include "link_rate_owner.h"
#include "session.h"
#include "session_setup.h"

namespace zclp {

namespace {

// How long StepExecute lets a command's register show the running value before it gives up the
// wait as a failure.
constexpr double kCommandTimeoutSeconds = 10.0;
// Bounds the buffer for a length that comes from the description. It is 67108864 bytes, and a
// register of exactly that size still passes, since the tests use a plain greater-than.
constexpr uint64_t kMaxRegisterBytes = 64u * 1024 * 1024;  // one Register node's value
// ListFeature descends while depth is below this, so with the starting node at 0 the deepest node
// it prints is at depth 32.
constexpr int kMaxCategoryDepth = 32;  // categories nest no deeper (a cycle stops here)

// ---- Register access through the driver -------------------------------------------------------

// Register reads are kept for the rest of one command (a snapshot: a register
// read by several features, a selector read for every feature it selects, is
// read once); any write forgets them, since a write may change other registers
// too. Polling and read-back go to the camera.
struct Link {
    // Stays null in the throwaway link of Parses; both callbacks then refuse before they touch the
    // driver.
    Session* session = nullptr;
    // Counted before the driver is called, so failed accesses are included, while reads answered
    // from the cache are not.
    uint64_t reads = 0, writes = 0;        // register accesses on the wire
    uint64_t readBytes = 0, cachedReads = 0;
    // The key is address and size, so one address read with 2 and with 4 bytes counts as two
    // registers.
    std::set<std::pair<uint64_t, uint32_t>> distinct;  // every register read, once
    // While this is true ReadThrough skips the lookup but still stores what the camera returns, so
    // later kept reads see the newest value.
    bool bypass = false;
    std::map<std::pair<uint64_t, uint32_t>, std::vector<uint8_t>> cache;

    // Drops the kept values only; the counters and the distinct set run on.
    void Forget() { cache.clear(); }
};

// Reads a register for the GenICam device; context is the Link given along with the callbacks. A
// hit needs the same address and the same size: 4 bytes kept from 0x100 do not answer a 2-byte
// read there. A miss or a bypassed read goes to the driver, and only a successful result is kept.
// A failure returns the driver's code and puts a text in message, cut to room.
int32_t ReadThrough(void* context, uint64_t address, void* buffer, uint32_t size, char* message, size_t room) {
    Link& link = *static_cast<Link*>(context);
    if (link.session == nullptr) return kPortBadArgument;
    const std::pair<uint64_t, uint32_t> key(address, size);
    if (!link.bypass) {
        const auto cached = link.cache.find(key);
        if (cached != link.cache.end()) {
            // The kept vector holds exactly size bytes, because size is part of the key and the
            // assign below copied that many.
            memcpy(buffer, cached->second.data(), size);
            ++link.cachedReads;
            return 0;
        }
    }
    Session& session = *link.session;
    ++link.reads;
    link.readBytes += size;
    link.distinct.insert(key);
    const int32_t result = session.api().clpReadRegister(&session.port(), session.cookie(), static_cast<int64_t>(address),
                                                         static_cast<uint8_t*>(buffer), size, session.timeout());
    if (result == 0) {
        link.cache[key].assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size);
    } else {
        snprintf(message, room, "reading %u bytes at 0x%llX failed: %s", size, static_cast<unsigned long long>(address),
                 session.Describe(result).c_str());
    }
    return result;
}

// Writes a register for the GenICam device, with the same context and error reporting as
// ReadThrough. The new value is not put in the cache, so the next read of this register asks the
// camera what it made of the write.
int32_t WriteThrough(void* context, uint64_t address, const void* buffer, uint32_t size, char* message, size_t room) {
    Link& link = *static_cast<Link*>(context);
    if (link.session == nullptr) return kPortBadArgument;
    Session& session = *link.session;
    ++link.writes;
    // Done before the write and whatever its result: a write reported as failed, by a timeout for
    // instance, may still have reached the camera.
    link.Forget();
    // The driver's interface takes a non-const buffer; it only reads it.
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + size);
    const int32_t result = session.api().clpWriteRegister(&session.port(), session.cookie(), static_cast<int64_t>(address),
                                                          bytes.data(), size, session.timeout());
    if (result != 0) {
        snprintf(message, room, "writing %u bytes at 0x%llX failed: %s", size, static_cast<unsigned long long>(address),
                 session.Describe(result).c_str());
    }
    return result;
}

// GError and GObject references owned by C++ scopes.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() { Clear(); }
    void Clear() { g_clear_error(&error); }
    // Frees the previous error first, because GLib expects the pointer it fills to be null. One
    // holder can thus serve a run of calls, and error then tells of the latest call only.
    GError** out() {
        Clear();
        return &error;
    }
    std::string text() const { return error != nullptr ? error->message : "unknown error"; }
};

// Owns one reference to the device and drops it at the end of the scope. It must not be copied,
// since each copy would drop the same reference.
struct DeviceHolder {
    ArvDevice* device = nullptr;
    ~DeviceHolder() {
        if (device != nullptr) g_object_unref(device);
    }
};

// ---- Up to a device with the description ------------------------------------------------------

bool Parses(const std::string& text) {
    // Without a session both callbacks return kPortBadArgument, so this trial cannot reach the
    // camera. Only whether the device can be built counts; it is released at once.
    Link none;
    ZclpRegisterAccess access{&none, ReadThrough, WriteThrough};
    ErrorHolder error;
    ArvDevice* device = zclp_genicam_device_new(&access, text.data(), text.size(), error.out());
    if (device == nullptr) return false;
    g_object_unref(device);
    return true;
}

// Moves the description into *text only on success, so a failed or interrupted download leaves
// *text as it was. The interruption is tested before the download's own status: a download cut
// short by the user returns the interruption's status and reports no download error.
int Download(Session& session, const std::string& xmlId, std::string* text) {
    DownloadRequest request;
    request.xmlId = xmlId;
    DownloadedDescription download;
    Status downloaded;
    {
        // The bar lives in this block only, so it is gone before an error is reported below.
        ProgressBar bar;
        bool shown = false;
        request.progress = [&](uint64_t done, uint64_t total) {
            // Started by the first progress call, so a download that fails before it shows no bar.
            // The total begins as 0 and is filled in once the downloader knows it.
            if (!shown) bar.Start("description", 0);
            shown = true;
            if (total != 0) bar.SetTotal(total);
            bar.Update(done);
        };
        downloaded = DownloadDescription(session, request, &download);
        if (shown) bar.Finish(downloaded.ok() && InterruptStatus() == 0);
    }
    if (InterruptStatus() != 0) return InterruptStatus();
    if (!downloaded.ok()) return ReportStatus(downloaded);
    *text = std::move(download.text);
    return kExitOk;
}

// The description for the connected camera: from the cache when its XML ID
// has an entry that parses, else downloaded (and then cached).
int GetDescription(const Options& options, Session& session, std::string* text) {
    // Stays empty when the session is not supported, or when the query fails or gives no ID. The
    // cache is then neither read nor written, and the download is asked for with an empty ID.
    std::string xmlId;
    if (session.supported()) {
        std::vector<std::string> ids;
        const int32_t result = session.GetXmlIds(&ids);
        // Of several IDs the first is both the cache key and the one requested from the camera.
        if (result == 0 && !ids.empty()) xmlId = ids.front();
        if (InterruptStatus() != 0) return InterruptStatus();
        if (result != 0) PrintWarning("clpGetXMLIDs failed: " + session.Describe(result) + "; not using the cache");
    }
    const bool useCache = CacheApplies(options.noCache, options.port, options.sim.camera.descriptionFile,
                                       options.sim.camera.descriptionSize) &&
                          !xmlId.empty();
    if (useCache && CacheHasEntry(xmlId)) {
        // Both tests are needed: an entry can be readable and still hold text from which no device
        // can be built.
        if (ReadCachedDescription(xmlId, text) && Parses(*text)) {
            PrintStep("description of " + xmlId + " from the cache");
            return kExitOk;
        }
        PrintWarning("the cached description of " + xmlId + " is damaged or does not parse; downloading it again");
        // Removed before the download, so that a failed download does not leave the damaged entry
        // to be tried again on the next run.
        RemoveCachedDescription(xmlId);
    }
    const int status = Download(session, xmlId, text);
    if (status != kExitOk) return status;
    // Text that does not parse is kept out of the cache but still returned with kExitOk. Open then
    // fails to build the device from it and reports the parser's reason.
    if (useCache && Parses(*text)) {
        std::string error;
        // Failing to write the cache costs only a warning, as the description is already in hand.
        if (WriteCachedDescription(xmlId, *text, &error)) {
            PrintStep("description of " + xmlId + " cached");
        } else {
            PrintWarning("cannot cache the description: " + error);
        }
    }
    return kExitOk;
}

}  // namespace

// A connected session and the device on it.
class FeatureSession {
public:
    // Keeps a reference to options, so they must outlive this object. The connection itself is
    // made in Open.
    explicit FeatureSession(const Options& options) : options_(options), session_(SettingsFor(options)) {}

    // Connects, notes the link rate, gets the description and builds the device, in that order.
    // Steps may run only after it has returned kExitOk, because genicam() is null before. A
    // failure part way leaves the members set so far, which is how FinishInterrupted knows whether
    // a connection was made.
    int Open() {
        int status = ReportStatus(session_.Start(true, true));
        if (status != kExitOk) return status;
        // Made right after the start and before the download, so that an interrupted download can
        // already go back to the earlier rate.
        owner_.reset(new LinkRateOwner(session_));
        std::string text;
        status = GetDescription(options_, session_, &text);
        if (status != kExitOk) return status;
        // Must come before the device is built, since the callbacks refuse each access while the
        // session is null.
        link_.session = &session_;
        ZclpRegisterAccess access{&link_, ReadThrough, WriteThrough};
        ErrorHolder error;
        device_.device = zclp_genicam_device_new(&access, text.data(), text.size(), error.out());
        if (device_.device == nullptr) {
            PrintError(error.text());
            return kExitFailure;
        }
        // Borrowed from the device: no reference is taken, so the pointer is good only while
        // device_ holds the device.
        genicam_ = arv_device_get_genicam(device_.device);
        // Aravis's own register cache stays off: it keeps one value per
        // register node, and an indexed register changes its address with its
        // selector. The link keeps reads per address instead.
        arv_gc_set_register_cache_policy(genicam_, ARV_REGISTER_CACHE_POLICY_DISABLE);
        return kExitOk;
    }

    // After an interruption: the camera back at the rate it had once
    // connected; the interruption's status.
    int FinishInterrupted() {
        if (!owner_) return InterruptStatus();  // not connected yet: nothing changed
        // The rate counts as possibly changed when the port's present rate differs from the one
        // noted. The output text is empty because StepSave, which writes a file, reports that
        // file's fate itself.
        return zclp::FinishInterrupted(*owner_, session_.port().rate() != owner_->rateBefore(), "");
    }

    const Options& options() const { return options_; }
    ArvGc* genicam() const { return genicam_; }
    Link& link() { return link_; }
    const std::string& deviceId() const { return session_.deviceId(); }
    TapPort& port() { return session_.port(); }
    // The node of a feature; null, reported, when there is none.
    ArvGcNode* Feature(const std::string& name) const {
        ArvGcNode* node = arv_gc_get_node(genicam_, name.c_str());
        // A name that belongs to a node which is not a feature gets the same answer as an unknown
        // one, so callers may cast the result to ArvGcFeatureNode.
        if (node == nullptr || !ARV_IS_GC_FEATURE_NODE(node)) {
            PrintError("the camera has no feature '" + name + "' (zelvar-clp features lists them)");
            return nullptr;
        }
        return node;
    }

private:
    const Options& options_;
    // The order of these members matters. They are destroyed in reverse, so owner_ goes first and
    // device_ next, while the link and the session they use still exist.
    Session session_;
    Link link_;
    DeviceHolder device_;
    ArvGc* genicam_ = nullptr;
    std::unique_ptr<LinkRateOwner> owner_;  // the link rate once connected
};

namespace {

// ---- Nodes ------------------------------------------------------------------------------------

std::string NodeName(ArvGcNode* node) { return arv_gc_feature_node_get_name(ARV_GC_FEATURE_NODE(node)); }
// The XML element name of the node, such as Integer or IntReg.
std::string TypeName(ArvGcNode* node) { return arv_dom_node_get_node_name(ARV_DOM_NODE(node)); }

// The first property child of a kind.
ArvGcPropertyNode* Property(ArvGcNode* node, ArvGcPropertyNodeType type) {
    // Looks at direct children only. Null is a normal answer, as many properties are optional in a
    // description.
    for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child != nullptr;
         child = arv_dom_node_get_next_sibling(child)) {
        if (ARV_IS_GC_PROPERTY_NODE(child) && arv_gc_property_node_get_node_type(ARV_GC_PROPERTY_NODE(child)) == type)
            return ARV_GC_PROPERTY_NODE(child);
    }
    return nullptr;
}

// The node that a property such as pValue or pIsLocked points to, or null when this node has no
// property of that kind.
ArvGcNode* Linked(ArvGcNode* node, ArvGcPropertyNodeType type) {
    ArvGcPropertyNode* property = Property(node, type);
    return property != nullptr ? arv_gc_property_node_get_linked_node(property) : nullptr;
}

// The register behind a feature: pValue followed through converters and formulas' single inputs.
ArvGcNode* RegisterBehind(ArvGcNode* node) {
    // Tests at most eight nodes, the feature itself being the first, so a cycle of pValue links
    // ends in null. An IntReg is returned as it is; an Integer whose pValue names an IntReg gives
    // that register on the second pass.
    for (int depth = 0; node != nullptr && depth < 8; ++depth) {
        if (ARV_IS_GC_REGISTER(node)) return node;
        node = Linked(node, ARV_GC_PROPERTY_NODE_TYPE_P_VALUE);
    }
    return nullptr;
}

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

// Ten significant digits, meant for reading: 0.1 gives 0.1 and one third gives 0.3333333333. That
// is too few to get the same double back, so saving uses the exact form of ValueText.
std::string FormatFloat(double value) {
    char text[64];
    snprintf(text, sizeof(text), "%.10g", value);
    return text;
}

// Hex shows the 64-bit pattern, so -1 gives 0xFFFFFFFFFFFFFFFF. DescriptionText relies on this for
// addresses, which pass through int64_t without losing a bit.
std::string FormatInteger(int64_t value, bool hex) {
    char text[32];
    if (hex) {
        snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
    } else {
        snprintf(text, sizeof(text), "%lld", static_cast<long long>(value));
    }
    return text;
}

// Two digits a byte without separators: the bytes 0x0A and 0xFF give 0AFF. SetFeature takes a
// Register's value back as hex digit pairs too.
std::string HexBytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    char pair[4];
    for (uint8_t byte : bytes) {
        snprintf(pair, sizeof(pair), "%02X", byte);
        text += pair;
    }
    return text;
}

// The value in its natural form; false with *error when it cannot be read.
// maxRegisterBytes: longer Register nodes give their length only.
bool ValueText(ArvGcNode* node, bool hex, size_t maxRegisterBytes, std::string* value, std::string* error,
               bool exact = false) {
    // The order of the type tests matters, as a node can pass several: an IntReg is an integer as
    // well as a register. The register branch comes last and so sees only nodes without a more
    // natural form. *value may have been written even when the result is false, so callers use it
    // only on true.
    ErrorHolder e;
    if (ARV_IS_GC_ENUMERATION(node)) {
        const char* entry = arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(node), e.out());
        if (e.error == nullptr && entry == nullptr) {
            // The camera holds a number that matches no entry. The number is shown instead of
            // failing, for example "(no entry for 7)".
            const int64_t raw = arv_gc_enumeration_get_int_value(ARV_GC_ENUMERATION(node), e.out());
            if (e.error == nullptr) *value = "(no entry for " + FormatInteger(raw, false) + ")";
        } else if (entry != nullptr) {
            *value = entry;
        }
    } else if (ARV_IS_GC_BOOLEAN(node)) {
        const gboolean on = arv_gc_boolean_get_value(ARV_GC_BOOLEAN(node), e.out());
        *value = on ? "true" : "false";
    } else if (ARV_IS_GC_COMMAND(node)) {
        *error = NodeName(node) + " is a command: run it with execute";
        return false;
    } else if (ARV_IS_GC_STRING(node)) {
        const char* text = arv_gc_string_get_value(ARV_GC_STRING(node), e.out());
        *value = text != nullptr ? text : "";
    } else if (ARV_IS_GC_FLOAT(node)) {
        const double number = arv_gc_float_get_value(ARV_GC_FLOAT(node), e.out());
        // With 17 digits 0.1 becomes 0.10000000000000001. The unit has to stay out because
        // ParseDouble refuses text after the number.
        if (exact) {  // the digits that give the same double back, no unit
            char text[64];
            snprintf(text, sizeof(text), "%.17g", number);
            *value = text;
        } else {
            *value = FormatFloat(number);
            const char* unit = arv_gc_float_get_unit(ARV_GC_FLOAT(node));
            if (unit != nullptr && unit[0] != '\0') *value += std::string(" ") + unit;
        }
    } else if (ARV_IS_GC_INTEGER(node)) {
        *value = FormatInteger(arv_gc_integer_get_value(ARV_GC_INTEGER(node), e.out()), hex);
    } else if (ARV_IS_GC_REGISTER(node)) {
        const guint64 length = arv_gc_register_get_length(ARV_GC_REGISTER(node), e.out());
        if (e.error == nullptr) {
            // Tested before the caller's own limit, so a length above the cap is an error even
            // where only the length would have been shown.
            if (length > kMaxRegisterBytes) {
                *error = NodeName(node) + ": the description gives it " + std::to_string(length) + " bytes, more than " +
                         std::to_string(kMaxRegisterBytes) + " read at once";
                return false;
            }
            // With a limit of 16, a 16-byte register is read and printed in full, while a 17-byte
            // one gives "(17 bytes)" and its content is not read.
            if (length > maxRegisterBytes) {
                *value = "(" + std::to_string(length) + " bytes)";
            } else {
                std::vector<uint8_t> bytes(static_cast<size_t>(length), 0);
                arv_gc_register_get(ARV_GC_REGISTER(node), bytes.data(), length, e.out());
                *value = HexBytes(bytes);
            }
        }
    } else {
        *error = NodeName(node) + " has no value";
        return false;
    }
    if (e.error != nullptr) {
        *error = NodeName(node) + ": " + e.text();
        return false;
    }
    return true;
}

// "value" and "unit" (empty when the description gives none) of a number.
template <typename Number>
void JsonNumber(zelvar_tools::JsonDocument& json, Number value, const char* unit) {
    json["value"] = value;
    json["unit"] = unit != nullptr ? unit : "";
}

// The value as JSON: "value" in its natural JSON type, and "unit" for numbers with one.
bool JsonFeatureValue(ArvGcNode* node, zelvar_tools::JsonDocument& json, std::string* error) {
    ErrorHolder e;
    std::string text;
    // Kinds whose JSON value is a string share ValueText, and a command goes there for its error
    // message. Registers that are also integers or floats go on below and become numbers.
    if (ARV_IS_GC_ENUMERATION(node) || ARV_IS_GC_STRING(node) || ARV_IS_GC_COMMAND(node) ||
        (ARV_IS_GC_REGISTER(node) && !ARV_IS_GC_INTEGER(node) && !ARV_IS_GC_FLOAT(node))) {
        // SIZE_MAX lifts only the caller's limit; ValueText still refuses a register above
        // kMaxRegisterBytes.
        if (!ValueText(node, false, SIZE_MAX, &text, error)) return false;
        json["value"] = text;
        return true;
    }
    if (ARV_IS_GC_BOOLEAN(node)) {
        const bool on = arv_gc_boolean_get_value(ARV_GC_BOOLEAN(node), e.out());
        // Added only after a successful read, so a failed feature has no "value" key, and the
        // callers add "error" in its place.
        if (e.error == nullptr) json["value"] = on;
    } else if (ARV_IS_GC_FLOAT(node)) {
        const double value = arv_gc_float_get_value(ARV_GC_FLOAT(node), e.out());
        const char* unit = arv_gc_float_get_unit(ARV_GC_FLOAT(node));
        if (e.error == nullptr) JsonNumber(json, value, unit);
    } else if (ARV_IS_GC_INTEGER(node)) {
        const int64_t value = arv_gc_integer_get_value(ARV_GC_INTEGER(node), e.out());
        const char* unit = arv_gc_integer_get_unit(ARV_GC_INTEGER(node));
        if (e.error == nullptr) JsonNumber(json, value, unit);
    } else {
        *error = NodeName(node) + " has no value";
        return false;
    }
    if (e.error != nullptr) {
        *error = NodeName(node) + ": " + e.text();
        return false;
    }
    return true;
}

// Why a feature cannot be written now, or empty.
std::string NotWritableReason(ArvGcNode* node) {
    // The first reason that holds is the one named, from lack of the feature to a passing lock.
    // Write-only features pass. Availability and locks can depend on registers, so an empty answer
    // is good only for the moment it is given.
    ArvGcFeatureNode* feature = ARV_GC_FEATURE_NODE(node);
    const std::string name = NodeName(node);
    ErrorHolder e;
    if (!arv_gc_feature_node_is_implemented(feature, e.out())) return name + " is not implemented by this camera";
    if (!arv_gc_feature_node_is_available(feature, e.out())) return name + " is not available now";
    const ArvGcAccessMode mode = arv_gc_feature_node_get_actual_access_mode(feature);
    if (mode == ARV_GC_ACCESS_MODE_RO) return name + " is read-only";
    if (arv_gc_feature_node_is_locked(feature, e.out())) {
        // Naming the node behind pIsLocked shows what holds the feature, as in "Width is not
        // writable now: locked by TLParamsLocked".
        ArvGcNode* locker = Linked(node, ARV_GC_PROPERTY_NODE_TYPE_P_IS_LOCKED);
        std::string by;
        if (locker != nullptr && ARV_IS_GC_FEATURE_NODE(locker)) by = ": locked by " + NodeName(locker);
        return name + " is not writable now" + by;
    }
    return {};
}

bool ParseInteger(const std::string& text, int64_t* value) { return ztools::ParseSigned(text, value); }

// The whole text must be one finite number: "5 us" fails on the characters left at end, "1e400" on
// errno, "nan" and "inf" on isfinite. errno is cleared first because strtod does not reset it on
// success. *value stays untouched when the result is false.
bool ParseDouble(const std::string& text, double* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double parsed = strtod(text.c_str(), &end);
    if (errno != 0 || end == text.c_str() || *end != '\0' || !isfinite(parsed)) return false;
    *value = parsed;
    return true;
}

// Lists the entries available at the moment, which can be fewer than the description has. g_free
// releases only the array, since the names in it still belong to the description.
std::string EntryList(ArvGcNode* node) {
    std::string list;
    ErrorHolder e;
    guint count = 0;
    const char** names = arv_gc_enumeration_dup_available_string_values(ARV_GC_ENUMERATION(node), &count, e.out());
    for (guint i = 0; names != nullptr && i < count; ++i) list += (i ? ", " : "") + std::string(names[i]);
    g_free(names);
    return list;
}

// Writes text to the feature after checking it against the feature's type,
// range and increment; false with *error (the reason) when refused.
bool SetFeature(ArvGcNode* node, const std::string& text, std::string* error) {
    // Serves set, load and the selector changes made by save, so a line from a file passes the
    // same checks as a typed value. More specific kinds are tested first, as in ValueText, because
    // an IntReg would also pass the register test. The feature is not written until the checks of
    // its branch are through.
    const std::string name = NodeName(node);
    if (ARV_IS_GC_COMMAND(node)) {
        *error = name + " is a command: run it with execute";
        return false;
    }
    if (ARV_IS_GC_CATEGORY(node)) {
        *error = name + " is a category";
        return false;
    }
    const std::string reason = NotWritableReason(node);
    if (!reason.empty()) {
        *error = reason;
        return false;
    }
    ErrorHolder e;
    if (ARV_IS_GC_ENUMERATION(node)) {
        ArvGcEnumeration* enumeration = ARV_GC_ENUMERATION(node);
        guint count = 0;
        const char** names = arv_gc_enumeration_dup_available_string_values(enumeration, &count, e.out());
        bool known = false;
        for (guint i = 0; names != nullptr && i < count; ++i) known = known || text == names[i];
        g_free(names);
        int64_t number = 0;
        // An entry name wins; other text may be an entry's number. With entries Off = 0 and On =
        // 1, both "On" and "1" select On, while "2" is refused with the list of entries.
        if (known) {
            arv_gc_enumeration_set_string_value(enumeration, text.c_str(), e.out());
        } else if (ParseInteger(text, &number)) {
            gint64* values = arv_gc_enumeration_dup_available_int_values(enumeration, &count, e.out());
            for (guint i = 0; values != nullptr && i < count; ++i) known = known || values[i] == number;
            g_free(values);
            if (known) arv_gc_enumeration_set_int_value(enumeration, number, e.out());
        }
        if (!known) {
            *error = "'" + text + "' is not an entry of " + name + "; entries: " + EntryList(node);
            return false;
        }
    } else if (ARV_IS_GC_BOOLEAN(node)) {
        // Needs no first value, since each branch below either sets it or returns. Spellings are
        // compared exactly, so "TRUE" is refused.
        bool on;
        if (text == "true" || text == "1" || text == "on" || text == "True") {
            on = true;
        } else if (text == "false" || text == "0" || text == "off" || text == "False") {
            on = false;
        } else {
            *error = "'" + text + "' is not a boolean for " + name + "; give true or false";
            return false;
        }
        arv_gc_boolean_set_value(ARV_GC_BOOLEAN(node), on, e.out());
    } else if (ARV_IS_GC_STRING(node)) {
        const gint64 maxLength = arv_gc_string_get_max_length(ARV_GC_STRING(node), e.out());
        // A maximum of zero or less is taken as no limit. The size is counted in bytes, so a
        // character that takes two bytes in UTF-8 uses up two.
        if (e.error == nullptr && maxLength > 0 && static_cast<gint64>(text.size()) > maxLength) {
            *error = name + " holds at most " + std::to_string(maxLength) + " characters";
            return false;
        }
        arv_gc_string_set_value(ARV_GC_STRING(node), text.c_str(), e.out());
    } else if (ARV_IS_GC_FLOAT(node)) {
        ArvGcFloat* feature = ARV_GC_FLOAT(node);
        double number = 0;
        if (!ParseDouble(text, &number)) {
            *error = "'" + text + "' is not a number for " + name;
            return false;
        }
        const double min = arv_gc_float_get_min(feature, e.out());
        const double max = arv_gc_float_get_max(feature, e.out());
        // Both limits are themselves allowed values.
        if (e.error == nullptr && (number < min || number > max)) {
            const char* unit = arv_gc_float_get_unit(feature);
            const std::string suffix = unit != nullptr && unit[0] != '\0' ? std::string(" ") + unit : "";
            *error = text + " is out of range for " + name + ": " + FormatFloat(min) + " to " + FormatFloat(max) + suffix;
            return false;
        }
        // An increment only where the description gives one.
        if (e.error == nullptr && (Property(node, ARV_GC_PROPERTY_NODE_TYPE_INCREMENT) != nullptr ||
                                   Property(node, ARV_GC_PROPERTY_NODE_TYPE_P_INCREMENT) != nullptr)) {
            const double inc = arv_gc_float_get_inc(feature, e.out());
            if (e.error == nullptr && inc > 0) {
                // The distance from min in increments. With min 0.5 and inc 0.1, a value of 0.8
                // gives about 3 and passes, while 0.85 gives about 3.5 and is refused.
                const double steps = (number - min) / inc;
                // Compares with the nearest whole number, as decimal steps are not exact in
                // binary. The allowance grows with the number of steps to follow rounding: 4e-9 at
                // 3 steps, about 0.001 at a million.
                if (fabs(steps - nearbyint(steps)) > 1e-9 * (fabs(steps) + 1)) {
                    *error = text + " is not on the increment of " + name + ": " + FormatFloat(min) +
                             " plus a multiple of " + FormatFloat(inc);
                    return false;
                }
            }
        }
        arv_gc_float_set_value(feature, number, e.out());
    } else if (ARV_IS_GC_INTEGER(node)) {
        ArvGcInteger* feature = ARV_GC_INTEGER(node);
        int64_t number = 0;
        if (!ParseInteger(text, &number)) {
            *error = "'" + text + "' is not an integer for " + name;
            return false;
        }
        const int64_t min = arv_gc_integer_get_min(feature, e.out());
        const int64_t max = arv_gc_integer_get_max(feature, e.out());
        const int64_t inc = arv_gc_integer_get_inc(feature, e.out());
        if (e.error == nullptr) {
            if (number < min || number > max) {
                *error = text + " is out of range for " + name + ": " + std::to_string(min) + " to " + std::to_string(max);
                return false;
            }
            // Subtracts unsigned because the distance between two int64_t values can overflow a
            // signed one; number is at least min here, so the result is the true distance. With
            // min -4 and inc 3, 5 gives 9 % 3 = 0 and passes, 6 gives 10 % 3 = 1 and is refused.
            // An increment of 1 or less needs no test.
            if (inc > 1 && (static_cast<uint64_t>(number) - static_cast<uint64_t>(min)) % static_cast<uint64_t>(inc) != 0) {
                *error = text + " is not on the increment of " + name + ": " + std::to_string(min) + " plus a multiple of " +
                         std::to_string(inc);
                return false;
            }
        }
        arv_gc_integer_set_value(feature, number, e.out());
    } else if (ARV_IS_GC_REGISTER(node)) {
        const guint64 length = arv_gc_register_get_length(ARV_GC_REGISTER(node), e.out());
        std::vector<uint8_t> bytes;
        std::string parseError;
        // The text must fill the register exactly: for a length of 4, "0A0B0C0D" fits and "0A0B"
        // is refused.
        if (e.error == nullptr && (length > kMaxRegisterBytes || !ParseHexBytes({text}, &bytes, &parseError) ||
                                   bytes.size() != length)) {
            *error = name + " takes " + std::to_string(length) + " bytes in hex digit pairs";
            return false;
        }
        arv_gc_register_set(ARV_GC_REGISTER(node), bytes.data(), bytes.size(), e.out());
    } else {
        *error = name + " cannot be set";
        return false;
    }
    // The checks are through at this point, so an error here comes from the call that sets the
    // value.
    if (e.error != nullptr) {
        *error = "setting " + name + " failed: " + e.text();
        return false;
    }
    return true;
}

// Reads a value past the kept reads: what the camera holds now.
bool ReadBack(Link& link, ArvGcNode* node, bool hex, std::string* value, std::string* error) {
    // Covers the whole of ValueText, so other registers read on the way, such as an index, come
    // from the camera too. It has to be switched off on both outcomes, or the rest of the chain
    // would run without kept reads. Above 4096 bytes only the register's length is given.
    link.bypass = true;
    const bool ok = ValueText(node, hex, 4096, value, error);
    link.bypass = false;
    return ok;
}

// ---- The commands -----------------------------------------------------------------------------

void ListFeature(ArvGc* genicam, ArvGcNode* node, int depth, bool values, int* failures,
                 zelvar_tools::JsonDocument* json) {
    // Prints or records one node, then calls itself for the features of a category. A value that
    // cannot be read raises *failures and the walk goes on, so one bad feature does not hide the
    // rest. A feature named in two categories appears under both.
    ErrorHolder e;
    ArvGcFeatureNode* feature = ARV_GC_FEATURE_NODE(node);
    const bool implemented = arv_gc_feature_node_is_implemented(feature, e.out());
    const bool available = implemented && arv_gc_feature_node_is_available(feature, e.out());
    // Categories and commands have no value and write-only features cannot be read; trying them
    // would count as failures.
    const bool read = values && implemented && available && !ARV_IS_GC_CATEGORY(node) && !ARV_IS_GC_COMMAND(node) &&
                      arv_gc_feature_node_get_actual_access_mode(feature) != ARV_GC_ACCESS_MODE_WO;
    std::string error;
    if (json != nullptr) {
        (*json)["name"] = NodeName(node);
        (*json)["type"] = TypeName(node);
        (*json)["implemented"] = implemented;
        (*json)["available"] = available;
        if (read && !JsonFeatureValue(node, *json, &error)) {
            (*json)["error"] = error;
            PrintError(error);
            ++*failures;
        }
    } else {
        std::string type = TypeName(node);
        // Pads short type names and leaves longer ones whole, since resize would cut them. At
        // depth 1 an Integer gives four spaces, "Integer" filled up to 12 characters, then ":
        // 'Width'".
        if (type.size() < 12) type.resize(12, ' ');
        std::string line = std::string(static_cast<size_t>(4 * depth), ' ') + type + ": '" + NodeName(node) + "'";
        if (!implemented) {
            line += " (not implemented)";
        } else if (!available) {
            line += " (not available)";
        } else if (read) {
            std::string value;
            if (ValueText(node, false, 16, &value, &error)) {
                line += " = " + value;
            } else {
                line += " (cannot be read)";
                PrintError(error);
                ++*failures;
            }
        }
        printf("%s\n", line.c_str());
    }
    if (ARV_IS_GC_CATEGORY(node) && depth < kMaxCategoryDepth) {
        // Set before the loop, so that an empty category still has an array.
        if (json != nullptr) (*json)["features"] = zelvar_tools::JsonDocument::array();
        for (const GSList* item = arv_gc_category_get_features(ARV_GC_CATEGORY(node)); item != nullptr;
             item = item->next) {
            // The category's list holds names, not nodes. A name without a node, or with one that
            // is not a feature, is passed over.
            ArvGcNode* child = arv_gc_get_node(genicam, static_cast<const char*>(item->data));
            // The pointer to the new array element is good only until the next one is added; the
            // call has finished with it by then.
            if (child != nullptr && ARV_IS_GC_FEATURE_NODE(child))
                ListFeature(genicam, child, depth + 1, values, failures,
                            json != nullptr ? &(*json)["features"].emplace_back() : nullptr);
        }
    }
}

}  // namespace

int StepFeatures(FeatureSession& session, const Invocation& step) {
    const Options& options = session.options();
    if (step.args.size() > 1) return step.Usage("features takes at most one category");
    ArvGcNode* root = session.Feature(step.args.empty() ? "Root" : step.args[0]);
    if (root == nullptr) return kExitFailure;
    int failures = 0;
    // The counters run on over the whole chain, so this step's share is a difference. The distinct
    // set cannot be subtracted that way and is emptied instead.
    const uint64_t readsBefore = session.link().reads;
    const uint64_t bytesBefore = session.link().readBytes;
    session.link().distinct.clear();
    zelvar_tools::JsonDocument json;
    ListFeature(session.genicam(), root, 0, step.Has("--values"), &failures, options.json ? &json : nullptr);
    // Printed after failures as well: the features concerned carry an "error" key, and the exit
    // status tells of them.
    if (options.json) zelvar_tools::PrintJsonLine(json);
    uint64_t distinctBytes = 0;
    for (const auto& key : session.link().distinct) distinctBytes += key.second;
    PrintStep("features: " + std::to_string(session.link().reads - readsBefore) + " register reads of " +
              std::to_string(session.link().readBytes - bytesBefore) + " bytes; " +
              std::to_string(session.link().distinct.size()) + " distinct registers of " +
              std::to_string(distinctBytes) + " bytes");
    return failures == 0 ? kExitOk : kExitFailure;
}


// Goes on to the remaining names after one fails and returns kExitFailure at the end. Text values
// are printed as they are read, while JSON is collected and printed as one line after the loop.
// --hex acts on the text form only.
int StepGet(FeatureSession& session, const Invocation& step) {
    const Options& options = session.options();
    if (step.args.empty()) return step.Usage("get needs at least one FEATURE");
    int status = kExitOk;
    zelvar_tools::JsonDocument json;
    json["features"] = zelvar_tools::JsonDocument::array();
    for (const std::string& name : step.args) {
        ArvGcNode* node = session.Feature(name);
        std::string value, error;
        if (options.json) {
            // This reference is used only within the current pass, as adding the next element may
            // move the array.
            zelvar_tools::JsonDocument& feature = json["features"].emplace_back();
            feature["name"] = name;
            if (node == nullptr) {
                feature["error"] = "the camera has no feature '" + name + "'";
                status = kExitFailure;
            } else {
                feature["type"] = TypeName(node);
                if (!JsonFeatureValue(node, feature, &error)) {
                    feature["error"] = error;
                    PrintError(error);
                    status = kExitFailure;
                }
            }
        } else if (node == nullptr) {
            // Needs no message here, because Feature has already reported the name.
            status = kExitFailure;
        } else if (ValueText(node, step.Has("--hex"), kMaxRegisterBytes, &value, &error)) {
            printf("%s = %s\n", name.c_str(), value.c_str());
        } else {
            PrintError(error);
            status = kExitFailure;
        }
    }
    if (options.json) zelvar_tools::PrintJsonLine(json);
    return status;
}


int StepSet(FeatureSession& session, const Invocation& step) {
    if (step.args.empty()) return step.Usage("set needs at least one FEATURE=VALUE");
    // The form of each argument is checked before the first write, so a mistyped third one does
    // not leave the first two already set.
    for (const std::string& arg : step.args) {
        if (arg.find('=') == std::string::npos || arg[0] == '=') return step.Usage("'" + arg + "' is not FEATURE=VALUE");
    }
    for (const std::string& arg : step.args) {
        // Splits at the first '=', so the value may contain more of them: "A=b=c" sets A to "b=c",
        // and "A=" passes an empty text.
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals), text = arg.substr(equals + 1);
        ArvGcNode* node = session.Feature(name);
        if (node == nullptr) return kExitFailure;
        std::string error, value;
        // The first refusal ends the step; features set before it keep their new values.
        if (!SetFeature(node, text, &error)) {
            PrintError(error);
            return kExitFailure;
        }
        // A write-only feature cannot be asked what it took. The others print what the camera
        // holds now in its usual form, so setting a boolean to 1 prints "true".
        if (arv_gc_feature_node_get_actual_access_mode(ARV_GC_FEATURE_NODE(node)) == ARV_GC_ACCESS_MODE_WO) {
            printf("%s set (write-only)\n", name.c_str());
        } else if (ReadBack(session.link(), node, step.Has("--hex"), &value, &error)) {
            printf("%s = %s\n", name.c_str(), value.c_str());
        } else {
            PrintError(error);
            return kExitFailure;
        }
    }
    return kExitOk;
}


// Where the command's register can be read, this waits for the end, so the next step of a chain
// finds the work done. Otherwise it prints "executed" right after the write, which says nothing
// about whether the camera has finished.
int StepExecute(FeatureSession& session, const Invocation& step) {
    if (step.args.size() != 1) return step.Usage("execute needs one COMMAND");
    ArvGcNode* node = session.Feature(step.args[0]);
    if (node == nullptr) return kExitFailure;
    const std::string name = NodeName(node);
    if (!ARV_IS_GC_COMMAND(node)) {
        PrintError(name + " is not a command");
        return kExitFailure;
    }
    const std::string reason = NotWritableReason(node);
    if (!reason.empty()) {
        PrintError(reason);
        return kExitFailure;
    }
    ErrorHolder e;
    arv_gc_command_execute(ARV_GC_COMMAND(node), e.out());
    if (e.error != nullptr) {
        PrintError("executing " + name + " failed: " + e.text());
        return kExitFailure;
    }
    // A command whose register reads back shows the command value while it
    // runs and something else once the camera is done.
    ArvGcNode* value = Linked(node, ARV_GC_PROPERTY_NODE_TYPE_P_VALUE);
    ArvGcPropertyNode* commandValue = Property(node, ARV_GC_PROPERTY_NODE_TYPE_COMMAND_VALUE);
    // Polling needs an integer node behind pValue, a CommandValue written in the description to
    // compare with, and a register that can be read as well as written.
    const bool readable = value != nullptr && ARV_IS_GC_INTEGER(value) && commandValue != nullptr &&
                          arv_gc_feature_node_get_actual_access_mode(ARV_GC_FEATURE_NODE(value)) == ARV_GC_ACCESS_MODE_RW;
    if (!readable) {
        printf("%s executed\n", name.c_str());
        return kExitOk;
    }
    const int64_t running = arv_gc_property_node_get_int64(commandValue, e.out());
    // A steady clock, so that a change of the system time cannot shorten or lengthen the wait.
    const auto started = std::chrono::steady_clock::now();
    for (int polls = 1;; ++polls) {
        // Without the bypass the first poll's value would be kept and given to the later ones, and
        // a command still running at that poll would end in the timeout.
        session.link().bypass = true;
        const int64_t now = arv_gc_integer_get_value(ARV_GC_INTEGER(value), e.out());
        session.link().bypass = false;
        if (e.error != nullptr) {
            PrintError("waiting for " + name + " failed: " + e.text());
            return kExitFailure;
        }
        if (now != running) {
            printf("%s done (%d %s)\n", name.c_str(), polls, polls == 1 ? "poll" : "polls");
            return kExitOk;
        }
        // Tested after a read, so there is at least one poll, and a command that ends during the
        // last sleep still counts as done.
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() > kCommandTimeoutSeconds) {
            PrintError(name + " did not complete within " + FormatFloat(kCommandTimeoutSeconds) + " s");
            return kExitFailure;
        }
        // Nine waits of 1 ms catch quick commands early; after that 20 ms apart keeps traffic on
        // the link low.
        std::this_thread::sleep_for(std::chrono::milliseconds(polls < 10 ? 1 : 20));
    }
}

namespace {

// What describe tells of a feature.
struct Description {
    // An empty text means that the description gives nothing for it.
    std::string name, displayName, toolTip, description, type, access, visibility, lockedBy, availableIf, unit;
    std::vector<std::pair<std::string, int64_t>> entries;
    // haveRange says that there are limits, and integer says which fields hold them: imin, imax
    // and increment, or min and max. They are kept apart because a double cannot hold every 64-bit
    // integer exactly.
    bool haveRange = false, integer = false;
    double min = 0, max = 0;
    int64_t imin = 0, imax = 0, increment = 0;
    bool haveRegister = false;
    uint64_t address = 0, length = 0;
    // registerNode stays empty when the feature is itself the register.
    std::string registerNode, index;
    std::vector<std::string> selectedBy;
};

// Gathers the facts once for both output forms. Names and texts come from the description, while
// access, limits and an indexed address can depend on registers and so on the camera's present
// state.
Description Describe(ArvGc* genicam, ArvGcNode* node) {
    ArvGcFeatureNode* feature = ARV_GC_FEATURE_NODE(node);
    ErrorHolder e;
    auto text = [](const char* value) { return std::string(value != nullptr ? value : ""); };
    Description d;
    d.name = NodeName(node);
    d.displayName = text(arv_gc_feature_node_get_display_name(feature));
    d.toolTip = text(arv_gc_feature_node_get_tooltip(feature));
    d.description = text(arv_gc_feature_node_get_description(feature));
    d.type = TypeName(node);
    d.access = AccessName(arv_gc_feature_node_get_actual_access_mode(feature));
    d.visibility = VisibilityName(arv_gc_feature_node_get_visibility(feature));
    ArvGcNode* locker = Linked(node, ARV_GC_PROPERTY_NODE_TYPE_P_IS_LOCKED);
    if (locker != nullptr && ARV_IS_GC_FEATURE_NODE(locker)) d.lockedBy = NodeName(locker);
    ArvGcNode* gate = Linked(node, ARV_GC_PROPERTY_NODE_TYPE_P_IS_AVAILABLE);
    if (gate != nullptr && ARV_IS_GC_FEATURE_NODE(gate)) d.availableIf = NodeName(gate);
    if (ARV_IS_GC_ENUMERATION(node)) {
        // Takes each entry in the description, available or not, unlike EntryList and
        // SelectorValues.
        for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child != nullptr;
             child = arv_dom_node_get_next_sibling(child)) {
            if (!ARV_IS_GC_ENUM_ENTRY(child)) continue;
            ArvGcEnumEntry* entry = ARV_GC_ENUM_ENTRY(child);
            d.entries.emplace_back(NodeName(ARV_GC_NODE(entry)), arv_gc_enum_entry_get_value(entry, e.out()));
        }
    } else if (ARV_IS_GC_FLOAT(node)) {
        ArvGcFloat* number = ARV_GC_FLOAT(node);
        d.haveRange = true;
        d.min = arv_gc_float_get_min(number, e.out());
        d.max = arv_gc_float_get_max(number, e.out());
        d.unit = text(arv_gc_float_get_unit(number));
    } else if (ARV_IS_GC_INTEGER(node) && !ARV_IS_GC_BOOLEAN(node)) {
        ArvGcInteger* number = ARV_GC_INTEGER(node);
        d.haveRange = d.integer = true;
        d.imin = arv_gc_integer_get_min(number, e.out());
        d.imax = arv_gc_integer_get_max(number, e.out());
        d.increment = arv_gc_integer_get_inc(number, e.out());
        d.unit = text(arv_gc_integer_get_unit(number));
    }
    // Null when the pValue links lead to no register, for instance for a constant given in the
    // description; haveRegister then stays false.
    if (ArvGcNode* reg = RegisterBehind(node)) {
        d.haveRegister = true;
        // For an indexed register this is the address that belongs to the index's present value.
        d.address = arv_gc_register_get_address(ARV_GC_REGISTER(reg), e.out());
        d.length = arv_gc_register_get_length(ARV_GC_REGISTER(reg), e.out());
        if (reg != node) d.registerNode = NodeName(reg);
        ArvGcNode* index = Linked(reg, ARV_GC_PROPERTY_NODE_TYPE_P_INDEX);
        if (index != nullptr && ARV_IS_GC_FEATURE_NODE(index)) d.index = NodeName(index);
    }
    // Selectors: the features that list this one as selected.
    ArvDomElement* root = arv_dom_document_get_document_element(ARV_DOM_DOCUMENT(genicam));
    // Selection is recorded at the selector, not at the selected feature, so the nodes directly
    // below the root element are searched for selectors.
    for (ArvDomNode* child = root != nullptr ? arv_dom_node_get_first_child(ARV_DOM_NODE(root)) : nullptr;
         child != nullptr; child = arv_dom_node_get_next_sibling(child)) {
        if (!ARV_IS_GC_SELECTOR(child) || !ARV_IS_GC_FEATURE_NODE(child)) continue;
        for (const GSList* item = arv_gc_selector_get_selected_features(ARV_GC_SELECTOR(child)); item != nullptr;
             item = item->next) {
            // This list holds nodes, unlike a category's list of names, so comparing pointers is
            // enough.
            if (item->data == node) d.selectedBy.push_back(NodeName(ARV_GC_NODE(child)));
        }
    }
    return d;
}

std::string Field(const char* label, const std::string& value) {
    std::string line = std::string(label) + ":";
    // Lines up the values in column 15. The longest labels in use take 13 characters with their
    // colon, which leaves one space; a label of more than 13 characters would lose its space or
    // its end.
    line.resize(14, ' ');
    return line + value + "\n";
}

std::string Join(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

// Name, type, access and visibility are printed for each feature, the other lines only when there
// is something to tell.
std::string DescriptionText(const Description& d) {
    std::string out = Field("Name", d.name);
    if (!d.displayName.empty()) out += Field("Display name", d.displayName);
    if (!d.toolTip.empty()) out += Field("Tool tip", d.toolTip);
    if (!d.description.empty()) out += Field("Description", d.description);
    out += Field("Type", d.type);
    out += Field("Access", d.access);
    out += Field("Visibility", d.visibility);
    if (!d.lockedBy.empty()) out += Field("Locked by", d.lockedBy);
    if (!d.availableIf.empty()) out += Field("Available if", d.availableIf);
    if (!d.entries.empty()) {
        std::vector<std::string> entries;
        for (const auto& entry : d.entries) entries.push_back(entry.first + " (" + std::to_string(entry.second) + ")");
        out += Field("Entries", Join(entries));
    }
    if (d.haveRange && d.integer) {
        out += Field("Range", std::to_string(d.imin) + " to " + std::to_string(d.imax));
        out += Field("Increment", std::to_string(d.increment));
    } else if (d.haveRange) {
        out += Field("Range", FormatFloat(d.min) + " to " + FormatFloat(d.max));
    }
    if (!d.unit.empty()) out += Field("Unit", d.unit);
    if (d.haveRegister) {
        // Gives, for example, "0x1000, 4 bytes (GainReg), indexed by GainSelector".
        std::string where = FormatInteger(static_cast<int64_t>(d.address), true) + ", " + std::to_string(d.length) + " bytes";
        if (!d.registerNode.empty()) where += " (" + d.registerNode + ")";
        if (!d.index.empty()) where += ", indexed by " + d.index;
        out += Field("Register", where);
    }
    if (!d.selectedBy.empty()) out += Field("Selected by", Join(d.selectedBy));
    return out;
}

// The set of top-level keys is the same for each feature: what does not apply is null, an empty
// string or an empty list, so a reader need not test for missing keys.
std::string DescriptionJson(const Description& d) {
    using zelvar_tools::JsonDocument;
    using zelvar_tools::JsonTextOrNull;
    JsonDocument json;
    json["name"] = d.name;
    json["displayName"] = d.displayName;
    json["toolTip"] = d.toolTip;
    json["description"] = d.description;
    json["type"] = d.type;
    json["access"] = d.access;
    json["visibility"] = d.visibility;
    json["lockedBy"] = JsonTextOrNull(d.lockedBy);
    json["availableIf"] = JsonTextOrNull(d.availableIf);
    json["entries"] = JsonDocument::array();
    for (const auto& entry : d.entries) json["entries"].push_back({{"name", entry.first}, {"value", entry.second}});
    // Integer limits stay integers here, so large ones keep their last digits.
    json["min"] = !d.haveRange ? JsonDocument() : d.integer ? JsonDocument(d.imin) : JsonDocument(d.min);
    json["max"] = !d.haveRange ? JsonDocument() : d.integer ? JsonDocument(d.imax) : JsonDocument(d.max);
    json["increment"] = d.haveRange && d.integer ? JsonDocument(d.increment) : JsonDocument();
    json["unit"] = d.unit;
    json["register"] = nullptr;
    if (d.haveRegister) {
        json["register"]["address"] = d.address;
        json["register"]["length"] = d.length;
        // Names the feature itself when it is its own register, where the text form leaves the
        // name out.
        json["register"]["node"] = d.registerNode.empty() ? d.name : d.registerNode;
        json["register"]["index"] = JsonTextOrNull(d.index);
    }
    json["selectedBy"] = d.selectedBy;
    return zelvar_tools::JsonLine(json);
}

}  // namespace

int StepDescribe(FeatureSession& session, const Invocation& step) {
    const Options& options = session.options();
    if (step.args.size() != 1) return step.Usage("describe needs one FEATURE");
    ArvGcNode* node = session.Feature(step.args[0]);
    if (node == nullptr) return kExitFailure;
    const Description d = Describe(session.genicam(), node);
    fputs((options.json ? DescriptionJson(d) : DescriptionText(d)).c_str(), stdout);
    return kExitOk;
}

namespace {

// ---- save and load ----------------------------------------------------------------------------

// The features below Root, in the order the description lists their nodes.
std::vector<ArvGcNode*> FeaturesInOrder(ArvGc* genicam) {
    // Works in two passes: a walk from Root collects what the categories reach, then the
    // description's top-level nodes are gone through to put those in document order. The walk
    // alone would give the order of its stack. Categories are walked but not returned.
    std::set<ArvGcNode*> reachable;
    std::vector<ArvGcNode*> stack;
    if (ArvGcNode* root = arv_gc_get_node(genicam, "Root")) stack.push_back(root);
    while (!stack.empty()) {
        ArvGcNode* node = stack.back();
        stack.pop_back();
        // insert tells whether the node is new. One met again, in a second category or in a cycle,
        // is not expanded twice, so the walk ends.
        if (!reachable.insert(node).second || !ARV_IS_GC_CATEGORY(node)) continue;
        for (const GSList* item = arv_gc_category_get_features(ARV_GC_CATEGORY(node)); item != nullptr; item = item->next) {
            ArvGcNode* child = arv_gc_get_node(genicam, static_cast<const char*>(item->data));
            if (child != nullptr && ARV_IS_GC_FEATURE_NODE(child)) stack.push_back(child);
        }
    }
    std::vector<ArvGcNode*> ordered;
    ArvDomElement* root = arv_dom_document_get_document_element(ARV_DOM_DOCUMENT(genicam));
    for (ArvDomNode* child = root != nullptr ? arv_dom_node_get_first_child(ARV_DOM_NODE(root)) : nullptr;
         child != nullptr; child = arv_dom_node_get_next_sibling(child)) {
        ArvGcNode* node = ARV_IS_GC_NODE(child) ? ARV_GC_NODE(child) : nullptr;
        // Nodes that no category leads to, such as the registers behind features, drop out here.
        if (node != nullptr && reachable.count(node) && !ARV_IS_GC_CATEGORY(node)) ordered.push_back(node);
    }
    return ordered;
}

// The selectors of each selected feature, in description order.
std::map<ArvGcNode*, std::vector<ArvGcNode*>> SelectorsOf(const std::vector<ArvGcNode*>& features) {
    // Turns the links round: if GainSelector selects Gain and GainAuto, both get the list
    // {GainSelector}. A feature that nothing selects has no key, which is how Saver recognises it.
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
    // Asks for the values possible at the moment, so entries that are not available are left out.
    // A selector of another kind gives an empty list.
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
        // An increment of zero or less would keep the loop below from moving towards max.
        if (inc < 1) inc = 1;
        // Min 0, max 6 and increment 2 give 0, 2, 4 and 6. At most 65536 values are made, however
        // wide the range.
        for (int64_t value = min; value <= max && values.size() < 65536; value += inc) values.push_back(std::to_string(value));
    }
    return values;
}

// Tells whether a value can be read now and set again later. A selector can change the answer, so
// Saver asks once more after moving one.
bool Saveable(ArvGcNode* node) {
    if (ARV_IS_GC_COMMAND(node) || ARV_IS_GC_CATEGORY(node) || !ARV_IS_GC_FEATURE_NODE(node)) return false;
    ErrorHolder e;
    ArvGcFeatureNode* feature = ARV_GC_FEATURE_NODE(node);
    return arv_gc_feature_node_get_actual_access_mode(feature) == ARV_GC_ACCESS_MODE_RW &&
           arv_gc_feature_node_is_implemented(feature, e.out()) && arv_gc_feature_node_is_available(feature, e.out());
}

class Saver {
public:
    // Appends to *text and keeps a reference to the map, so both must outlive the saver.
    Saver(std::string* text, const std::map<ArvGcNode*, std::vector<ArvGcNode*>>& selectors)
        : text_(text), selectors_(selectors) {}

    // The feature's lines: its value, or one value per value of its selectors.
    void Save(ArvGcNode* node) {
        // After an interruption the remaining features are passed over, and StepSave then reports
        // it.
        if (!Saveable(node) || InterruptStatus() != 0) return;
        const auto found = selectors_.find(node);
        if (found == selectors_.end()) {
            Line(node);
            return;
        }
        Nested(node, found->second, 0);
    }
    int failures() const { return failures_; }
    int lines() const { return lines_; }

private:
    void Line(ArvGcNode* node) {
        // Asked again because Nested may have moved selectors since Save asked, and the feature
        // may not be available for this value.
        if (!Saveable(node)) return;
        std::string value, error;
        // The exact form gives floats that parse back to the same double, and SIZE_MAX keeps a
        // long register from being saved as the text of its length.
        if (!ValueText(node, false, SIZE_MAX, &value, &error, true)) {
            PrintError(error);
            ++failures_;
            return;
        }
        // StepLoad reads one entry a line, so a value with a line break cannot be kept; it is left
        // out and not counted as a failure.
        if (value.find('\n') != std::string::npos) return;
        Line(NodeName(node), value);
        ++lines_;
    }

    // Goes through the combinations of selector values, one selector a level: two selectors with 2
    // and 3 values give up to 6 lines for the feature. Each selector's line is written before the
    // feature's, so a load from top to bottom selects the same place before it sets the value.
    void Nested(ArvGcNode* node, const std::vector<ArvGcNode*>& selectors, size_t level) {
        if (level == selectors.size()) {
            Line(node);
            return;
        }
        ArvGcNode* selector = selectors[level];
        std::string original, error;
        if (!Saveable(selector) || !ValueText(selector, false, 64, &original, &error, true)) {
            Nested(node, selectors, level + 1);  // a selector that cannot be set: the feature as it is
            return;
        }
        const std::string name = NodeName(selector);
        for (const std::string& value : SelectorValues(selector)) {
            // Writing the selector also drops the kept reads, so the feature is then read for the
            // new selection. A value that is refused gets no line.
            if (!SetFeature(selector, value, &error)) continue;
            Line(name, value);
            ++lines_;
            Nested(node, selectors, level + 1);
        }
        // Puts the selector back, so that the next feature is saved from the state the camera was
        // in before.
        if (!SetFeature(selector, original, &error)) {
            PrintError(error);
            ++failures_;
        }
        // Written to the file too, so that a load leaves the selector where it was. With S at A
        // and values A and B, a feature F gives S=A, F, S=B, F, S=A: five lines.
        Line(name, original);
        ++lines_;
    }

    void Line(const std::string& name, const std::string& value) { *text_ += name + "=" + value + "\n"; }

    std::string* text_;
    const std::map<ArvGcNode*, std::vector<ArvGcNode*>>& selectors_;
    int failures_ = 0;
    int lines_ = 0;
};

}  // namespace

int StepSave(FeatureSession& session, const Invocation& step) {
    if (step.args.size() != 1) return step.Usage("save needs one FILE");
    const std::string& path = step.args[0];
    // Written whole to a file beside the target and renamed over it: an
    // interrupted or failed save leaves an earlier save as it was.
    Output output;
    std::string error;
    // Opened before the camera is read, so a target that cannot be opened fails at once and not
    // after the whole walk.
    if (!output.Open(path, &error)) {
        PrintError(error);
        return kExitFailure;
    }
    // StepLoad passes over this line because of its '#'.
    std::string text = "# zelvar-clp save of " + session.deviceId() + "\n";
    const std::vector<ArvGcNode*> features = FeaturesInOrder(session.genicam());
    const std::map<ArvGcNode*, std::vector<ArvGcNode*>> selectors = SelectorsOf(features);
    Saver saver(&text, selectors);
    for (ArvGcNode* node : features) saver.Save(node);
    // Tested before the write, because the text is incomplete now and must not replace an earlier
    // save.
    if (InterruptStatus() != 0) {
        PrintNote("zelvar-clp: interrupted after " + std::to_string(saver.lines()) + " values; " +
                  output.FateAfterFailure());
        return InterruptStatus();
    }
    if (!output.Write(text.data(), text.size(), &error)) {
        PrintError(error);
        return kExitFailure;
    }
    PrintNote("zelvar-clp: " + std::to_string(saver.lines()) + " values saved to " + path);
    // The file is written even when some values failed, with the lines that could be made; only
    // the exit status tells the difference.
    return saver.failures() == 0 ? kExitOk : kExitFailure;
}


// Sets the values in the order of the file, which matters because a selector's line decides where
// the following values go. A refused line is noted and the load goes on; the refusals are reported
// together at the end.
int StepLoad(FeatureSession& session, const Invocation& step) {
    if (step.args.size() != 1) return step.Usage("load needs one FILE");
    const std::string& path = step.args[0];
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr) {
        PrintError("cannot read " + path + ": " + strerror(errno));
        return kExitFailure;
    }
    std::vector<std::string> failures;
    int done = 0, number = 0;
    std::string line;
    char chunk[4096];
    while (InterruptStatus() == 0 && fgets(chunk, sizeof(chunk), file) != nullptr) {
        line += chunk;
        if (line.back() != '\n' && !feof(file)) continue;  // a long line: read on
        // Counts whole lines, not chunks, and includes blank lines and comments, so the number in
        // a message matches the one an editor shows.
        ++number;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        const std::string entry = line;
        line.clear();
        if (entry.empty() || entry[0] == '#') continue;
        const size_t equals = entry.find('=');
        std::string error;
        ArvGcNode* node = nullptr;
        if (equals == std::string::npos || equals == 0) {
            error = "line " + std::to_string(number) + " is not FEATURE=VALUE";
        } else {
            // Looked up directly because session.Feature would print its own error at once; here
            // the reason joins the list with its line number.
            node = arv_gc_get_node(session.genicam(), entry.substr(0, equals).c_str());
            if (node == nullptr || !ARV_IS_GC_FEATURE_NODE(node)) error = "the camera has no feature '" + entry.substr(0, equals) + "'";
        }
        // With error still empty the node was found, so SetFeature does not get a null one.
        if (error.empty() && SetFeature(node, entry.substr(equals + 1), &error)) {
            ++done;
        } else {
            failures.push_back(path + ":" + std::to_string(number) + ": " + error);
        }
    }
    fclose(file);
    // Blank lines and comments are in neither number: ten entries with two refused print "loaded 8
    // of 10 values".
    printf("loaded %d of %d values from %s\n", done, done + static_cast<int>(failures.size()), path.c_str());
    if (failures.empty()) return kExitOk;
    std::string text = "could not set " + std::to_string(failures.size()) + (failures.size() == 1 ? " value:" : " values:");
    for (const std::string& failure : failures) text += "\n  " + failure;
    PrintError(text);
    return kExitFailure;
}

namespace {


}  // namespace

// Opens one session and hands it to each step in turn through the step function of its command,
// which must therefore be set. Without keepGoing the first step that fails ends the chain; with it
// the others still run.
int RunFeatureChain(const Options& options, const std::vector<Invocation>& steps) {
    // One probe, one connection, one description for every step.
    FeatureSession session(options);
    const int opened = session.Open();
    // Tested before opened, because an interruption can make Open fail as well, and only this way
    // out puts the link rate back.
    if (InterruptStatus() != 0) return session.FinishInterrupted();
    if (opened != kExitOk) return opened;
    int worst = kExitOk;
    struct WireSummary {  // what this run moved on the serial line, for -vv
        FeatureSession& session;
        // Runs on each way out from here on, early returns included. The returned value is worked
        // out first, so the bytes that FinishInterrupted moves are in the totals.
        ~WireSummary() {
            PrintStep("wire: " + std::to_string(session.port().bytesWritten()) + " bytes written, " +
                      std::to_string(session.port().bytesRead()) + " bytes read");
        }
    } summary{session};
    for (const Invocation& step : steps) {
        // Values are kept within a step only; the camera may have changed them by itself since the
        // step before.
        session.link().Forget();
        const int status = step.command->step(session, step);
        // Stopped at a frame: no further step, and the camera as it was.
        if (InterruptStatus() != 0) return session.FinishInterrupted();
        if (status != kExitOk) {
            // A usage error outranks other failures, and otherwise the first failure stays:
            // failure, usage, failure returns kExitUsage.
            if (worst == kExitOk || status == kExitUsage) worst = status;
            if (!options.keepGoing) return status;
        }
        // Passes on a finished step's output before the next one starts, as stdout is held back in
        // a buffer when it goes to a pipe or a file.
        fflush(stdout);
    }
    return worst;
}

}  // namespace zclp
