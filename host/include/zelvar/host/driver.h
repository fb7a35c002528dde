// The driver module as a GenICam host sees it: a library found at run time,
// its fifteen exports resolved by their undecorated names.
#ifndef ZELVAR_HOST_DRIVER_H
#define ZELVAR_HOST_DRIVER_H

#include <string>
#include <vector>

#include "ZelvarCLProtocol.h"
#include "zelvar/common/clp_exports.h"

namespace zelvar::host {

struct DriverApi {
#define ZCLP_DECLARE_POINTER(name) decltype(&::name) name = nullptr;
    ZELVAR_FOR_EACH_CLP_EXPORT(ZCLP_DECLARE_POINTER)
#undef ZCLP_DECLARE_POINTER
};

// The rules that find the driver, in their order.
enum class DriverFound {
    kGivenPath,     // the path the program gave
    kListedFolder,  // in the platform folder of a folder GENICAM_CLPROTOCOL lists
    kInstalled,     // in the CLProtocol folder of the program's own install
    kBeside,        // beside the program
};

// Where a library was found.
struct DriverLocation {
    std::string path;
    DriverFound found = DriverFound::kGivenPath;
    std::string folder;  // the CLProtocol folder it is in (kListedFolder, kInstalled), else empty
    int listed = -1;     // its folder's place in GENICAM_CLPROTOCOL (0: the first), else -1
};

// The file name of the driver on this platform and the host's folder name
// for it (Linux64_x64, Win64_x64, Win32_i86).
const char* DriverFileName();
const char* PlatformFolderName();

// The folders GENICAM_CLPROTOCOL lists, in its order (empty entries left out).
std::vector<std::string> ListedFolders();
// The CLProtocol folder where this program's own install puts the driver,
// found from the program's folder: from /usr/bin the Debian package's
// /usr/lib/<multiarch>/genicam/CLProtocol, from PREFIX/bin (or bin32) the
// PREFIX/CLProtocol of `cmake --install`.
std::string InstalledFolder();
// CLPROTOCOL_FOLDER/<platform folder>/<driver file name>.
std::string DriverPathIn(const std::string& clprotocolFolder);
// The same folder, whatever separators end either.
bool SameFolder(const std::string& a, const std::string& b);

// Finds the library: an explicit path, else the platform folder under each
// folder listed in GENICAM_CLPROTOCOL (as hosts do), else the CLProtocol
// folder of this program's install, else the library built beside this
// program. A CLProtocol folder passOver names is left out. On failure
// *searched lists the places looked at.
bool FindDriver(const std::string& explicitPath, DriverLocation* found, std::vector<std::string>* searched,
                const std::string& passOver = std::string());

class Driver {
public:
    Driver() = default;
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;
    ~Driver() { Unload(); }

    enum class LoadResult { kLoaded, kCannotLoad, kMissingExports };
    // Loads the module and resolves every export. On failure *error says why,
    // naming each missing export.
    LoadResult Load(const std::string& path, std::string* error);
    void Unload();
    bool loaded() const { return module_ != nullptr; }
    const DriverApi& api() const { return api_; }

private:
    void* module_ = nullptr;
    DriverApi api_;
};

}  // namespace zelvar::host

#endif
