/*
 * Locates the driver library on disk, loads it and fills a table of function pointers that the
 * rest of the host calls through. FindDriver tries its places in a fixed order and notes the ones
 * that held no file, and the path it gives is what Driver::Load expects. Load and Unload share one
 * module handle and one table, which are set and cleared together, so the table is usable only
 * after Load has returned kLoaded.
 */
#include "driver.h"

#include "platform.h"

namespace zclp {

const char* DriverFileName() { return ZELVAR_MODULE_FILE_NAME; }
const char* PlatformFolderName() { return ZELVAR_PLATFORM_NAME; }

namespace {

// Adds a separator only where one is needed: "/opt/clp" and "/opt/clp/" give the same result, and
// an empty folder leaves the name relative.
std::string JoinPath(std::string folder, const std::string& name) {
    if (!folder.empty() && folder.back() != '/' && folder.back() != PathSeparator()) folder += PathSeparator();
    return folder + name;
}

}  // namespace

bool FindDriver(const std::string& explicitPath, DriverLocation* found, std::vector<std::string>* searched) {
    if (!explicitPath.empty()) {
        // Taken as given: the OS loader reports what is wrong with it.
        found->path = explicitPath;
        found->how = "--library";
        return true;
    }
    std::string list;
    if (GetEnvironment("GENICAM_CLPROTOCOL", &list)) {
        size_t start = 0;
        // The bound is <= so that the last entry, which has no separator after it, is handled like
        // the others. For "a::b" the passes give "a", an empty entry that is skipped, and "b";
        // start then passes the end and the loop stops.
        while (start <= list.size()) {
            size_t end = list.find(PathListSeparator(), start);
            if (end == std::string::npos) end = list.size();
            const std::string folder = list.substr(start, end - start);
            if (!folder.empty()) {
                const std::string candidate = JoinPath(JoinPath(folder, PlatformFolderName()), DriverFileName());
                if (FileExists(candidate)) {
                    found->path = candidate;
                    found->how = "GENICAM_CLPROTOCOL";
                    return true;
                }
                searched->push_back(candidate);
            }
            start = end + 1;
        }
    }
    // ProgramDirectory ends in a separator, so the name is simply appended.
    const std::string beside = ProgramDirectory() + DriverFileName();
    if (FileExists(beside)) {
        found->path = beside;
        found->how = "beside zelvar-clp";
        return true;
    }
    searched->push_back(beside);
    return false;
}

Driver::LoadResult Driver::Load(const std::string& path, std::string* error) {
    Unload();
    std::string reason;
    module_ = OpenModule(path, &reason);
    if (module_ == nullptr) {
        *error = "cannot load " + path + ": " + reason;
        return LoadResult::kCannotLoad;
    }
    // Missing names are gathered over the whole export list before failing, so one message names
    // them all.
    std::string missing;
    int missingCount = 0;
#define ZCLP_RESOLVE(name)                                                            \
    api_.name = reinterpret_cast<decltype(&::name)>(FindModuleSymbol(module_, #name)); \
    if (api_.name == nullptr) {                                                       \
        missing += (missing.empty() ? "" : ", ") + std::string(#name);                \
        ++missingCount;                                                               \
    }
    ZELVAR_FOR_EACH_CLP_EXPORT(ZCLP_RESOLVE)
#undef ZCLP_RESOLVE
    if (missingCount > 0) {
        *error = path + " is not a CLProtocol driver: " + (missingCount == 1 ? "export " : "exports ") + missing +
                 (missingCount == 1 ? " is" : " are") + " missing";
        Unload();
        return LoadResult::kMissingExports;
    }
    return LoadResult::kLoaded;
}

void Driver::Unload() {
    if (module_ != nullptr) CloseModule(module_);
    module_ = nullptr;
    // The pointers lead into the module just closed, so the table goes back to nulls with it.
    api_ = DriverApi();
}

}  // namespace zclp
