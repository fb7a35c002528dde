// The camera's description as every command gets it, in one flow: the XML
// ID; the cache's entry for it once the camera's source is read and matches
// the entry's (description_cache_check.h); else the download, at a raised
// link rate when asked, into a buffer the source sizes (no separate size
// query), made again when a noisy line spoiled it; then the entry stored.
// Prints nothing: what happens on the way reaches the observer as facts,
// what failed the Status.
#ifndef ZELVAR_HOST_OBTAIN_DESCRIPTION_H
#define ZELVAR_HOST_OBTAIN_DESCRIPTION_H

#include <stdint.h>

#include <functional>
#include <string>

#include "zelvar/host/description_cache_check.h"
#include "zelvar/host/link_rate_owner.h"
#include "zelvar/host/session.h"
#include "zelvar/host/status.h"

namespace zelvar::host {

// A download that failed in a way another try may mend, about to be made again.
struct DescriptionRetry {
    uint32_t attempt = 0;   // the try that failed, from 1
    uint32_t attempts = 0;  // the tries there may be in all
    Status failed;          // why it failed
    // What became of camera and port before the next try
    // ("; camera and port still at 9600 bit/s"), as LinkRateOwner::PutBack gives it.
    std::string putBack;
};

// What the flow tells on its way; each may be left empty.
struct DescriptionObserver {
    std::function<void(const std::string& xmlId)> xmlId;  // the camera's first XML ID, read
    // clpGetXMLIDs failed with code: the description is downloaded, the cache neither read nor filled.
    std::function<void(int32_t code)> xmlIdsFailed;
    // The cached description is used: it matched the camera's source, which cost this to read.
    std::function<void(const std::string& xmlId, const SourceCost& cost)> cacheUsed;
    // Why an entry was not used, or a download not stored (the entry's and the source's facts in words).
    std::function<void(const std::string& text)> cacheWarning;
    // During each try: the bytes read so far and the best estimate of the
    // total (0 while unknown); then, once per try, whether it completed.
    std::function<void(uint64_t done, uint64_t total)> progress;
    std::function<void(bool completed)> downloadEnded;
    std::function<void(const DescriptionRetry& retry)> retrying;
    std::function<void(const std::string& xmlId)> stored;  // the download is in the cache now
};

struct DescriptionRequest {
    bool noCache = false;  // neither read nor fill the description cache
    // Whether a text may be given from the cache and kept in it (null: any).
    // An entry it refuses is removed and the description downloaded.
    std::function<bool(const std::string& text)> usable;
    // ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE for the transfer ("max" or a baud
    // code), the driver putting the rate back after it; empty: at the camera's rate.
    std::string raiseTo;
    // Tries after one that failed as a byte lost or damaged on the line
    // fails (WorthRetrying); each from the rate the command found, which
    // rateOwner puts back first. Without rateOwner, no try is made again.
    uint32_t retries = 0;
    LinkRateOwner* rateOwner = nullptr;
    DescriptionObserver observer;
};

struct ObtainedDescription {
    std::string xmlId;        // empty: none (an unsupported camera, or clpGetXMLIDs failed)
    std::string text;         // as the driver delivered it, or the cached copy of that
    bool fromCache = false;
    SourceCost checkCost;     // reading the camera's source, for the cache's check
    bool stored = false;      // the download went into the cache
    uint32_t tries = 0;       // downloads made
    uint64_t wireBytes = 0;   // what the transfers read on the port, every try's
    double seconds = 0;       // the tries, from the first one's start to the last one's end
    bool transferStarted = false;  // a transfer began: the rate may have moved
    // A raised transfer that failed or was interrupted: the camera may be
    // left at the raised rate, for the rate's owner to put back.
    bool rateMayHaveMoved = false;
};

// The description for the connected camera (session started and connected).
// Failed with the last try's failure; Interrupted once the user interrupted,
// at the next frame. The cache applies as CacheApplies says for the
// session's port.
Status ObtainDescription(Session& session, const DescriptionRequest& request, ObtainedDescription* result);

}  // namespace zelvar::host

#endif
