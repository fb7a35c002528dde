// load: a save file's values checked as a whole, then written where they
// differ, put back after an interruption; and one line of a save set as it stands.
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

using RegisterKey = std::pair<uint64_t, uint32_t>;

// The register access of a load: the registers of selectors held on this
// side answer from here and are never written; every other write is let
// through only once the check is over, and the bytes each register held
// before the load first wrote it are kept, to put back after an interruption.
class LoadGate {
public:
    explicit LoadGate(FeatureDevice& device) : link_(device.impl().link), saved_(link_.crossing) {
        RegisterCrossing gate = saved_;
        gate.read = [this](uint64_t address, void* buffer, uint32_t size, std::string* message) {
            const auto held = held_.find(RegisterKey(address, size));
            if (held != held_.end()) {
                memcpy(buffer, held->second.data(), size);
                return int32_t{0};
            }
            return Read(address, buffer, size, message);
        };
        gate.write = [this](uint64_t address, const void* buffer, uint32_t size, std::string* message) {
            return Write(address, buffer, size, message);
        };
        link_.crossing = gate;
        link_.Forget();
    }
    ~LoadGate() {
        link_.crossing = saved_;
        link_.Forget();
    }
    LoadGate(const LoadGate&) = delete;
    LoadGate& operator=(const LoadGate&) = delete;

    void Hold(const RegisterKey& key) { holding_.insert(key); }
    void Release(const RegisterKey& key) {
        holding_.erase(key);
        held_.erase(key);
        link_.Forget();
    }
    void AllowWrites() { writable_ = true; }
    uint64_t written() const { return originals_.size(); }

    // After an interruption: each register written goes back to what it held, latest first.
    bool PutBack(uint64_t* count) {
        bool ok = true;
        std::string message;
        for (auto it = originals_.rbegin(); it != originals_.rend(); ++it) {
            if (Forward(it->first.first, it->second.data(), it->first.second, &message) == 0) {
                ++*count;
            } else {
                ok = false;
            }
        }
        originals_.clear();
        link_.Forget();
        return ok;
    }

private:
    int32_t Read(uint64_t address, void* buffer, uint32_t size, std::string* message) {
        return saved_ ? saved_.read(address, buffer, size, message) : DriverRead(*link_.session, address, buffer, size, message);
    }
    int32_t Forward(uint64_t address, const void* buffer, uint32_t size, std::string* message) {
        return saved_ ? saved_.write(address, buffer, size, message)
                      : DriverWrite(*link_.session, address, buffer, size, message);
    }
    int32_t Write(uint64_t address, const void* buffer, uint32_t size, std::string* message) {
        const RegisterKey key(address, size);
        if (holding_.count(key)) {
            held_[key].assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + size);
            return 0;
        }
        if (!writable_) {
            *message = "no register is written before the whole file is checked";
            return kPortBadArgument;
        }
        if (!Restoring() && !recorded_.count(key)) {
            std::vector<uint8_t> before(size);
            const int32_t result = Read(address, before.data(), size, message);
            if (result != 0) return result;
            recorded_.insert(key);
            originals_.emplace_back(key, std::move(before));
        }
        return Forward(address, buffer, size, message);
    }

    Link& link_;
    RegisterCrossing saved_;
    std::set<RegisterKey> holding_;
    std::map<RegisterKey, std::vector<uint8_t>> held_;
    bool writable_ = false;
    std::set<RegisterKey> recorded_;
    std::vector<std::pair<RegisterKey, std::vector<uint8_t>>> originals_;
};

bool ParseBoolean(const std::string& text, bool* on) {
    if (text == "true" || text == "1" || text == "on" || text == "True") {
        *on = true;
    } else if (text == "false" || text == "0" || text == "off" || text == "False") {
        *on = false;
    } else {
        return false;
    }
    return true;
}

// The value of the entry of that name, when the enumeration has one.
bool EntryValue(ArvGcNode* node, const std::string& name, int64_t* value) {
    ErrorHolder e;
    for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child != nullptr;
         child = arv_dom_node_get_next_sibling(child)) {
        if (ARV_IS_GC_ENUM_ENTRY(child) && NodeName(ARV_GC_NODE(child)) == name) {
            *value = arv_gc_enum_entry_get_value(ARV_GC_ENUM_ENTRY(child), e.out());
            return e.error == nullptr;
        }
    }
    return false;
}

// Whether a value of the file is the value the camera holds (both as texts).
bool SameValue(ArvGcNode* node, const std::string& file, const std::string& camera) {
    if (file == camera) return true;
    if (ARV_IS_GC_ENUMERATION(node)) {
        int64_t number = 0, entry = 0;
        return zelvar::common::ParseSigned(file, &number) && EntryValue(node, camera, &entry) && number == entry;
    }
    if (ARV_IS_GC_BOOLEAN(node)) {
        bool a = false, b = false;
        return ParseBoolean(file, &a) && ParseBoolean(camera, &b) && a == b;
    }
    if (ARV_IS_GC_STRING(node)) return false;
    if (ARV_IS_GC_FLOAT(node)) {
        double a = 0, b = 0;
        return ParseDouble(file, &a) && ParseDouble(camera, &b) && a == b;
    }
    if (ARV_IS_GC_INTEGER(node)) {
        int64_t a = 0, b = 0;
        return zelvar::common::ParseSigned(file, &a) && zelvar::common::ParseSigned(camera, &b) && a == b;
    }
    if (ARV_IS_GC_REGISTER(node)) {
        return file.size() == camera.size() &&
               std::equal(file.begin(), file.end(), camera.begin(),
                          [](char a, char b) { return toupper(static_cast<unsigned char>(a)) == toupper(static_cast<unsigned char>(b)); });
    }
    return false;
}

// A selector is held on this side when every feature it selects that a load
// may set reads its register at an address stepped by it (pIndex): then its
// value never needs to reach the camera for a comparison or a write.
// The register a selector's value is kept in; false for none.
bool ValueRegister(ArvGcNode* selector, RegisterKey* key) {
    ArvGcNode* reg = RegisterBehind(selector);
    if (reg == nullptr || reg == selector) return false;
    ErrorHolder e;
    *key = RegisterKey(arv_gc_register_get_address(ARV_GC_REGISTER(reg), e.out()),
                       static_cast<uint32_t>(arv_gc_register_get_length(ARV_GC_REGISTER(reg), e.out())));
    return e.error == nullptr;
}

bool Holdable(ArvGcNode* selector, RegisterKey* key) {
    if (!ValueRegister(selector, key)) return false;
    ArvGcNode* reg = RegisterBehind(selector);
    for (const GSList* item = arv_gc_selector_get_selected_features(ARV_GC_SELECTOR(selector)); item != nullptr;
         item = item->next) {
        ArvGcNode* selected = static_cast<ArvGcNode*>(item->data);
        if (ARV_IS_GC_COMMAND(selected) ||
            arv_gc_feature_node_get_actual_access_mode(ARV_GC_FEATURE_NODE(selected)) != ARV_GC_ACCESS_MODE_RW)
            continue;
        ArvGcNode* selectedReg = RegisterBehind(selected);
        ArvGcNode* index = selectedReg != nullptr ? Linked(selectedReg, ARV_GC_PROPERTY_NODE_TYPE_P_INDEX) : nullptr;
        if (index == nullptr || (index != selector && index != reg && RegisterBehind(index) != reg)) return false;
    }
    return true;
}

// The value as a save writes it.
bool SavedText(ArvGcNode* node, std::string* value, std::string* error) {
    ValueFormat format = WholeValue();
    format.exact = true;
    return ValueText(node, format, value, error);
}

}  // namespace

LoadOutcome LoadLine(FeatureDevice& device, const std::string& line, int number, std::string* error, bool escaped) {
    if (line.empty() || line[0] == '#') return LoadOutcome::kSkipped;
    const size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) {
        *error = "line " + std::to_string(number) + " is not FEATURE=VALUE";
        return LoadOutcome::kFailed;
    }
    auto text = [escaped](const std::string& part) { return escaped ? zelvar::common::UnescapeText(part) : part; };
    const std::string name = text(line.substr(0, equals));
    const Feature feature = device.Find(name);
    if (!feature) {
        *error = MissingFeatureText(device, name);
        return LoadOutcome::kFailed;
    }
    return SetFeature(feature, text(line.substr(equals + 1)), error) ? LoadOutcome::kSet : LoadOutcome::kFailed;
}

bool CheckValueText(Feature feature, const std::string& text, std::string* error) {
    ArvGcNode* node = NodeOf(feature);
    NoteEvaluating(node);
    const std::string name = NodeName(node);
    ErrorHolder e;
    if (ARV_IS_GC_COMMAND(node)) {
        *error = name + " is a command: run it with execute";
    } else if (ARV_IS_GC_CATEGORY(node)) {
        *error = name + " is a category";
    } else if (ARV_IS_GC_ENUMERATION(node)) {
        int64_t wanted = 0, value = 0;
        const bool number = zelvar::common::ParseSigned(text, &wanted);
        for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(node)); child != nullptr;
             child = arv_dom_node_get_next_sibling(child)) {
            if (!ARV_IS_GC_ENUM_ENTRY(child)) continue;
            const std::string entry = NodeName(ARV_GC_NODE(child));
            if (entry == text || (number && EntryValue(node, entry, &value) && value == wanted)) return true;
        }
        *error = "'" + text + "' is not an entry of " + name + "; entries: " + EntryList(node);
    } else if (ARV_IS_GC_BOOLEAN(node)) {
        bool on = false;
        if (ParseBoolean(text, &on)) return true;
        *error = "'" + text + "' is not a boolean for " + name + "; give true or false";
    } else if (ARV_IS_GC_STRING(node)) {
        const gint64 maxLength = arv_gc_string_get_max_length(ARV_GC_STRING(node), e.out());
        if (e.error != nullptr || maxLength <= 0 || static_cast<gint64>(text.size()) <= maxLength) return true;
        *error = name + " holds at most " + std::to_string(maxLength) + " characters";
    } else if (ARV_IS_GC_FLOAT(node)) {
        double number = 0;
        if (ParseDouble(text, &number)) return true;
        *error = "'" + text + "' is not a number for " + name;
    } else if (ARV_IS_GC_INTEGER(node)) {
        int64_t number = 0;
        if (zelvar::common::ParseSigned(text, &number)) return true;
        *error = "'" + text + "' is not an integer for " + name;
    } else if (ARV_IS_GC_REGISTER(node)) {
        const guint64 length = arv_gc_register_get_length(ARV_GC_REGISTER(node), e.out());
        std::vector<uint8_t> bytes;
        std::string parseError;
        if (e.error == nullptr && length <= kMaxRegisterReadBytes && zelvar::common::ParseHexBytes({text}, &bytes, &parseError) &&
            bytes.size() == length)
            return true;
        *error = name + " takes " + std::to_string(length) + " bytes in hex digit pairs";
    } else {
        *error = name + " cannot be set";
    }
    return false;
}

LoadResult LoadFeatures(FeatureDevice& device, const std::vector<SavedValue>& values, const LoadEvents& events) {
    LoadResult result;
    const SaveRules rules(device.impl().genicam);
    const std::vector<ArvGcNode*> features = FeaturesInOrder(device.impl());
    const std::map<ArvGcNode*, std::vector<ArvGcNode*>> selectorsOf = SelectorsOf(features);
    // What each value is: its node, and for a selector the last line it has.
    struct Entry {
        const SavedValue* saved;
        ArvGcNode* node;
        bool selector = false, last = false, write = false;
    };
    std::vector<Entry> entries;
    std::set<ArvGcNode*> selectors;
    for (ArvGcNode* node : features) {
        if (ARV_IS_GC_SELECTOR(node) && arv_gc_selector_get_selected_features(ARV_GC_SELECTOR(node)) != nullptr)
            selectors.insert(node);
    }
    for (const SavedValue& saved : values) {
        const Feature feature = device.Find(saved.name);
        if (!feature) {
            result.refusals.emplace_back(saved.line, MissingFeatureText(device, saved.name));
            continue;
        }
        ArvGcNode* node = NodeOf(feature);
        const std::string excluded = rules.Excluded(node);
        if (!excluded.empty()) {
            if (events.skipped) events.skipped(saved, saved.name + " is not loaded: " + excluded);
            continue;
        }
        std::string error;
        if (!CheckValueText(feature, saved.value, &error)) {
            result.refusals.emplace_back(saved.line, error);
            continue;
        }
        entries.push_back({&saved, node, selectors.count(node) != 0});
    }
    result.values = entries.size();
    if (!result.refusals.empty()) return result;
    std::map<ArvGcNode*, size_t> lastLine;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].selector) lastLine[entries[i].node] = i;
    }
    for (const auto& last : lastLine) entries[last.second].last = true;
    std::map<ArvGcNode*, RegisterKey> holdable;
    for (ArvGcNode* selector : selectors) {
        RegisterKey key;
        if (Holdable(selector, &key)) holdable[selector] = key;
    }

    const PutBackSpan span(device.impl().link.crossing);
    LoadGate gate(device);
    // The check: selectors held on this side, every other value compared.
    {
        std::map<ArvGcNode*, std::string> real;  // a selector's value on the camera
        std::set<ArvGcNode*> moved;              // not holdable and held away from it
        for (ArvGcNode* selector : selectors) {
            std::string value, error;
            if (SavedText(selector, &value, &error)) real[selector] = value;
        }
        for (Entry& entry : entries) {
            if (InterruptStatus() != 0) {
                result.interrupted = true;
                return result;
            }
            ArvGcNode* node = entry.node;
            const std::string& value = entry.saved->value;
            std::string camera, error;
            if (entry.selector && !entry.last) {
                // A selector not holdable is held for the check all the same;
                // what it selects away from the camera's value is written, not compared.
                if (!holdable.count(node)) {
                    if (real.count(node) && SameValue(node, value, real[node])) {
                        moved.erase(node);
                    } else {
                        moved.insert(node);
                    }
                }
                RegisterKey hold;
                if (ValueRegister(node, &hold)) gate.Hold(hold);  // none: the value is the description's own
                if (SetNode(node, value, &error)) {
                    ++result.same;  // a selector's place for the lines after it
                } else {
                    result.refusals.emplace_back(entry.saved->line, error);
                }
                continue;
            }
            if (entry.selector) {
                RegisterKey hold;
                if (ValueRegister(node, &hold)) gate.Release(hold);
                moved.erase(node);
            }
            bool unknown = false;
            const auto found = selectorsOf.find(node);
            if (found != selectorsOf.end()) {
                for (ArvGcNode* selector : found->second) unknown = unknown || moved.count(selector) != 0;
            }
            if (!unknown && SavedText(node, &camera, &error) && SameValue(node, value, camera)) {
                ++result.same;
                continue;
            }
            entry.write = true;
            ErrorHolder e;
            // Whether the feature is available may hang on a value written before it; the write tells.
            if (!arv_gc_feature_node_is_available(ARV_GC_FEATURE_NODE(node), e.out())) continue;
            const std::string reason = NotWritableReason(FeatureOf(node));
            if (!reason.empty()) {
                result.refusals.emplace_back(entry.saved->line, reason + "; the file has " + zelvar::common::SafeText(value) +
                                                                    (unknown ? "" : ", the camera " + zelvar::common::SafeText(camera)));
            }
        }
        if (!result.refusals.empty()) {
            result.same = 0;
            return result;
        }
    }

    // The writes: held selectors stay on this side up to their last line.
    gate.AllowWrites();
    for (Entry& entry : entries) {
        if (InterruptStatus() != 0) break;
        ArvGcNode* node = entry.node;
        std::string error;
        if (entry.selector && !entry.last) {
            const auto key = holdable.find(node);
            if (key != holdable.end()) {
                gate.Hold(key->second);
                if (!SetNode(node, entry.saved->value, &error)) {
                    if (InterruptStatus() != 0) break;
                    if (events.failure) events.failure(*entry.saved, error);
                }
                continue;
            }
            // The camera's selector itself: moved when it differs, put back by its last line.
            std::string camera;
            if (SavedText(node, &camera, &error) && SameValue(node, entry.saved->value, camera)) continue;
            if (!SetNode(node, entry.saved->value, &error) && InterruptStatus() == 0 && events.failure)
                events.failure(*entry.saved, error);
            continue;
        }
        if (entry.selector) {
            const auto key = holdable.find(node);
            if (key != holdable.end()) gate.Release(key->second);
        }
        if (!entry.write) continue;
        if (SetNode(node, entry.saved->value, &error)) {
            ++result.written;
        } else if (InterruptStatus() == 0) {
            ++result.failed;
            if (events.failure) events.failure(*entry.saved, error);
        }
    }
    if (InterruptStatus() != 0) {
        result.interrupted = true;
        PutBackScope putBack(device.impl().link.crossing ? nullptr : device.session().openPort());
        result.putBackFailed = !gate.PutBack(&result.putBack);
    }
    return result;
}

}  // namespace zelvar::host
