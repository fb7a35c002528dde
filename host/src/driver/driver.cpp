/*
 * Finds the driver module on disk, loads it and fills the table of functions through which the
 * rest of the program calls it. The search goes from the most explicit place to the least: a given
 * path, the folders listed in the environment, the installed folder, the program's own folder; the
 * first hit wins. Loading leaves either a complete table or an empty one. The table's pointers
 * lead into the module, so they hold only until the next Load or Unload.
 */
#include "zelvar/host/driver.h"

#include "zelvar/host/platform.h"

namespace zelvar::host {

const char* DriverFileName() { return ZELVAR_MODULE_FILE_NAME; }
const char* PlatformFolderName() { return ZELVAR_PLATFORM_NAME; }

// The CLProtocol folder of the install this program belongs to, relative to
// the program's folder: where `cmake --install` or the package puts the driver.
#ifndef ZELVAR_INSTALLED_CLPROTOCOL_DIR
#define ZELVAR_INSTALLED_CLPROTOCOL_DIR "../CLProtocol"
#endif

namespace {

std::string JoinPath(std::string folder, const std::string& name) {
    // An empty folder gets no separator, which would turn a relative name into one at the root.
    if (!folder.empty() && folder.back() != '/' && folder.back() != PathSeparator()) folder += PathSeparator();
    return folder + name;
}

bool IsSeparator(char c) { return c == '/' || c == PathSeparator(); }

// The folder without separators at its end ("/" stays "/").
std::string WithoutTrailingSeparators(std::string folder) {
    while (folder.size() > 1 && IsSeparator(folder.back())) folder.pop_back();
    return folder;
}

}  // namespace

// Empty pieces are skipped, so doubled or trailing list separators add no folder. An unset
// variable gives an empty list.
std::vector<std::string> ListedFolders() {
    std::vector<std::string> folders;
    std::string list;
    if (!GetEnvironment("GENICAM_CLPROTOCOL", &list)) return folders;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(PathListSeparator(), start);
        if (end == std::string::npos) end = list.size();
        if (end > start) folders.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

// Works on the text of the path alone. With "../CLProtocol", the program folder "/opt/z/bin/"
// loses its end separator, is cut after "/opt/z/", and the result is "/opt/z/CLProtocol".
std::string InstalledFolder() {
    std::string folder = ProgramDirectory();
    std::string relative = ZELVAR_INSTALLED_CLPROTOCOL_DIR;
    // Each leading "../" takes the last name off the program's folder.
    while (relative.compare(0, 3, "../") == 0 || relative == "..") {
        folder = WithoutTrailingSeparators(folder);
        const size_t cut = folder.find_last_of(std::string("/") + PathSeparator());
        // No parent can be cut off, as with "/bin"; the "../" then stays in the path for the
        // system to resolve.
        if (cut == std::string::npos || cut == 0) break;
        folder.resize(cut + 1);
        // Takes off "../" with its slash, or a bare ".." that has none.
        relative.erase(0, relative.size() > 2 ? 3 : 2);
    }
    for (char& c : relative) {
        if (c == '/') c = PathSeparator();
    }
    return WithoutTrailingSeparators(JoinPath(folder, relative));
}

std::string DriverPathIn(const std::string& clprotocolFolder) {
    return JoinPath(JoinPath(clprotocolFolder, PlatformFolderName()), DriverFileName());
}

// Compares spelling, not the folders on disk: "/opt/a/" equals "/opt/a", but a link to it does
// not.
bool SameFolder(const std::string& a, const std::string& b) {
    return WithoutTrailingSeparators(a) == WithoutTrailingSeparators(b);
}

// On failure, searched holds the files that were looked for, in order, and found is untouched.
// Folders equal to passOver are neither tried nor listed; the given path and the program's own
// folder are not subject to it.
bool FindDriver(const std::string& explicitPath, DriverLocation* found, std::vector<std::string>* searched,
                const std::string& passOver) {
    if (!explicitPath.empty()) {
        // Taken as given: the OS loader reports what is wrong with it.
        found->path = explicitPath;
        found->found = DriverFound::kGivenPath;
        return true;
    }
    const std::vector<std::string> listed = ListedFolders();
    for (size_t i = 0; i < listed.size(); ++i) {
        if (!passOver.empty() && SameFolder(listed[i], passOver)) continue;
        const std::string candidate = DriverPathIn(listed[i]);
        if (FileExists(candidate)) {
            found->path = candidate;
            found->found = DriverFound::kListedFolder;
            found->folder = listed[i];
            // The position among the non-empty listed folders, with those passed over counted too.
            found->listed = static_cast<int>(i);
            return true;
        }
        searched->push_back(candidate);
    }
    const std::string installed = InstalledFolder();
    if (passOver.empty() || !SameFolder(installed, passOver)) {
        const std::string candidate = DriverPathIn(installed);
        if (FileExists(candidate)) {
            found->path = candidate;
            found->found = DriverFound::kInstalled;
            found->folder = installed;
            return true;
        }
        searched->push_back(candidate);
    }
    // No separator is added here, so ProgramDirectory has to end in one.
    const std::string beside = ProgramDirectory() + DriverFileName();
    if (FileExists(beside)) {
        found->path = beside;
        found->found = DriverFound::kBeside;
        return true;
    }
    searched->push_back(beside);
    return false;
}

Driver::LoadResult Driver::Load(const std::string& path, std::string* error) {
    // The earlier module goes first, so a load that fails leaves no driver at all, not the old
    // one.
    Unload();
    std::string reason;
    module_ = OpenModule(path, &reason);
    if (module_ == nullptr) {
        *error = "cannot load " + path + ": " + reason;
        return LoadResult::kCannotLoad;
    }
    // Gathers every missing name before giving up, so that one message lists them all.
    std::string missing;
    int missingCount = 0;
// The type comes from the header's declaration of the function, and the symbol looked up is the
// same name as text, so one list of exports serves both.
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
        // Also clears the pointers that were resolved before the missing one was noticed.
        Unload();
        return LoadResult::kMissingExports;
    }
    return LoadResult::kLoaded;
}

// Does nothing harmful when no module is open. Resetting the table keeps no pointers into a closed
// module.
void Driver::Unload() {
    if (module_ != nullptr) CloseModule(module_);
    module_ = nullptr;
    api_ = DriverApi();
}

}  // namespace zelvar::host
