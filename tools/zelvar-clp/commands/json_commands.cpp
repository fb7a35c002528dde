/*
 * Each command here checks its arguments, builds a Session from the options, brings it up as far
 * as it needs, then fills one document and prints it as a single line. Info and errors only load
 * the driver, while probe and xmlids go through Session::Start. A failure on the way returns its
 * status before any document is printed. Errors alone can print its document and still return a
 * failure.
 */
#include "json_commands.h"

#include <stdio.h>

#include "console.h"
#include "result_text.h"
#include "json_output.h"
#include "session.h"
#include "session_setup.h"

namespace zclp {

namespace {

int Print(const zelvar_tools::JsonDocument& json) {
    zelvar_tools::PrintJsonLine(json);
    return kExitOk;
}

}  // namespace

int ProbeJson(const Options& options, const Invocation& invocation) {
    if (!invocation.args.empty()) return invocation.Usage("probe takes no arguments");
    Session session(SettingsFor(options));
    const int status = ReportStatus(session.Start(true, false));
    if (status != kExitOk) return status;
    TapPort& port = session.port();
    uint32_t rates = 0;
    const bool haveRates = port.inner().GetSupportedBaudRates(&rates) == 0;
    zelvar_tools::JsonDocument json;
    json["deviceId"] = session.deviceId();
    json["cookie"] = session.cookie();
    json["rate"] = BitsPerSecondOf(port.rate());
    json["port"] = port.inner().Name();
    json["portRates"] = zelvar_tools::JsonDocument::array();
    // Tests the eight bits from 0x01 to 0x80, lowest first: a mask of 0x05 adds the rates of bits
    // 0x01 and 0x04. If the port could not tell its rates, the array stays empty.
    for (uint32_t bit = 1; haveRates && bit <= 0x80; bit <<= 1) {
        if ((rates & bit) != 0) json["portRates"].push_back(BitsPerSecondOf(bit));
    }
    return Print(json);
}

int XmlIdsJson(const Options& options, const Invocation& invocation) {
    if (!invocation.args.empty()) return invocation.Usage("xmlids takes no arguments");
    Session session(SettingsFor(options));
    const int status = ReportStatus(session.Start(true, true));
    if (status != kExitOk) return status;
    std::vector<std::string> ids;
    const int32_t result = session.GetXmlIds(&ids);
    if (result != 0) return ReportFailure(session, "clpGetXMLIDs", result);
    zelvar_tools::JsonDocument json;
    json["xmlIds"] = ids;
    return Print(json);
}

int InfoJson(const Options& options, const Invocation& invocation) {
    if (!invocation.args.empty()) return invocation.Usage("info takes no arguments");
    Session session(SettingsFor(options));
    const int status = ReportStatus(session.LoadDriver());
    if (status != kExitOk) return status;
    zelvar_tools::JsonDocument json;
    json["library"] = session.location().path;
    json["found"] = session.location().how;
    json["clprotocolVersion"]["major"] = session.versionMajor();
    json["clprotocolVersion"]["minor"] = session.versionMinor();
    json["parameters"] = zelvar_tools::JsonDocument::array();
    // The cast shows the ids as signed numbers, so 0xFFFFFFFF would be listed as -1.
    for (uint32_t id : session.supportedParams()) json["parameters"].push_back(static_cast<int32_t>(id));
    json["deviceIdTemplates"] = session.templates();
    return Print(json);
}

int ErrorsJson(const Options& options, const Invocation& invocation) {
    if (invocation.args.size() > 1) return invocation.Usage("errors takes at most one code");
    int32_t code = 0;
    // The code is parsed before the session exists, so a malformed one is refused without loading
    // the driver.
    if (!invocation.args.empty() && !ParseResultCode(invocation.args[0], &code)) {
        return invocation.Usage("'" + invocation.args[0] + "' is not a result code");
    }
    Session session(SettingsFor(options));
    const int status = ReportStatus(session.LoadDriver());
    if (status != kExitOk) return status;
    zelvar_tools::JsonDocument json;
    json["errors"] = zelvar_tools::JsonDocument::array();
    std::string text;
    bool found = false;
    // Adds a code only when the driver has a text for it; codes without one are skipped and leave
    // found unchanged.
    auto add = [&](int32_t value) {
        if (!DriverErrorText(session.api(), value, &text)) return;
        json["errors"].push_back({{"code", value}, {"text", text}});
        found = true;
    };
    if (!invocation.args.empty()) {
        add(code);
    } else {
        for (const auto& range : kDriverCodeRanges) {
            // Counts down with both ends included, so a range must hold its higher code first:
            // {-1, -3} visits -1, -2 and -3.
            for (int32_t value = range[0]; value >= range[1]; --value) add(value);
        }
    }
    Print(json);
    // With no text found the document still goes out with an empty "errors" array, and only the
    // exit status tells the failure.
    return found ? kExitOk : kExitFailure;
}

}  // namespace zclp
