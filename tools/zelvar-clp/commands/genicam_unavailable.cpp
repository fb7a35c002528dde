// Builds without the GenICam evaluator (Windows): the feature commands say
// so; everything else works as before.
#include "console.h"
#include "description_cache.h"
#include "genicam_commands.h"

namespace zclp {

bool IsGenicamCommand(const std::string& name) {
    return name == "features" || name == "get" || name == "set" || name == "execute" || name == "describe" ||
           name == "cache" || name == "batch" || name == "save" || name == "load";
}

int RunGenicamCommand(const Options& options) {
    // The cache serves the xml command here too.
    if (options.command == "cache") return RunCacheCommand(options.args);
    PrintError("the " + options.command +
               " command needs the GenICam evaluator (Aravis), which this build of zelvar-clp does not include; "
               "use the Linux build, or read and write registers with read and write");
    return kExitUsage;
}

}  // namespace zclp
