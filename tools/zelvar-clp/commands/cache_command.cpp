// cache list|clear: the descriptions kept by XML ID.
#include <stdio.h>

#include "console.h"
#include "description_cache.h"
#include "feature_commands.h"
#include "safe_text.h"

namespace zclp {

// Takes exactly one word, list or clear; a call without it, or with another, gets the usage status
// before the cache is looked at.
int RunCache(const Options&, const Invocation& invocation) {
    const std::vector<std::string>& args = invocation.args;
    if (args.size() != 1 || (args[0] != "list" && args[0] != "clear")) return invocation.Usage("cache needs list or clear");
    const std::string folder = DescriptionCacheFolder();
    if (args[0] == "list") {
        const std::vector<CacheEntry> entries = ListCachedDescriptions();
        size_t kept = 0;  // the cache's own files
        // An entry that is not regular is still printed but left out of the count: three entries,
        // one of them not regular, give three lines and "2 descriptions".
        for (const CacheEntry& entry : entries) {
            kept += entry.regular ? 1 : 0;
            printf("%s  %llu bytes  %s\n", zelvar_tools::SafeText(entry.xmlId).c_str(),
                   static_cast<unsigned long long>(entry.bytes), zelvar_tools::SafeText(entry.path).c_str());
        }
        PrintNote("zelvar-clp: " + std::to_string(kept) + (kept == 1 ? " description" : " descriptions") +
                  " in " + (folder.empty() ? std::string("(no cache folder)") : folder));
        return kExitOk;
    }
    std::string error;
    const int removed = ClearCachedDescriptions(&error);
    // A negative number means failure, with the reason in error. Zero is a success and prints
    // "removed 0 descriptions".
    if (removed < 0) {
        PrintError(error);
        return kExitFailure;
    }
    printf("removed %d %s from %s\n", removed, removed == 1 ? "description" : "descriptions", folder.c_str());
    return kExitOk;
}

}  // namespace zclp
