// probe and xmlids: who the camera is, as a host finds it.
#include <stdio.h>

#include "zelvar/common/json_output.h"
#include "zelvar/host/result_text.h"
#include "command_support.h"
#include "commands.h"
#include "console.h"
#include "zelvar/host/interruption.h"
#include "zelvar/host/session.h"
#include "session_setup.h"
#include "zelvar/common/safe_text.h"

#include "clp_namespace.h"

namespace zelvar::clp {

int RunProbe(const Options& options, const Invocation& invocation) {
    if (!invocation.args.empty()) return invocation.Usage("probe takes no arguments");
    CommandSession use(options);
    const int status = use.Start(true, false);
    Session& session = use.session();
    // Start's status decides before anything is asked of the session; the line above only binds a
    // reference.
    if (status != kExitOk) return status;
    TapPort& port = session.port();
    uint32_t rates = 0;
    // A port that cannot tell its rates does not fail the probe: portRates then stays an empty
    // array in the JSON form, and the text form drops the bracketed list.
    const bool haveRates = port.inner().GetSupportedBaudRates(&rates) == 0;
    if (options.json) {
        zelvar::common::JsonDocument json;
        json["deviceId"] = session.deviceId();
        json["cookie"] = session.cookie();
        json["rate"] = BitsPerSecondOf(port.rate());
        json["port"] = port.inner().Name();
        json["portRates"] = zelvar::common::JsonDocument::array();
        // Walks the eight bits 0x01 to 0x80, lowest first, and converts each one that is set. With
        // rates at 0x05, bits 0x01 and 0x04 pass the test and the array gets two entries.
        for (uint32_t bit = 1; haveRates && bit <= 0x80; bit <<= 1) {
            if ((rates & bit) != 0) json["portRates"].push_back(BitsPerSecondOf(bit));
        }
        zelvar::common::PrintJsonLine(json);
        return kExitOk;
    }
    printf("device ID:  %s\n", zelvar::common::SafeText(session.deviceId()).c_str());
    printf("cookie:     %s\n", Hex(session.cookie()).c_str());
    printf("link:       %s bit/s\n", RateText(port.rate()).c_str());
    // The temporary string behind c_str() lives until the whole printf statement ends. Keeping
    // that pointer in a variable first would leave it dangling.
    printf("port:       %s%s\n", port.inner().Name().c_str(),
           haveRates ? (" (" + DescribeRates(rates) + ")").c_str() : "");
    return kExitOk;
}

int RunXmlIds(const Options& options, const Invocation& invocation) {
    if (!invocation.args.empty()) return invocation.Usage("xmlids takes no arguments");
    CommandSession use(options);
    const int status = use.Start(true, true);
    Session& session = use.session();
    if (status != kExitOk) return status;
    const Result<std::vector<std::string>> ids = session.GetXmlIds();
    // Both output forms below dereference ids, which needs this check first.
    if (!ids.ok()) return ReportStatus(ids.status());
    if (options.json) {
        zelvar::common::JsonDocument json;
        json["xmlIds"] = *ids;
        zelvar::common::PrintJsonLine(json);
        return kExitOk;
    }
    // An empty list prints nothing and still gives kExitOk.
    for (const std::string& id : *ids) printf("%s\n", zelvar::common::SafeText(id).c_str());
    return kExitOk;
}

}  // namespace zelvar::clp
