// The description cache as a session uses it: a cached description is used
// only while it still matches what the camera offers. Each entry keeps the
// source of the file it came from (description_source.h); before the entry
// is used, the camera's source is read with a few register reads through the
// driver's clpReadRegister and compared. A mismatch, a source that cannot be
// read, or an entry written without a source (by an older version) means a
// fresh download, which replaces the entry. A download is cached only when
// it is the file the camera's source names (a ZIP entry's size and CRC-32, a
// plain file's length and first bytes), so a camera cannot store text under
// a source it does not deliver.
#ifndef ZELVAR_HOST_DESCRIPTION_CACHE_CHECK_H
#define ZELVAR_HOST_DESCRIPTION_CACHE_CHECK_H

#include <stdint.h>

#include <functional>
#include <string>

#include "zelvar/host/description_source.h"
#include "zelvar/host/session.h"
#include "zelvar/host/status.h"

namespace zelvar::host {

// What reading the source cost: register reads (frames of up to 255 bytes)
// and the bytes the port moved.
struct SourceCost {
    uint32_t frames = 0;
    uint64_t bytesWritten = 0;
    uint64_t bytesRead = 0;
};

// The camera's source: the manifest's first 16 bytes, the first URL slot's
// first 64 bytes (the rest of its 255 only when the URL runs on; the second
// slot, 0x200 further on, when the first is not local), the file's first 30
// bytes. Three frames for the usual camera. Failed with the reason;
// Interrupted once the user interrupted, at the next frame.
Status ReadDescriptionSource(Session& session, DescriptionSource* source, SourceCost* cost);

struct CacheLookup {
    bool used = false;        // the text is the cached description, and it matches the camera's
    bool sourceRead = false;  // source is the camera's, read for the check
    DescriptionSource source;
    SourceCost cost;
};

using TextEvent = std::function<void(const std::string&)>;

// The cached description of xmlId, when the cache has one that is sound,
// usable (null: any) and matches the camera's source; otherwise
// lookup->used is false, and warning has heard why when there was an entry.
// A damaged or unusable entry is removed. Interrupted when an interruption
// stopped the check.
Status LookUpCachedDescription(Session& session, const std::string& xmlId,
                               const std::function<bool(const std::string&)>& usable, const TextEvent& warning,
                               std::string* text, CacheLookup* lookup);

// Stores a downloaded text for xmlId with the camera's source (read now when
// the lookup did not), replacing the entry; *stored says whether it did, and
// warning hears why not. Interrupted when an interruption stopped the read.
Status CacheDownloadedDescription(Session& session, const std::string& xmlId, const std::string& text,
                                  CacheLookup* lookup, const TextEvent& warning, bool* stored);

// "3 frames, 27 bytes written, 137 read"
std::string DescribeCost(const SourceCost& cost);

}  // namespace zelvar::host

#endif
