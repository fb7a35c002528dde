// get, set and execute: one feature's value read, written, or its command run.
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "feature_commands.h"
#include "feature_session.h"
#include "json_feature_value.h"
#include "zelvar/common/json_output.h"
#include "zelvar/common/safe_text.h"

#include "clp_namespace.h"

namespace zelvar::clp {

namespace {

using zelvar::common::JsonDocument;
using zelvar::common::SafeText;

// The range's words after a value: " min:16 max:4096 inc:16" as arv-tool
// prints them, " entries:Mono8,Mono10" for an enumeration; empty for none.
std::string RangeText(const FeatureRange& range, bool hex) {
    switch (range.kind) {
        case FeatureRange::Kind::kInteger:
            return " min:" + FormatInteger(range.imin, hex) + " max:" + FormatInteger(range.imax, hex) +
                   " inc:" + FormatInteger(range.increment, hex);
        case FeatureRange::Kind::kFloat:
            return " min:" + FormatFloat(range.min) + " max:" + FormatFloat(range.max) +
                   (range.haveFloatIncrement ? " inc:" + FormatFloat(range.floatIncrement) : "");
        case FeatureRange::Kind::kEntries: {
            std::string text;
            for (const std::string& entry : range.entries) text += (text.empty() ? "" : ",") + SafeText(entry);
            return " entries:" + text;
        }
        case FeatureRange::Kind::kNone:
            break;
    }
    return {};
}

void AddJsonRange(const FeatureRange& range, JsonDocument& json) {
    switch (range.kind) {
        case FeatureRange::Kind::kInteger:
            json["min"] = range.imin;
            json["max"] = range.imax;
            json["increment"] = range.increment;
            break;
        case FeatureRange::Kind::kFloat:
            json["min"] = range.min;
            json["max"] = range.max;
            json["increment"] = range.haveFloatIncrement ? JsonDocument(range.floatIncrement) : JsonDocument();
            break;
        case FeatureRange::Kind::kEntries:
            json["entries"] = range.entries;
            break;
        case FeatureRange::Kind::kNone:
            break;
    }
}

// get R[ADDRESS]: one line, or one JSON entry; false when it failed (reported).
bool GetDirectRegister(FeatureSession& session, const std::string& name, bool hex, JsonDocument* json) {
    uint64_t address = 0;
    uint32_t value = 0;
    std::string error;
    const bool ok = ParseDirectRegister(name, &address, &error) &&
                    ReadDirectRegister(session.device(), address, false, &value, &error);
    if (json != nullptr) {
        (*json)["name"] = ok ? DirectRegisterName(address) : name;
        if (ok) {
            (*json)["type"] = kDirectRegisterType;
            (*json)["value"] = value;
        } else {
            (*json)["error"] = error;
        }
    }
    if (!ok) {
        PrintError(SafeText(error));
        return false;
    }
    if (json == nullptr) printf("%s = %s\n", DirectRegisterName(address).c_str(), FormatInteger(value, hex).c_str());
    return true;
}

}  // namespace

int StepGet(FeatureSession& session, const Invocation& step) {
    const Options& options = session.options();
    if (step.args.empty()) return step.Usage("get needs at least one FEATURE");
    int status = kExitOk;
    JsonDocument json;
    json["features"] = JsonDocument::array();
    ValueFormat format;
    format.hex = step.Has(Opt::kHex);
    const bool withRange = step.Has(Opt::kRange);
    for (const std::string& name : step.args) {
        if (IsDirectRegisterName(name)) {
            JsonDocument* entry = options.json ? &json["features"].emplace_back() : nullptr;
            if (!GetDirectRegister(session, name, format.hex, entry)) status = kExitFailure;
            continue;
        }
        const Feature feature = session.Find(name);
        std::string value, error;
        FeatureRange range;
        if (options.json) {
            JsonDocument& entry = json["features"].emplace_back();
            entry["name"] = name;
            if (!feature) {
                entry["error"] = MissingFeatureText(session.device(), name);
                status = kExitFailure;
            } else {
                entry["type"] = feature.type();
                if (!AddJsonFeatureValue(feature, entry, &error) ||
                    (withRange && !ReadFeatureRange(feature, &range, &error))) {
                    entry["error"] = error;
                    PrintError(SafeText(error));
                    status = kExitFailure;
                } else {
                    AddJsonRange(range, entry);
                }
            }
        } else if (!feature) {
            status = kExitFailure;
        } else if (FeatureValueText(feature, format, &value, &error) &&
                   (!withRange || ReadFeatureRange(feature, &range, &error))) {
            printf("%s = %s%s\n", SafeText(name).c_str(), SafeText(value).c_str(), RangeText(range, format.hex).c_str());
        } else {
            PrintError(SafeText(error));
            status = kExitFailure;
        }
    }
    if (options.json) zelvar::common::PrintJsonLine(json);
    return status;
}

int StepSet(FeatureSession& session, const Invocation& step) {
    if (step.args.empty()) return step.Usage("set needs at least one FEATURE=VALUE");
    for (const std::string& arg : step.args) {
        if (arg.find('=') == std::string::npos || arg[0] == '=') return step.Usage("'" + arg + "' is not FEATURE=VALUE");
    }
    // Every name and value is checked before the first write: a value not of
    // its feature's type writes nothing. Range and lock are the write's to
    // tell, as an earlier value may change them.
    struct Write {
        Feature feature;        // null for R[ADDRESS]
        uint64_t address = 0;   // R[ADDRESS]
        uint32_t word = 0;
        std::string text;
        std::string name() const { return feature ? feature.name() : DirectRegisterName(address); }
    };
    std::vector<Write> writes;
    for (const std::string& arg : step.args) {
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals), text = arg.substr(equals + 1);
        Write write;
        write.text = text;
        std::string error;
        if (IsDirectRegisterName(name)) {
            if (!ParseDirectRegister(name, &write.address, &error) ||
                !CheckDirectRegisterValue(write.address, text, &write.word, &error)) {
                PrintError(error + "; nothing set");
                return kExitFailure;
            }
            writes.push_back(write);
            continue;
        }
        write.feature = session.Find(name);
        if (!write.feature) return kExitFailure;  // named by Find; nothing written
        if (!CheckValueText(write.feature, text, &error)) {
            PrintError(SafeText(error) + "; nothing set");
            return kExitFailure;
        }
        writes.push_back(write);
    }
    for (size_t i = 0; i < writes.size(); ++i) {
        const Write& write = writes[i];
        const Feature feature = write.feature;
        const std::string name = write.name();
        std::string error, value;
        uint32_t word = 0;
        const bool written = feature ? SetFeature(feature, write.text, &error)
                                     : WriteDirectRegister(session.device(), write.address, write.word, &error);
        if (!written) {
            std::string skipped;
            for (size_t j = i + 1; j < writes.size(); ++j) skipped += (skipped.empty() ? "" : ", ") + writes[j].name();
            PrintError(SafeText(error) + (skipped.empty() ? "" : "; not set: " + SafeText(skipped)));
            return kExitFailure;
        }
        if (!feature) {
            if (!ReadDirectRegister(session.device(), write.address, true, &word, &error)) {
                PrintError(SafeText(error));
                return kExitFailure;
            }
            printf("%s = %s\n", name.c_str(), FormatInteger(word, step.Has(Opt::kHex)).c_str());
        } else if (IsWriteOnly(feature)) {
            printf("%s set (write-only)\n", SafeText(name).c_str());
        } else if (ReadBack(session.device(), feature, step.Has(Opt::kHex), &value, &error)) {
            printf("%s = %s\n", SafeText(name).c_str(), SafeText(value).c_str());
        } else {
            PrintError(SafeText(error));
            return kExitFailure;
        }
    }
    return kExitOk;
}

int StepExecute(FeatureSession& session, const Invocation& step) {
    if (step.args.size() != 1) return step.Usage("execute needs one COMMAND");
    const Feature feature = session.Find(step.args[0]);
    if (!feature) return kExitFailure;
    const CommandRun run = ExecuteCommand(session.device(), feature);
    if (!run.ok) {
        PrintError(zelvar::common::SafeText(run.error));
        return kExitFailure;
    }
    const std::string name = zelvar::common::SafeText(feature.name());
    if (run.polls == 0) {
        printf("%s executed\n", name.c_str());
    } else {
        printf("%s done (%d %s)\n", name.c_str(), run.polls, run.polls == 1 ? "poll" : "polls");
    }
    return kExitOk;
}

}  // namespace zelvar::clp
