#include "zelvar/host/obtain_description.h"

#include <chrono>
#include <vector>

#include "zelvar/host/description_cache.h"
#include "zelvar/host/description_download.h"
#include "zelvar/host/interruption.h"

namespace zelvar::host {

namespace {

// The driver appends its name mark to the file it delivers: room for it.
constexpr uint32_t kDeliveredSlack = 4096;

// The source gives the transfer its buffer, so that no separate size query
// is made, and its progress total from the start.
void SizeFromSource(const DescriptionSource& source, DownloadRequest* download) {
    const uint64_t unpacked = source.zip ? source.uncompressedSize : source.length;
    if (unpacked > 0 && unpacked < UINT32_MAX - kDeliveredSlack - 1) {
        download->bufferGuess = static_cast<uint32_t>(unpacked) + kDeliveredSlack + 1;
    }
    download->fileBytes = source.length;
}

bool Interrupted() { return InterruptStatus() != 0; }

}  // namespace

Status ObtainDescription(Session& session, const DescriptionRequest& request, ObtainedDescription* result) {
    *result = ObtainedDescription();
    const DescriptionObserver& observer = request.observer;
    if (session.supported()) {
        const Result<std::vector<std::string>> ids = session.GetXmlIds();
        if (ids.ok() && !ids->empty()) result->xmlId = ids->front();
        if (Interrupted()) return Status::Interrupted("interrupted");
        if (!result->xmlId.empty() && observer.xmlId) observer.xmlId(result->xmlId);
        if (!ids.ok() && observer.xmlIdsFailed) observer.xmlIdsFailed(ids.status().code);
    }
    const std::string& xmlId = result->xmlId;
    const SessionSettings& settings = session.settings();
    const bool useCache = CacheApplies(request.noCache, settings.port, settings.sim.camera) && !xmlId.empty();

    // The entry is used only once the camera's source is read and matches it.
    CacheLookup lookup;
    if (useCache) {
        const Status looked =
            LookUpCachedDescription(session, xmlId, request.usable, observer.cacheWarning, &result->text, &lookup);
        result->checkCost = lookup.cost;
        if (!looked.ok()) return looked;
        if (lookup.used) {
            result->fromCache = true;
            if (observer.cacheUsed) observer.cacheUsed(xmlId, lookup.cost);
            return Status::Ok();
        }
    }
    // The source, which the cache needs to store the entry, sizes the
    // download: three short frames where the size query takes two long ones.
    // Not for a camera the driver does not support: it is asked nothing more
    // than the download.
    if (!lookup.sourceRead && session.supported()) {
        const Status read = ReadDescriptionSource(session, &lookup.source, &lookup.cost);
        result->checkCost = lookup.cost;
        if (Interrupted()) return Status::Interrupted("interrupted");
        lookup.sourceRead = read.ok();
    }

    DownloadRequest download;
    download.xmlId = xmlId;
    download.raiseTo = request.raiseTo;
    download.progress = observer.progress;
    if (lookup.sourceRead) SizeFromSource(lookup.source, &download);
    // One record for every try: the bytes on the wire add up, and a transfer
    // once started may have moved the rate.
    DownloadedDescription downloaded;
    Status status;
    const auto started = std::chrono::steady_clock::now();
    for (uint32_t attempt = 0;; ++attempt) {
        status = DownloadDescription(session, download, &downloaded);
        ++result->tries;
        if (observer.downloadEnded) observer.downloadEnded(status.ok() && !Interrupted());
        if (attempt == request.retries || request.rateOwner == nullptr || Interrupted() || !WorthRetrying(status)) {
            break;
        }
        // A try that a noisy line spoiled is made again, from the rate the command found.
        LinkRateOwner& owner = *request.rateOwner;
        DescriptionRetry retry;
        retry.attempt = attempt + 1;
        retry.attempts = request.retries + 1;
        retry.failed = status;
        retry.putBack = owner.PutBack(session.port().rate() != owner.rateBefore() ||
                                      status.code == CLP_ERR_BAUD_SYNC_FAILED);
        if (observer.retrying) observer.retrying(retry);
        if (Interrupted()) break;
    }
    result->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result->wireBytes = downloaded.wireBytes;
    result->transferStarted = downloaded.transferStarted;
    // The driver puts the rate back after a raised transfer; one that failed
    // or was cut short may have left the camera raised.
    result->rateMayHaveMoved = downloaded.transferStarted && !request.raiseTo.empty() && (!status.ok() || Interrupted());
    if (Interrupted()) return Status::Interrupted(status.ok() ? "interrupted" : status.text);
    if (!status.ok()) return status;
    result->text = std::move(downloaded.text);

    if (useCache && (!request.usable || request.usable(result->text))) {
        const Status cached =
            CacheDownloadedDescription(session, xmlId, result->text, &lookup, observer.cacheWarning, &result->stored);
        result->checkCost = lookup.cost;
        if (!cached.ok()) return cached;
        if (result->stored && observer.stored) observer.stored(xmlId);
    }
    return Status::Ok();
}

}  // namespace zelvar::host
