// cache list|clear: the descriptions kept by XML ID.
#include <stdio.h>

#include "console.h"
#include "zelvar/host/description_cache.h"
#include "feature_commands.h"
#include "zelvar/common/safe_text.h"

#include "clp_namespace.h"

namespace zelvar::clp {

namespace {

// "in FOLDER", and why nothing is there when there is no folder.
std::string Where(const std::string& folder, bool exists, const char* preposition) {
    // With no folder the preposition goes unused and the text names the variables to set instead.
    // A folder that is known but absent keeps its path and gains the closing remark.
    if (folder.empty()) return "(no cache folder: set ZELVAR_CLP_CACHE, XDG_CACHE_HOME or HOME)";
    return std::string(preposition) + " " + folder + (exists ? "" : " (no such folder yet)");
}

}  // namespace

int RunCache(const Options&, const Invocation& invocation) {
    const std::vector<std::string>& args = invocation.args;
    // The size is tested first, so args[0] is read only when there is exactly one argument. Past
    // this line the word is list or clear, which is why clear needs no test of its own below.
    if (args.size() != 1 || (args[0] != "list" && args[0] != "clear")) return invocation.Usage("cache needs list or clear");
    std::string error;
    if (args[0] == "list") {
        CacheListing listing;
        if (!ListCachedDescriptions(&listing, &error)) {
            PrintError("cannot list the cache: " + error);
            return kExitFailure;
        }
        size_t kept = 0;  // the cache's own files
        for (const CacheEntry& entry : listing.entries) {
            // An entry that is not regular is still printed but left out of the total: three
            // entries, one of them not regular, give three lines and "2 descriptions".
            kept += entry.regular ? 1 : 0;
            // The XML ID is the camera's text; the path is the user's folder and a name of safe characters.
            printf("%s  %llu bytes  %s\n", zelvar::common::SafeText(entry.xmlId).c_str(),
                   static_cast<unsigned long long>(entry.bytes), entry.path.c_str());
        }
        PrintNote("zelvar-clp: " + std::to_string(kept) + (kept == 1 ? " description " : " descriptions ") +
                  Where(listing.folder, listing.folderExists, "in"));
        return kExitOk;
    }
    CacheClearing clearing;
    const bool cleared = ClearCachedDescriptions(&clearing, &error);
    // A clearing that fails partway still reports what it did remove, ahead of the error and
    // kExitFailure. One that succeeds prints its line even when there was nothing to remove, as
    // "removed 0 descriptions".
    if (clearing.removed > 0 || clearing.temporaryRemoved > 0 || cleared) {
        std::string line = "removed " + std::to_string(clearing.removed) +
                           (clearing.removed == 1 ? " description " : " descriptions ") +
                           Where(clearing.folder, clearing.folderExists, "from");
        if (clearing.temporaryRemoved > 0) {
            line += " and " + std::to_string(clearing.temporaryRemoved) + " temporary " +
                    (clearing.temporaryRemoved == 1 ? "file" : "files") + " of runs that were stopped";
        }
        printf("%s\n", line.c_str());
    }
    if (!cleared) {
        PrintError("cannot clear the cache: " + error);
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace zelvar::clp
