// xml: the camera's description, downloaded (at a raised rate when asked)
// or from the description cache, to a file or standard output.
#include <stdio.h>

#include "zelvar/host/link_rate_owner.h"
#include "zelvar/host/obtain_description.h"
#include "zelvar/host/output_file.h"
#include "command_support.h"
#include "commands.h"
#include "console.h"
#include "zelvar/host/interruption.h"
#include "zelvar/host/session.h"
#include "session_setup.h"
#include "zelvar/common/safe_text.h"
#include "zelvar/common/numbers.h"

#include "clp_namespace.h"

namespace zelvar::clp {

namespace {

std::string LinkSummary(uint32_t before, uint32_t fastest, uint32_t after) {
    if (fastest == before && after == before) return RateText(before) + " bit/s";
    return RateText(before) + " -> " + RateText(fastest) + " -> " + RateText(after) + " bit/s";
}

}  // namespace

int RunXml(const Options& options, const Invocation& invocation) {
    // --max-baud [CODE]: the code handed to the driver ("max": the fastest
    // rate camera and port share) and the rate asked for (0: the fastest).
    const bool maxBaud = invocation.Has("--max-baud");
    std::string maxBaudValue = "max";
    uint32_t maxBaudLinkBit = 0;
    if (!invocation.Value("--max-baud").empty()) ParseMaxBaud(invocation.Value("--max-baud"), &maxBaudValue, &maxBaudLinkBit);
    uint32_t retries = kDefaultDownloadRetries;
    if (invocation.Has("--retries")) zelvar::common::ParseUnsigned32(invocation.Value("--retries"), &retries);
    if (!invocation.args.empty()) {
        return invocation.Usage("xml takes no arguments ('" + invocation.args[0] + "' is one)");
    }
    Output output;
    std::string error;
    const std::string outputPath = invocation.Has("--output") ? invocation.Value("--output") : std::string("-");
    if (!output.Open(outputPath, &error)) {
        PrintError(error);
        return kExitFailure;
    }
    CommandSession use(options);
    const int status = use.Start(false, true);
    Session& session = use.session();
    if (status != kExitOk) {
        if (!output.FateAfterFailure().empty()) PrintNote("zelvar-clp: " + output.FateAfterFailure());
        return status;
    }
    TapPort& port = session.port();
    LinkRateOwner owner(session);
    const uint32_t rateBefore = owner.rateBefore();

    // One flow with the feature commands: the XML ID, the cache's entry
    // once checked against the camera, else the download (with its tries)
    // and the entry stored.
    DescriptionRequest request;
    request.noCache = options.noCache;
    if (maxBaud) request.raiseTo = maxBaudValue;
    request.retries = retries;
    request.rateOwner = &owner;
    DescriptionObserver& observer = request.observer;
    observer.xmlId = [](const std::string& id) { PrintStep("XML ID " + zelvar::common::SafeText(id)); };
    observer.xmlIdsFailed = [&](int32_t code) {
        PrintWarning("clpGetXMLIDs failed: " + session.Describe(code) + "; downloading the description anyway");
    };
    observer.cacheUsed = [](const std::string&, const SourceCost& cost) {
        PrintStep("the cached description checked against the camera: " + DescribeCost(cost));
    };
    observer.cacheWarning = [](const std::string& text) { PrintWarning(zelvar::common::SafeText(text)); };
    // The bar counts the bytes the port reads, one bar a try; its total shows once it is known.
    DownloadBar bar;
    observer.progress = [&](uint64_t done, uint64_t total) { bar.Progress(done, total); };
    observer.downloadEnded = [&](bool completed) { bar.Finish(completed); };
    observer.retrying = NoteRetry;
    ObtainedDescription obtained;
    const Status described = ObtainDescription(session, request, &obtained);
    const std::string& xmlId = obtained.xmlId;
    if (InterruptStatus() != 0) {
        return FinishInterrupted(owner, obtained.transferStarted && (maxBaud || port.rate() != rateBefore),
                                 output.FateAfterFailure());
    }
    if (!described.ok()) {
        const int failed = ReportStatus(described);
        if (!output.FateAfterFailure().empty()) PrintNote("zelvar-clp: " + output.FateAfterFailure());
        return failed;
    }

    std::string& text = obtained.text;
    if (obtained.fromCache) {
        const size_t cachedLength = text.size();
        if (output.toStdout() && !text.empty() && text.back() != '\n') text.push_back('\n');
        if (!output.Write(text.data(), text.size(), &error)) {
            PrintError(error);
            return kExitFailure;
        }
        PrintNote("zelvar-clp: " + zelvar::common::SafeText(session.deviceId()) + " on " + port.inner().Name() +
                  " | XML ID " + zelvar::common::SafeText(xmlId) + " | " +
                  std::to_string(cachedLength) + " bytes from the cache -> " + output.Name());
        return kExitOk;
    }
    // On a terminal or in a pipe the text ends with a newline; a file gets the bytes as delivered.
    if (output.toStdout() && !text.empty() && text.back() != '\n') text.push_back('\n');
    if (!output.Write(text.data(), text.size(), &error)) {
        PrintError(error);
        return kExitFailure;
    }
    char time[32];
    snprintf(time, sizeof(time), "%.2f s", obtained.seconds);
    std::string link = LinkSummary(rateBefore, port.fastestRate(), port.rate());
    if (maxBaudLinkBit != 0 && port.fastestRate() < maxBaudLinkBit) {
        uint32_t portRates = 0;
        const bool portRuns = port.inner().GetSupportedBaudRates(&portRates) == 0 &&
                              (portRates & maxBaudLinkBit) != 0;
        link += " (" + RateText(maxBaudLinkBit) + " asked for: capped by the " +
                (portRuns ? "camera" : "port") + ")";
    }
    PrintNote("zelvar-clp: " +
              (session.supported() ? zelvar::common::SafeText(session.deviceId()) : std::string("unsupported camera")) +
              " on " + port.inner().Name() + " | XML ID " +
              (xmlId.empty() ? std::string("none") : zelvar::common::SafeText(xmlId)) + " | " +
              std::to_string(text.size()) + " bytes (" + std::to_string(obtained.wireBytes) +
              " on the wire) -> " + output.Name() + " | " + link + " | " + time);
    return kExitOk;
}

}  // namespace zelvar::clp
