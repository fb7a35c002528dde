/*
 * Gives the tests module loading and environment access through dlopen and the POSIX calls.
 */
#include <dlfcn.h>
#include <stdlib.h>
#include <limits.h>
#include <unistd.h>

#include "host_os.h"

namespace zelvar_test {

std::string ProgramDirectory() {
    char path[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length.
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) return "./";
    std::string text(path, static_cast<size_t>(length));
    // The + 1 keeps the slash: "/a/b/test" gives "/a/b/".
    return text.substr(0, text.rfind('/') + 1);
}

void* OpenLibrary(const std::string& path, std::string* error) {
    // RTLD_NOW makes unresolved symbols fail here, not at a later call.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr && error != nullptr) {
        const char* reason = dlerror();
        *error = reason != nullptr ? reason : "unknown";
    }
    return library;
}

void* FindSymbol(void* library, const char* name) { return dlsym(library, name); }

void CloseLibrary(void* library) { dlclose(library); }

void SetEnvironment(const char* name, const char* value) {
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

}  // namespace zelvar_test
