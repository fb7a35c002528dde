// The driver module as a GenICam host sees it: a library found at run time,
// its fifteen exports resolved by their undecorated names.
#ifndef ZELVAR_CLP_DRIVER_H
#define ZELVAR_CLP_DRIVER_H

#include <string>
#include <vector>

#include "ZelvarCLProtocol.h"
#include "clp_exports.h"

namespace zclp {

struct DriverApi {
#define ZCLP_DECLARE_POINTER(name) decltype(&::name) name = nullptr;
    ZELVAR_FOR_EACH_CLP_EXPORT(ZCLP_DECLARE_POINTER)
#undef ZCLP_DECLARE_POINTER
};

// Where a library was found.
struct DriverLocation {
    std::string path;
    std::string how;  // "--library", "GENICAM_CLPROTOCOL", "beside zelvar-clp"
};

// The file name of the driver on this platform and the host's folder name
// for it (Linux64_x64, Win64_x64, Win32_i86).
const char* DriverFileName();
const char* PlatformFolderName();

// Finds the library as hosts do: an explicit path, else the platform folder
// under each folder listed in GENICAM_CLPROTOCOL, else the library built
// beside this program. On failure *searched lists the places looked at.
bool FindDriver(const std::string& explicitPath, DriverLocation* found, std::vector<std::string>* searched);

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

}  // namespace zclp

#endif
