// xml: the camera's description, downloaded (at a raised rate when asked)
// or from the description cache, to a file or standard output.
#include <stdio.h>

#include <chrono>

#include "zelvar/host/description_cache.h"
#include "zelvar/host/description_cache_check.h"
#include "zelvar/host/description_download.h"
#include "zelvar/host/link_rate_owner.h"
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
    uint32_t retries = kDefaultXmlRetries;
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

    std::string xmlId;
    if (session.supported()) {
        const Result<std::vector<std::string>> ids = session.GetXmlIds();
        if (ids.ok() && !ids->empty()) {
            xmlId = ids->front();
            PrintStep("XML ID " + zelvar::common::SafeText(xmlId));
        } else if (!ids.ok() && InterruptStatus() == 0) {
            PrintWarning("clpGetXMLIDs failed: " + session.Describe(ids.status().code) +
                         "; downloading the description anyway");
        }
    }

    // A description kept from an earlier download of this XML ID, used once
    // the camera's source is read and matches the entry's.
    std::string cached;
    const bool useCache = CacheApplies(options.noCache, options.port, options.sim.camera) && !xmlId.empty();
    const TextEvent warn = [](const std::string& text) { PrintWarning(zelvar::common::SafeText(text)); };
    CacheLookup lookup;
    if (useCache) {
        const Status looked = LookUpCachedDescription(session, xmlId, nullptr, warn, &cached, &lookup);
        if (looked.outcome == Status::Outcome::kInterrupted) {
            return FinishInterrupted(owner, false, output.FateAfterFailure());
        }
    }
    if (lookup.used) {
        PrintStep("the cached description checked against the camera: " + DescribeCost(lookup.cost));
        const size_t cachedLength = cached.size();
        if (output.toStdout() && !cached.empty() && cached.back() != '\n') cached.push_back('\n');
        if (!output.Write(cached.data(), cached.size(), &error)) {
            PrintError(error);
            return kExitFailure;
        }
        PrintNote("zelvar-clp: " + zelvar::common::SafeText(session.deviceId()) + " on " + port.inner().Name() +
                  " | XML ID " + zelvar::common::SafeText(xmlId) + " | " +
                  std::to_string(cachedLength) + " bytes from the cache -> " + output.Name());
        return kExitOk;
    }

    // The bar counts the bytes the port reads; its total shows once it is known.
    DownloadRequest request;
    request.xmlId = xmlId;
    if (maxBaud) request.raiseTo = maxBaudValue;
    DownloadedDescription download;
    Status downloaded;
    const auto started = std::chrono::steady_clock::now();
    // A try that a noisy line spoiled is made again, from the rate the command found.
    for (uint32_t attempt = 0;; ++attempt) {
        {
            DownloadBar bar;
            request.progress = [&](uint64_t done, uint64_t total) { bar.Progress(done, total); };
            downloaded = DownloadDescription(session, request, &download);
            bar.Finish(downloaded.ok() && InterruptStatus() == 0);
        }
        if (attempt == retries || InterruptStatus() != 0 || !WorthRetrying(downloaded)) break;
        const std::string link =
            owner.PutBack(port.rate() != rateBefore || downloaded.code == CLP_ERR_BAUD_SYNC_FAILED);
        if (Console().verbosity >= 1) {
            PrintNote("zelvar-clp: try " + std::to_string(attempt + 1) + " of " + std::to_string(retries + 1) +
                      ": " + downloaded.text + link + "; trying again");
        }
        if (InterruptStatus() != 0) break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (InterruptStatus() != 0) {
        return FinishInterrupted(owner, download.transferStarted && (maxBaud || port.rate() != rateBefore),
                                 output.FateAfterFailure());
    }
    if (!downloaded.ok()) {
        const int failed = ReportStatus(downloaded);
        if (!output.FateAfterFailure().empty()) PrintNote("zelvar-clp: " + output.FateAfterFailure());
        return failed;
    }

    std::string& text = download.text;
    if (useCache) {
        bool stored = false;
        const Status cached = CacheDownloadedDescription(session, xmlId, text, &lookup, warn, &stored);
        if (cached.outcome == Status::Outcome::kInterrupted) {
            return FinishInterrupted(owner, download.transferStarted && (maxBaud || port.rate() != rateBefore),
                                     output.FateAfterFailure());
        }
    }
    // On a terminal or in a pipe the text ends with a newline; a file gets the bytes as delivered.
    if (output.toStdout() && !text.empty() && text.back() != '\n') text.push_back('\n');
    if (!output.Write(text.data(), text.size(), &error)) {
        PrintError(error);
        return kExitFailure;
    }
    char time[32];
    snprintf(time, sizeof(time), "%.2f s", seconds);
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
              std::to_string(text.size()) + " bytes (" + std::to_string(download.wireBytes) +
              " on the wire) -> " + output.Name() + " | " + link + " | " + time);
    return kExitOk;
}

}  // namespace zelvar::clp
