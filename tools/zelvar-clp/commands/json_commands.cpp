#include "json_commands.h"

#include <stdio.h>

#include "console.h"
#include "result_text.h"
#include "json.h"
#include "session.h"

namespace zclp {

namespace {

int Print(const JsonWriter& json) {
    printf("%s\n", json.text().c_str());
    return kExitOk;
}

}  // namespace

int ProbeJson(const Options& options, const Invocation& invocation) {
    if (!invocation.args.empty()) return invocation.Usage("probe takes no arguments");
    Session session(options);
    const int status = session.Start(true, false);
    if (status != kExitOk) return status;
    TapPort& port = session.port();
    uint32_t rates = 0;
    const bool haveRates = port.inner().GetSupportedBaudRates(&rates) == 0;
    JsonWriter json;
    json.BeginObject().Key("deviceId").String(session.deviceId()).Key("cookie").Unsigned(session.cookie());
    json.Key("rate").Unsigned(BitsPerSecondOf(port.rate())).Key("port").String(port.inner().Name());
    json.Key("portRates").BeginArray();
    for (uint32_t bit = 1; haveRates && bit <= 0x80; bit <<= 1) {
        if ((rates & bit) != 0) json.Unsigned(BitsPerSecondOf(bit));
    }
    return Print(json.EndArray().EndObject());
}

int XmlIdsJson(const Options& options, const Invocation& invocation) {
    if (!invocation.args.empty()) return invocation.Usage("xmlids takes no arguments");
    Session session(options);
    const int status = session.Start(true, true);
    if (status != kExitOk) return status;
    std::vector<std::string> ids;
    const int32_t result = session.GetXmlIds(&ids);
    if (result != 0) return session.Fail("clpGetXMLIDs", result);
    JsonWriter json;
    json.BeginObject().Key("xmlIds").BeginArray();
    for (const std::string& id : ids) json.String(id);
    return Print(json.EndArray().EndObject());
}

int InfoJson(const Options& options, const Invocation& invocation) {
    if (!invocation.args.empty()) return invocation.Usage("info takes no arguments");
    Session session(options);
    const int status = session.LoadDriver();
    if (status != kExitOk) return status;
    JsonWriter json;
    json.BeginObject().Key("library").String(session.location().path).Key("found").String(session.location().how);
    json.Key("clprotocolVersion").BeginObject().Key("major").Unsigned(session.versionMajor());
    json.Key("minor").Unsigned(session.versionMinor()).EndObject();
    json.Key("parameters").BeginArray();
    for (uint32_t id : session.supportedParams()) json.Integer(static_cast<int32_t>(id));
    json.EndArray().Key("deviceIdTemplates").BeginArray();
    for (const std::string& text : session.templates()) json.String(text);
    return Print(json.EndArray().EndObject());
}

int ErrorsJson(const Options& options, const Invocation& invocation) {
    if (invocation.args.size() > 1) return invocation.Usage("errors takes at most one code");
    int32_t code = 0;
    if (!invocation.args.empty() && !ParseResultCode(invocation.args[0], &code)) {
        return invocation.Usage("'" + invocation.args[0] + "' is not a result code");
    }
    Session session(options);
    const int status = session.LoadDriver();
    if (status != kExitOk) return status;
    JsonWriter json;
    json.BeginObject().Key("errors").BeginArray();
    std::string text;
    bool found = false;
    auto add = [&](int32_t value) {
        if (!DriverErrorText(session.api(), value, &text)) return;
        json.BeginObject().Key("code").Integer(value).Key("text").String(text).EndObject();
        found = true;
    };
    if (!invocation.args.empty()) {
        add(code);
    } else {
        for (const auto& range : kDriverCodeRanges) {
            for (int32_t value = range[0]; value >= range[1]; --value) add(value);
        }
    }
    Print(json.EndArray().EndObject());
    return found ? kExitOk : kExitFailure;
}

}  // namespace zclp
