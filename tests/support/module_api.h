// The driver's exports resolved from the loaded module by undecorated name.
#ifndef ZELVAR_TESTS_MODULE_API_H
#define ZELVAR_TESTS_MODULE_API_H

#include <string>

#include "ZelvarCLProtocol.h"
#include "zelvar/common/clp_exports.h"
#include "host_os.h"

namespace zelvar_test {

struct ModuleApi {
#define ZELVAR_DECLARE_POINTER(name) decltype(&::name) name = nullptr;
    ZELVAR_FOR_EACH_CLP_EXPORT(ZELVAR_DECLARE_POINTER)
#undef ZELVAR_DECLARE_POINTER
    void* library = nullptr;

    // Loads the module and resolves every export; on failure *error names
    // what is missing.
    bool Load(const std::string& path, std::string* error) {
        library = OpenLibrary(path, error);
        if (library == nullptr) return false;
        std::string missing;
#define ZELVAR_RESOLVE(name)                                                   \
    name = reinterpret_cast<decltype(&::name)>(FindSymbol(library, #name));    \
    if (name == nullptr) missing += std::string(missing.empty() ? "" : ", ") + #name;
        ZELVAR_FOR_EACH_CLP_EXPORT(ZELVAR_RESOLVE)
#undef ZELVAR_RESOLVE
        if (!missing.empty()) {
            *error = "missing exports: " + missing;
            return false;
        }
        return true;
    }

    void Unload() {
        if (library != nullptr) CloseLibrary(library);
        library = nullptr;
    }
};

inline std::string ModulePath() { return ProgramDirectory() + ZELVAR_MODULE_FILE_NAME; }

}  // namespace zelvar_test

#endif
