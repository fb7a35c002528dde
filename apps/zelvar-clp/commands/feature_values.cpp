// get, set and execute: one feature's value read, written, or its command run.
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "feature_commands.h"
#include "feature_session.h"
#include "zelvar/common/json_output.h"
#include "zelvar/common/safe_text.h"
#include "zelvar/host/feature_json.h"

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

// get R[ADDRESS]: one line, or one JSON entry in features; false when it
// failed (reported, unless the evaluator ended).
bool GetDirectRegister(FeatureSession& session, const std::string& name, bool hex, JsonDocument* features) {
    uint64_t address = 0;
    std::string error;
    const Result<uint32_t> value = ParseDirectRegister(name, &address, &error)
                                       ? session.evaluator().ReadRegister(address, false)
                                       : Result<uint32_t>(Status::Failed(error));
    if (session.ended()) return false;
    if (features != nullptr) features->push_back(DirectRegisterJson(name, address, value));
    if (!value.ok()) {
        PrintError(SafeText(value.status().text));
        return false;
    }
    if (features == nullptr) PrintLine(DirectRegisterName(address) + " = " + FormatInteger(*value, hex) + "\n");
    return true;
}

}  // namespace

int StepGet(FeatureSession& session, const Invocation& step) {
    const Options& options = session.options();
    if (step.args.empty()) return step.Usage("get needs at least one FEATURE");
    Evaluator& evaluator = session.evaluator();
    int status = kExitOk;
    JsonDocument json;
    json["features"] = JsonDocument::array();
    ValueFormat format;
    format.hex = step.Has(Opt::kHex);
    const bool withRange = step.Has(Opt::kRange);
    for (const std::string& name : step.args) {
        if (IsDirectRegisterName(name)) {
            if (!GetDirectRegister(session, name, format.hex, options.json ? &json["features"] : nullptr)) {
                status = kExitFailure;
            }
            if (session.ended()) return kExitFailure;
            continue;
        }
        std::string type;
        if (!session.Find(name, &type)) {
            if (session.ended()) return kExitFailure;
            status = kExitFailure;
            if (options.json) {
                const Result<std::string> missing(Status::Failed(MissingFeatureText(session.device(), name)));
                json["features"].push_back(FeatureJson(name, missing, Status::Ok(), FeatureValue(), nullptr));
            }
            continue;
        }
        Status read;
        FeatureValue value;
        std::string text;
        if (options.json) {
            read = evaluator.Value(name, &value);
        } else {
            const Result<std::string> answer = evaluator.ValueText(name, format);
            read = answer.status();
            if (answer.ok()) text = *answer;
        }
        const Result<FeatureRange> range =
            read.ok() && withRange ? evaluator.Range(name) : Result<FeatureRange>(FeatureRange());
        if (session.ended()) return kExitFailure;
        if (options.json) {
            json["features"].push_back(
                FeatureJson(name, Result<std::string>(type), read, value, withRange ? &range : nullptr));
        }
        if (!read.ok() || !range.ok()) {
            PrintError(SafeText(!read.ok() ? read.text : range.status().text));
            status = kExitFailure;
        } else if (!options.json) {
            PrintLine(SafeText(name) + " = " + SafeText(text) + RangeText(*range, format.hex) + "\n");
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
    Evaluator& evaluator = session.evaluator();
    // Every name and value is checked before the first write: a value not of
    // its feature's type writes nothing. Range and lock are the write's to
    // tell, as an earlier value may change them.
    struct Write {
        bool direct = false;    // R[ADDRESS]
        std::string name;       // as printed
        uint64_t address = 0;   // R[ADDRESS]
        uint32_t word = 0;
        std::string text;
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
            write.direct = true;
            write.name = DirectRegisterName(write.address);
            writes.push_back(write);
            continue;
        }
        if (!session.Find(name)) return kExitFailure;  // named by Find; nothing written
        const Status checked = evaluator.CheckValue(name, text);
        if (session.ended()) return kExitFailure;
        if (!checked.ok()) {
            PrintError(SafeText(checked.text) + "; nothing set");
            return kExitFailure;
        }
        write.name = name;
        writes.push_back(write);
    }
    const bool hex = step.Has(Opt::kHex);
    for (size_t i = 0; i < writes.size(); ++i) {
        const Write& write = writes[i];
        const Status written = write.direct ? evaluator.WriteRegister(write.address, write.word)
                                            : evaluator.Set(write.name, write.text);
        if (session.ended()) return kExitFailure;
        if (!written.ok()) {
            std::string skipped;
            for (size_t j = i + 1; j < writes.size(); ++j) skipped += (skipped.empty() ? "" : ", ") + writes[j].name;
            PrintError(SafeText(written.text) + (skipped.empty() ? "" : "; not set: " + SafeText(skipped)));
            return kExitFailure;
        }
        if (write.direct) {
            const Result<uint32_t> word = evaluator.ReadRegister(write.address, true);
            if (session.ended()) return kExitFailure;
            if (!word.ok()) {
                PrintError(SafeText(word.status().text));
                return kExitFailure;
            }
            PrintLine(write.name + " = " + FormatInteger(*word, hex) + "\n");
            continue;
        }
        const Result<bool> writeOnly = evaluator.WriteOnly(write.name);
        if (session.ended()) return kExitFailure;
        if (writeOnly.ok() && *writeOnly) {
            PrintLine(SafeText(write.name) + " set (write-only)\n");
            continue;
        }
        const Result<std::string> value = evaluator.ReadBack(write.name, hex);
        if (session.ended()) return kExitFailure;
        if (!value.ok()) {
            PrintError(SafeText(value.status().text));
            return kExitFailure;
        }
        PrintLine(SafeText(write.name) + " = " + SafeText(*value) + "\n");
    }
    return kExitOk;
}

int StepExecute(FeatureSession& session, const Invocation& step) {
    if (step.args.size() != 1) return step.Usage("execute needs one COMMAND");
    const std::string& command = step.args[0];
    if (!session.Find(command)) return kExitFailure;
    const Result<CommandRun> run = session.evaluator().Execute(command);
    if (session.ended()) return kExitFailure;
    if (!run.ok() || !run->ok) {
        PrintError(zelvar::common::SafeText(run.ok() ? run->error : run.status().text));
        return kExitFailure;
    }
    const std::string name = zelvar::common::SafeText(command);
    if (run->polls == 0) {
        PrintLine(name + " executed\n");
    } else {
        PrintLine(name + " done (" + std::to_string(run->polls) + (run->polls == 1 ? " poll" : " polls") + ")\n");
    }
    return kExitOk;
}

}  // namespace zelvar::clp
